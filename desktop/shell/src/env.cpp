/*
 * Supplies the lookup backed by the real environment and a reader that treats blank values as
 * unset.
 */
#include "tarvel/desktop/shell/env.hpp"

#include <cstdlib>
#include <string_view>

#include "tarvel/utils/utf8.hpp"

namespace tarvel::desktop::shell {

const EnvLookup& process_env() {
  // Built once on the first call, which the language makes thread-safe, so the returned reference
  // stays usable between calls.
  static const EnvLookup lookup = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (utils::validate_utf8(text)) return std::nullopt;
    return text;
  };
  return lookup;
}

namespace {

bool env_text_is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> env_or_default(std::string_view name, std::optional<std::string_view> fallback,
                                          const EnvLookup& env) {
  // A value of only blanks falls through to the default, while " a " is returned with its spaces.
  if (auto value = env(name); value && !env_text_is_blank(*value)) return value;
  if (fallback && !env_text_is_blank(*fallback)) return std::string(*fallback);
  return std::nullopt;
}

}  // namespace tarvel::desktop::shell
