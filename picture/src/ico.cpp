/*
 * Reads the picture out of an icon file by choosing one directory entry and handing its bytes to
 * the still decoder. Both public readers go through the same entry choice, so the size reported
 * and the picture decoded come from the same entry. A PNG entry is decoded as it stands, while a
 * DIB is first rewrapped as a BMP in memory and then has its transparency mask applied to the
 * result. Malformed input comes back as an error text or an empty optional.
 */
#include "tarvel/picture/ico.hpp"

#include <cstring>
#include <vector>

#include "tarvel/picture/decode.hpp"

namespace tarvel::picture {
namespace {

constexpr std::size_t kDirHeader = 6, kDirEntry = 16, kDibHeader = 40, kFileHeader = 14;
constexpr std::uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Neither this nor the 32-bit readers check bounds, so callers must first know that all the bytes
// from `at` lie inside the span.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) { return std::uint16_t(b[at] | b[at + 1] << 8); }
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::uint32_t u32_be(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
         std::uint32_t(b[at + 3]);
}

bool is_png_entry(std::span<const std::uint8_t> b) {
  return b.size() >= 8 && std::memcmp(b.data(), kPngMagic, 8) == 0;
}

// A DIB an icon holds: BITMAPINFOHEADER or larger, uncompressed, its height the colours' and
// the mask's together.
struct Dib {
  std::uint32_t header = 0, width = 0, height = 0, bits = 0, colours = 0;
};

std::optional<Dib> read_dib(std::span<const std::uint8_t> b) {
  if (b.size() < kDibHeader) return std::nullopt;
  Dib d;
  d.header = u32(b, 0);
  const auto w = std::int32_t(u32(b, 4)), h = std::int32_t(u32(b, 8));
  d.bits = u16(b, 14);
  const std::uint32_t compression = u32(b, 16);
  d.colours = u32(b, 32);
  // The stated height counts colour and mask rows together, so it must be even: 64 stands for a
  // picture 32 high. Zero and negative sizes are refused here, which makes the later casts to
  // unsigned lossless.
  if (d.header < kDibHeader || d.header > b.size() || w <= 0 || h <= 0 || h % 2 != 0) return std::nullopt;
  if (compression != 0 || (d.bits != 1 && d.bits != 4 && d.bits != 8 && d.bits != 24 && d.bits != 32))
    return std::nullopt;
  // A palette count of zero, or one too large for the depth, becomes the full palette: 16 colours
  // at 4 bits.
  if (d.bits <= 8 && (d.colours == 0 || d.colours > (1u << d.bits))) d.colours = 1u << d.bits;
  if (d.bits > 8) d.colours = 0;
  d.width = std::uint32_t(w);
  d.height = std::uint32_t(h) / 2;
  return d;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> entry_size(std::span<const std::uint8_t> b) {
  if (is_png_entry(b)) {
    // IHDR is the first chunk: length, "IHDR", width, height.
    if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    return std::pair{u32_be(b, 16), u32_be(b, 20)};
  }
  const auto d = read_dib(b);
  if (!d) return std::nullopt;
  return std::pair{d->width, d->height};
}

// Every entry's bytes lie inside the file; the largest by its own header.
std::expected<std::span<const std::uint8_t>, std::string> largest_entry(std::span<const std::uint8_t> bytes) {
  if (!is_ico(bytes)) return std::unexpected("not an ICO file");
  const std::size_t count = u16(bytes, 4);
  if (count == 0) return std::unexpected("ICO file without entries");
  if (count > kMaxIcoEntries) return std::unexpected("ICO file of " + std::to_string(count) + " entries");
  // Once this holds, each directory read in the loop below is in range; two entries need 6 + 2 *
  // 16 = 38 bytes.
  if (bytes.size() < kDirHeader + count * kDirEntry) return std::unexpected("ICO directory cut off");
  std::optional<std::span<const std::uint8_t>> best;
  std::uint64_t best_area = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kDirHeader + i * kDirEntry;
    const std::uint64_t size = u32(bytes, at + 8), offset = u32(bytes, at + 12);
    // The offset is compared first so that the subtraction cannot wrap below zero. A bad entry is
    // skipped, not fatal, as another may still be readable.
    if (size == 0 || offset > bytes.size() || size > bytes.size() - offset) continue;
    const auto entry = bytes.subspan(std::size_t(offset), std::size_t(size));
    const auto dims = entry_size(entry);
    if (!dims) continue;
    const std::uint64_t area = std::uint64_t(dims->first) * dims->second;
    // On equal areas the later entry wins.
    if (!best || area >= best_area) best = entry, best_area = area;
  }
  if (!best) return std::unexpected("ICO file without a readable entry");
  return *best;
}

// The DIB as a BMP file for the still decoder: a file header in front and the height halved,
// so that only the colour rows are read. (The decoder makes a 32-bit picture whose alphas are
// all zero opaque.)
std::expected<Rgba8, std::string> decode_dib(std::span<const std::uint8_t> entry, const Dib& d) {
  // Rows are padded to whole 32-bit words: 2 pixels of 24 bits are 48 bits, so 8 bytes, and their
  // mask row takes 4.
  const std::uint64_t colour_stride = (std::uint64_t(d.width) * d.bits + 31) / 32 * 4;
  const std::uint64_t mask_stride = (std::uint64_t(d.width) + 31) / 32 * 4;
  const std::uint64_t pixels_at = std::uint64_t(d.header) + std::uint64_t(d.colours) * 4;
  if (std::uint64_t(d.width) * d.height * 4 > kMaxStillBytes)
    return std::unexpected("picture of " + std::to_string(d.width) + "x" + std::to_string(d.height) +
                           " exceeds the memory limit");
  if (pixels_at + colour_stride * d.height > entry.size()) return std::unexpected("ICO bitmap cut off");
  std::vector<std::uint8_t> file(kFileHeader + entry.size());
  file[0] = 'B', file[1] = 'M';
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) file[at + k] = std::uint8_t(v >> (8 * k));
  };
  put32(2, std::uint32_t(file.size()));
  // With a 40-byte header and 256 colours the pixels start at 14 + 40 + 1024 = 1078.
  put32(10, std::uint32_t(kFileHeader + pixels_at));
  std::memcpy(file.data() + kFileHeader, entry.data(), entry.size());
  put32(kFileHeader + 8, d.height);
  auto image = decode_still(file);
  if (!image) return image;
  // The mask loop indexes the decoded pixels by the DIB's own size, so the two must agree.
  if (image->width != d.width || image->height != d.height) return std::unexpected("ICO bitmap misread");
  // The mask: rows bottom up after the colours, a set bit is transparent. A 32-bit entry
  // carries its own alpha unless every alpha is zero (icons older than alpha).
  const std::uint64_t mask_at = pixels_at + colour_stride * d.height;
  bool use_mask = true;
  if (d.bits == 32) {
    // 32-bit rows have no padding, so a step of 4 visits every alpha; the first non-zero one ends
    // the scan and turns the mask off.
    for (std::uint64_t i = pixels_at + 3; i < mask_at && use_mask; i += 4) use_mask = entry[std::size_t(i)] == 0;
  }
  // A mask that is cut off is ignored and the picture keeps its decoded alpha.
  if (use_mask && mask_at + mask_stride * d.height <= entry.size()) {
    for (std::uint32_t row = 0; row < d.height; ++row) {
      const std::size_t line = std::size_t(mask_at + mask_stride * (d.height - 1 - row));
      for (std::uint32_t x = 0; x < d.width; ++x) {
        // The leftmost pixel is the high bit: x = 10 tests 0x20 in the row's second byte.
        if (entry[line + x / 8] & (0x80 >> (x % 8))) image->pixels[(std::size_t(row) * d.width + x) * 4 + 3] = 0;
      }
    }
  }
  return image;
}

}  // namespace

bool is_ico(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kDirHeader && u16(bytes, 0) == 0 && u16(bytes, 2) == 1 && u16(bytes, 4) > 0;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ico_size(std::span<const std::uint8_t> bytes) {
  const auto entry = largest_entry(bytes);
  if (!entry) return std::nullopt;
  return entry_size(*entry);
}

std::expected<Rgba8, std::string> decode_ico(std::span<const std::uint8_t> bytes) {
  const auto entry = largest_entry(bytes);
  if (!entry) return std::unexpected(entry.error());
  if (is_png_entry(*entry)) return decode_still(*entry);
  // The dereference relies on `largest_entry` keeping only entries whose size could be read, which
  // for a non-PNG means `read_dib` succeeded.
  return decode_dib(*entry, *read_dib(*entry));
}

}  // namespace tarvel::picture
