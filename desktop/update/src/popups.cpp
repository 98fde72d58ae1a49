// The selection toolbar's popup toggle and the task-card popups: card patches, the lists
// of the board's members, statuses and tags, and the editor of those statuses and tags.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "actions.hpp"
#include "avatars.hpp"
#include "families.hpp"
#include "style_appliers.hpp"
#include "tarvel/desktop/network/account_tasks.hpp"
#include "tarvel/desktop/network/task_option_tasks.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"
#include "trim.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;
using client::TaskOption;

// The members match what apply_tags puts into the "tags" list of a card patch, one object for each
// tag.
json tag_json(std::string_view id, std::string_view label, std::string_view color) {
  return json{{"id", id}, {"label", label}, {"color", color}};
}

// The label and colour go along with the id, so the card holds its own copy of what it shows.
// Three empty strings clear the status.
json status_patch(std::string_view id, std::string_view label, std::string_view color) {
  return json{{"status", id}, {"statusLabel", label}, {"statusColor", color}};
}

// Returns a copy of the card's values, or nullopt when nothing is selected; changes to it reach
// the board only through a patch.
std::optional<TaskCardProps> first_card(const AppState& state) {
  if (!state.selection || state.selection->empty()) return std::nullopt;
  return selection_task_card_props(*state.selection);
}

// The patch carries the tags as one array, so callers take the card's present tags, change them
// and pass the whole list back. No tags gives an empty array, not a missing member.
void apply_tags(const AppState& state, const std::vector<TaskCardTag>& tags) {
  json list = json::array();
  for (const TaskCardTag& t : tags) list.push_back(tag_json(t.id, t.label, t.color));
  apply_task_card_props(state, json{{"tags", std::move(list)}});
}

// An option key is the kind, a colon and the option's id.
struct OptionKey {
  bool status = false;
  std::string id;
};
// Splits at the first colon, so the id may hold colons itself: "tag:a:b" gives status false and
// the id "a:b". A prefix other than "status" counts as a tag, and a key without a colon gives
// nullopt.
std::optional<OptionKey> split_key(std::string_view key) {
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return OptionKey{key.substr(0, colon) == "status", std::string(key.substr(colon + 1))};
}

// The reference points into the state, so a change through it edits the list the popup shows.
std::vector<TaskOption>& options_of(AppState& state, bool status) {
  return status ? state.task_statuses : state.task_tags;
}

std::string_view kind_name(bool status) { return status ? "status" : "tag"; }

// Asking for the popup that is open closes it; asking for another replaces it. Only the status,
// tag and assignee popups go on to start loads, and only when the lists held are not already those
// of the active board.
AppTask toggle_popup(AppState& state, std::string_view popup) {
  if (state.open_popup == popup) state.open_popup.reset();
  else state.open_popup = std::string(popup);
  // Both are closed on every toggle, also when the call only closes a popup.
  state.link_popup_open = false;
  state.custom_color_picker_open = false;
  // Opening the date popup refills both inputs from the card, so text typed earlier but not
  // applied is dropped. After a closing toggle open_popup is empty and this does not match.
  if (state.open_popup == "tc-date") {
    if (const auto card = first_card(state)) {
      state.start_date_input = card->start_date;
      state.end_date_input = card->end_date;
    }
  }
  if (!state.open_popup) return AppTask::none();
  const std::string& open = *state.open_popup;
  if (open != "tc-status" && open != "tc-tags" && open != "tc-assignee") return AppTask::none();
  // A name edit or an add form left over from an earlier popup must not reappear in this one.
  state.task_option_editing.reset();
  state.task_option_add_kind.reset();
  const auto board = active_board_tab_id(state);
  if (!board || state.task_options_board_id == board) return AppTask::none();
  // Recorded before the answers arrive, so closing and reopening the popup meanwhile does not
  // start the same loads again.
  state.task_options_board_id = *board;
  // Emptied at once, so that the previous board's entries are not offered while the loads run.
  // Until a project id is set again, renaming, deleting or creating an option starts no request.
  state.assignee_candidates.clear();
  state.task_statuses.clear();
  state.task_tags.clear();
  state.task_options_project_id.reset();
  std::vector<AppTask> tasks;
  tasks.push_back(task_card_members_task(shell::api_base(), state.auth_token, *board));
  tasks.push_back(task_options_task(shell::api_base(), state.auth_token, *board));
  return AppTask::batch(std::move(tasks));
}

