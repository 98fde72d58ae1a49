#pragma once
// Colour properties of elements: names, hex strings, packed numbers and {"r","g","b","a"} objects.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tarvel::utils {

inline constexpr std::size_t kMaxColorTextBytes = 64;

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// nullptr (property absent) gives opaque black. Forms:
//   "white" "black" "red" "green" "blue" "transparent" in any letter case;
//   "RRGGBB" / "RRGGBBAA" after any number of '#';
//   a packed 0xRRGGBB integer (bits 24-31 ignored);
//   {"r","g","b","a"} taken as they are (missing: 0, 0, 0, 1).
// A text longer than kMaxColorTextBytes is none of these: it fails before it is copied, its error
// showing that many bytes of it.
// Callers keep a colour of their own when this reports an error.
std::expected<Rgba, std::string> parse_color(const nlohmann::json* value);
std::expected<Rgba, std::string> parse_color(const nlohmann::json& value);

// "#RRGGBB" in upper-case digits; alpha is not written. Each channel is
// clamped to [0, 1] and scaled by 255, then its fraction dropped or rounded
// half away from zero, as the writer's format asks.
enum class ChannelByte : unsigned char { truncate, round };
std::string color_to_hex_rgb(const Rgba& color, ChannelByte rule);

// The text after any number of '#' (and one optional '+') as one unsigned
// 32-bit hexadecimal number; none for empty text, another character or a
// value past 32 bits.
std::optional<std::uint32_t> hex_color_number(std::string_view text);

}  // namespace tarvel::utils
