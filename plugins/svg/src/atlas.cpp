/*
 * Turns the bytes of an atlas file into an IconAtlas and answers glyph lookups on the result. One
 * cursor walks the data front to back: the header, then names, curves, glyph words, grid cells,
 * path ranges, paths and gradients. No section stores its own offset, so each must be read in
 * full, in this order, before the next can be found. Any failure travels up as text and the
 * half-filled atlas is dropped. The name index is built last, from the finished name list.
 */
#include "tarvel/plugins/svg/atlas.hpp"

#include <bit>
#include <cstdio>
#include <cstring>

#include "tarvel/utils/utf8.hpp"

namespace tarvel::plugin_svg {
namespace {

const std::string kEndOfData = "Unexpected end of data";

template <class T>
using Read = std::expected<T, std::string>;

// Walks bytes it does not own, so the data must outlive it. The readers take `at` by reference and
// move it; a read that fails for lack of data leaves it in place.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t at = 0;

  // `at` is public and could stand past the end; the test keeps the subtraction from wrapping to a
  // huge size.
  std::size_t left() const { return at < data_.size() ? data_.size() - at : 0; }
  bool done() const { return at >= data_.size(); }
  std::span<const std::uint8_t> data() const { return data_; }

  Read<std::uint32_t> u32() { return atlas_read_u32(data_, at); }
  Read<float> f32() { return atlas_read_f32(data_, at); }

  // `count` values of `width` bytes each: room is reserved only for what the data can hold, so
  // a count in the billions on a small file fails at its end without taking the memory.
  template <class T, class ReadOne>
  std::expected<void, std::string> values(std::uint64_t count, std::size_t width, std::vector<T>& out, ReadOne&& one) {
    // `width` is the record's size in the file, not sizeof(T): with 64 bytes left and a width of
    // 32, a count of four billion reserves 2 entries.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, left() / width)));
    for (std::uint64_t i = 0; i < count; ++i) {
      // `one` must read from this same cursor, as nothing here moves it.
      auto v = one();
      if (!v) return std::unexpected(v.error());
      out.push_back(*v);
    }
    return {};
  }

  // `count` little-endian numbers copied in one piece: checked against what is left first, so
  // a count in the billions fails without taking the memory.
  template <class T>
  std::expected<void, std::string> numbers(std::uint64_t count, std::vector<T>& out) {
    // The bytes are copied as they lie, which gives the right numbers only on a little-endian
    // host.
    static_assert(std::endian::native == std::endian::little);
    // Dividing what is left avoids a product that could wrap: 10 bytes hold 2 floats, so a count
    // of 3 fails.
    if (count > left() / sizeof(T)) return std::unexpected(kEndOfData);
    out.resize(static_cast<std::size_t>(count));
    if (count > 0) std::memcpy(out.data(), data_.data() + at, out.size() * sizeof(T));
    at += out.size() * sizeof(T);
    return {};
  }

