#pragma once
// The application state: one record, created by the boot, changed only by `update`.
// Fields are grouped by the message family that owns them; fields several families share
// come first.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/task_options.hpp"
#include "tarvel/desktop/state/records.hpp"
#include "tarvel/desktop/state/selected_element.hpp"
#include "tarvel/desktop/timer/board_timer.hpp"
#include "tarvel/desktop/voting/voting_record.hpp"

namespace tarvel::ui {
class EditorContent;  // the toolkit's multi-line editor content
}

namespace tarvel::desktop {

enum class AuthStatus : std::uint8_t { Checking = 0, SignedOut = 1, SignedIn = 2 };

struct WindowSize {
  float width = 0;
  float height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// Anchor of a sticky note's emoji reaction picker.
struct ReactionPickerAnchor {
  std::uint64_t sticker_id = 0;
  float x = 0;
  float y = 0;
  friend bool operator==(const ReactionPickerAnchor&, const ReactionPickerAnchor&) = default;
};

enum class PickerTab : std::uint8_t { Icons, Emoji };

// One set of the emoji and icon pickers.
struct PickerSet {
  std::optional<std::vector<std::string>> names;  // the manifest; none until one arrived
  std::vector<std::string> pending;  // not requested yet, in reverse manifest order
  std::map<std::string, std::vector<std::uint8_t>> svgs;  // empty bytes: the download failed
};

// A shared playback waiting for its agreed start.
struct PendingMediaStart {
  std::uint64_t element_id = 0;
  double start_at_ms = 0;  // ms since the Unix epoch
  float position = 0;      // seconds
  float duration = 0;      // seconds
  bool video = false;
  std::vector<std::uint8_t> audio_bytes;
  std::vector<std::uint8_t> video_bytes;
};

// The board screen's toast.
struct BoardNotice {
  std::string text;
  bool is_error = false;
  friend bool operator==(const BoardNotice&, const BoardNotice&) = default;
};

// The share dialog "Поделиться доской".
struct ShareDialog {
  bool open = false;
  std::string board_id;
  std::vector<nlohmann::json> members;
  std::string query;
  std::uint64_t search_generation = 0;  // kept across openings
  std::vector<nlohmann::json> search_results;
  std::uint8_t invite_role = 1;  // 0 "viewer", 1 "editor", 2 "owner"
  std::uint8_t link_access = 0;  // 0 "none", 1 "viewer", 2 "editor"
  bool is_owner = false;
  bool embed_expanded = false;
  std::optional<std::string> embed_token;
  bool link_copied = false;
  bool embed_copied = false;
  bool busy = false;
};

// A point in the window, logical pixels.
struct WindowPoint {
  float x = 0;
  float y = 0;
  friend bool operator==(const WindowPoint&, const WindowPoint&) = default;
};

// The support dialog "Сообщить о проблеме".
struct SupportReport {
  bool open = false;
  std::string steps;
  std::string expected;
  std::string actual;
  bool include_board_link = true;
  std::vector<std::string> attachments;  // file paths, at most 5, in the order added
  bool sending = false;
  std::optional<std::string> status;  // the result line after sending
};

// A participant's avatar address that failed: when it may be asked for again.
struct AvatarRetry {
  double next_at_ms = 0;
  double delay_ms = 0;  // doubles with each failure
};

struct AppState {
  // Shared by several families.
  std::vector<BoardTab> tabs{BoardTab{}};  // the first is the home tab
  std::size_t active_tab = 0;
  std::optional<std::string> auth_token;
  std::optional<std::vector<SelectedElement>> selection;
  std::array<float, 4> selection_bounds{};  // min x, min y, max x, max y on screen, with a selection
  // The snapshot's selection event the selection was built from; none without one. A later
  // snapshot sharing it is known unchanged at once.
  std::shared_ptr<const nlohmann::json> selection_payload;
  std::optional<std::string> open_tool_group;

