/*
 * Turns JSON metadata and four binary parts of a vector font atlas into one VectorAtlas, or into
 * an error string. build_vector_atlas drives the work: metadata first, then each binary through a
 * ByteReader, then check_atlas over the whole, and only then the tables looked up by character and
 * by glyph index. The fragment shader later follows curve and grid-cell numbers without repeating
 * these checks, so they must stay ahead of any use of the data. The first failure ends the work,
 * and no partly filled atlas is returned.
 */
#include "tarvel/plugins/text-element/vector_atlas.hpp"

#include <bit>
#include <cstring>

#include "strict_json.hpp"
#include "tarvel/utils/json_reader.hpp"

namespace tarvel::plugin_text_element {
namespace {

using detail::FieldSpec;
using detail::json;

template <class T>
using Read = std::expected<T, std::string>;

// ---- metadata -------------------------------------------------------------------------------

Read<CharMapping> read_char_mapping(const json& value) {
  // The positions here are the indexes used on f below, so a new field must not shift the old
  // ones. An entry marked false may be absent, and its pointer is then null.
  static constexpr FieldSpec fields[] = {
      {"char"}, {"index"}, {"advance_width"}, {"bounds_min", false}, {"bounds_max", false}};
  auto f = detail::read_record(value, fields, "struct CharMapping");
  if (!f) return std::unexpected(f.error());
  CharMapping out;
  auto ch = detail::read_string_field(*(*f)[0]);
  if (!ch) return std::unexpected(detail::in_field("char", ch.error()));
  auto index = detail::read_unsigned_field(*(*f)[1], UINT32_MAX, "u32");
  if (!index) return std::unexpected(detail::in_field("index", index.error()));
  auto advance = detail::read_f32_field(*(*f)[2]);
  if (!advance) return std::unexpected(detail::in_field("advance_width", advance.error()));
  out.ch = std::move(*ch);
  out.index = static_cast<std::uint32_t>(*index);
  out.advance_width = *advance;
  // Same order as fields 3 and 4. A missing corner keeps the default that CharMapping gives it.
  std::array<float, 2>* corners[] = {&out.bounds_min, &out.bounds_max};
  for (std::size_t i = 0; i < 2; ++i) {
    if (const json* v = (*f)[3 + i]) {
      auto pair = detail::read_f32_pair(*v);
      if (!pair) return std::unexpected(detail::in_field(fields[3 + i].name, pair.error()));
      *corners[i] = *pair;
    }
  }
  return out;
}

Read<LineMetrics> read_line_metrics(const json& value) {
  static constexpr FieldSpec fields[] = {{"units_per_em"},        {"ascender"},           {"descender"},
                                         {"line_gap"},            {"underline_position"}, {"underline_thickness"},
                                         {"strikeout_position"},  {"strikeout_thickness"}};
  auto f = detail::read_record(value, fields, "struct LineMetrics");
  if (!f) return std::unexpected(f.error());
  LineMetrics out;
  // Runs parallel to fields: entry i of one names the destination of entry i of the other, so both
  // lists must change together.
  float* targets[] = {&out.units_per_em,        &out.ascender,           &out.descender,
                      &out.line_gap,            &out.underline_position, &out.underline_thickness,
                      &out.strikeout_position,  &out.strikeout_thickness};
  for (std::size_t i = 0; i < 8; ++i) {
    auto v = detail::read_f32_field(*(*f)[i]);
    if (!v) return std::unexpected(detail::in_field(fields[i].name, v.error()));
    *targets[i] = *v;
  }
  return out;
}

Read<AtlasMeta> read_atlas_meta(const json& value) {
  static constexpr FieldSpec fields[] = {{"version"},      {"grid_size"},   {"units_per_em"},
                                         {"glyphs_per_row", false},         {"grid_width"},
                                         {"grid_height"},  {"glyph_count"}, {"curve_count"},
                                         {"char_map"},     {"line_metrics", false}};
  auto f = detail::read_record(value, fields, "struct AtlasMeta");
  if (!f) return std::unexpected(f.error());
  AtlasMeta out;
  // One integer field: `at` is its position both in fields and in values, `max` the largest number
  // accepted, and `type` the type name passed on for the error text.
  struct UnsignedField {
    std::size_t at;
    std::uint64_t max;
    std::string_view type;
  };
  const UnsignedField unsigned_fields[] = {{0, UINT32_MAX, "u32"}, {1, UINT32_MAX, "u32"}, {2, UINT16_MAX, "u16"},
                                           {3, UINT32_MAX, "u32"}, {4, UINT32_MAX, "u32"}, {5, UINT32_MAX, "u32"},
                                           {6, UINT32_MAX, "u32"}, {7, UINT32_MAX, "u32"}};
  // Defaults for absent fields. Of these eight only glyphs_per_row (position 3) is optional, and
  // it falls back to 32.
  std::uint64_t values[8] = {0, 0, 0, 32, 0, 0, 0, 0};
  for (const auto& u : unsigned_fields) {
    const json* v = (*f)[u.at];
    if (!v) continue;
    auto n = detail::read_unsigned_field(*v, u.max, u.type);
    if (!n) return std::unexpected(detail::in_field(fields[u.at].name, n.error()));
    values[u.at] = *n;
  }
  // The narrowing casts rely on the maximum given with each field above, such as UINT16_MAX for
  // units_per_em.
  out.version = static_cast<std::uint32_t>(values[0]);
  out.grid_size = static_cast<std::uint32_t>(values[1]);
  out.units_per_em = static_cast<std::uint16_t>(values[2]);
  out.glyphs_per_row = static_cast<std::uint32_t>(values[3]);
  out.grid_width = static_cast<std::uint32_t>(values[4]);
  out.grid_height = static_cast<std::uint32_t>(values[5]);
  out.glyph_count = static_cast<std::uint32_t>(values[6]);
  out.curve_count = static_cast<std::uint32_t>(values[7]);

  const json& map = *(*f)[8];
  if (!map.is_array()) return std::unexpected(detail::in_field("char_map", utils::invalid_type(map, "a sequence")));
  out.char_map.reserve(map.size());
  for (std::size_t i = 0; i < map.size(); ++i) {
    auto m = read_char_mapping(map[i]);
    // The entry number goes into the error path, so a fault in the fourth mapping is reported
    // under char_map[3].
    if (!m) return std::unexpected(detail::in_field("char_map[" + std::to_string(i) + "]", m.error()));
    out.char_map.push_back(std::move(*m));
  }
  if (const json* lm = (*f)[9]) {
    auto metrics = read_line_metrics(*lm);
    if (!metrics) return std::unexpected(detail::in_field("line_metrics", metrics.error()));
    out.line_metrics = *metrics;
  }
  return out;
}

// ---- binary files ---------------------------------------------------------------------------

// Little-endian reads from a file whose length was checked before.
class ByteReader {
 public:
  ByteReader(std::string_view file, std::span<const std::uint8_t> bytes) : file_(file), bytes_(bytes) {}

