#include "tarvel/picture/decode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <sys/mman.h>

#include <cctype>

#include "tarvel/picture/ico.hpp"

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
// JPEGs are libjpeg's alone: stb reads any run of 0xFF before the start marker as one, and its
// Huffman tables index past their end on a malformed file.
#define STBI_NO_JPEG
#define STBI_NO_PSD
#define STBI_NO_PIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace tarvel::picture {
namespace {

int clamp_length(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, std::numeric_limits<int>::max())); }

std::string stb_reason() {
  const char* reason = stbi_failure_reason();
  return reason ? reason : "unknown error";
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

bool is_jpeg(std::span<const std::uint8_t> b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }
bool is_webp(std::span<const std::uint8_t> b) {
  return b.size() >= 12 && starts_with(b, "RIFF") && std::memcmp(b.data() + 8, "WEBP", 4) == 0;
}

std::expected<void, std::string> within_cap(std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0) return std::unexpected("empty picture");
  if (w * h * 4 > kMaxStillBytes)
    return std::unexpected("picture of " + std::to_string(w) + "x" + std::to_string(h) + " exceeds the memory limit");
  return {};
}

// A large picture's buffer is faulted in as huge pages: a 24-megapixel picture otherwise spends
// about as long in the kernel's page faults as in the decoder.
void reserve_pixels(std::vector<std::uint8_t>& pixels, std::size_t size) {
  pixels.reserve(size);
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(pixels.data()) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(pixels.data()) + size) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// libjpeg reports through longjmp; nothing with a destructor lives between setjmp and a jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

// Errors jump back to the caller's setjmp on err.jump; warnings are dropped.
void route_jpeg_errors(jpeg_decompress_struct& info, JpegError& err) {
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = &jpeg_fail;
  err.mgr.emit_message = &jpeg_quiet;
}

// The largest libjpeg scale, in eighths, at which a w × h picture has at most `most` pixels
// (1 when none does).
unsigned jpeg_eighths(std::uint64_t w, std::uint64_t h, std::uint64_t most) {
  for (unsigned m = 8; m > 1; --m)
    if (((w * m + 7) / 8) * ((h * m + 7) / 8) <= most) return m;
  return 1;
}

std::expected<Rgba8, std::string> decode_jpeg(std::span<const std::uint8_t> bytes,
                                              std::uint64_t most_pixels = std::numeric_limits<std::uint64_t>::max()) {
  jpeg_decompress_struct info{};
  JpegError err{};
  route_jpeg_errors(info, err);
  Rgba8 out;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(std::string(err.message));
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (auto ok = within_cap(info.image_width, info.image_height); !ok) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(ok.error());
  }
  info.out_color_space = JCS_EXT_RGBA;
  // A picture held smaller is decoded smaller: libjpeg scales while it decodes.
  info.scale_num = jpeg_eighths(info.image_width, info.image_height, most_pixels);
  info.scale_denom = 8;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  reserve_pixels(out.pixels, std::size_t(out.width) * out.height * 4);
  out.pixels.resize(std::size_t(out.width) * out.height * 4);
  // Several rows per call: the decoder then converts whole row groups at once.
  std::array<JSAMPROW, 16> rows{};
  while (info.output_scanline < info.output_height) {
    const JDIMENSION first = info.output_scanline;
    const JDIMENSION n = std::min<JDIMENSION>(16, info.output_height - first);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = out.pixels.data() + std::size_t(first + i) * out.width * 4;
    jpeg_read_scanlines(&info, rows.data(), n);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::span<const std::uint8_t> bytes) {
  jpeg_decompress_struct info{};
  JpegError err{};
  route_jpeg_errors(info, err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const std::pair size{std::uint32_t(info.image_width), std::uint32_t(info.image_height)};
  jpeg_destroy_decompress(&info);
  return size;
}

std::expected<Rgba8, std::string> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::unexpected("invalid WebP");
  if (auto ok = within_cap(std::uint32_t(features.width), std::uint32_t(features.height)); !ok)
    return std::unexpected(ok.error());
  Rgba8 out;
  out.width = std::uint32_t(features.width);
  out.height = std::uint32_t(features.height);
  out.pixels.resize(std::size_t(out.width) * out.height * 4);
  if (!features.has_animation) {
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(), int(out.width) * 4))
      return std::unexpected("WebP decoding failed");
    return out;
  }
  // Only the first frame of an animation is shown.
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (decoder == nullptr) return std::unexpected("invalid animated WebP");
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  const bool got = WebPAnimDecoderGetNext(decoder, &frame, &timestamp) != 0;
  if (got) std::memcpy(out.pixels.data(), frame, out.pixels.size());
  WebPAnimDecoderDelete(decoder);
  if (!got) return std::unexpected("WebP animation has no frame");
  return out;
}

bool is_png(std::span<const std::uint8_t> b) { return starts_with(b, "\x89PNG\r\n\x1a\n"); }

// libpng's simplified reader: every bit depth and colour type into RGBA8.
std::expected<Rgba8, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  if (auto ok = within_cap(image.width, image.height); !ok) {
    png_image_free(&image);
    return std::unexpected(ok.error());
  }
  image.format = PNG_FORMAT_RGBA;
  Rgba8 out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(std::size_t(out.width) * out.height * 4);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  return out;
}