  // Tabs and keys.
  std::optional<std::size_t> hovered_tab;
  double title_bar_pressed_at = 0;  // ms since the Unix epoch

  // Window size.
  std::optional<WindowSize> window_size;
  std::optional<double> window_resized_at;  // ms since the Unix epoch

  // Sign-in.
  AuthStatus auth_status = AuthStatus::SignedOut;
  std::string login_email;
  std::string login_password;
  bool email_login_open = false;
  bool login_busy = false;
  std::optional<std::string> login_error;
  bool google_login_enabled = true;
  bool yandex_login_enabled = false;
  bool vk_login_enabled = false;

  // Tool choice and tool options (not saved).
  std::string_view current_tool = "select";
  std::string_view pen_color = "#1f1f1f";
  std::string_view highlighter_color = "#ffe14d";
  std::string_view freedraw_color = "#1f1f1f";
  std::string_view shape_kind = "rect";
  std::string_view line_style = "straight";
  bool line_arrow = false;
  std::string_view select_mode = "box";
  std::string_view sticker_color = "#fff7ae";
  bool sticker_stack = false;
  std::string_view frame_preset = "custom";
  std::int32_t pen_thickness = 3;
  std::int32_t highlighter_thickness = 20;
  std::int32_t highlighter_opacity = 40;  // percent
  std::int32_t freedraw_size = 8;
  std::int32_t freedraw_thinning = 50;   // percent
  std::int32_t freedraw_smoothing = 50;  // percent
  std::pair<std::int32_t, std::int32_t> table_size{3, 3};  // rows, columns

  // Emoji and icon pickers.
  PickerTab picker_tab = PickerTab::Icons;  // the set shown; an inserted item comes from it
  std::string picker_search;
  PickerSet icon_picker;
  PickerSet emoji_picker;

  // Text inputs of the selection toolbar.
  std::string font_size_input;    // ASCII digits only
  std::string line_height_input;  // ASCII digits and "."
  // Whether the last snapshot was all text, and its first element: the inputs above are
  // refreshed only when this changes.
  std::pair<bool, std::uint64_t> text_selection_key{false, 0};

  // Shared media playback and the video controls.
  std::optional<PendingMediaStart> pending_media_start;
  std::optional<float> pending_seek;  // the video seek bar's fraction while dragged

  // Board header, popups and menus (reset by the tab and canvas handlers).
  bool zoom_menu_open = false;
  std::optional<ReactionPickerAnchor> reaction_picker;
  std::optional<std::string> open_popup;
  bool link_popup_open = false;
  std::string link_input;
  bool custom_color_picker_open = false;
  std::vector<std::string> recent_colors;
  std::vector<std::string> custom_colors;
  // The preferences are written back only after a load succeeded, one PATCH at a time; the
  // flag is cleared by the PATCH task when it ends, and the lists it sent are kept to see
  // whether newer ones must follow.
  bool prefs_loaded = false;
  std::shared_ptr<std::atomic<bool>> prefs_patch_in_flight;
  std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> prefs_sent;
  float picker_hue = 0;
  float picker_saturation = 0;
  float picker_value = 0;
  std::string custom_color_hex_input;
  std::optional<std::string> open_header_dropdown;
  bool summon_picker_open = false;
  std::string participant_search;  // the summon picker's filter
  bool participants_panel_open = false;
  bool board_title_editing = false;
  std::string board_title_input;
  std::optional<std::string> open_side_panel;  // "entities", "settings", "summon"
  std::optional<BoardNotice> board_notice;
  std::uint64_t board_notice_generation = 0;  // of the notice shown; its dismissal timer carries it
  std::string_view board_grid_type = "lines";  // "none", "lines" or "dots"
  std::array<std::uint8_t, 3> board_background_color{255, 255, 255};
  bool show_sticker_authors = false;
  bool privacy_mode = false;
  std::optional<std::string> hovered_menu_item;

  // Web embed editor.
  bool iframe_editor_open = false;
  std::shared_ptr<ui::EditorContent> iframe_editor_content;  // none: empty
  std::optional<std::string> iframe_embed_error;

