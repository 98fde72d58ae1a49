/*
 * Turns JSON colors into Rgba floats and turns colors back into hex text. A JSON value is
 * dispatched on its type: integers are packed RGB, strings are names or hex digits, and objects
 * carry separate channels; other types give an error text. Integers and hex strings meet in the
 * same unpacking step, which divides each byte by 255. A separate, looser reader returns hex text
 * as a plain 32-bit number without making a color of it.
 */
#include "tarvel/utils/color.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_reader.hpp"

namespace tarvel::utils {
namespace {

using nlohmann::json;

// Takes the low 24 bits as RRGGBB and ignores the top byte; the result is opaque. 0xFF8000 gives r
// = 1, g = 128/255, b = 0.
Rgba from_packed_rgb(std::uint32_t v) {
  return {static_cast<float>((v >> 16) & 0xFF) / 255.0f, static_cast<float>((v >> 8) & 0xFF) / 255.0f,
          static_cast<float>(v & 0xFF) / 255.0f, 1.0f};
}

// Lower case as far as it matters for the names: every character that lower-cases into ASCII.
// Besides A-Z that is only the Kelvin sign (U+212A -> 'k'); anything else stays non-ASCII.
std::string lower_for_names(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      // The sign takes three bytes; the loop's own ++i passes the third.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

struct Named {
  std::string_view name;
  Rgba color;
};
constexpr std::array<Named, 6> kNames{{
    {"white", {1, 1, 1, 1}},
    {"black", {0, 0, 0, 1}},
    {"red", {1, 0, 0, 1}},
    {"green", {0, 1, 0, 1}},
    {"blue", {0, 0, 1, 1}},
    {"transparent", {0, 0, 0, 0}},
}};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Tries the names first, then hex digits. The length check comes before both, so an overlong text
// is neither lowered nor quoted whole in the message.
std::expected<Rgba, std::string> parse_string(const std::string& s) {
  if (s.size() > kMaxColorTextBytes) {
    // s[end] is the first byte left out; while it is a continuation byte the cut would split a
    // character, so the cut moves back.
    std::size_t end = kMaxColorTextBytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;  // whole characters only
    return std::unexpected("Invalid hex color length: " + s.substr(0, end) + "… (expected RRGGBB or RRGGBBAA)");
  }
  const std::string lower = lower_for_names(s);
  for (const auto& n : kNames) {
    if (lower == n.name) return n.color;
  }
  // Any number of leading '#' is dropped, also none, so "ff0000" and "##ff0000" are the same red.
  std::string_view rest = s;
  while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
  if (rest.size() != 6 && rest.size() != 8) {
    return std::unexpected("Invalid hex color length: " + s + " (expected RRGGBB or RRGGBBAA)");
  }
  const bool with_alpha = rest.size() == 8;
  std::string_view digits = rest;
  // "+12345" passes as six characters and reads as 0x012345.
  if (digits.front() == '+') digits.remove_prefix(1);  // one sign is allowed and still counts in the length
  std::uint32_t v = 0;
  for (char c : digits) {
    const int d = hex_digit(c);
    if (d < 0) return std::unexpected("Invalid hex color: " + s);
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  if (!with_alpha) return from_packed_rgb(v);
  // Eight digits fill v exactly: 0x11223344 splits into the color 0x112233 and the alpha byte
  // 0x44.
  Rgba out = from_packed_rgb(v >> 8);
  out.a = static_cast<float>(v & 0xFF) / 255.0f;
  return out;
}

// A missing member and one that isn't a number both give the fallback, without an error.
float number_or(const json& obj, const char* key, float fallback) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return fallback;
  return it->get<float>();
}

}  // namespace

// No value at all means opaque black, which is not an error; a JSON null, by contrast, is rejected
// by the other overload.
std::expected<Rgba, std::string> parse_color(const json* value) {
  if (!value) return Rgba{0, 0, 0, 1};
  return parse_color(*value);
}

std::expected<Rgba, std::string> parse_color(const json& value) {
  switch (value.type()) {
    case json::value_t::number_unsigned: {
      const auto v = value.get<std::uint64_t>();
      // Values up to 32 bits are accepted, but the top byte is not read as alpha: 0x80FF0000 is
      // the same opaque red as 0xFF0000.
      if (v > 0xFFFFFFFFull) return std::unexpected("Numeric color out of range: " + std::to_string(v));
      return from_packed_rgb(static_cast<std::uint32_t>(v));
    }
    // The parser stores non-negative literals as unsigned, so this case sees negative ones and
    // values built in code from signed integers.
    case json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      if (v < 0) return std::unexpected("Invalid numeric color: " + std::to_string(v));
      if (v > 0xFFFFFFFFll) return std::unexpected("Numeric color out of range: " + std::to_string(v));
      return from_packed_rgb(static_cast<std::uint32_t>(v));
    }
    case json::value_t::number_float:
      return std::unexpected("Invalid numeric color: " + format_float(value.get<double>()));
    case json::value_t::string:
      return parse_string(value.get_ref<const std::string&>());
    case json::value_t::object:
      // Channels are taken as given, without clamping to 0..1; a missing color channel is 0 and a
      // missing alpha is 1.
      return Rgba{number_or(value, "r", 0), number_or(value, "g", 0), number_or(value, "b", 0),
                  number_or(value, "a", 1)};
    default:
      return std::unexpected("Invalid color format");
  }
}

// Writes "#RRGGBB" and drops alpha. The rule decides the byte for values in between: 0.5 scales to
// 127.5, which becomes 80 when rounded and 7F when truncated.
std::string color_to_hex_rgb(const Rgba& color, ChannelByte rule) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  for (const float channel : {color.r, color.g, color.b}) {
    // NaN is replaced first, since clamp would let it through and converting it to an integer is
    // undefined.
    const float scaled = std::clamp(std::isnan(channel) ? 0.0f : channel, 0.0f, 1.0f) * 255.0f;
    const auto byte = static_cast<unsigned>(rule == ChannelByte::round ? std::round(scaled) : std::trunc(scaled));
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

// Unlike the color parser, this accepts any count of digits, so "#fff" is 0xFFF and leading zeros
// do no harm. Empty text, or just '#' and '+', gives nullopt.
std::optional<std::uint32_t> hex_color_number(std::string_view s) {
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * 16 + static_cast<std::uint64_t>(digit);
    // Checking after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum can't overflow however long the text is.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace tarvel::utils
