/*
 * Keeps the client's small pieces of state on disk: the open tabs and the window size as JSON, and
 * the sign-in token as plain text. The token and window files live in the session file's
 * directory, so without a session path nothing is written or removed. Writes replace the whole
 * file and create missing directories first; failures are not reported to the caller.
 */
#include "tarvel/desktop/update/shell_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tarvel/desktop/board/lifecycle.hpp"

namespace tarvel::desktop {
namespace {

std::optional<std::filesystem::path> beside_session_file(std::string_view name) {
  const auto session = board::session_file_path();
  // A bare file name has no directory to share, so it gives no path, just like a missing session
  // path.
  if (!session || !session->has_parent_path()) return std::nullopt;
  return session->parent_path() / name;
}

void write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

void save_session(const std::vector<BoardTab>& tabs, std::size_t active_tab) {
  const auto path = board::session_file_path();
  if (!path) return;
  // Starts as an explicit array so that no open boards is saved as [] and not as null. Blank tabs
  // have no id to reopen and are left out.
  nlohmann::json boards = nlohmann::json::array();
  for (const BoardTab& tab : tabs)
    if (tab.id) boards.push_back({{"id", *tab.id}, {"title", tab.title}});
  const nlohmann::json session = {{"active", active_tab}, {"boards", std::move(boards)}};
  write_text_file(*path, session.dump());
}

std::optional<std::filesystem::path> auth_token_path() { return beside_session_file("auth.token"); }

void write_auth_token(std::string_view token) {
  const auto path = auth_token_path();
  if (!path) return;
  std::error_code ignored;
  if (path->has_parent_path()) std::filesystem::create_directories(path->parent_path(), ignored);
  // Created with owner-only permissions, so the token is never readable by others, not even
  // for a moment; an existing file is narrowed too.
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return;
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  std::string_view rest = token;
  // write may accept fewer bytes than it was given. If it takes 60 of 100, the next round sends
  // the remaining 40; an error or zero ends the loop.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

void delete_auth_token() {
  const auto path = auth_token_path();
  if (!path) return;
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing.
  std::filesystem::remove(*path, ignored);
}

std::optional<std::filesystem::path> window_state_path() { return beside_session_file("window.json"); }

void write_window_state(const WindowSize& size) {
  const auto path = window_state_path();
  if (!path) return;
  const nlohmann::json value = {{"width", size.width}, {"height", size.height}};
  write_text_file(*path, value.dump());
}

}  // namespace tarvel::desktop
