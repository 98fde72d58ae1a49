#pragma once
// Replacing a file so that a crash never leaves it half written.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvel::utils {

// Whether a replaced file and its rename are flushed to disk before the call returns. A file
// rewritten on every message (the pending commits, twice per commit) skips it: it must outlive
// the process, which the system's cache already gives, and a flush per save put a disk wait on
// every round trip.
enum class FlushToDisk : bool { no, yes };

// Writes the text to "<stem>.tmp" beside the path (created afresh with `perms`, less the
// umask), then renames it over the path. On failure the old file stays and the error names the
// file and the cause. The parent directory must exist.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view text,
                             std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write,
                             FlushToDisk flush = FlushToDisk::yes);

// Replaces a file the user chose (an export target): the bytes go to a new file of a unique
// name beside it, which is renamed over the path only once it is complete, so a failed write
// never leaves a partial file in the user's place and never touches another file. The new
// file takes the replaced one's mode, else the usual mode less the umask; a target the user
// may not write is refused. The error is the system's description.
std::expected<void, std::string> replace_user_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarvel::utils
