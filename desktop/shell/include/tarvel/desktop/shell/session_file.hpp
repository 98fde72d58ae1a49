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

#include <nlohmann/json_fwd.hpp>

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

// One open board tab of the file: qualifies when "id" is a string; a title that is no string
// reads "Без названия" (an empty one is kept).
std::optional<BoardTab> parse_session_tab(const nlohmann::json& item);
// {"id", "title"} for every tab with a board id, in order; the home tab is left out.
nlohmann::json session_tab_to_json(std::span<const BoardTab> tabs);

// {"active":N,"boards":[{"id":..,"title":..},...]}, compact; tabs without an id are skipped,
// the index is kept as given.
std::string session_text(std::span<const BoardTab> tabs, std::size_t active);
StoredSession parse_session(std::string_view text);

void save_session(const std::optional<std::filesystem::path>& session_file, std::span<const BoardTab> tabs,
                  std::size_t active);
StoredSession read_session(const std::optional<std::filesystem::path>& session_file);

}  // namespace tarvel::desktop::shell
