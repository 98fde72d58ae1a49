#pragma once
// Reading and replacing the small per-user files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/utils/json.hpp"

namespace tarvel::desktop::shell {

inline constexpr auto kUserOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
inline constexpr auto kReadableByAll =
    kUserOnly | std::filesystem::perms::group_read | std::filesystem::perms::others_read;

// The whole file; none without a path or when it cannot be read.
std::optional<std::string> read_text(const std::optional<std::filesystem::path>& path);

// Creates the parent directories, then replaces the file atomically; failures are silent.
void write_text(const std::optional<std::filesystem::path>& path, std::string_view text,
                std::filesystem::perms perms);

// The text's JSON object; anything else gives an empty object.
nlohmann::json parse_object(std::string_view text);

// Compact, keys in order, text that is not UTF-8 repaired.
std::string compact(const nlohmann::json& value);

}  // namespace tarvel::desktop::shell
