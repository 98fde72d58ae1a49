// The home dashboard's boards: creating, importing, the board context menu (rename,
// favourite, delete with its confirmation, export), the rename dialog boards and projects
// share, the signed-in user's profile and picture, and the account settings page.
#include <utility>

#include "board_links.hpp"
#include "dashboard.hpp"
#include "families.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/network/account_tasks.hpp"
#include "tarvel/desktop/network/avatar_image.hpp"
#include "tarvel/desktop/network/board_tasks.hpp"
#include "tarvel/desktop/network/project_tasks.hpp"
#include "tarvel/desktop/platform/file_dialogs.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/shell/paths.hpp"
#include "tarvel/desktop/shell/session_file.hpp"
#include "tarvel/utils/log.hpp"
#include "trim.hpp"

namespace tarvel::desktop {
namespace {

void warn_update(const std::string& text) { utils::log(utils::LogLevel::Warn, "tarvel::update", text); }

// Copies the first listed project for the dialogs to preselect. It gives nothing while the list is
// not loaded or is empty; the dialog then has no project, and its submit does nothing until one is
// picked.
std::optional<ProjectRef> first_project(const AppState& state) {
  if (!state.projects || state.projects->empty()) return std::nullopt;
  return ProjectRef{state.projects->front().id, state.projects->front().name};
}

// The list reload and the opening of the new board, together.
AppTask open_new_board(const AppState& state, BoardRef board) {
  return AppTask::batch({boards_task(shell::api_base(), state.auth_token),
                         AppTask::done(Message::OpenBoard{std::move(board.id), std::move(board.title)})});
}

// Checks everything before the busy flag is raised, because only a sent request brings the
// BoardCreated answer that lowers it. The title is trimmed here and not while typing: "  Plan " is
// sent as "Plan", and a title of spaces alone sends nothing.
AppTask submit_create_board(AppState& state) {
  // A second confirm while the first request runs would create a second board.
  if (state.create_board_busy || !state.new_board_project) return AppTask::none();
  const std::string title(trim_unicode_space(state.new_board_title));
  if (title.empty()) return AppTask::none();
  state.create_board_busy = true;
  return create_board_task(shell::api_base(), state.auth_token, state.new_board_project->id, title,
                           state.new_board_public ? "public" : "private");
}

// A refusal leaves the dialog open with its title, so the user can submit again once the flag is
// down. After a success only the title is cleared; the chosen project and visibility stay for the
// next board.
AppTask board_created(AppState& state, Message::BoardCreated& created) {
  state.create_board_busy = false;
  if (!created.result) {
    warn_update("create board failed: " + created.result.error());
    return AppTask::none();
  }
  state.create_board_open = false;
  state.new_board_title.clear();
  return open_new_board(state, std::move(*created.result));
}

// Cancelling the dialog gives an empty list and also drops a file chosen earlier, so
// submit_import_board then has nothing to send.
void choose_import_file(AppState& state) {
  const std::vector<std::filesystem::path> chosen = platform::file_dialogs().open(
      {"Выберите файл доски", platform::FileFilter{"Резервная копия Tarvel", {"tarvel", "zip"}}, false});
  if (chosen.empty()) state.import_file.reset();
  else state.import_file = chosen.front().string();
}

// Needs both a project and a file; without either it returns before the busy flag is raised, as no
// answer would come to lower it.
AppTask submit_import_board(AppState& state) {
  if (state.import_busy || !state.import_project || !state.import_file) return AppTask::none();
  state.import_busy = true;
  return import_board_task(shell::api_base(), state.auth_token, state.import_project->id, *state.import_file);
}

// The file is forgotten only on success. After a failure the dialog, the project and the file all
// stay, so the same import can be sent again.
AppTask board_imported(AppState& state, Message::BoardImported& imported) {
  state.import_busy = false;
  if (!imported.result) {
    warn_update("import board failed: " + imported.result.error());
    return AppTask::none();
  }
  state.import_open = false;
  state.import_file.reset();
  return open_new_board(state, std::move(*imported.result));
}

// Makes the loaded user the local one for the board code, then keeps the profile in the state. A
// failed load leaves current_user empty, which makes save_profile and choose_avatar do nothing.
AppTask user_profile_loaded(AppState& state, Message::UserProfileLoaded& loaded) {
  if (!loaded.user) {
    state.current_user.reset();
    return AppTask::none();
  }
  if (board::local_user_id() != loaded.user->id) board::set_local_user_id(loaded.user->id);
  if (board::own_participant_id_tls() != loaded.user->id) board::own_participant_id_tls() = loaded.user->id;
  board::set_current_user_display_name(loaded.user->display_name);
  // This move empties loaded.user, so everything read from it has to come before this line; the
  // code after it uses state.current_user.
  state.current_user = std::move(loaded.user);
  if (!state.current_user->picture_url) return AppTask::none();
  return own_avatar_task(*state.current_user->picture_url);
}

// Fills the edit fields from the loaded profile each time the page is opened, so unsaved edits
// from an earlier visit are replaced. Without a loaded user the section still opens and the fields
// keep what they held.
void open_account_settings(AppState& state) {
  state.dashboard_section = "settings";
  state.user_menu_open = false;
  state.profile_notice.reset();
  state.password_notice.reset();
  if (!state.current_user) return;
  state.profile_display_name = state.current_user->display_name;
  state.profile_first_name = state.current_user->first_name;
  state.profile_last_name = state.current_user->last_name;
}

// Only the display name is required; the first and last names may be sent empty. A blank display
// name returns before profile_busy is set, since the flag is lowered by the ProfileSaved answer
// alone.
AppTask save_profile(AppState& state) {
  if (!state.current_user) return AppTask::none();
  std::string display_name(trim_unicode_space(state.profile_display_name));
  if (display_name.empty()) return AppTask::none();
  state.profile_busy = true;
  state.profile_notice.reset();
  return save_profile_task(shell::api_base(), state.auth_token, state.current_user->id, std::move(display_name),
                           std::string(trim_unicode_space(state.profile_first_name)),
                           std::string(trim_unicode_space(state.profile_last_name)));
}

// Unlike the import file, nothing is remembered between steps: choosing a picture starts the
// upload at once, and cancelling changes nothing.
AppTask choose_avatar(AppState& state) {
  if (!state.current_user) return AppTask::none();
  const std::vector<std::filesystem::path> chosen = platform::file_dialogs().open(
      {"Выберите изображение", platform::FileFilter{"Изображения", {"jpg", "jpeg", "png", "gif"}}, false});
  if (chosen.empty()) return AppTask::none();
  return upload_avatar_task(shell::api_base(), state.auth_token, state.current_user->id, chosen.front().string());
}

// Both checks run locally and set a notice without sending anything. The length is counted in code
// points, so eight Cyrillic letters pass although they take 16 bytes. The passwords go out
// untrimmed, because spaces in them count.
AppTask submit_password_change(AppState& state) {
  if (utf8_character_count(state.new_password) < 8) {
    state.password_notice = "Пароль не короче 8 символов";
    return AppTask::none();
  }
  if (state.new_password != state.confirm_password) {
    state.password_notice = "Пароли не совпадают";
    return AppTask::none();
  }
  state.password_busy = true;
  state.password_notice.reset();
  return change_password_task(shell::api_base(), state.auth_token, state.current_password, state.new_password);
}

// All three fields are wiped only after a success; a refusal shows the service's error and keeps
// what was typed.
void password_changed(AppState& state, const Message::PasswordChangeDone& done) {
  state.password_busy = false;
  if (!done.result) {
    state.password_notice = done.result.error();
    return;
  }
  state.current_password.clear();
  state.new_password.clear();
  state.confirm_password.clear();
  state.password_notice = "Пароль изменён";
}

// The tab of the deleted board closes at once, before the service answers.
AppTask confirm_delete_board(AppState& state, Message::ConfirmDeleteBoard& confirm) {
  state.board_menu_target.reset();
  state.delete_confirm_target.reset();
  // A reference into the message, not into the tab, so it stays valid when the tab is erased
  // below. The id may be moved out only after the loop, in the return.
  const std::string& id = confirm.board_id;
  // Starts at 1, so the tab at index 0 is never removed here and the list cannot become empty. A
  // board without an open tab passes through the loop unchanged and is only deleted on the
  // service.
  for (std::size_t i = 1; i < state.tabs.size(); ++i) {
    if (state.tabs[i].id != id) continue;
    // Has to be noted before the erase, because active_tab is shifted afterwards and no longer
    // tells which tab was shown.
    const bool was_active = i == state.active_tab;
    close_board(id);
    state.tabs.erase(state.tabs.begin() + static_cast<std::ptrdiff_t>(i));
    // Keeps the index on the same tab, or moves it one to the left if the active tab itself went.
    // With four tabs and active_tab 3, deleting tab 1 gives 2, the same board; deleting tab 3 also
    // gives 2, now its left neighbour. An index below the deleted one stays.
    if (state.active_tab != 0 && state.active_tab >= i) --state.active_tab;
    // Saved after the index is corrected, so that the stored tabs and active index belong
    // together.
    shell::save_session(shell::session_file_path(), state.tabs, state.active_tab);
    // Closing left no board shown: the tab that became active shows its own.
    if (was_active) set_active_board(state.tabs[state.active_tab].id);
    break;
  }
  return delete_board_task(shell::api_base(), std::move(confirm.board_id), state.auth_token);
}

// Serves the dialog for both kinds. A board's new name is shown in the list and the tab before the
// service answers, and rename_sent keeps what board_renamed needs to undo that; a project's name
// is only sent.
AppTask submit_rename(AppState& state) {
  const std::string name(trim_unicode_space(state.rename_text));
  if (name.empty() || state.rename_target_id.empty() || state.rename_busy) return AppTask::none();
  state.rename_busy = true;
  if (state.rename_kind == "project")
    return rename_project_task(shell::api_base(), state.auth_token, state.rename_target_id, name);
  const std::string& id = state.rename_target_id;
  // What the list and the tab showed, so a refusal can put it back.
  std::optional<std::string> previous;
  if (state.board_list)
    for (BoardListItem& item : *state.board_list)
      if (item.id == id) {
        // Writes the new title and keeps the old one in a single step.
        previous = std::exchange(item.title, name);
        break;
      }
  board::set_board_title(id, name);
  for (BoardTab& tab : state.tabs)
    if (tab.id == id) {
      // The list's title wins as the one to restore; the tab's is used only when the list is not
      // loaded or lacks the board.
      if (!previous) previous = tab.title;
      tab.title = name;
      break;
    }
  // If neither the list nor a tab had the board, the previous title is the new name itself, so an
  // undo changes nothing.
  state.rename_sent = BoardTitleChange{id, name, previous.value_or(name)};
  return rename_board_task(shell::api_base(), state.auth_token, id, name);
}

// Settles the change submit_rename has already shown. Success closes the dialog and reloads the
// list; a refusal leaves the dialog open and puts the old title back.
AppTask board_renamed(AppState& state, Message::BoardRenamed& renamed) {
  state.rename_busy = false;
  // Taken out whatever the result, so this change cannot be applied again to a later answer.
  std::optional<BoardTitleChange> sent = std::exchange(state.rename_sent, std::nullopt);
  if (renamed.result) {
    state.rename_open = false;
    return boards_task(shell::api_base(), state.auth_token);
  }
  warn_update("rename failed: " + renamed.result.error());
  if (!sent) return AppTask::none();
  // The refused name leaves the list and the tab, unless something newer replaced it.
  if (state.board_list)
    for (BoardListItem& item : *state.board_list)
      if (item.id == sent->board_id && item.title == sent->title) item.title = sent->previous_title;
  for (BoardTab& tab : state.tabs)
    if (tab.id == sent->board_id && tab.title == sent->title) {
      tab.title = sent->previous_title;
      board::set_board_title(sent->board_id, sent->previous_title);
    }
  return AppTask::none();
}

}  // namespace

// Counts every byte that is not a continuation byte (binary 10xxxxxx). "é" as C3 A9 counts once:
// C3 masks to C0 and is counted, A9 masks to 80 and is skipped. The text is not validated, and a
// combining mark counts as a character of its own.
std::size_t utf8_character_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0u) != 0x80u) ++count;
  return count;
}

