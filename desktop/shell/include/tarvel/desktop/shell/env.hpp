#pragma once
// Reading the environment through a replaceable lookup, so that the rules built on it can be
// tested without touching the process's environment.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::desktop::shell {

// The value of a variable, or none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's environment; a value that is not valid UTF-8 counts as unset.
const EnvLookup& process_env();

// The variable's value when it is set and not blank, else the default when that is not blank;
// both untrimmed. None otherwise.
std::optional<std::string> env_or_default(std::string_view name, std::optional<std::string_view> fallback,
                                          const EnvLookup& env = process_env());

}  // namespace tarvel::desktop::shell
