// The periodic tick: its steps in order, and the steps that belong to the tick itself
// (updater start, window size save, tool switch, browser queue, the result).
#include "tick.hpp"

#include <array>
#include <utility>

#include "board_queues.hpp"
#include "canvas_queues.hpp"
#include "families.hpp"
#include "shared_state_steps.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/shell/browser.hpp"
#include "tarvel/desktop/shell/paths.hpp"
#include "tarvel/desktop/shell/window_file.hpp"
#include "tarvel/desktop/update/browser.hpp"
#include "tarvel/desktop/update/updater.hpp"
#include "tarvel/utils/log.hpp"
#include "web_views.hpp"

namespace tarvel::desktop {
namespace {

// The window size is saved once a burst of resizes has been quiet this long.
constexpr double kWindowSaveQuietMs = 500.0;

// The one place the observer lives, shared by set_tick_step_observer and update_tick. Being a
// function-local static, it is built on first use and starts empty.
std::function<void(std::size_t, const AppState&)>& step_observer() {
  static std::function<void(std::size_t, const AppState&)> observer;
  return observer;
}

// Without an active board the function returns before draining, so the inbox is not touched. The
// activity time is set only when events did arrive; an idle tick leaves it as it was.
void apply_remote_events(TickContext&) {
  const auto board_id = board::active_board_id();
  if (!board_id) return;
  std::vector<client::RealtimeEvent> events = board::drain_board_inbox();
  if (events.empty()) return;
  board::set_board_activity_ms(board::now_ms());
  board::with_active_board([&](board::BoardSession& session) { return board::remote_apply_task(session, *board_id, events); });
}

void start_updater(TickContext&) { start_updater_once(); }

// Waits for a quiet period instead of writing on every resize. With the last resize at 1000 ms, a
// tick at 1500 still waits and one at 1501 saves.
void save_window_size(TickContext& tick) {
  AppState& state = tick.state;
  if (!state.window_resized_at || board::now_ms() - *state.window_resized_at <= kWindowSaveQuietMs) return;
  if (state.window_size) shell::save_window_size(shell::window_state_path(), *state.window_size);
  // Cleared even when no size is known, so the ticks that follow do nothing until another resize
  // sets it.
  state.window_resized_at.reset();
}

// Goes through tool_for_switch, so current_tool receives one of the listed ids and not whatever
// text the canvas sent.
void switch_tool(TickContext& tick) {
  if (auto requested = board::take_reported_tool()) tick.state.current_tool = tool_for_switch(*requested);
}

void open_browser_urls(TickContext&) {
  // The whole queue is taken at once; an entry that is_web_url rejects is passed over and not kept
  // for a later tick.
  for (const std::string& url : board::take_queue(board::host_external_urls_tls()))
    if (is_web_url(url)) shell::open_in_browser(url);
}

// Each request in order, duplicates too: the second finds nothing to drop, and its open step
// is turned away by the load already in flight.
void reload_boards(TickContext& tick) {
  for (const std::string& id : board::take_reload_requests()) {
    utils::log(utils::LogLevel::Warn, "tarvel::update", "board " + id + ": reloading after reconnect snapshot gap");
    // The old board is dropped before its open task is queued. That task is only collected here
    // and leaves with the rest at the end of update_tick.
    board::drop_board_for_reload(id);
    tick.tasks.push_back(board_open_tasks(id, tick.state.auth_token));
  }
}

// A colour-preferences write that ended may leave newer lists to send.
void return_tasks(TickContext& tick) { tick.tasks.push_back(sync_preferences(tick.state)); }

// The position in this table is the order of execution, and position plus one is the number the
// observer gets. Keep the size equal to the number of entries: a missing entry would still compile
// and leave a null run pointer that update_tick calls. Steps share data through TickContext, so
// moving one can change what a later one sees.
constexpr std::array<TickStep, 29> kSteps{{
    {"remote events of the active board", apply_remote_events},
    {"updater start-up", start_updater},
    {"save of the window size", save_window_size},
    {"tool switch requested by the canvas", switch_tool},
    {"URLs to open in the system browser", open_browser_urls},
    {"embed activation request", start_embed_activation},
    {"web views hidden under a tool-group popup", suppress_web_views},
    {"placement of the embed surface", measure_web_view_area},
    {"page messages of the web views", act_on_page_messages},
    {"sign-in outcome of the sign-in page", deliver_sign_in_outcome},
    {"tab titles", update_tab_titles},
    {"selection snapshot", take_selection_snapshot},
    {"visibility of the embed surface", show_embed_surface},
    {"text-style inputs of the selection toolbar", refresh_text_inputs},
    {"element property patches", apply_property_patches},
    {"audio and video play and seek requests", apply_media_controls},
    {"sticker reactions", apply_sticker_reactions},
    {"table row and column actions", apply_table_actions},
    {"mind-map actions", apply_mindmap_actions},
    {"board reload requests", reload_boards},
    {"board timer", step_board_timer},
    {"voting updates", step_voting_updates},
    {"vote casts", step_vote_casts},
    {"shared media playback", step_shared_media_playback},
    {"scheduled start of shared media", step_scheduled_media_start},
    {"participants' avatars", step_participant_avatars},
    {"audio position into the board", step_audio_position},
    {"video frames and end of video", step_video_frames},
    {"return of the collected tasks", return_tasks},
}};

// Ids accepted by tool_for_switch although they are not palette entries themselves; without this
// list a switch to "pen" would end up as "select".
constexpr std::string_view kKeptTools[] = {"pen", "highlighter", "freedraw", "eraser", "task-card", "flip-card", "laser"};
constexpr std::string_view kPaletteTools[] = {"select", "text",  "line",      "shape",   "frame",
                                              "layout", "table", "svg",       "media",   "draw",
                                              "animation", "sticker", "cards", "mindmap"};

}  // namespace

std::span<const TickStep> tick_steps() { return kSteps; }

// Replaces any earlier observer; passing an empty function turns the calls off, since update_tick
// tests it before each step.
void set_tick_step_observer(std::function<void(std::size_t, const AppState&)> observer) {
  step_observer() = std::move(observer);
}

// Matches exactly, and an unknown or empty id gives "select". The result views one of the literals
// here and not the argument, so it stays valid after the requested string is gone. "sticker-stack"
// is in neither list and is mapped to "sticker" first.
std::string_view tool_for_switch(std::string_view requested) {
  if (requested == "sticker-stack") return "sticker";
  for (std::string_view id : kKeptTools)
    if (id == requested) return id;
  for (std::string_view id : kPaletteTools)
    if (id == requested) return id;
  return "select";
}

AppTask update_tick(AppState& state) {
  // A fresh context for every tick: no tasks collected yet and selection_kept false, so neither
  // carries over from the tick before.
  TickContext tick{state, {}, false};
  const auto& observer = step_observer();
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    if (observer) observer(i + 1, state);
    kSteps[i].run(tick);
  }
  // The steps do not return tasks themselves; whatever they pushed is handed back as one batch.
  return AppTask::batch(std::move(tick.tasks));
}

}  // namespace tarvel::desktop
