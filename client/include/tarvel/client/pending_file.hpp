#pragma once
// The pending-commit file of a board: the commits the service has not acknowledged yet, as
// one compact JSON array, so that they survive a restart. An empty list is no file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarvel/client/records.hpp"

namespace tarvel::client {

inline constexpr std::size_t kMaxPendingCommits = 1000;
inline constexpr std::size_t kMaxPendingFileBytes = 33'554'432;

// Success when the file now represents the list; else what failed, naming the file. The text
// goes to "<name>.tmp" first (flushed to disk) and reaches the path only by a rename, so a
// crash never leaves a half-written file in its place. An empty list removes the file (none
// there is success). Without a path only an empty list is represented. Over the limits the
// old file stays.
std::expected<void, std::string> save_pending_commits(const std::optional<std::filesystem::path>& path,
                                                     std::span<const PendingCommit> commits);

// The list the file holds; a missing or damaged file gives an empty list, unreadable records
// are skipped.
std::vector<PendingCommit> load_pending_commits(const std::filesystem::path& path);

}  // namespace tarvel::client
