#pragma once
// A per-user folder of the caller's own, named as the board's session file path while it
// lives, the way the program's start-up names the user's: a canonical board then keeps its
// unacknowledged commits in a real pending-commit file ("pending" in the folder). Without
// one a board could keep none, and its first commit would end its link with a resync.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "tarvel/desktop/board/lifecycle.hpp"

namespace tarvel::desktop::board::testing {

class SessionFolder {
 public:
  explicit SessionFolder(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++made_))) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_, ec);
    set_session_file_path(dir_ / "session.json");
  }
  ~SessionFolder() {
    set_session_file_path(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SessionFolder(const SessionFolder&) = delete;
  SessionFolder& operator=(const SessionFolder&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  static inline int made_ = 0;
  std::filesystem::path dir_;
};

}  // namespace tarvel::desktop::board::testing
