// The home dashboard's lists and projects: the board and project lists with their previews,
// sections and list settings, the project context menu and its actions, the create-project
// form, and the pointer position the context menus open at.
#include <utility>

#include "dashboard.hpp"
#include "families.hpp"
#include "tarvel/desktop/network/account_tasks.hpp"
#include "tarvel/desktop/network/board_tasks.hpp"
#include "tarvel/desktop/network/project_tasks.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/shell/paths.hpp"
#include "tarvel/desktop/shell/prefs_file.hpp"
#include "tarvel/utils/log.hpp"
#include "trim.hpp"

namespace tarvel::desktop {
namespace {

// Queues a preview download for a board whose address differs from the recorded one. The address
// is recorded before its bytes arrive, so a second list naming the same address queues nothing,
// and BoardPreviewLoaded can tell a current answer from a stale one.
AppTask boards_loaded(AppState& state, Message::BoardsLoaded& loaded) {
  std::vector<AppTask> previews;
  for (const BoardListItem& item : loaded.boards) {
    // A board without an address gets no entry, and an entry it already has is left as it is.
    if (!item.preview_url) continue;
    // The service names a new address once the board changed; the picture shown stays until
    // the new one arrives.
    BoardPreview& preview = state.board_previews[item.id];
    // With "a" recorded, a list naming "a" skips the board, while one naming "b" overwrites the
    // address and queues one download.
    if (preview.url == *item.preview_url) continue;
    preview.url = *item.preview_url;
    previews.push_back(board_preview_task(item.id, *item.preview_url));
  }
  // Moved only after the loop, which still reads the items by reference.
  state.board_list = std::move(loaded.boards);
  return AppTask::batch(std::move(previews));
}

// Clears the busy flag on either outcome. A failure returns before rename_open is touched, so an
// open rename dialog stays up with its text; a success closes it and requests both lists again.
AppTask project_action_done(AppState& state, const Message::ProjectActionDone& done) {
  state.rename_busy = false;
  if (!done.result) {
    utils::log(utils::LogLevel::Warn, "tarvel::update", "project action failed: " + done.result.error());
    return AppTask::none();
  }
  state.rename_open = false;
  return reload_dashboard_lists(state);
}

// A blank name or a request still running starts nothing. The busy flag is set before the task is
// returned, so a second submit is dropped until project_created or a fresh OpenCreateProject
// clears it.
AppTask submit_create_project(AppState& state) {
  // The trimmed copy goes to the service; state.new_project_name keeps what was typed.
  const std::string name(trim_unicode_space(state.new_project_name));
  if (name.empty() || state.create_project_busy) return AppTask::none();
  state.create_project_busy = true;
  return create_project_task(shell::api_base(), state.auth_token, name);
}

// On failure the form stays open with the typed name, ready to be submitted again. On success only
// the projects are requested, since the boards are not affected by a new project.
AppTask project_created(AppState& state, const Message::ProjectCreated& created) {
  state.create_project_busy = false;
  if (!created.result) {
    utils::log(utils::LogLevel::Warn, "tarvel::update", "create project failed: " + created.result.error());
    return AppTask::none();
  }
  state.create_project_open = false;
  return projects_task(shell::api_base(), state.auth_token);
}

}  // namespace

// Clears nothing itself: the lists on show stay until BoardsLoaded and ProjectsLoaded replace
// them.
AppTask reload_dashboard_lists(const AppState& state) {
  return AppTask::batch({boards_task(shell::api_base(), state.auth_token), projects_task(shell::api_base(), state.auth_token)});
}

// The message is not const because the cases move their payloads out of it, so it must not be read
// again afterwards. Cases that start a request return its task; the others break to the empty task
// at the end.
AppTask update_dashboard_projects(AppState& state, Message& message) {
  using K = Message::Kind;
  switch (message.kind()) {
    case K::BoardsLoaded: return boards_loaded(state, message.get<Message::BoardsLoaded>());
    case K::ProjectsLoaded: state.projects = std::move(message.get<Message::ProjectsLoaded>().projects); break;
    case K::SetDashboardSection:
      state.dashboard_section = std::move(message.get<Message::SetDashboardSection>().section);
      // Without this the project opened in the old section would stay open in the new one.
      state.open_project.reset();
      break;
    case K::OpenProject: state.open_project = std::move(message.get<Message::OpenProject>().project); break;
    case K::CloseProject: state.open_project.reset(); break;
    case K::SetProjectsViewMode: state.projects_view_mode = std::move(message.get<Message::SetProjectsViewMode>().mode); break;
    case K::SetProjectSort: state.project_sort = message.get<Message::SetProjectSort>().value; break;
    case K::OpenProjectMenu:
      // A copy of the last CursorMoved position, so the menu stays where it opened while the
      // pointer moves on.
      state.project_menu_anchor = state.cursor_position;
      state.project_menu_target = std::move(message.get<Message::OpenProjectMenu>().project);
      break;
    case K::CloseProjectMenu: state.project_menu_target.reset(); break;
    case K::StartRenameProject:
      // The exchange closes the menu and takes its project in one step. With no menu target the
      // message does nothing.
      if (auto project = std::exchange(state.project_menu_target, std::nullopt)) {
        state.rename_open = true;
        state.rename_busy = false;
        // The id alone does not tell what is being renamed, so the kind is stored beside it.
        state.rename_kind = "project";
        state.rename_target_id = std::move(project->id);
        state.rename_text = std::move(project->name);
      }
      break;
    case K::ToggleProjectFavorite:
      state.project_menu_target.reset();
      return project_favorite_task(shell::api_base(), state.auth_token,
                                   std::move(message.get<Message::ToggleProjectFavorite>().project_id));
    case K::DeleteProject: {
      state.project_menu_target.reset();
      std::string& id = message.get<Message::DeleteProject>().project_id;
      // The comparison must come before the id is moved into the task below. The open project
      // closes at once, without waiting for the answer, and a failed delete does not reopen it.
      if (state.open_project && state.open_project->id == id) state.open_project.reset();
      return delete_project_task(shell::api_base(), state.auth_token, std::move(id));
    }
    case K::ProjectActionDone: return project_action_done(state, message.get<Message::ProjectActionDone>());
    case K::OpenCreateProject:
      state.create_project_open = true;
      // Opening the form also lifts a busy flag left by an earlier request, so the new form can be
      // submitted.
      state.create_project_busy = false;
      state.new_project_name.clear();
      break;
    case K::CloseCreateProject: state.create_project_open = false; break;
    case K::NewProjectNameChanged: state.new_project_name = std::move(message.get<Message::NewProjectNameChanged>().text); break;
    case K::SubmitCreateProject: return submit_create_project(state);
    case K::ProjectCreated: return project_created(state, message.get<Message::ProjectCreated>());
    case K::DashboardSearchChanged: state.dashboard_search = std::move(message.get<Message::DashboardSearchChanged>().text); break;
    case K::BoardPreviewLoaded: {
      auto& loaded = message.get<Message::BoardPreviewLoaded>();
      const auto it = state.board_previews.find(loaded.board_id);
      // An answer for an address a later list replaced is stale.
      if (it != state.board_previews.end() && it->second.url != loaded.url) break;
      // Empty bytes mean a failed download. Without an earlier picture the entry is erased; with
      // one, the picture stays and only the address is cleared. Either way the next address from
      // boards_loaded no longer matches and is requested again.
      if (!loaded.bytes.empty()) {
        state.board_previews[std::move(loaded.board_id)] = {std::move(loaded.url), std::move(loaded.bytes)};
      } else if (it != state.board_previews.end()) {
        // A failed download is tried again by the next list.
        if (it->second.bytes.empty()) state.board_previews.erase(it);
        else it->second.url.clear();
      }
      break;
    }
    case K::SetBoardViewMode: {
      state.board_view_mode = std::move(message.get<Message::SetBoardViewMode>().mode);
      // The board view mode is written to the preferences file on each change, while the projects'
      // view mode above is only set in the state here.
      shell::save_board_view(shell::prefs_path(), state.board_view_mode);
      break;
    }
    case K::SetBoardSort: state.board_sort = message.get<Message::SetBoardSort>().value; break;
    case K::SetProjectFilter: state.project_filter = std::move(message.get<Message::SetProjectFilter>().project); break;
    case K::CursorMoved: {
      const auto& moved = message.get<Message::CursorMoved>();
      state.cursor_position = {moved.x, moved.y};
      break;
    }
    default: break;  // BoardFetchDone: the board's first frame builds it
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