  // Reads a count or a size and checks its own four bytes, since need() can be asked about the
  // records only once this number is known. The subtraction is unsigned and relies on at_ not
  // having passed the end.
  Read<std::uint32_t> header_u32() {
    if (bytes_.size() - at_ < 4) return std::unexpected(short_read(at_ + 4));
    return u32();
  }
  // The records after the header must all be present; checked before any allocation.
  std::expected<void, std::string> need(std::uint64_t count, std::uint64_t record_size) {
    const std::uint64_t need = count * record_size;  // count < 2^32, record_size ≤ 24: no overflow
    if (bytes_.size() - at_ < need) return std::unexpected(short_read(at_ + need));
    return {};
  }
  // Does no bounds check: header_u32() or need() must have covered these four bytes first. memcpy
  // is used because the position in the file need not be aligned for a 32-bit load.
  std::uint32_t u32() {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes_.data() + at_, 4);
    at_ += 4;
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
  }
  float f32() { return std::bit_cast<float>(u32()); }
  // Returns a view into the file's own bytes, not a copy, and moves past them. The caller must
  // have had the length checked by need().
  std::span<const std::uint8_t> take(std::size_t n) {
    auto out = bytes_.subspan(at_, n);
    at_ += n;
    return out;
  }

 private:
  // `wanted` counts from the start of the file, header included. A curves.bin that announces 2
  // curves needs 4 + 2 * 24 = 52 bytes.
  std::string short_read(std::uint64_t wanted) const {
    return std::string(file_) + ": unexpected end of file: need " + std::to_string(wanted) + " bytes, have " +
           std::to_string(bytes_.size());
  }

