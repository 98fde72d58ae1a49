#pragma once
// Colour texts ("#RRGGBB" in either case, or "none") and the picker's HSV model.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tarvel::desktop {

struct ColorValue {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const ColorValue&, const ColorValue&) = default;
};

// Lenient: every leading "#" dropped, the byte ranges 0–2, 2–4 and 4–6 read as hexadecimal
// bytes, a missing or unreadable range counting as 0; alpha 1.
ColorValue hex_to_rgba(std::string_view text);
ColorValue color_from_hex(std::string_view text);
// Strict: trimmed, every leading "#" dropped, exactly six hexadecimal digits; "#" and the
// digits in upper case.
std::optional<std::string> normalize_hex_color(std::string_view text);

struct Hsv {
  float hue = 0, saturation = 0, value = 0;  // degrees 0–360, 0–1, 0–1
  friend bool operator==(const Hsv&, const Hsv&) = default;
};
std::optional<Hsv> hex_to_hsv(std::string_view text);
// Hues wrap around; each channel rounded half away from zero and clamped.
std::array<std::uint8_t, 3> hsv_to_rgb(float hue, float saturation, float value);
std::string hsv_to_hex(float hue, float saturation, float value);

// "none" → null, else {"color": [r, g, b, a]}.
nlohmann::json color_option_to_json(std::string_view text);

}  // namespace tarvel::desktop