// Cases that start work return their task; those that only change the state break to the empty
// task at the end. Text fields are stored just as typed and are trimmed or checked on submit. Many
// cases move out of the message, so it must not be read again afterwards.
AppTask update_dashboard_boards(AppState& state, Message& message) {
  using K = Message::Kind;
  switch (message.kind()) {
    case K::OpenCreateBoard:
      state.create_board_open = true;
      state.create_board_busy = false;
      if (!state.new_board_project) state.new_board_project = first_project(state);
      break;
    case K::CloseCreateBoard:
      state.create_board_open = false;
      state.new_board_title.clear();
      break;
    case K::NewBoardTitleChanged: state.new_board_title = std::move(message.get<Message::NewBoardTitleChanged>().text); break;
    case K::SelectNewBoardProject: state.new_board_project = std::move(message.get<Message::SelectNewBoardProject>().project); break;
    case K::SetNewBoardVisibility: state.new_board_public = message.get<Message::SetNewBoardVisibility>().is_public; break;
    case K::SubmitCreateBoard: return submit_create_board(state);
    case K::BoardCreated: return board_created(state, message.get<Message::BoardCreated>());
    case K::OpenImportBoard:
      state.import_open = true;
      state.import_busy = false;
      state.import_file.reset();
      if (!state.import_project) state.import_project = first_project(state);
      break;
    case K::CloseImportBoard: state.import_open = false; break;
    case K::SelectImportProject: state.import_project = std::move(message.get<Message::SelectImportProject>().project); break;
    case K::ChooseImportFile: choose_import_file(state); break;
    case K::SubmitImportBoard: return submit_import_board(state);
    case K::BoardImported: return board_imported(state, message.get<Message::BoardImported>());
    case K::UserProfileLoaded: return user_profile_loaded(state, message.get<Message::UserProfileLoaded>());
    case K::OwnAvatarLoaded: {
      const auto& bytes = message.get<Message::OwnAvatarLoaded>().bytes;
      // A picture that cannot be decoded is ignored, and the avatar shown before stays.
      if (auto image = decode_avatar_image({reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
        state.own_avatar = std::move(*image);
      break;
    }
    case K::ToggleUserMenu: state.user_menu_open = !state.user_menu_open; break;
    case K::OpenAccountSettings: open_account_settings(state); break;
    case K::DisplayNameChanged: state.profile_display_name = std::move(message.get<Message::DisplayNameChanged>().text); break;
    case K::FirstNameChanged: state.profile_first_name = std::move(message.get<Message::FirstNameChanged>().text); break;
    case K::LastNameChanged: state.profile_last_name = std::move(message.get<Message::LastNameChanged>().text); break;
    case K::SaveProfile: return save_profile(state);
    case K::ProfileSaved: {
      state.profile_busy = false;
      const auto& saved = message.get<Message::ProfileSaved>();
      if (!saved.result) {
        state.profile_notice = saved.result.error();
        break;
      }
      state.profile_notice = "Сохранено";
      // current_user is not edited from the form; the profile is asked for again instead.
      return profile_task(shell::api_base(), state.auth_token);
    }
    case K::ChooseAvatar: return choose_avatar(state);
    case K::AvatarUploaded: {
      const auto& uploaded = message.get<Message::AvatarUploaded>();
      if (!uploaded.result) {
        // Upload errors share the notice of the profile form, as there is no separate one for the
        // picture.
        state.profile_notice = uploaded.result.error();
        break;
      }
      return profile_task(shell::api_base(), state.auth_token);
    }
    case K::CurrentPasswordChanged: state.current_password = std::move(message.get<Message::CurrentPasswordChanged>().text); break;
    case K::NewPasswordChanged: state.new_password = std::move(message.get<Message::NewPasswordChanged>().text); break;
    case K::ConfirmPasswordChanged: state.confirm_password = std::move(message.get<Message::ConfirmPasswordChanged>().text); break;
    case K::SubmitPasswordChange: return submit_password_change(state);
    case K::PasswordChangeDone: password_changed(state, message.get<Message::PasswordChangeDone>()); break;
    case K::OpenBoardMenu:
      // The cursor position is taken once, on opening, so the anchor does not follow later
      // movement.
      state.board_menu_anchor = state.cursor_position;
      state.board_menu_target = std::move(message.get<Message::OpenBoardMenu>().board);
      break;
    case K::CloseBoardMenu:
      state.board_menu_target.reset();
      // This message also dismisses the rename dialog. It leaves rename_sent alone, so a refusal
      // that arrives after closing can still restore the old title.
      state.rename_open = false;
      break;
    case K::StartRenameBoard:
      // Taking the target out closes the menu and hands its board to the dialog in one step; with
      // no menu open the message does nothing.
      if (auto board = std::exchange(state.board_menu_target, std::nullopt)) {
        state.rename_open = true;
        state.rename_busy = false;
        state.rename_kind = "board";
        state.rename_target_id = std::move(board->id);
        state.rename_text = std::move(board->title);
      }
      break;
    case K::RenameTextChanged: state.rename_text = std::move(message.get<Message::RenameTextChanged>().text); break;
    case K::SubmitRenameBoard: return submit_rename(state);
    case K::BoardRenamed: {
      auto& renamed = message.get<Message::BoardRenamed>();
      // An open board's title field answers through the same message, with its change.
      if (renamed.title_change) return update_board_settings(state, message);
      return board_renamed(state, renamed);
    }
    case K::ToggleFavoriteBoard:
      state.board_menu_target.reset();
      return board_favorite_task(shell::api_base(), std::move(message.get<Message::ToggleFavoriteBoard>().board_id),
                                 state.auth_token);
    case K::AskDeleteBoard:
      state.board_menu_target.reset();
      // The board is held here until the user confirms or cancels; nothing is sent or closed yet.
      state.delete_confirm_target = std::move(message.get<Message::AskDeleteBoard>().board);
      break;
    case K::CancelDeleteBoard: state.delete_confirm_target.reset(); break;
    case K::ConfirmDeleteBoard: return confirm_delete_board(state, message.get<Message::ConfirmDeleteBoard>());
    case K::BoardActionDone: {
      const auto& done = message.get<Message::BoardActionDone>();
      if (!done.result) {
        warn_update("board action failed: " + done.result.error());
        break;
      }
      return reload_dashboard_lists(state);
    }
    case K::ExportBoard: {
      state.board_menu_target.reset();
      // A mutable reference, so that the id and title can be moved into the task.
      BoardRef& board = message.get<Message::ExportBoard>().board;
      return export_board_task(shell::api_base(), std::move(board.id), state.auth_token, std::move(board.title));
    }
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
