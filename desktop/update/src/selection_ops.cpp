// The selection toolbar's board operations: delete, lock, stacking, alignment, layout sort,
// groups, table cells, shared playback; and the board members' pictures.
#include "selection_ops.hpp"

#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "active_host.hpp"
#include "families.hpp"
#include "style_appliers.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/media/audio_playback.hpp"
#include "tarvel/desktop/media/video_playback.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/selection.hpp"

namespace tarvel::desktop {
namespace {

using core::Entity;

// Turns each selected entity into one command through command_for, which receives the entity's
// bits, and applies them in a single call. All commands are built before the first is applied, so
// a delete cannot disturb the list being walked. Without a registry nothing happens, as the
// commands cannot be applied.
void apply_to_each_selected(renderer::CanvasHost& host, const auto& command_for) {
  const std::vector<Entity> selection = renderer::selected_entities(host);
  if (selection.empty() || !host.component_registry) return;
  std::vector<core::WorldCommand> commands;
  commands.reserve(selection.size());
  for (Entity e : selection) commands.push_back(command_for(e.to_bits()));
  renderer::apply_world_commands(host, commands, *host.component_registry);
  // Comes after the whole batch, so the events that it sends on follow the finished change and not
  // a half-applied one.
  renderer::flush_host_events(host);
}

void store_member_pictures(Message::BoardMembersLoaded& loaded) {
  // The cache takes a copy and must do so before the move below, which empties the message's map.
  // It is filled even when the board has no running session.
  board::member_avatar_cache_tls()[loaded.board_id] = loaded.pictures;
  auto registry = board::board_runtimes_tls();
  if (board::BoardSession* session = registry.find(loaded.board_id))
    board::set_host_member_avatars(*session, std::move(loaded.pictures));
}

// Sharing starts from the element's state now when it plays here.
void toggle_shared_playback(std::uint64_t id) {
  auto& shared = board::shared_playback_entities_tls();
  // An element that was already shared is taken out and nothing is broadcast, so two messages for
  // the same id cancel out.
  if (shared.erase(id) > 0) return;
  shared.insert(id);
  // The status may belong to another element or to a paused one; only this element while playing
  // has a position worth sending.
  if (auto audio = media::audio_playback_status(); audio && audio->entity == id && audio->playing)
    board::broadcast_media_playback(id, "audio", audio->duration, audio->position);
  if (media::is_active_video(id) && !media::is_video_paused())
    board::broadcast_media_playback(id, "video", 0.0f, media::video_current_time());
}

void set_layout_sort_key(AppState& state, const std::string& key) {
  // The direction survives a change of key: a layout sorted "desc" stays "desc" under the next
  // key. "asc" applies when there is no selection to read from.
  std::string direction = "asc";
  if (state.selection) direction = selection_layout_props(Selection(*state.selection)).direction;
  // Manual order is stored as a null sort, so it keeps neither key nor direction.
  const nlohmann::json sort = key == "manual" ? nlohmann::json(nullptr) : nlohmann::json{{"key", key}, {"direction", direction}};
  apply_layout_props(state, {{"layout", {{"sort", sort}}}});
  state.open_popup.reset();
}

void set_layout_sort_direction(const AppState& state, const std::string& direction) {
  if (!state.selection) return;
  const std::string key = selection_layout_props(Selection(*state.selection)).key;
  // Manual order has no direction. Going on would replace its null sort with an object whose key
  // is "manual".
  if (key == "manual") return;
  apply_layout_props(state, {{"layout", {{"sort", {{"key", key}, {"direction", direction}}}}}});
}

void delete_selected(AppState& state) {
  on_active_host([](renderer::CanvasHost& host) { delete_selection(host); });
  // Cleared along with the despawn, because the elements that this state describes are gone from
  // the board; the link popup belonged to them too.
  state.selection.reset();
  state.link_popup_open = false;
}

void merge_selected_cells(const AppState& state) {
  if (!state.selection) return;
  // The host call needs bare ids, while the state holds whole elements. The lambda borrows this
  // vector, so it has to run before the function returns.
  std::vector<std::uint64_t> ids;
  for (const SelectedElement& e : *state.selection) ids.push_back(e.id);
  on_active_host([&](renderer::CanvasHost& host) { merge_table_cells(host, ids); });
}

}  // namespace

void delete_selection(renderer::CanvasHost& host) {
  apply_to_each_selected(host, [](std::uint64_t e) -> core::WorldCommand { return core::WorldCommand::Despawn{e}; });
}

void toggle_lock_selection(renderer::CanvasHost& host, bool lock) {
  apply_to_each_selected(host, [lock](std::uint64_t e) -> core::WorldCommand {
    // The "type" in this JSON and the name in the removal below must stay the same string, or
    // unlocking would miss the component that locking added.
    if (lock) return core::WorldCommand::AddComponent{e, nlohmann::json{{"type", "locked"}}};
    return core::WorldCommand::RemoveComponent{e, "locked"};
  });
}

// Handles the selection messages in place and answers with no follow-up task. Kinds not listed
// fall through to the default and leave the state as it was.
AppTask update_selection_operations(AppState& state, Message& message) {
  using K = Message::Kind;
  switch (message.kind()) {
    case K::BoardMembersLoaded: store_member_pictures(message.get<Message::BoardMembersLoaded>()); break;
    case K::DeleteSelection: delete_selected(state); break;
    case K::ToggleLockSelection: {
      const bool lock = message.get<Message::ToggleLockSelection>().lock;
      on_active_host([lock](renderer::CanvasHost& host) { toggle_lock_selection(host, lock); });
      break;
    }
    case K::ReorderSelection: {
      const std::int32_t step = message.get<Message::ReorderSelection>().step;
      on_active_host([step](renderer::CanvasHost& host) { reorder_selection(host, step); });
      break;
    }
    case K::ToggleSelectedMediaPlayback:
      toggle_shared_playback(message.get<Message::ToggleSelectedMediaPlayback>().element_id);
      break;
    case K::AlignSelection: {
      // A reference into the message, which outlives this call; the lambda borrows it in turn.
      const std::string& mode = message.get<Message::AlignSelection>().alignment;
      on_active_host([&](renderer::CanvasHost& host) { align_selection(host, mode); });
      break;
    }
    case K::SetLayoutSortKey: set_layout_sort_key(state, message.get<Message::SetLayoutSortKey>().key); break;
    case K::SetLayoutSortDirection:
      set_layout_sort_direction(state, message.get<Message::SetLayoutSortDirection>().direction);
      break;
    case K::GroupSelection: on_active_host([](renderer::CanvasHost& host) { group_selection(host); }); break;
    case K::UngroupSelection: on_active_host([](renderer::CanvasHost& host) { ungroup_selection(host); }); break;
    case K::MergeTableCells: merge_selected_cells(state); break;
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