// The popup closes whether or not the id is known. An id missing from the list leaves the card
// alone, as there is no label or colour to write with it.
void select_status(AppState& state, const std::string& id) {
  state.open_popup.reset();
  const auto found = std::ranges::find(state.task_statuses, id, &TaskOption::id);
  if (found != state.task_statuses.end()) apply_task_card_props(state, status_patch(found->id, found->label, found->color));
}

void set_assignee(AppState& state, const std::string& user_id) {
  state.open_popup.reset();
  const auto found = std::ranges::find(state.assignee_candidates, user_id, &BoardMember::user_id);
  // Unlike a status, an assignee who is not among the candidates is still written, with an empty
  // name and colour beside the id.
  const bool known = found != state.assignee_candidates.end();
  apply_task_card_props(state, json{{"assignee", user_id},
                                    {"assigneeName", known ? found->display_name : std::string()},
                                    {"assigneeColor", known ? found->color : std::string()}});
}

// Works on a copy of the card's tags and writes the whole list back. It does not reset open_popup,
// unlike the status and assignee choices.
void toggle_tag(AppState& state, const std::string& tag_id) {
  auto card = first_card(state);
  if (!card) return;
  auto& tags = card->tags;
  // Removal looks only at the card, so a tag can be taken off even when the board's list does not
  // have it. Adding needs the option, which supplies the label and colour.
  if (auto on = std::ranges::find(tags, tag_id, &TaskCardTag::id); on != tags.end()) {
    tags.erase(on);
  } else if (auto option = std::ranges::find(state.task_tags, tag_id, &TaskOption::id); option != state.task_tags.end()) {
    tags.push_back(TaskCardTag{option->id, option->label, option->color});
  }
  apply_tags(state, tags);
}

AppTask members_loaded(AppState& state, Message::TaskCardMembersLoaded& loaded) {
  // The user may have switched boards while the load ran; an answer for another board is dropped.
  if (active_board_tab_id(state) != loaded.board_id) return AppTask::none();
  std::vector<AppTask> downloads;
  // The pictures are gone through before the list is moved into the state below. A member without
  // a picture, or one for whom no download is started, adds no task.
  for (const BoardMember& member : loaded.members)
    if (member.picture_url)
      if (auto task = start_avatar_download(state, *member.picture_url)) downloads.push_back(std::move(*task));
  state.assignee_candidates = std::move(loaded.members);
  return AppTask::batch(std::move(downloads));
}

void options_loaded(AppState& state, Message::TaskOptionsLoaded& loaded) {
  // A late answer for another board, or one without options, leaves the present lists as they are.
  // Otherwise the project id, statuses and tags are replaced together, so they belong to the same
  // answer.
  if (active_board_tab_id(state) != loaded.board_id || !loaded.options) return;
  state.task_options_project_id = std::move(loaded.options->project_id);
  state.task_statuses = std::move(loaded.options->statuses);
  state.task_tags = std::move(loaded.options->tags);
}

void edit_option(AppState& state, std::string key) {
  // Choosing the option that is already being edited closes its editor.
  if (state.task_option_editing == key) {
    state.task_option_editing.reset();
    return;
  }
  // The input starts with the option's current label, and stays empty when the key does not split
  // or its option is not in the list.
  state.task_option_name_input.clear();
  if (const auto split = split_key(key)) {
    const auto& list = options_of(state, split->status);
    if (auto found = std::ranges::find(list, split->id, &TaskOption::id); found != list.end())
      state.task_option_name_input = found->label;
  }
  state.task_option_editing = std::move(key);
  // Editing and adding exclude each other: StartAddTaskOption resets the edit in the same way.
  state.task_option_add_kind.reset();
}

