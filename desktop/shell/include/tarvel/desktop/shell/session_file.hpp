#pragma once
// session.json, the open board tabs. Best effort: a missing path or an unreadable or invalid
// file restores nothing, a failed write is silent; a write creates the per-user directory first
// and replaces the file only by renaming a complete new one over it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/desktop/state/records.hpp"

namespace tarvel::desktop::shell {

inline constexpr std::string_view kUntitledBoard = "Без названия";

// What the file restores: the board tabs (each with an id) and the stored active index in the
// full tab list (0 is the home tab), not yet clamped.
struct StoredSession {
  std::vector<BoardTab> boards;
  std::size_t active = 0;
  friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

// {"active":N,"boards":[{"id":..,"title":..},...]}, compact; tabs without an id are skipped,
// the index is kept as given.
std::string session_text(std::span<const BoardTab> tabs, std::size_t active);
StoredSession parse_session(std::string_view text);

void save_session(const std::optional<std::filesystem::path>& session_file, std::span<const BoardTab> tabs,
                  std::size_t active);
StoredSession read_session(const std::optional<std::filesystem::path>& session_file);

}  // namespace tarvel::desktop::shell
