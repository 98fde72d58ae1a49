#include "tarvel/utils/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvel::utils {
namespace {

namespace fs = std::filesystem;

// Writes and flushes the whole text into a new file; false on any failure.
bool write_new_file(const fs::path& path, std::string_view text, fs::perms perms) {
  // A stale temporary file would keep its old (possibly wider) mode under O_TRUNC.
  (void)::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(perms));
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) text.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) (void)::unlink(path.c_str());
  return ok;
}

// The rename itself must reach the disk too.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

bool replace_file_atomically(const fs::path& path, std::string_view text, fs::perms perms) {
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  if (!write_new_file(tmp, text, perms)) return false;
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(path, ec);
    if (ec && fs::exists(path)) return false;
    fs::rename(tmp, path, ec);
    if (ec) return false;
  }
  sync_directory(path.parent_path());
  return true;
}

}  // namespace tarvel::utils