// stb reads a binary PNM header's numbers into an int digit by digit without a bound, so a
// peer's "P6" followed by ten digits overflows it: more than nine digits in one of its three
// numbers (width, height, largest value) is refused. A largest value past 255 is refused too:
// stb converts such 16-bit samples to RGBA in a buffer sized for 8-bit ones and reads past it.
std::optional<std::string> pnm_header_refusal(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return std::nullopt;
  std::size_t i = 2;
  for (int number = 0; number < 3; ++number) {
    while (i < bytes.size() && (std::isspace(bytes[i]) || bytes[i] == '#')) {
      if (bytes[i] == '#') {
        while (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r') ++i;
      } else {
        ++i;
      }
    }
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (i < bytes.size() && std::isdigit(bytes[i])) value = value * 10 + (bytes[i++] - '0'), ++digits;
    if (digits > 9) return "PNM header number too large";
    if (digits == 0) return std::nullopt;  // not a number: stb refuses the header itself
    if (number == 2 && value > 255) return "16-bit PNM images are not supported";
  }
  return std::nullopt;
}

// The most pixels the bytes of a format stb reads without compression (binary PNM, BMP, TGA)
// or with run lengths (TGA: a packet of at least one byte gives at most 128 pixels) can carry;
// none for the others. stb fills what a short file lacks with nothing: a 26-byte TGA claiming
// 29,935 x 4,112 pixels cost half a gigabyte and seconds of copying.
std::optional<std::uint64_t> most_pixels(std::span<const std::uint8_t> b) {
  const std::uint64_t bits = b.size() * std::uint64_t{8};
  if (b.size() >= 2 && b[0] == 'P' && (b[1] == '5' || b[1] == '6')) return bits / (b[1] == '5' ? 8 : 24);
  if (starts_with(b, "BM")) return bits / (b.size() >= 30 ? std::max(1, b[28] | b[29] << 8) : 1);
  // TGA has no magic; stb takes its colour-map and image type bytes, and a cut header as zeros.
  if (b.size() >= 3 && b[1] <= 1 && b[2] >= 1 && b[2] <= 3)
    return bits / std::max<std::uint8_t>(1, b.size() > 16 ? b[16] : 0);
  if (b.size() >= 3 && b[1] <= 1 && b[2] >= 9 && b[2] <= 11) return b.size() * std::uint64_t{128};
  return std::nullopt;
}

std::expected<Rgba8, std::string> decode_stb(std::span<const std::uint8_t> bytes) {
  if (auto refusal = pnm_header_refusal(bytes)) return std::unexpected(std::move(*refusal));
  int w = 0, h = 0, channels = 0;
  const auto* data = bytes.data();
  const int length = clamp_length(bytes.size());
  if (!stbi_info_from_memory(data, length, &w, &h, &channels)) return std::unexpected(stb_reason());
  if (auto ok = within_cap(std::uint32_t(w), std::uint32_t(h)); !ok) return std::unexpected(ok.error());
  if (const auto most = most_pixels(bytes); most && std::uint64_t(w) * std::uint64_t(h) > *most)
    return std::unexpected("picture data shorter than its " + std::to_string(w) + "x" + std::to_string(h) + " header");
  stbi_uc* pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
  if (pixels == nullptr) return std::unexpected(stb_reason());
  Rgba8 out;
  out.width = std::uint32_t(w);
  out.height = std::uint32_t(h);
  out.pixels.assign(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
  stbi_image_free(pixels);
  return out;
}

}  // namespace

bool is_gif(std::span<const std::uint8_t> bytes) { return starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a"); }

std::expected<Rgba8, std::string> decode_still(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected("no bytes");
  if (is_jpeg(bytes)) return decode_jpeg(bytes);
  if (is_webp(bytes)) return decode_webp(bytes);
  if (is_png(bytes)) return decode_png(bytes);
  if (is_ico(bytes)) return decode_ico(bytes);
  return decode_stb(bytes);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  if (is_webp(bytes)) {
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return std::nullopt;
    return std::pair{std::uint32_t(w), std::uint32_t(h)};
  }
  if (is_ico(bytes)) return ico_size(bytes);
  if (is_jpeg(bytes)) return jpeg_size(bytes);
  int w = 0, h = 0, channels = 0;
  if (pnm_header_refusal(bytes)) return std::nullopt;
  if (!stbi_info_from_memory(bytes.data(), clamp_length(bytes.size()), &w, &h, &channels)) return std::nullopt;
  return std::pair{std::uint32_t(w), std::uint32_t(h)};
}

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height, std::uint64_t most_pixels) {
  const std::uint64_t pixels = std::uint64_t(width) * height;
  if (pixels <= most_pixels || pixels == 0) return {width, height};
  const double f = std::sqrt(double(most_pixels) / double(pixels));
  auto w = std::max<std::uint32_t>(1, std::uint32_t(double(width) * f));
  auto h = std::max<std::uint32_t>(1, std::uint32_t(double(height) * f));
  while (std::uint64_t(w) * h > most_pixels && (w > 1 || h > 1)) {
    if (w >= h && w > 1) --w;
    else --h;
  }
  return {w, h};
}

std::uint64_t decode_peak_pixels(std::span<const std::uint8_t> bytes, std::uint64_t most_pixels) {
  const auto size = picture_size(bytes);
  if (!size) return 0;
  const auto [w, h] = *size;
  const auto [fw, fh] = fitted_size(w, h, most_pixels);
  const std::uint64_t fitted = std::uint64_t(fw) * fh;
  std::uint64_t decoded = std::uint64_t(w) * h;
  if (is_jpeg(bytes)) {
    const unsigned m = jpeg_eighths(w, h, most_pixels);
    decoded = ((std::uint64_t(w) * m + 7) / 8) * ((std::uint64_t(h) * m + 7) / 8);
  }
  return decoded > fitted ? decoded + fitted : decoded;
}

std::expected<Rgba8, std::string> decode_still_within(std::span<const std::uint8_t> bytes, std::uint64_t most_pixels) {
  most_pixels = std::max<std::uint64_t>(most_pixels, 1);
  auto image = !bytes.empty() && is_jpeg(bytes) ? decode_jpeg(bytes, most_pixels) : decode_still(bytes);
  if (!image || std::uint64_t(image->width) * image->height <= most_pixels) return image;
  const auto [w, h] = fitted_size(image->width, image->height, most_pixels);
  return resize_triangle(*image, w, h);
}

struct GifReader::State {
  std::span<const std::uint8_t> bytes;
  stbi__context context{};
  stbi__gif gif{};
  // Copies of the last two canvases: disposal 3 restores from the one two frames back.
  std::array<std::vector<std::uint8_t>, 2> previous;
  std::size_t frames_read = 0;
  std::uint32_t width = 0, height = 0;
  bool ended = false;
  ~State() {
    STBI_FREE(gif.out);
    STBI_FREE(gif.history);
    STBI_FREE(gif.background);
  }
};

GifReader::GifReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
GifReader::GifReader(GifReader&&) noexcept = default;
GifReader& GifReader::operator=(GifReader&&) noexcept = default;
GifReader::~GifReader() = default;

std::expected<GifReader, std::string> GifReader::open(std::span<const std::uint8_t> bytes) {
  int w = 0, h = 0, channels = 0;
  if (!is_gif(bytes)) return std::unexpected("not a GIF file");
  if (!stbi_info_from_memory(bytes.data(), clamp_length(bytes.size()), &w, &h, &channels))
    return std::unexpected(stb_reason());
  if (w <= 0 || h <= 0) return std::unexpected("empty canvas");
  if (std::uint64_t(w) * std::uint64_t(h) * 4 > kMaxGifFrameBytes)
    return std::unexpected("canvas of " + std::to_string(w) + "x" + std::to_string(h) + " exceeds the frame limit");
  auto state = std::make_unique<State>();
  state->bytes = bytes;
  stbi__start_mem(&state->context, bytes.data(), clamp_length(bytes.size()));
  state->width = std::uint32_t(w);
  state->height = std::uint32_t(h);
  return GifReader(std::move(state));
}

std::uint32_t GifReader::width() const { return state_->width; }
std::uint32_t GifReader::height() const { return state_->height; }

std::size_t GifReader::held_bytes() const {
  const std::size_t canvas = std::size_t(state_->width) * state_->height;
  std::size_t n = 0;
  if (state_->gif.out) n += canvas * 4;
  if (state_->gif.background) n += canvas * 4;
  if (state_->gif.history) n += canvas;
  for (const auto& p : state_->previous) n += p.size();
  return n;
}

std::expected<std::optional<GifFrame>, std::string> GifReader::next() {
  State& s = *state_;
  if (s.ended) return std::optional<GifFrame>{};
  // Keep the canvas before this frame: it becomes "two back" for the frame after.
  if (s.frames_read >= 1 && s.gif.out) {
    const std::size_t size = std::size_t(s.width) * s.height * 4;
    std::swap(s.previous[0], s.previous[1]);
    s.previous[1].assign(s.gif.out, s.gif.out + size);
  }
  stbi_uc* two_back = s.frames_read >= 2 ? s.previous[0].data() : nullptr;
  int comp = 0;
  stbi_uc* u = stbi__gif_load_next(&s.context, &s.gif, &comp, 4, two_back);
  if (u == reinterpret_cast<stbi_uc*>(&s.context)) {
    s.ended = true;
    return std::optional<GifFrame>{};
  }
  if (u == nullptr) {
    s.ended = true;
    return std::unexpected(stb_reason());
  }
  if (std::uint32_t(s.gif.w) != s.width || std::uint32_t(s.gif.h) != s.height) {
    s.ended = true;
    return std::unexpected("canvas size changed");
  }
  ++s.frames_read;
  return std::optional<GifFrame>{GifFrame{u, std::uint32_t(std::max(s.gif.delay, 0))}};
}

}  // namespace tarvel::picture
