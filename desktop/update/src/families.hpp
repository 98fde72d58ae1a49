#pragma once
// The message families and their handlers; each family lives in its own file.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvel/desktop/update/update.hpp"

namespace tarvel::desktop {

enum class Family : std::uint8_t {
  Tick,
  Avatars,
  BoardHeader,
  SupportReport,
  Follow,
  Tools,
  MediaInsertion,
  EmbedEditor,
  Pickers,
  Tabs,
  DashboardProjects,
  DashboardBoards,
  ShareAndExport,
  Window,
  SelectionOperations,
  LinkAndColors,
  PdfFileFlipCard,
  PopupsAndTaskCards,
  StyleSetters,
  SignIn,
  MediaBytes,
  MediaAndTimer,
  Voting,
  ElementClipboard,
  TextClipboard,
  BoardSettings,
};

Family family_of(Message::Kind kind);

// The board frame loop runs for a while after any message that is not a tick or a pointer
// movement.
void stamp_activity();

AppTask update_tick(AppState& state);
AppTask update_tabs(AppState& state, Message& message);
AppTask update_window(AppState& state, Message& message);
AppTask update_sign_in(AppState& state, Message& message);
AppTask update_tools(AppState& state, Message& message);
AppTask update_pickers(AppState& state, Message& message);
AppTask update_style_setters(AppState& state, Message& message);
AppTask update_popups(AppState& state, Message& message);
AppTask update_board_header(AppState& state, Message& message);
AppTask update_text_clipboard(AppState& state, Message& message);
AppTask update_element_clipboard(AppState& state, Message& message);
AppTask update_board_settings(AppState& state, Message& message);
AppTask update_selection_operations(AppState& state, Message& message);
AppTask update_media_and_timer(AppState& state, Message& message);
// The timer's state to the active board's other participants; dropped without a board or its
// outgoing queue.
void send_board_timer(const BoardTimer& timer);
AppTask update_voting(AppState& state, Message& message);
AppTask update_link_colors(AppState& state, Message& message);

// Writes the colour lists to the service when they changed since the last write, after a
// successful load and with no write in flight; the tick calls it again when a write ends.
AppTask sync_preferences(AppState& state);
// PATCH /users/current/preferences with {"custom", "recent"}.
std::expected<void, std::string> patch_preferences(const std::string& api_base, const std::optional<std::string>& token,
                                                   const std::vector<std::string>& recent,
                                                   const std::vector<std::string>& custom);
AppTask update_embed_editor(AppState& state, Message& message);

// The current tool's options object, and handing it with the tool to the shown board.
nlohmann::json tool_options(const AppState& state);
void sync_board_tool(const AppState& state);
AppTask update_follow(AppState& state, Message& message);

AppTask update_dashboard_projects(AppState& state, Message& message);
AppTask update_dashboard_boards(AppState& state, Message& message);
AppTask update_share_and_export(AppState& state, Message& message);
AppTask update_support_report(AppState& state, Message& message);
AppTask update_avatars(AppState& state, Message& message);
AppTask update_media_bytes(AppState& state, Message& message);
AppTask update_media_insertion(AppState& state, Message& message);
AppTask update_pdf_file_flip_card(AppState& state, Message& message);

}  // namespace tarvel::desktop