  // Board timer, voting and sharing.
  BoardTimer board_timer;
  VotingRecord voting;
  ShareDialog share;

  // Dashboard and account (user-scoped: sign-out clears them).
  std::optional<std::vector<BoardListItem>> board_list;  // none: not loaded
  std::optional<std::vector<ProjectListItem>> projects;  // none: not loaded
  std::map<std::string, BoardPreview> board_previews;  // board id → encoded image
  std::optional<CurrentUser> current_user;
  std::optional<RgbaImage> own_avatar;
  bool user_menu_open = false;
  std::string dashboard_section = "dashboard";  // "boards", "projects", "settings"; else the home overview
  std::string dashboard_search;
  std::optional<ProjectRef> open_project;
  std::uint8_t project_sort = 0;  // 0 newest first, 1 by name, 2 oldest first
  std::uint8_t board_sort = 0;
  std::string projects_view_mode = "grid";  // or "list"
  std::string board_view_mode = "grid";
  ProjectRef project_filter{"", "Все доски"};  // an empty id: every project

  // Account settings page.
  std::string profile_display_name;
  std::string profile_first_name;
  std::string profile_last_name;
  std::string current_password;
  std::string new_password;
  std::string confirm_password;
  bool profile_busy = false;
  bool password_busy = false;
  std::optional<std::string> profile_notice;
  std::optional<std::string> password_notice;

  // Task cards (user-scoped).
  std::vector<BoardMember> assignee_candidates;
  std::vector<client::TaskOption> task_statuses;
  std::vector<client::TaskOption> task_tags;
  std::optional<std::string> task_options_board_id;
  std::optional<std::string> task_options_project_id;
  std::string start_date_input;
  std::string end_date_input;
  std::optional<std::string> task_option_editing;  // "{kind}:{id}"
  std::string task_option_name_input;
  std::optional<std::string_view> task_option_add_kind;  // "status" or "tag"
  std::string new_task_option_name;
  std::string new_task_option_color = "#94A3B8";

  // Participants' avatars (user-scoped).
  std::map<std::string, RgbaImage> avatars;  // avatar address → 72 × 72 picture
  std::set<std::string> avatar_fetches;
  std::map<std::string, AvatarRetry> avatar_retries;  // addresses whose last download failed

  // Support report.
  SupportReport support;

  // Dashboard menus and dialogs.
  WindowPoint cursor_position;  // the pointer's last position in the window
  std::optional<ProjectRef> project_menu_target;
  WindowPoint project_menu_anchor;
  bool create_project_open = false;
  bool create_project_busy = false;
  std::string new_project_name;
  bool create_board_open = false;
  bool create_board_busy = false;
  std::string new_board_title;
  std::optional<ProjectRef> new_board_project;
  bool new_board_public = false;
  bool import_open = false;
  bool import_busy = false;
  std::optional<ProjectRef> import_project;
  std::optional<std::string> import_file;  // the chosen backup's path
  std::optional<BoardRef> board_menu_target;
  WindowPoint board_menu_anchor;
  bool rename_open = false;
  bool rename_busy = false;
  std::string_view rename_kind = "board";  // or "project"
  std::string rename_target_id;
  std::string rename_text;
  std::optional<BoardTitleChange> rename_sent;  // the dialog's board rename awaiting its answer
  std::optional<BoardRef> delete_confirm_target;
};

// A popup of the selection toolbar is open: Escape closes it before it reaches the board.
inline bool selection_popup_open(const AppState& state) {
  return state.open_popup.has_value() || state.link_popup_open || state.custom_color_picker_open;
}

// The board id of the active tab; none on the home tab.
inline std::optional<std::string> active_board_tab_id(const AppState& state) {
  if (state.active_tab >= state.tabs.size()) return std::nullopt;
  return state.tabs[state.active_tab].id;
}

}  // namespace tarvel::desktop
