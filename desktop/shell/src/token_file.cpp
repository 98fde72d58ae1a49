/*
 * Keeps the sign-in token as plain text in its own file, written with owner-only permissions.
 * Blanks around it are trimmed on reading, and a blank file counts as no token.
 */
#include "tarvel/desktop/shell/token_file.hpp"

#include <system_error>

#include "file_text.hpp"

namespace tarvel::desktop::shell {

std::optional<std::string> read_auth_token(const std::optional<std::filesystem::path>& token_file) {
  const auto text = read_text(token_file);
  if (!text) return std::nullopt;
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = text->find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::nullopt;
  return text->substr(first, text->find_last_not_of(kBlanks) - first + 1);
}

void save_auth_token(const std::optional<std::filesystem::path>& token_file, std::string_view token) {
  write_text(token_file, token, kUserOnly);
}

void delete_auth_token(const std::optional<std::filesystem::path>& token_file) {
  if (!token_file) return;
  std::error_code ec;
  // The error code overload keeps a missing file or a failed removal from throwing.
  std::filesystem::remove(*token_file, ec);
}

}  // namespace tarvel::desktop::shell
