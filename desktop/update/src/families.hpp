#pragma once
// The message families and their handlers; each family lives in its own file.

#include <cstdint>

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
AppTask update_embed_editor(AppState& state, Message& message);

// The current tool's options object, and handing it with the tool to the shown board.
nlohmann::json tool_options(const AppState& state);
void sync_board_tool(const AppState& state);
AppTask update_follow(AppState& state, Message& message);

}  // namespace tarvel::desktop
