/*
 * Replaces a file by writing the new bytes to a temporary file beside it and renaming that over
 * the target, so a failed write leaves the old contents in place. Both public functions keep one
 * order: create, write everything, fsync, close, rename, then sync the directory. One takes its
 * mode and the flushing from the caller and uses a fixed temporary name; the other carries over
 * the mode of an existing file, flushes in any case and makes up a fresh name per call. Errors
 * come back as text.
 */
#include "tarvel/utils/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace tarvel::utils {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it has to run straight after the failed call, before an unlink or close can
// overwrite it.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::unexpected<std::string> failure(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return std::unexpected(std::string(what) + " " + path.string() + ": " + ec.message());
}

// Writes the whole text into a new file; the first failure's error.
std::error_code write_new_file(const fs::path& path, std::string_view text, fs::perms perms, FlushToDisk flush) {
  // A stale temporary file would keep its old (possibly wider) mode under O_TRUNC, so it goes
  // first; only when there is one, as the common case has none.
  const auto create = [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(perms)); };
  int fd = create();
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0) fd = create();
  if (fd < 0) return last_error();
  std::error_code ec;
  // A write may take fewer bytes than asked: with 10 left and a return of 4, the loop goes on with
  // the last 6. EINTR retries without dropping anything, and a return of 0 counts as an I/O error
  // so that the loop can't spin.
  while (!ec && !text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ec = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
    } else {
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (!ec && flush == FlushToDisk::yes && ::fsync(fd) != 0) ec = last_error();
  // close can report a write error that came late, so its result counts too, but an earlier error
  // is kept as the real cause.
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) (void)::unlink(path.c_str());
  return ec;
}

// The rename itself must reach the disk too.
void sync_directory(const fs::path& dir) {
  // A bare file name has an empty parent path, which stands for the current directory.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // By now the rename has succeeded, so a directory that can't be opened isn't reported as a
  // failure.
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<void, std::string> replace_file_atomically(const fs::path& path, std::string_view text,
                                                         fs::perms perms, FlushToDisk flush) {
  fs::path tmp = path;
  // "dir/a.json" is written through "dir/a.tmp"; staying in the same directory keeps the rename
  // within one file system.
  tmp.replace_extension("tmp");
  if (const auto written = write_new_file(tmp, text, perms, flush)) return failure("cannot write", tmp, written);
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    // The first rename's error is kept because the remove below reuses ec, and it tells more about
    // why the target couldn't be replaced.
    const std::error_code first = ec;
    fs::remove(path, ec);
    if (ec && fs::exists(path)) return failure("cannot replace", path, first);
    fs::rename(tmp, path, ec);
    if (ec) return failure("cannot replace", path, ec);
  }
  if (flush == FlushToDisk::yes) sync_directory(path.parent_path());
  return {};
}

std::expected<void, std::string> replace_user_file(const fs::path& path, std::string_view bytes) {
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  // A rename needs write permission on the directory, not on the file, so without this check a
  // read-only file would be replaced.
  if (exists && ::access(path.c_str(), W_OK) != 0) return std::unexpected(last_error().message());
  if (exists && S_ISDIR(existing.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory).message());
  // The process id separates processes, the clock separates runs, and the counter separates calls
  // that read the same clock value, also across threads.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // Appended piece by piece: GCC 12 at -O3 misreads a chain of string sums here (-Wrestrict).
  std::string suffix(1, '.');
  suffix += std::to_string(::getpid());
  suffix += '-';
  suffix += std::to_string(stamp);
  suffix += '-';
  suffix += std::to_string(counter++);
  suffix += ".part";
  fs::path tmp = path;
  tmp += suffix;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error().message());
  std::error_code ec;
  // open applies the umask to 0666, which suits a new file; an existing one gets its old mode back
  // exactly, including the set-id and sticky bits.
  if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) ec = last_error();
  while (!ec && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ec = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
    } else {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  // The rename waits until fsync and close have succeeded, so the target never receives bytes that
  // failed to reach the disk.
  if (!ec && ::rename(tmp.c_str(), path.c_str()) != 0) ec = last_error();
  if (ec) {
    (void)::unlink(tmp.c_str());
    return std::unexpected(ec.message());
  }
  sync_directory(path.parent_path());
  return {};
}

}  // namespace tarvel::utils
