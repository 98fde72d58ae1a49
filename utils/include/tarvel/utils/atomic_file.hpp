#pragma once
// Replacing a file so that a crash never leaves it half written.

#include <filesystem>
#include <string_view>

namespace tarvel::utils {

// Writes the text to "<stem>.tmp" beside the path (created afresh with `perms`, less the
// umask, and flushed to disk), then renames it over the path. True when the path now holds
// the text; on failure the old file stays. The parent directory must exist.
bool replace_file_atomically(const std::filesystem::path& path, std::string_view text,
                             std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);

}  // namespace tarvel::utils
