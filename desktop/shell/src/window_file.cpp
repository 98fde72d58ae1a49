/*
 * Saves and restores the window size as JSON. A stored size is used when both sides are in range;
 * otherwise the default replaces both, so a good side is not mixed with a default one.
 */
#include "tarvel/desktop/shell/window_file.hpp"

#include <charconv>
#include <cmath>

#include "file_text.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::desktop::shell {
namespace {

constexpr float kMinSide = 200.0f;  // exclusive
constexpr float kMaxSide = 16384.0f;

std::optional<float> side(const nlohmann::json& object, std::string_view key) {
  const auto value = utils::json_f32_member(object, key);
  // 200 is refused, 200.5 and 16384 pass, 16384.5 is refused.
  if (!value || *value <= kMinSide || *value > kMaxSide) return std::nullopt;
  return value;
}

void append_float(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";  // JSON has no such numbers
    return;
  }
  char buf[32];
  // Gives the shortest digits that read back as the same float, which fit well within the buffer.
  const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // 720 becomes 720.0, while 200.5 and forms with an exponent stay as they are.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace

WindowSize parse_window_size(std::string_view text) {
  const nlohmann::json value = parse_object(text);
  const auto width = side(value, "width");
  const auto height = side(value, "height");
  if (!width || !height) return kDefaultWindowSize;
  return {*width, *height};
}

WindowSize read_window_size(const std::optional<std::filesystem::path>& window_file) {
  const auto text = read_text(window_file);
  return text ? parse_window_size(*text) : kDefaultWindowSize;
}

std::string window_size_text(WindowSize size) {
  // Written by hand with sorted keys so that 1000.3f stays 1000.3; widened to double it would show
  // a longer tail of digits.
  std::string out = R"({"height":)";
  append_float(out, size.height);
  out += R"(,"width":)";
  append_float(out, size.width);
  out += '}';
  return out;
}

void save_window_size(const std::optional<std::filesystem::path>& window_file, WindowSize size) {
  write_text(window_file, window_size_text(size), kReadableByAll);
}

}  // namespace tarvel::desktop::shell
