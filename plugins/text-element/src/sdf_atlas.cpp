/*
 * Turns a font's text metadata and its image into an SdfAtlas with metrics, a glyph table and a
 * texture of one byte per pixel. parse_sdf_metadata goes over the same text twice, first line by
 * line for the header values and then by quoted keys for the glyphs. It scans tolerantly: a value
 * that cannot be read is skipped or becomes zero and raises no error. build_sdf_atlas parses
 * before it decodes the image, and only a failed decode makes it return an error.
 */
#include "tarvel/plugins/text-element/sdf_atlas.hpp"

#include "text_scan.hpp"
#include "tarvel/picture/decode.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_text_element {
namespace {

using detail::trim;

constexpr std::string_view kLogTarget = "tarvel_plugin_text_element::sdf_atlas";

// Sets at most one value, from the key that starts the line: "cap_height: 0.7," stores 0.7 in
// m.cap_height. A value that fails to parse leaves the old one in place, and a later line with the
// same key overwrites it.
void read_header_line(std::string_view line, SdfMetadata& m, float& underline_position, float& underline_thickness,
                      float& strikeout_position, float& strikeout_thickness) {
  struct Key {
    std::string_view name;
    float* target;
  };
  const Key keys[] = {
      {"ix:", &m.ix},
      {"iy:", &m.iy},
      {"row_height:", &m.row_height},
      {"aspect:", &m.aspect},
      {"ascent:", &m.ascent},
      {"descent:", &m.descent},
      {"line_gap:", &m.line_gap},
      {"cap_height:", &m.cap_height},
      {"x_height:", &m.x_height},
      {"space_advance:", &m.space_advance},
      {"underline_position:", &underline_position},
      {"underline_thickness:", &underline_thickness},
      {"strikeout_position:", &strikeout_position},
      {"strikeout_thickness:", &strikeout_thickness},
  };
  for (const auto& key : keys) {
    if (!line.starts_with(key.name)) continue;
    std::string_view rest = trim(line.substr(key.name.size()));
    while (!rest.empty() && rest.back() == ',') rest.remove_suffix(1);
    if (auto v = detail::parse_decimal_float(trim(rest))) *key.target = *v;
    return;
  }
}

// A key "\u<hex>" names a scalar value, any other key is one ASCII byte.
std::optional<char32_t> key_char(std::string_view key) {
  if (key.starts_with("\\u")) {
    auto v = detail::parse_hex_u32(key.substr(2));
    if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(*v);
  }
  // A character outside ASCII written directly as UTF-8 takes two or more bytes and fails the size
  // check, so it has to be written in the escaped form.
  if (key.size() != 1 || static_cast<unsigned char>(key[0]) >= 0x80) return std::nullopt;
  return static_cast<char32_t>(key[0]);
}

// The text after `name` up to the first "," or "}", trimmed; none when `name` is absent.
std::optional<std::string_view> scalar_after(std::string_view body, std::string_view name) {
  auto at = body.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(at + name.size());
  // With no terminator, find_first_of gives npos and substr keeps the whole remainder.
  return trim(rest.substr(0, rest.find_first_of(",}")));
}

// Reads the numbers in the brackets after "rect:" and accepts exactly four. A piece that does not
// parse is skipped without counting. Three good numbers, a fifth one or a missing bracket all give
// four zeros.
std::array<float, 4> read_rect(std::string_view body) {
  auto at = body.find("rect:");
  if (at == std::string_view::npos) return {};
  std::string_view rest = body.substr(at + 5);
  auto open = rest.find('[');
  if (open == std::string_view::npos) return {};
  auto close = rest.find(']', open + 1);
  if (close == std::string_view::npos) return {};
  std::string_view inside = rest.substr(open + 1, close - open - 1);
  std::array<float, 4> out{};
  std::size_t n = 0;
  while (true) {
    auto comma = inside.find(',');
    if (auto v = detail::parse_decimal_float(trim(inside.substr(0, comma)))) {
      if (n == 4) return {};
      out[n++] = *v;
    }
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  return n == 4 ? out : std::array<float, 4>{};
}

SdfGlyph read_glyph(std::string_view body) {
  SdfGlyph g;
  if (auto s = scalar_after(body, "codepoint:")) g.codepoint = detail::parse_decimal_u32(*s).value_or(0);
  g.rect = read_rect(body);
  if (auto s = scalar_after(body, "bearing_x:")) g.bearing_x = detail::parse_decimal_float(*s).value_or(0.0f);
  if (auto s = scalar_after(body, "advance_x:")) g.advance_x = detail::parse_decimal_float(*s).value_or(0.0f);
  if (auto s = scalar_after(body, "flags:")) g.flags = detail::parse_decimal_u32(*s).value_or(0);
  return g;
}

void read_char_table(std::string_view text, std::unordered_map<char32_t, SdfGlyph>& glyphs) {
  std::size_t pos = text.find("chars: {");
  if (pos == std::string_view::npos) return;
  while (pos < text.size()) {
    std::size_t open_quote = text.find('"', pos);
    if (open_quote == std::string_view::npos) return;
    std::size_t close_quote = text.find('"', open_quote + 1);
    if (close_quote == std::string_view::npos) return;
    std::string_view key = text.substr(open_quote + 1, close_quote - open_quote - 1);
    auto ch = key_char(key);
    std::size_t body_open = text.find('{', close_quote);
    std::size_t body_close = body_open == std::string_view::npos ? body_open : text.find('}', body_open);
    // A quoted string that is no valid key, or has no braces after it, is stepped over alone, and
    // the search goes on with the next quote pair.
    if (!ch || body_close == std::string_view::npos) {
      pos = close_quote + 1;
      continue;
    }
    // The body ends at the first closing brace, so it cannot hold nested braces. A repeated key
    // keeps its last entry.
    glyphs[*ch] = read_glyph(text.substr(body_open, body_close - body_open + 1));
    pos = body_close + 1;
  }
}

}  // namespace

SdfMetadata parse_sdf_metadata(std::string_view text) {
  SdfMetadata m;
  float underline_position = 0.0f, underline_thickness = 0.0f, strikeout_position = 0.0f, strikeout_thickness = 0.0f;
  std::string_view rest = text;
  while (true) {
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    read_header_line(trim(line), m, underline_position, underline_thickness, strikeout_position, strikeout_thickness);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  // Zero counts as absent for the decoration lines: they derive from the final cap height.
  const float k05 = 0.05f, k35 = 0.35f;
  // With descent 0.2 and cap height 0.7 the underline lies at -(0.2 + 0.035) = -0.235, the
  // strikeout at 0.245, and both are 0.035 thick. The header keys may come in any order, so this
  // has to wait until the loop is done.
  m.underline_position = underline_position != 0.0f ? underline_position : -(m.descent + k05 * m.cap_height);
  m.underline_thickness = underline_thickness != 0.0f ? underline_thickness : k05 * m.cap_height;
  m.strikeout_position = strikeout_position != 0.0f ? strikeout_position : k35 * m.cap_height;
  m.strikeout_thickness = strikeout_thickness != 0.0f ? strikeout_thickness : k05 * m.cap_height;
  read_char_table(text, m.glyphs);
  return m;
}

// Picks the channel that holds the glyph shapes: alpha as soon as one pixel is not fully opaque,
// otherwise red, because a fully opaque alpha carries no shape. It takes four bytes per pixel and
// drops trailing bytes that do not fill a pixel.
std::vector<std::uint8_t> glyph_channel_pick(std::span<const std::uint8_t> rgba) {
  const std::size_t pixels = rgba.size() / 4;
  std::size_t channel = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (rgba[i * 4 + 3] != 255) {
      channel = 3;
      break;
    }
  }
  std::vector<std::uint8_t> out(pixels);
  for (std::size_t i = 0; i < pixels; ++i) out[i] = rgba[i * 4 + channel];
  return out;
}

std::expected<SdfAtlas, std::string> build_sdf_atlas(std::string_view metadata, std::span<const std::uint8_t> image) {
  utils::log(utils::LogLevel::Info, kLogTarget,
             "SdfAtlas: parsing JS (" + std::to_string(metadata.size()) + " bytes) and PNG (" +
                 std::to_string(image.size()) + " bytes)");
  SdfAtlas atlas;
  // Assigns only the SdfMetadata base part; the texture and its size are filled in after the
  // decode succeeds.
  static_cast<SdfMetadata&>(atlas) = parse_sdf_metadata(metadata);
  utils::log(utils::LogLevel::Info, kLogTarget, "SdfAtlas: parsed " + std::to_string(atlas.glyphs.size()) + " characters");

  auto decoded = picture::decode_still(image);
  if (!decoded) return std::unexpected("Atlas parse error: " + decoded.error());
  atlas.texture = glyph_channel_pick(decoded->pixels);
  atlas.width = decoded->width;
  atlas.height = decoded->height;
  utils::log(utils::LogLevel::Info, kLogTarget,
             "SdfAtlas: texture " + std::to_string(atlas.width) + "x" + std::to_string(atlas.height));
  return atlas;
}

}  // namespace tarvel::plugin_text_element
