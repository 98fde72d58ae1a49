// The tab bar, the window's title area, focus movement, and the global reactions to a
// press on the canvas and to Escape.
#include <utility>

#include "board_fetch.hpp"
#include "board_links.hpp"
#include "families.hpp"
#include "tarvel/desktop/network/board_tasks.hpp"
#include "tarvel/desktop/network/member_tasks.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/shell/paths.hpp"
#include "tarvel/desktop/shell/session_file.hpp"
#include "tarvel/desktop/state/closable_layers.hpp"
#include "tarvel/desktop/update/update.hpp"

namespace tarvel::desktop {
namespace {

// Two presses closer than this on the title area toggle maximisation.
constexpr double kDoublePressMs = 400.0;

void save_tabs(const AppState& state) { shell::save_session(shell::session_file_path(), state.tabs, state.active_tab); }

void close_popups(AppState& state) {
  state.open_tool_group.reset();
  state.zoom_menu_open = false;
  state.link_popup_open = false;
  state.custom_color_picker_open = false;
  state.board_title_editing = false;
  state.summon_picker_open = false;
  state.participants_panel_open = false;
  state.open_popup.reset();
  state.reaction_picker.reset();
  state.open_header_dropdown.reset();
  state.hovered_menu_item.reset();
}

AppTask select_tab(AppState& state, std::size_t index) {
  if (index >= state.tabs.size()) return AppTask::none();
  state.active_tab = index;
  state.open_tool_group.reset();
  state.zoom_menu_open = false;
  state.reaction_picker.reset();
  AppTask task;
  const std::optional<std::string> board_id = state.tabs[index].id;
  set_active_board(board_id);
  if (board_id) {
    state.voting = VotingRecord{};
    task = board_open_tasks(*board_id, state.auth_token);
  } else if (state.auth_token) {
    // Back on the dashboard the list is read again, so change times and previews follow
    // what was drawn on the boards meanwhile.
    task = boards_task(shell::api_base(), state.auth_token);
  }
  save_tabs(state);
  return task;
}

AppTask close_tab(AppState& state, std::size_t index) {
  if (index == 0 || index >= state.tabs.size()) return AppTask::none();
  if (const auto& id = state.tabs[index].id) close_board(*id);
  state.tabs.erase(state.tabs.begin() + static_cast<std::ptrdiff_t>(index));
  if (state.active_tab == index) state.active_tab = index - 1;
  else if (state.active_tab > index) state.active_tab -= 1;
  state.open_tool_group.reset();
  state.zoom_menu_open = false;
  set_active_board(state.tabs[state.active_tab].id);
  save_tabs(state);
  return AppTask::none();
}

AppTask title_bar_pressed(AppState& state) {
  const double now = board::now_ms();
  const double previous = std::exchange(state.title_bar_pressed_at, now);
  const bool maximise = now - previous < kDoublePressMs;
  return AppTask::with_latest_window([maximise](std::optional<ui::WindowId> window) {
    if (!window) return AppTask::none();
    return maximise ? AppTask::toggle_maximize(*window) : AppTask::start_move(*window);
  });
}

AppTask open_board(AppState& state, Message::OpenBoard& board) {
  std::optional<std::size_t> found;
  for (std::size_t i = 1; i < state.tabs.size(); ++i)
    if (state.tabs[i].id == board.id) {
      found = i;
      break;
    }
  if (found) {
    state.active_tab = *found;
  } else {
    state.tabs.push_back(BoardTab{board.id, std::move(board.title)});
    state.active_tab = state.tabs.size() - 1;
  }
  state.open_tool_group.reset();
  state.zoom_menu_open = false;
  set_active_board(board.id);
  save_tabs(state);
  return board_open_tasks(board.id, state.auth_token);
}

}  // namespace

AppTask board_open_tasks(const std::string& board_id, const std::optional<std::string>& token) {
  AppTask members = board_members_task(shell::api_base(), token, board_id);
  if (board::is_board_open(board_id)) return members;
  std::vector<AppTask> tasks;
  tasks.push_back(board_fetch_app_task(board_id));
  tasks.push_back(std::move(members));
  return AppTask::batch(std::move(tasks));
}

AppTask update_tabs(AppState& state, Message& message) {
  switch (message.kind()) {
    case Message::Kind::CloseToolGroup: close_popups(state); return AppTask::none();
    case Message::Kind::EscapePressed:
      // The first Escape closes the topmost dialog, menu or panel, as its own close control
      // would; then an open toolbar popup; only the next one reaches the tool.
      if (auto close = topmost_layer_close(state)) return update(state, std::move(*close));
      if (selection_popup_open(state)) {
        state.open_popup.reset();
        state.link_popup_open = false;
        state.custom_color_picker_open = false;
        return AppTask::none();
      }
      state.open_tool_group.reset();
      state.reaction_picker.reset();
      state.current_tool = "select";
      // The canvas keeps Escape from the tools, so the board learns of the switch here.
      sync_board_tool(state);
      return AppTask::none();
    case Message::Kind::SelectTab: return select_tab(state, message.get<Message::SelectTab>().index);
    case Message::Kind::CloseTab: return close_tab(state, message.get<Message::CloseTab>().index);
    case Message::Kind::HoverTab: state.hovered_tab = message.get<Message::HoverTab>().index; return AppTask::none();
    case Message::Kind::TitleBarPressed: return title_bar_pressed(state);
    case Message::Kind::FocusNext: return AppTask::focus_next();
    case Message::Kind::FocusPrevious: return AppTask::focus_previous();
    case Message::Kind::OpenBoard: return open_board(state, message.get<Message::OpenBoard>());
    default: return AppTask::none();
  }
}

}  // namespace tarvel::desktop
