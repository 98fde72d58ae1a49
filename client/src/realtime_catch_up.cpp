/*
 * Fetches over REST what the socket missed, in up to two stages: the board events after
 * state.last_seq, then, when the link has a canonical cursor, pages of document updates. Results
 * go to the sink, and the positions in the link state move forward with them, so live frames read
 * afterwards continue from there. A plain fetch failure is logged and the session goes on; a gap,
 * a demanded rebootstrap or a sink that refuses an event stops it.
 */
#include "realtime_ws.hpp"

#include "tarvel/client/catch_up.hpp"
#include "tarvel/client/events.hpp"
#include "tarvel/utils/log.hpp"
#include "log_target.hpp"

namespace tarvel::client {

using utils::tasks::Task;

namespace {

// The echo of a commit of this client. Event mode keeps no sent ids, so there the session id
// tells: our own commits are in the world already, and applying them again doubles them.
bool own_catch_up_event(const RealtimeConfig& config, RealtimeLinkState& state, const nlohmann::json& event) {
  auto id = message_client_event_id(event);
  // A match uses the id up, so the set shrinks as echoes come in.
  if (id && state.sent_ids.erase(*id) > 0) return true;
  if (config.canonical) return false;
  auto session = event.find("session_id");
  return session != event.end() && session->is_string() && session->get_ref<const std::string&>() == config.session_id;
}

SessionOutcome catch_up_stop() { return {SessionOutcome::Kind::Stop, {}}; }

}  // namespace

Task<std::optional<SessionOutcome>> catch_up(utils::tasks::Runtime& runtime, const RealtimeConfig& config,
                                             const ApiClient& client, RealtimeLinkState& state, RealtimeSink& sink) {
  const std::int64_t since = state.last_seq;
  auto page = co_await runtime.spawn_blocking([&] { return fetch_board_events(client, config.board_id, since); });
  if (!page) {
    // last_seq stays where it was, and the document updates are still tried.
    utils::log(utils::LogLevel::Warn, kClientLogTarget, "realtime catch-up failed: " + page.error());
  } else if (page->gap) {
    utils::log(utils::LogLevel::Warn, kClientLogTarget,
               "realtime: event gap after reconnect (events GC'd past seq=" + std::to_string(since) + ") — requesting resync");
    (void)sink.event(Resync{});
    co_return catch_up_stop();
  } else {
    if (!page->events.empty()) {
      utils::log(utils::LogLevel::Info, kClientLogTarget,
                 "realtime catch-up: " + std::to_string(page->events.size()) + " events since seq=" + std::to_string(since));
      std::vector<nlohmann::json> foreign;
      for (auto& event : page->events) {
        // Canonical mode runs this check too, although it drops the list: it clears the ids whose
        // echo came by REST.
        if (own_catch_up_event(config, state, event)) continue;
        foreign.push_back(std::move(event));
      }
      // In canonical mode the document updates below carry every change.
      if (!config.canonical) {
        auto commands = commands_from_events(foreign);
        // A refusal leaves before last_seq is raised, so events the sink did not take are not
        // counted as seen.
        if (!commands.empty() && !sink.event(RemoteCommands{std::move(commands)})) co_return catch_up_stop();
      }
    }
    state.last_seq = std::max(state.last_seq, page->max_seq);
  }
  if (!state.canonical) co_return std::nullopt;
  for (;;) {
    // Copied on each pass, so every request starts from where the previous page ended.
    const CanonicalCursor cursor = *state.canonical;
    auto updates = co_await runtime.spawn_blocking(
        [&] { return fetch_yrs_updates(client, config.board_id, cursor.seq, cursor.base_generation); });
    if (!updates) {
      if (updates.error() == kRebootstrapRequired) {
        (void)sink.event(Resync{});
        co_return catch_up_stop();
      }
      utils::log(utils::LogLevel::Warn, kClientLogTarget, "canonical realtime catch-up failed: " + updates.error());
      co_return std::nullopt;
    }
    for (auto& u : updates->updates) {
      if (!sink.event(RemoteUpdate{std::move(u.update_bytes), u.seq})) co_return catch_up_stop();
    }
    // The service names the last sequence number it sent; the cursor never goes back.
    state.canonical->seq = std::max(state.canonical->seq, updates->next_event_seq);
    // An empty page ends the loop even with has_more set: the cursor might not have moved, and the
    // same request would repeat.
    if (!updates->has_more || updates->updates.empty()) co_return std::nullopt;
  }
}

}  // namespace tarvel::client
