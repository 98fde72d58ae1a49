#include "tarvel/desktop/shell/env.hpp"

#include <cstdlib>

#include "tarvel/utils/utf8.hpp"

namespace tarvel::desktop::shell {

const EnvLookup& process_env() {
  static const EnvLookup lookup = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (utils::validate_utf8(text)) return std::nullopt;
    return text;
  };
  return lookup;
}

}  // namespace tarvel::desktop::shell