// An absent name or colour means that part stays as it is. The result is nullopt when there is
// nothing to send, which both callers turn into no task.
std::optional<AppTask> update_task_option(AppState& state, std::optional<std::string> name,
                                          std::optional<std::string> color) {
  if (!state.task_option_editing) return std::nullopt;
  const auto key = split_key(*state.task_option_editing);
  if (!key || !state.task_options_project_id) return std::nullopt;
  // A name of nothing but spaces has been trimmed to empty by the caller and counts as no new
  // name, so an option cannot lose its label this way.
  if (name && name->empty()) name.reset();
  if (!name && !color) return std::nullopt;
  auto& list = options_of(state, key->status);
  // The shown list changes at once, without waiting for the request that is returned at the end.
  if (auto found = std::ranges::find(list, key->id, &TaskOption::id); found != list.end()) {
    if (name) found->label = *name;
    if (color) found->color = *color;
    // The card has its own copies of the label and colour, so it needs a patch too, but only if it
    // uses this option.
    if (auto card = first_card(state)) {
      if (key->status && card->status == key->id) {
        apply_task_card_props(state, status_patch(found->id, found->label, found->color));
      } else if (!key->status && std::ranges::find(card->tags, key->id, &TaskCardTag::id) != card->tags.end()) {
        // Only the matching entries are rebuilt from the option; the other tags go back unchanged
        // in the same order.
        for (TaskCardTag& tag : card->tags)
          if (tag.id == key->id) tag = TaskCardTag{found->id, found->label, found->color};
        apply_tags(state, card->tags);
      }
    }
  }
  // The name and colour can be moved away here because the list took copies of them above.
  return update_task_option_task(shell::api_base(), state.auth_token, std::string(kind_name(key->status)),
                                 *state.task_options_project_id, key->id, std::move(name), std::move(color));
}

AppTask delete_option(AppState& state) {
  // Takes the key and closes the editor in one step, so the editor is closed even when no request
  // follows.
  const auto editing = std::exchange(state.task_option_editing, std::nullopt);
  if (!editing) return AppTask::none();
  const auto key = split_key(*editing);
  if (!key || !state.task_options_project_id) return AppTask::none();
  // Removed from the shown list before the request is made, as with a rename.
  std::erase_if(options_of(state, key->status), [&](const TaskOption& o) { return o.id == key->id; });
  if (auto card = first_card(state)) {
    if (key->status && card->status == key->id) {
      // The card would otherwise keep showing the label and colour of a status that is gone from
      // the list.
      apply_task_card_props(state, status_patch("", "", ""));
    } else if (!key->status && std::ranges::find(card->tags, key->id, &TaskCardTag::id) != card->tags.end()) {
      std::erase_if(card->tags, [&](const TaskCardTag& t) { return t.id == key->id; });
      apply_tags(state, card->tags);
    }
  }
  return delete_task_option_task(shell::api_base(), state.auth_token, std::string(kind_name(key->status)),
                                 *state.task_options_project_id, key->id);
}

AppTask submit_new_option(AppState& state, std::string_view kind) {
  const std::string name(trim_unicode_space(state.new_task_option_name));
  // Returns before the form is reset, so it stays open with its text when the name is blank or the
  // project id is not loaded yet.
  if (!state.task_options_project_id || name.empty()) return AppTask::none();
  state.task_option_add_kind.reset();
  // The trimmed name is a separate string, so clearing the input does not touch what is sent
  // below.
  state.new_task_option_name.clear();
  return create_task_option_task(shell::api_base(), state.auth_token, std::string(kind == "status" ? "status" : "tag"),
                                 *state.task_options_project_id, name, state.new_task_option_color);
}

AppTask option_created(AppState& state, Message::TaskOptionCreated& created) {
  if (created.option) {
    TaskOption option = std::move(*created.option);
    if (created.kind == "status") {
      // A new option goes straight onto the selected card. The patch is built first, because the
      // option is moved into the list on the next line.
      apply_task_card_props(state, status_patch(option.id, option.label, option.color));
      state.task_statuses.push_back(std::move(option));
    } else {
      if (auto card = first_card(state)) {
        card->tags.push_back(TaskCardTag{option.id, option.label, option.color});
        apply_tags(state, card->tags);
      }
      state.task_tags.push_back(std::move(option));
    }
  }
  // Runs also when no option came back.
  return load_task_options(state).value_or(AppTask::none());
}

}  // namespace

