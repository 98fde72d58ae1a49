#pragma once
// auth.token, the saved sign-in token, readable and writable only by the current user. Best
// effort: an unreadable file is no token, a failed write or removal is silent.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::desktop::shell {

// The text trimmed of white space at both ends; none when unreadable or empty.
std::optional<std::string> read_auth_token(const std::optional<std::filesystem::path>& token_file);
// Replaces the file with the token as issued, nothing added.
void save_auth_token(const std::optional<std::filesystem::path>& token_file, std::string_view token);
void delete_auth_token(const std::optional<std::filesystem::path>& token_file);

}  // namespace tarvel::desktop::shell
