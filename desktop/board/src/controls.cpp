/*
 * Turns pointer events, keys and modifier changes into input for the board's canvas host. A
 * pointer event gets a click count and the stored modifiers and goes through board_input_bridge,
 * which feeds the host, closes a text session the input ended and stops following when the input
 * moved the camera. A pressed key is first offered to the document as a text edit and reaches the
 * host only if it is none. Modifiers must be set before the events they apply to, since events
 * read the stored value. Modifiers and click history are process-wide behind mutexes; the last
 * input time is per thread.
 */
#include "tarvel/desktop/board/controls.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/yrs_map/text_authority.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/input_bridge.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/native_keys.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/log.hpp"

#include "log_targets.hpp"

#include "tarvel/utils/json.hpp"

namespace tarvel::desktop::board {

namespace {

struct ModifierSlot {
  std::mutex mutex;
  BoardModifiers value;
};
ModifierSlot& modifier_slot() {
  static ModifierSlot slot;
  return slot;
}

// The previous left press, against which the next one is measured. A count of 0 means there is
// none, and last_made_ms is empty when that press came without a time of its own.
struct ClickTracker {
  std::mutex mutex;
  double last_ms = 0.0;
  std::optional<std::uint32_t> last_made_ms;
  float x = 0.0f, y = 0.0f;
  std::uint8_t count = 0;
};
ClickTracker& click_tracker() {
  static ClickTracker tracker;
  return tracker;
}

std::optional<double>& last_input_slot() {
  thread_local std::optional<double> value;
  return value;
}

// Returns the same reading it stores, so the click interval and the last input time rest on one
// clock value.
double stamp_input() {
  const double now = now_ms();
  last_input_slot() = now;
  return now;
}

// A NaN on either side counts as a change.
bool same_value(float a, float b) { return a == b; }

// A failed key write: logged, and the board reloads; the key still counts as handled.
bool native_key_failed(const std::string& error) {
  utils::log(utils::LogLevel::Error, kControlsLogTarget, "canonical native key failed: " + error);
  if (const auto id = active_board_id()) request_board_reload(*id);
  return true;
}

// The key's edit written through the document; false when the key is no edit of a text
// under native editing and goes to the host.
bool write_native_key(BoardSession& session, const BoardKeyRecord& key, BoardModifiers modifiers) {
  auto target = canonical_text_edit_target(session);
  // Without a text under native editing, the key belongs to the host.
  if (!target) return false;
  const auto edit = native_key_edit(target->edit, key, modifiers);
  if (!edit) return false;
  using Kind = NativeKeyEdit::Kind;
  // A copy, so that a removal can set its own range below without changing the target.
  core::TextEditSnapshot state = target->edit;
  LocalTextCommand command;
  switch (edit->kind) {
    // A key that native editing claims but that changes nothing: it is reported as handled and so
    // does not reach the host, unlike the missing edit above.
    case Kind::none: return true;
    case Kind::insert: command = insert_text_request(state, edit->text); break;
    // The delete request carries no range, so the range to remove is passed as the selection of
    // the copied state.
    case Kind::remove:
      state.anchor = edit->from;
      state.caret = edit->to;
      command = core::yrs_map::DeleteTextRequest{};
      break;
    case Kind::split: command = core::yrs_map::SplitBlockRequest{}; break;
    case Kind::merge_previous:
    case Kind::merge_next: {
      // The range starts and ends at the same block, so the front reference is that block's.
      auto refs = canonical_block_refs(session, target->stable_id, edit->block, edit->block);
      if (!refs) return native_key_failed(refs.error());
      if (edit->kind == Kind::merge_previous) {
        command = core::yrs_map::MergeWithPreviousRequest{std::move(refs->front())};
      } else {
        command = core::yrs_map::MergeWithNextRequest{std::move(refs->front())};
      }
      break;
    }
  }
  auto written = canonical_write_text(session, target->entity, target->stable_id, state, std::move(command));
  return written ? true : native_key_failed(written.error());
}

}  // namespace

BoardModifiers board_modifiers() {
  ModifierSlot& slot = modifier_slot();
  std::lock_guard lock(slot.mutex);
  return slot.value;
}

void set_board_modifiers(BoardModifiers modifiers) {
  ModifierSlot& slot = modifier_slot();
  std::lock_guard lock(slot.mutex);
  slot.value = modifiers;
}

std::optional<double> last_board_input_ms() { return last_input_slot(); }

// Returns 1, 2 or 3 for a single, double or triple press. The interval uses the events' own times
// when both presses have one, and otherwise the time of handling. Across the 32-bit wrap, a press
// at 10 after one at 4294967290 is 16 ms later.
std::uint8_t count_left_press(float x, float y, double now, std::optional<std::uint32_t> made_ms) {
  ClickTracker& t = click_tracker();
  std::lock_guard lock(t.mutex);
  // Unsigned, the difference of two wrapping times is right across the wrap.
  const double gap = made_ms && t.last_made_ms ? double(std::uint32_t(*made_ms - *t.last_made_ms)) : now - t.last_ms;
  // The slop is measured on each axis by itself, and both limits are inclusive.
  const bool follows = t.count > 0 && std::fabs(x - t.x) <= kClickSlopPx && std::fabs(y - t.y) <= kClickSlopPx &&
                       gap <= kClickIntervalMs;
  // A fourth quick press stays at 3; a press too late or too far away starts again at 1.
  t.count = follows ? std::min<std::uint8_t>(static_cast<std::uint8_t>(std::min(t.count + 1, 255)), 3) : 1;
  // The new press becomes the reference even when it continues a series, so each press is compared
  // with the one before it and not with the first.
  t.last_ms = now;
  t.last_made_ms = made_ms;
  t.x = x;
  t.y = y;
  return t.count;
}

void reset_click_tracker() {
  ClickTracker& t = click_tracker();
  std::lock_guard lock(t.mutex);
  // A count of 0 alone makes the next press a single one, whatever its time and place.
  t.count = 0;
  t.last_ms = 0.0;
  t.last_made_ms.reset();
  t.x = t.y = 0.0f;
}

void board_controls_pointer(std::uint8_t phase, float x, float y, std::uint16_t button, std::uint16_t buttons,
                            std::optional<std::uint32_t> made_ms) {
  const double now = stamp_input();
  const BoardModifiers mods = board_modifiers();
  // Only a left press going down is counted. Moves, releases and other buttons report 1 and leave
  // the tracker as it was, so a move between two presses does not break a double click.
  const std::uint8_t clicks = phase == renderer::kPhaseDown && button == 0 ? count_left_press(x, y, now, made_ms) : 1;
  // Every event carries the same pointer id and pressure, so the host sees one pointer.
  board_input_bridge(renderer::PointerInput{.x = x,
                                            .y = y,
                                            .pressure = 0.5f,
                                            .pointer_id = 1,
                                            .button = button,
                                            .buttons = buttons,
                                            .click_count = clicks,
                                            .phase = phase,
                                            .ctrl = mods.ctrl,
                                            .shift = mods.shift,
                                            .alt = mods.alt,
                                            .meta = mods.logo});
}

void handle_board_key(bool pressed, const BoardKeyRecord& key) {
  // Releases count as input too, but are not offered to the document: the host may get the release
  // of a key whose press was taken as a text edit.
  stamp_input();
  const BoardModifiers mods = board_modifiers();
  // A key that edits a text under native editing goes to the document, not to the host.
  if (pressed && with_active_board([&](BoardSession& s) { return write_native_key(s, key, mods); }).value_or(false)) {
    return;
  }
  board_input_bridge(renderer::KeyInput{.code = key.code,
                                        .key = key.key,
                                        .released = !pressed,
                                        .repeat = false,
                                        .ctrl = mods.ctrl,
                                        .shift = mods.shift,
                                        .alt = mods.alt,
                                        .meta = mods.logo});
}

void board_input_bridge(renderer::HostInput input) {
  with_active_board([&](BoardSession& s) {
    if (!s.scene) return 0;
    renderer::CanvasHost& host = *s.scene;
    FollowState& follow = follow_state_tls();
    const bool following = follow.followed_user.has_value();
    const auto& cam = host.camera_controller;
    // Copied before the host runs, because cam is a reference into the host and shows the new
    // values afterwards.
    const float x = cam.x, y = cam.y, zoom = cam.zoom;
    renderer::host_handle_input(host, input);
    // The host left text editing during this input. The entity is cleared at once, so the closing
    // runs once for an editing session and not again on each later input.
    if (host.tool_manager.state().editing.empty() && s.text_batch.text_entity) {
      s.text_batch.text_entity.reset();
      if (s.canonical && s.text_batch.text_session) {
        const auto [key, epoch] = *s.text_batch.text_session;
        core::yrs_map::close_text_session_if_current(*s.canonical, key, epoch);
      }
    }
    // Following is judged by its state before the input, and only a camera that really moved ends
    // it; a click or a key that leaves the view alone does not. The queued message with a null
    // target announces the end.
    if (following && (!same_value(cam.x, x) || !same_value(cam.y, y) || !same_value(cam.zoom, zoom))) {
      follow.followed_user.reset();
      follow.following_presenter = false;
      outgoing_presence_tls().push_back({{"follow", {{"target", nullptr}}}});
    }
    // The input is moved only now, since the host has to read it first.
    s.pending_inputs.push_back(std::move(input));
    return 0;
  });
}

void set_board_tool(const std::string& tool, const nlohmann::json& options) {
  // A tool the canvas reported before this choice is older than it: taken on the next tick it
  // would undo the choice (a stale "select" after a placement closing the shape flyout).
  host_tool_tls().reset();
  with_active_board([&](BoardSession& s) {
    if (!s.scene) return 0;
    // Tasks the tool starts while it activates land on the board's own local set.
    std::optional<utils::tasks::LocalSet::Enter> enter;
    // The guard lives until the lambda returns, so it covers the whole selection call below. It is
    // optional because a session may have no local set.
    if (s.local_set) enter.emplace(*s.local_set);
    renderer::host_select_tool(*s.scene, tool, options);
    return 0;
  });
}

std::optional<std::string> board_selected_text() {
  auto text = with_active_board([](BoardSession& s) -> std::optional<std::string> {
    if (!s.scene) return std::nullopt;
    renderer::CanvasHost& host = *s.scene;
    const auto& editing = host.tool_manager.state().editing;
    // The last entry of the editing list is the one asked for its selection; an empty list means
    // that no text is being edited.
    if (editing.empty()) return std::nullopt;
    const core::ElementBehavior* behavior = core::find_element_behavior(host.behaviors(), host.world, editing.back());
    if (!behavior) return std::nullopt;
    return behavior->selected_text(host.world, editing.back());
  });
  // Flattens two optionals: an outer one from the board access and an inner one from the
  // selection. The caller gets nullopt for either and cannot tell them apart.
  return text.value_or(std::nullopt);
}

}  // namespace tarvel::desktop::board