 private:
  std::span<const std::uint8_t> data_;
};

// Reads one zero-terminated name and moves past its terminator, so "star" takes five bytes. An
// empty name is accepted and takes one byte.
Read<std::string> read_name(Cursor& c) {
  if (c.done()) return std::unexpected("Unexpected end of data while reading glyph names");
  const auto data = c.data();
  std::size_t end = c.at;
  while (end < data.size() && data[end] != 0) ++end;
  if (end == data.size()) return std::unexpected("Unterminated glyph name");
  const std::string_view bytes(reinterpret_cast<const char*>(data.data() + c.at), end - c.at);
  if (auto bad = utils::validate_utf8(bytes)) return std::unexpected("Invalid glyph name: " + bad->message());
  c.at = end + 1;
  return std::string(bytes);
}

// The fields are read in file order. Five words and a float make 24 bytes; the two gradient
// numbers of version 4 make it 32, and without them both stay 0.
Read<AtlasPath> read_path(Cursor& c, bool gradients) {
  AtlasPath p;
  for (std::uint32_t* field : {&p.curve_start, &p.curve_count, &p.fill_rule, &p.fill_color, &p.stroke_color}) {
    auto v = c.u32();
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  auto width = c.f32();
  if (!width) return std::unexpected(width.error());
  p.stroke_width = *width;
  if (gradients) {
    for (std::uint32_t* field : {&p.fill_gradient, &p.stroke_gradient}) {
      auto v = c.u32();
      if (!v) return std::unexpected(v.error());
      *field = *v;
    }
  }
  return p;
}

// 2 words, 6 floats, 8 floats and 8 words: 24 values of four bytes, the 96 that the parse passes
// as the record width.
Read<AtlasGradient> read_gradient(Cursor& c) {
  AtlasGradient g;
  for (std::uint32_t* field : {&g.kind, &g.second_word}) {
    auto v = c.u32();
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  for (float& f : g.transform) {
    auto v = c.f32();
    if (!v) return std::unexpected(v.error());
    f = *v;
  }
  for (float& f : g.stop_offsets) {
    auto v = c.f32();
    if (!v) return std::unexpected(v.error());
    f = *v;
  }
  for (std::uint32_t& w : g.stop_colors) {
    auto v = c.u32();
    if (!v) return std::unexpected(v.error());
    w = *v;
  }
  return g;
}

}  // namespace

std::expected<std::uint32_t, std::string> atlas_read_u32(std::span<const std::uint8_t> data, std::size_t& cursor) {
  // The first test keeps the subtraction from wrapping when the cursor is already past the end.
  if (cursor > data.size() || data.size() - cursor < 4) return std::unexpected(kEndOfData);
  // Built byte by byte, so neither alignment nor host byte order matters: 4E 4F 43 49 gives
  // 0x49434F4E, the magic.
  const std::uint32_t v = std::uint32_t{data[cursor]} | std::uint32_t{data[cursor + 1]} << 8 |
                          std::uint32_t{data[cursor + 2]} << 16 | std::uint32_t{data[cursor + 3]} << 24;
  cursor += 4;
  return v;
}

std::expected<float, std::string> atlas_read_f32(std::span<const std::uint8_t> data, std::size_t& cursor) {
  auto bits = atlas_read_u32(data, cursor);
  if (!bits) return std::unexpected(bits.error());
  // Every bit pattern is accepted, so NaN and infinity can come through.
  return std::bit_cast<float>(*bits);
}

std::expected<IconAtlas, std::string> parse_icon_atlas(std::span<const std::uint8_t> data) {
  // The header is eight words of four bytes; this check is why the reads below can be dereferenced
  // without a test.
  if (data.size() < kAtlasHeaderSize) return std::unexpected("Invalid atlas: too small");
  Cursor c(data);
  const std::uint32_t magic = *c.u32();
  if (magic != kAtlasMagic) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", magic);
    return std::unexpected(std::string("Invalid atlas: wrong magic ") + hex);
  }
  const std::uint32_t version = *c.u32();
  if (version != 3 && version != 4) return std::unexpected("Unsupported atlas version " + std::to_string(version));
  const std::uint32_t curve_count = *c.u32(), glyph_count = *c.u32();
  const std::uint32_t grid_width = *c.u32(), grid_height = *c.u32();
  const std::uint32_t path_count = *c.u32();
  const std::uint32_t eighth = *c.u32();
  // Version 3 has this word too: it is read to keep the cursor in step, but its value is ignored.
  const std::uint32_t gradient_count = version == 4 ? eighth : 0;

  IconAtlas atlas;
  atlas.grid_width = grid_width;
  atlas.grid_height = grid_height;
  // Names are at least one byte each: no more can be in what is left.
  atlas.glyph_names.reserve(std::min<std::size_t>(glyph_count, c.left()));
  for (std::uint32_t i = 0; i < glyph_count; ++i) {
    auto name = read_name(c);
    if (!name) return std::unexpected(name.error());
    atlas.glyph_names.push_back(std::move(*name));
  }
  // Widened before multiplying, since six times a large 32-bit count would wrap.
  if (auto r = c.numbers(std::uint64_t{curve_count} * 6, atlas.curves); !r) return std::unexpected(r.error());
  if (auto r = c.numbers(std::uint64_t{glyph_count} * 6, atlas.glyph_meta); !r) return std::unexpected(r.error());
  const std::uint64_t cells = std::uint64_t{grid_width} * grid_height;
  // Keeps the count of four values per cell below 2^32: a grid of 32768 by 32768 is exactly 2^30
  // cells and is refused.
  if (cells > UINT32_MAX || cells >= (std::uint64_t{1} << 30)) return std::unexpected("Grid dimensions overflow");
  if (auto r = c.numbers(cells * 4, atlas.grid); !r) return std::unexpected(r.error());
  if (auto r = c.numbers(std::uint64_t{glyph_count} * 2, atlas.glyph_paths); !r) return std::unexpected(r.error());
  const bool v4 = version == 4;
  if (auto r = c.values(path_count, v4 ? 32 : 24, atlas.paths, [&] { return read_path(c, v4); }); !r)
    return std::unexpected(r.error());
  if (auto r = c.values(gradient_count, 96, atlas.gradients, [&] { return read_gradient(c); }); !r)
    return std::unexpected(r.error());
  atlas.glyph_index.reserve(atlas.glyph_names.size());
  // Later glyphs overwrite earlier ones: names a, b, a leave "a" at 2, while glyph_names keeps all
  // three.
  for (std::uint32_t i = 0; i < atlas.glyph_names.size(); ++i) atlas.glyph_index.insert_or_assign(atlas.glyph_names[i], i);
  // Bytes after the last gradient are not looked at and do not fail the parse.
  return atlas;
}

std::optional<std::uint32_t> find_glyph(const IconAtlas& atlas, std::string_view name) {
  // One lookup without a copy of the name would need a transparent hash; names are short.
  const auto it = atlas.glyph_index.find(std::string(name));
  if (it == atlas.glyph_index.end()) return std::nullopt;
  return it->second;
}

std::pair<std::uint32_t, std::uint32_t> glyph_path_range(const IconAtlas& atlas, std::uint32_t glyph) {
  const std::size_t at = std::size_t{glyph} * 2;
  // Glyph 2 reads words 4 and 5; a glyph number beyond the table gets an empty range instead of a
  // read past its end.
  if (at + 1 >= atlas.glyph_paths.size()) return {0, 0};
  return {atlas.glyph_paths[at], atlas.glyph_paths[at + 1]};
}

}  // namespace tarvel::plugin_svg
