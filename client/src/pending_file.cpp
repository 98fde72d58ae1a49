#include "tarvel/client/pending_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "json_text.hpp"

namespace tarvel::client {
namespace {

namespace fs = std::filesystem;

// Writes and flushes the whole text; false on any failure.
bool write_durably(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) text.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// The rename itself must reach the disk too.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool read_whole(const fs::path& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[64 * 1024];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace

bool save_pending_commits(const std::optional<fs::path>& path, std::span<const PendingCommit> commits) {
  if (!path) return commits.empty();
  std::error_code ec;
  if (commits.empty()) {
    fs::remove(*path, ec);
    return true;
  }
  if (commits.size() > kMaxPendingCommits) return false;
  if (path->has_parent_path()) {
    fs::create_directories(path->parent_path(), ec);
    if (ec) return false;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : commits) list.push_back(pending_commit_to_json(c));
  const std::string text = list.dump();
  if (text.size() > kMaxPendingFileBytes) return false;
  fs::path tmp = *path;
  tmp.replace_extension("tmp");
  if (!write_durably(tmp, text)) return false;
  fs::rename(tmp, *path, ec);
  if (ec) {
    fs::remove(*path, ec);
    if (ec && fs::exists(*path)) return false;
    fs::rename(tmp, *path, ec);
    if (ec) return false;
  }
  sync_directory(path->parent_path());
  return true;
}

std::vector<PendingCommit> load_pending_commits(const fs::path& path) {
  std::string text;
  if (!read_whole(path, text)) return {};
  auto value = parse_json_text(text);
  if (!value || !value->is_array()) return {};
  const auto& array = value->get_ref<const nlohmann::json::array_t&>();
  return parse_pending_commits(array);
}

}  // namespace tarvel::client