  // Both members are views, so the name and the bytes must outlive the reader.
  std::string_view file_;
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Each curve is three points of two floats, 24 bytes, stored flat as six floats. Bytes after the
// last announced curve are ignored. A count of 0 gives an empty vector.
Read<std::vector<float>> read_curves(std::span<const std::uint8_t> bytes) {
  ByteReader r("curves.bin", bytes);
  auto n = r.header_u32();
  if (!n) return std::unexpected(n.error());
  // Must come before the vector is sized, or a damaged count could ask for gigabytes of memory.
  if (auto ok = r.need(*n, 24); !ok) return std::unexpected(ok.error());
  std::vector<float> out(static_cast<std::size_t>(*n) * 6);
  for (auto& v : out) v = r.f32();
  return out;
}

// Records of four words; word 3 (and word 2 when `words_kept` is 2) read back as 0.
Read<std::vector<std::array<std::uint32_t, 4>>> read_records(std::string_view file, std::span<const std::uint8_t> bytes,
                                                             std::size_t words_kept) {
  ByteReader r(file, bytes);
  auto n = r.header_u32();
  if (!n) return std::unexpected(n.error());
  if (auto ok = r.need(*n, 16); !ok) return std::unexpected(ok.error());
  std::vector<std::array<std::uint32_t, 4>> out(*n);
  for (auto& rec : out)
    for (std::size_t w = 0; w < 4; ++w) {
      // The word is read even when it is dropped, because reading is what moves the cursor on to
      // the next record.
      std::uint32_t v = r.u32();
      rec[w] = w < words_kept ? v : 0;
    }
  return out;
}

Read<std::vector<std::uint8_t>> read_grid(std::span<const std::uint8_t> bytes, std::uint32_t& width,
                                          std::uint32_t& height) {
  ByteReader r("grid.bin", bytes);
  auto w = r.header_u32();
  if (!w) return std::unexpected(w.error());
  auto h = r.header_u32();
  if (!h) return std::unexpected(h.error());
  const std::uint64_t texels = static_cast<std::uint64_t>(*w) * *h;
  if (texels * 4 > UINT32_MAX)
    return std::unexpected("grid.bin: " + std::to_string(*w) + "x" + std::to_string(*h) + " texels is too large");
  if (auto ok = r.need(texels, 4); !ok) return std::unexpected(ok.error());
  // The outputs are written only after need() has succeeded, so after an error the caller still
  // has its own values.
  width = *w;
  height = *h;
  auto texel_bytes = r.take(static_cast<std::size_t>(texels * 4));
  return std::vector<std::uint8_t>(texel_bytes.begin(), texel_bytes.end());
}

// ---- cross checks ---------------------------------------------------------------------------

std::expected<void, std::string> check_atlas(const VectorAtlas& a, std::uint32_t grid_w, std::uint32_t grid_h) {
  if (grid_w != a.meta.grid_width || grid_h != a.meta.grid_height)
    return std::unexpected("grid.bin is " + std::to_string(grid_w) + "x" + std::to_string(grid_h) +
                           ", the metadata says " + std::to_string(a.meta.grid_width) + "x" +
                           std::to_string(a.meta.grid_height));
  // Six floats make one curve, so this is the number of whole curves that glyph ranges are
  // measured against.
  const std::uint64_t curve_total = a.curves.size() / 6;
  for (std::size_t i = 0; i < a.glyphs.size(); ++i) {
    const auto& g = a.glyphs[i];
    // Word 0 is the first curve and word 1 the number of curves. The sum is taken in 64 bits, so a
    // start near 2^32 cannot wrap round to a small number and pass.
    if (static_cast<std::uint64_t>(g[0]) + g[1] > curve_total)
      return std::unexpected("glyph " + std::to_string(i) + " names curves " + std::to_string(g[0]) + "+" +
                             std::to_string(g[1]) + " of " + std::to_string(curve_total));
  }
  // Glyphs and grid records are paired by index, so each glyph needs a record. Surplus records are
  // accepted and go through the loop below too.
  if (a.grid_info.size() < a.glyphs.size())
    return std::unexpected("grid_info.bin has " + std::to_string(a.grid_info.size()) + " records for " +
                           std::to_string(a.glyphs.size()) + " glyphs");
  for (std::size_t i = 0; i < a.grid_info.size(); ++i) {
    const auto& info = a.grid_info[i];
    const std::uint64_t x = info[0], y = info[1], cells = info[2];
    // A record covers four blocks of cells x cells texels side by side, because each cell spreads
    // its 16 slots over four texels. With 8 cells at (0, 0) it needs 32 texels across and 8 down.
    if (x + 4 * cells > grid_w || y + cells > grid_h)
      return std::unexpected("grid-info record " + std::to_string(i) + " (" + std::to_string(x) + ", " +
                             std::to_string(y) + ", " + std::to_string(cells) + " cells) lies outside the " +
                             std::to_string(grid_w) + "x" + std::to_string(grid_h) + " grid");
    // Every curve slot must name one of this glyph's curves; the slots of a glyph index
    // without a record cannot be resolved, so they must be empty.
    const std::uint32_t curves = i < a.glyphs.size() ? a.glyphs[i][1] : 0;
    for (std::uint64_t cy = 0; cy < cells; ++cy) {
      const std::uint8_t* row = a.grid.data() + ((y + cy) * grid_w + x) * 4;
      for (std::uint64_t c = 0; c < 4 * cells * 4; ++c) {
        // Slot bytes 0 and 1 name no curve, and byte b from 2 upwards names curve b - 2 of the
        // glyph. With 5 curves, bytes 2 to 6 pass, while 7 would name curve 5 and is refused.
        if (row[c] >= 2 && static_cast<std::uint32_t>(row[c] - 2) >= curves)
          return std::unexpected("grid-info record " + std::to_string(i) + " lists curve " +
                                 std::to_string(row[c] - 2) + " of a glyph with " + std::to_string(curves));
      }
    }
  }
  return {};
}

}  // namespace

// Decodes the first UTF-8 sequence of the text and ignores what follows it. Empty text, a stray
// continuation byte in front, a cut-off sequence or a wrong continuation byte gives nullopt.
std::optional<char32_t> first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return b0;
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || text.size() < len) return std::nullopt;
  // Keeps the payload bits of the lead byte; each later byte adds six more. For C3 A9 the length
  // is 2, C3 & 1F gives 3, and (3 << 6) | 29 gives E9.
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  return cp;
}

