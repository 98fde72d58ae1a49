#pragma once
// The application state: one record, created by the boot, changed only by `update`.
// Fields are grouped by the message family that owns them; fields several families share
// come first.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvel/client/task_options.hpp"
#include "tarvel/desktop/state/records.hpp"
#include "tarvel/desktop/state/selected_element.hpp"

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

// The voting view; selecting a board tab resets it to these defaults.
struct VotingView {
  std::string search;
  std::optional<std::string> answered_session;
  std::optional<std::string> dismissed_session;
  std::optional<nlohmann::json> state;
  double rev = 0;
  std::int32_t votes_per_participant = 3;
  std::int32_t minutes = 2;
  bool setup_open = false;
  bool anonymous = true;
  bool prompt_open = false;
  bool panel_closed = false;
  bool participants_expanded = false;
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

struct AppState {
  // Shared by several families.
  std::vector<BoardTab> tabs{BoardTab{}};  // the first is the home tab
  std::size_t active_tab = 0;
  std::optional<std::string> auth_token;
  std::optional<std::vector<SelectedElement>> selection;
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

  // Tool choice.
  std::string_view current_tool = "select";

  // Board header, popups and menus (reset by the tab and canvas handlers).
  bool zoom_menu_open = false;
  std::optional<ReactionPickerAnchor> reaction_picker;
  std::optional<std::string> open_popup;
  bool link_popup_open = false;
  bool custom_color_picker_open = false;
  std::optional<std::string> open_header_dropdown;
  bool summon_picker_open = false;
  std::string participant_search;  // the summon picker's filter
  bool participants_panel_open = false;
  bool board_title_editing = false;
  std::optional<std::string> hovered_menu_item;

  // Web embed editor.
  bool iframe_editor_open = false;
  std::shared_ptr<ui::EditorContent> iframe_editor_content;  // none: empty
  std::optional<std::string> iframe_embed_error;

  // Voting and sharing.
  VotingView voting;
  ShareDialog share;

  // Dashboard and account (user-scoped: sign-out clears them).
  std::optional<std::vector<BoardListItem>> board_list;  // none: not loaded
  std::optional<std::vector<ProjectListItem>> projects;  // none: not loaded
  std::map<std::string, std::vector<std::uint8_t>> board_previews;  // board id → encoded image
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
  std::string password_current;
  std::string password_new;
  std::string password_confirm;
  bool profile_saving = false;
  bool password_changing = false;
  std::optional<std::string> profile_notice;
  std::optional<std::string> password_notice;

  // Task cards (user-scoped).
  std::vector<BoardMember> assignee_candidates;
  std::vector<client::TaskOption> task_statuses;
  std::vector<client::TaskOption> task_tags;
  std::optional<std::string> task_options_board_id;
  std::optional<std::string> task_options_project_id;

  // Participants' avatars (user-scoped).
  std::map<std::string, RgbaImage> avatars;  // avatar address → 72 × 72 picture
  std::set<std::string> avatar_fetches;
};

}  // namespace tarvel::desktop
