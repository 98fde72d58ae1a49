#pragma once
// An environment made of a fixed table, for the rules that read variables.

#include <map>
#include <string>

#include "tarvel/desktop/shell/env.hpp"

namespace tarvel::desktop::shell {

inline EnvLookup fake_env(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace tarvel::desktop::shell