std::expected<AtlasMeta, std::string> parse_atlas_meta(std::string_view json_text) {
  auto value = detail::parse_strict_json(json_text);
  if (!value) return std::unexpected(value.error());
  return read_atlas_meta(*value);
}

std::expected<VectorAtlas, std::string> build_vector_atlas(const VectorAtlasFiles& files) {
  auto fail = [](const std::string& why) { return std::unexpected("Vector atlas parse error: " + why); };
  VectorAtlas a;
  auto meta = parse_atlas_meta(files.meta);
  if (!meta) return fail(meta.error());
  a.meta = std::move(*meta);
  auto curves = read_curves(files.curves);
  if (!curves) return fail(curves.error());
  a.curves = std::move(*curves);
  // Glyph records keep two words, start and count; the grid records below keep three, x, y and
  // cells. The rest become 0, so padding in the file does not reach the GPU.
  auto glyphs = read_records("glyphs.bin", files.glyphs, 2);
  if (!glyphs) return fail(glyphs.error());
  a.glyphs = std::move(*glyphs);
  auto grid_info = read_records("grid_info.bin", files.grid_info, 3);
  if (!grid_info) return fail(grid_info.error());
  a.grid_info = std::move(*grid_info);
  std::uint32_t grid_w = 0, grid_h = 0;
  auto grid = read_grid(files.grid, grid_w, grid_h);
  if (!grid) return fail(grid.error());
  a.grid = std::move(*grid);
  // Runs once all the parts are in place, because each check compares one part with another.
  if (auto ok = check_atlas(a, grid_w, grid_h); !ok) return fail(ok.error());

  const std::size_t g = a.glyphs.size();
  // Indexed by glyph, not by character. A glyph that no character maps to keeps advance 0 and an
  // empty box, and so lays out as nothing.
  a.advances.assign(g, 0.0f);
  a.bounds.assign(g, {});
  for (const auto& m : a.meta.char_map) {
    auto ch = first_char(m.ch);
    // An entry whose text does not decode is skipped without failing the atlas.
    if (!ch) continue;
    // A repeated character takes the index of its last entry. An index beyond the glyph count is
    // still stored here, which is why layout tests the index again before using the two tables.
    a.char_to_glyph[*ch] = m.index;
    if (m.index < g) {
      a.advances[m.index] = m.advance_width;
      a.bounds[m.index] = {m.bounds_min[0], m.bounds_min[1], m.bounds_max[0], m.bounds_max[1]};
    }
  }
  return a;
}

}  // namespace tarvel::plugin_text_element