// Takes the message by mutable reference, so that texts and lists can be moved out of it. Cases
// that start work return their task; the others change the state and end with no task, as does a
// kind not listed here.
AppTask update_popups(AppState& state, Message& message) {
  using K = Message::Kind;
  switch (message.kind()) {
    case K::TogglePopup: return toggle_popup(state, message.get<Message::TogglePopup>().popup);
    case K::SetTaskCardColor:
      apply_task_card_props(state, json{{"color", std::move(message.get<Message::SetTaskCardColor>().color)}});
      break;
    case K::SelectTaskCardStatus: select_status(state, message.get<Message::SelectTaskCardStatus>().status_id); break;
    case K::ClearTaskCardStatus:
      state.open_popup.reset();
      apply_task_card_props(state, status_patch("", "", ""));
      break;
    case K::TaskCardStartDateInput: state.start_date_input = std::move(message.get<Message::TaskCardStartDateInput>().text); break;
    case K::TaskCardEndDateInput: state.end_date_input = std::move(message.get<Message::TaskCardEndDateInput>().text); break;
    case K::ApplyTaskCardDates:
      // Both dates go out in one patch. An input left empty is sent as an empty string, the same
      // value that clearing writes.
      apply_task_card_props(state, json{{"startDate", state.start_date_input}, {"endDate", state.end_date_input}});
      break;
    case K::ClearTaskCardDates:
      // The inputs are emptied with the card, or an open popup would still hold the old dates and
      // could apply them again.
      state.start_date_input.clear();
      state.end_date_input.clear();
      apply_task_card_props(state, json{{"startDate", ""}, {"endDate", ""}});
      break;
    case K::SetTaskCardAssignee: set_assignee(state, message.get<Message::SetTaskCardAssignee>().user_id); break;
    case K::ClearTaskCardAssignee:
      state.open_popup.reset();
      apply_task_card_props(state, json{{"assignee", ""}, {"assigneeName", ""}, {"assigneeColor", ""}});
      break;
    case K::ToggleTaskCardTag: toggle_tag(state, message.get<Message::ToggleTaskCardTag>().tag_id); break;
    case K::TaskCardMembersLoaded: return members_loaded(state, message.get<Message::TaskCardMembersLoaded>());
    case K::TaskOptionsLoaded: options_loaded(state, message.get<Message::TaskOptionsLoaded>()); break;
    case K::EditTaskOption: edit_option(state, std::move(message.get<Message::EditTaskOption>().key)); break;
    case K::TaskOptionNameChanged:
      state.task_option_name_input = std::move(message.get<Message::TaskOptionNameChanged>().text);
      break;
    case K::SubmitTaskOptionName:
      return update_task_option(state, std::string(trim_unicode_space(state.task_option_name_input)), std::nullopt)
          .value_or(AppTask::none());
    case K::SetTaskOptionColor:
      return update_task_option(state, std::nullopt, std::move(message.get<Message::SetTaskOptionColor>().color))
          .value_or(AppTask::none());
    case K::DeleteTaskOption: return delete_option(state);
    case K::StartAddTaskOption:
      state.task_option_add_kind = message.get<Message::StartAddTaskOption>().kind;
      state.new_task_option_name.clear();
      // Each new form starts from this colour, not from the one picked last time.
      state.new_task_option_color = "#94A3B8";
      state.task_option_editing.reset();
      break;
    case K::CancelAddTaskOption: state.task_option_add_kind.reset(); break;
    case K::NewTaskOptionNameChanged:
      state.new_task_option_name = std::move(message.get<Message::NewTaskOptionNameChanged>().text);
      break;
    case K::NewTaskOptionColorChanged:
      state.new_task_option_color = std::move(message.get<Message::NewTaskOptionColorChanged>().color);
      break;
    case K::SubmitNewTaskOption: return submit_new_option(state, message.get<Message::SubmitNewTaskOption>().kind);
    case K::TaskOptionCreated: return option_created(state, message.get<Message::TaskOptionCreated>());
    // After an option was changed, the lists are loaded again, as after a creation.
    case K::TaskOptionChanged: return load_task_options(state).value_or(AppTask::none());
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
