#pragma once
// Small desktop actions several message families share: the sticky-note tool's options, the
// icon and emoji downloads, the task-option reload, the board of the active tab and the
// media download starters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/update/update.hpp"

namespace tarvel::desktop {

void apply_sticker_tool_options(const AppState& state);

// Toggles the emoji reaction on the sticky note for the signed-in user; dropped while no user
// id is loaded, since a reaction stored under nobody could never be taken back.
void toggle_reaction_as_current_user(const AppState& state, std::uint64_t sticker_id, std::string_view emoji);

// The set's folder: "emoji/smiles" or "svg".
std::string_view icon_set_folder(bool emoji);
std::string icon_manifest_url(std::string_view asset_base, bool emoji);
// The name percent-encoded byte by byte (unreserved characters kept).
std::string icon_svg_url(std::string_view asset_base, bool emoji, std::string_view name);

// IconManifestLoaded: the names, empty after a failed download (logged), invalid UTF-8
// (logged) or anything but a JSON array of strings.
AppTask load_icon_manifest(std::string asset_base, bool emoji);
// PickerItemLoaded: the SVG bytes, empty when the download failed.
AppTask load_icon_svg(std::string asset_base, bool emoji, std::string name);
// A manifest document as its list of names; empty unless it is a JSON array of strings.
std::vector<std::string> manifest_names(std::string_view text);

// TaskOptionsLoaded for `task_options_board_id`; none without one.
std::optional<AppTask> load_task_options(const AppState& state);

std::optional<AppTask> start_audio_task(const AppState& state, std::uint64_t element_id, const nlohmann::json& media);
std::optional<AppTask> start_video_task(const AppState& state, std::uint64_t element_id, const nlohmann::json& media);
// Records the playback to start 700 ms from now, then starts its download.
std::optional<AppTask> start_shared_media_playback(AppState& state, std::uint64_t element_id, bool video,
                                                   const nlohmann::json& media);

}  // namespace tarvel::desktop
