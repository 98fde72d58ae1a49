#pragma once
// Replacing a file so that a crash never leaves it half written.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvel::utils {

// Writes the text to "<stem>.tmp" beside the path (created afresh with `perms`, less the
// umask, and flushed to disk), then renames it over the path. On failure the old file stays
// and the error names the file and the cause. The parent directory must exist.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view text,
                             std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);

}  // namespace tarvel::utils
