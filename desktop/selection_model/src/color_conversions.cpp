/*
 * Converts colour texts to channel values and HSV, and HSV back to text. The lenient path drops
 * hashes, cuts three two-byte pieces and turns each into a byte, so it yields a colour whatever
 * the text. The strict path gives one canonical form or nothing, and the HSV reading passes
 * through it before handing the result to the lenient reader. The way back computes rounded bytes
 * first and then spells them as digits.
 */
#include "tarvel/desktop/selection_model/color_conversions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tarvel/utils/json.hpp"

namespace tarvel::desktop {

namespace {

std::string_view without_hashes(std::string_view s) {
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  return s;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte range [from, from + 2) when it exists and does not cut a character; else "0".
std::string_view piece(std::string_view s, std::size_t from) {
  // "0" reads as a zero byte, so "f80" gives 248, 0, 0: "f8" is a full piece and the lone last
  // digit is dropped.
  if (from + 2 > s.size()) return "0";
  if (continuation(s[from]) || (from + 2 < s.size() && continuation(s[from + 2]))) return "0";
  return s.substr(from, 2);
}

std::uint8_t hex_byte(std::string_view p) {
  // from_chars accepts no plus sign, so one is removed here and "+f" reads as 15.
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(p.data(), p.data() + p.size(), value, 16);
  // The end check refuses half-read pieces: for "1g" the parser stops after the 1 without
  // reporting an error.
  if (error != std::errc() || end != p.data() + p.size() || p.empty() || value > 255) return 0;
  return static_cast<std::uint8_t>(value);
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

ColorValue hex_to_rgba(std::string_view text) {
  const std::string_view s = without_hashes(text);
  return ColorValue{hex_byte(piece(s, 0)) / 255.0f, hex_byte(piece(s, 2)) / 255.0f, hex_byte(piece(s, 4)) / 255.0f,
                    1.0f};
}

ColorValue color_from_hex(std::string_view text) { return hex_to_rgba(text); }

std::optional<std::string> normalize_hex_color(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  text = without_hashes(text);
  if (text.size() != 6 || !std::all_of(text.begin(), text.end(), hex_digit)) return std::nullopt;
  std::string out = "#";
  for (char c : text) out.push_back(c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c);
  return out;
}

std::optional<Hsv> hex_to_hsv(std::string_view text) {
  const auto normal = normalize_hex_color(text);
  if (!normal) return std::nullopt;
  const ColorValue c = hex_to_rgba(*normal);
  const float max = std::max({c.r, c.g, c.b});
  const float min = std::min({c.r, c.g, c.b});
  const float delta = max - min;
  float hue = 0;
  if (delta != 0) {
    // fmod keeps the sign of its dividend, so magenta (1, 0, 1) gives -1 and a hue of -60, which
    // the step after the branches lifts to 300.
    if (max == c.r) hue = 60 * std::fmod((c.g - c.b) / delta, 6.0f);
    else if (max == c.g) hue = 60 * ((c.b - c.r) / delta + 2);
    else hue = 60 * ((c.r - c.g) / delta + 4);
  }
  if (hue < 0) hue += 360;
  return Hsv{hue, max == 0 ? 0 : delta / max, max};
}

std::array<std::uint8_t, 3> hsv_to_rgb(float h, float s, float v) {
  // The inner fmod leaves a value between -360 and 360; adding a turn and reducing again makes it
  // non-negative, so -60 becomes 300 and hp becomes 5.
  const float hp = std::fmod(std::fmod(h, 360.0f) + 360.0f, 360.0f) / 60.0f;
  const float c = s * v;
  const float x = c * (1 - std::fabs(std::fmod(hp, 2.0f) - 1));
  const float m = v - c;
  // Converting NaN to int is undefined, so a NaN hue is sent to sector 0.
  const int sector = std::isnan(hp) ? 0 : static_cast<int>(hp);
  // These starting values are the ones for sector 5, which the switch leaves untouched.
  float r = c, g = 0, b = x;
  switch (sector) {
    case 0: r = c, g = x, b = 0; break;
    case 1: r = x, g = c, b = 0; break;
    case 2: r = 0, g = c, b = x; break;
    case 3: r = 0, g = x, b = c; break;
    case 4: r = x, g = 0, b = c; break;
    default: break;
  }
  auto byte = [m](float channel) {
    const float v = std::round((channel + m) * 255.0f);
    // The negated comparison also catches NaN, which would fail a plain "v <= 0" and reach the
    // cast.
    if (!(v > 0)) return std::uint8_t{0};
    return static_cast<std::uint8_t>(std::min(v, 255.0f));
  };
  return {byte(r), byte(g), byte(b)};
}

std::string hsv_to_hex(float h, float s, float v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  for (std::uint8_t b : hsv_to_rgb(h, s, v)) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

nlohmann::json color_option_to_json(std::string_view text) {
  if (text == "none") return nullptr;
  const ColorValue c = hex_to_rgba(text);
  // A braced pair that starts with a string becomes an object member, while the four plain numbers
  // become an array.
  return {{"color", {double(c.r), double(c.g), double(c.b), double(c.a)}}};
}

}  // namespace tarvel::desktop
