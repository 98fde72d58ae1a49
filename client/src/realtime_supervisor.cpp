/*
 * Keeps a board's realtime link alive by running one session after another, with a pause between
 * them, until one ends with Stop. All sessions share a single link state, so sequence numbers,
 * sent ids and pending commits survive a reconnect. The coroutine takes its configuration,
 * channels and receiver by value, and the sessions borrow them from it.
 */
#include "tarvel/client/realtime_supervisor.hpp"

#include "tarvel/client/pending_file.hpp"
#include "tarvel/utils/log.hpp"
#include "log_target.hpp"

namespace tarvel::client {

// Commits loaded from the file are treated like those left by a dropped link: the first session
// sends them after its catch-up.
RealtimeLinkState initial_link_state(const RealtimeConfig& config) {
  RealtimeLinkState state;
  state.last_seq = config.initial_seq;
  state.canonical = config.canonical;
  // Event mode keeps nothing pending, so a file left there is not this mode's to read.
  if (config.canonical && config.pending_path) state.pending = load_pending_commits(*config.pending_path);
  return state;
}

utils::tasks::Task<void> realtime_supervisor(utils::tasks::Runtime& runtime, RealtimeConfig config,
                                             RealtimeChannels channels,
                                             utils::tasks::Receiver<RealtimeOutgoing> outgoing,
                                             RealtimeSupervisorOptions options) {
  auto client = new_api_client(config.api_base, config.token, options.api);
  if (!client) {
    utils::log(utils::LogLevel::Warn, kClientLogTarget, "realtime: REST client build failed: " + client.error());
    // Without a REST client there is no catch-up, so this ends the supervisor instead of retrying.
    co_return;
  }
  RealtimeLinkState state = initial_link_state(config);
  for (;;) {
    const SessionOutcome outcome =
        co_await realtime_session(runtime, config, *client, state, channels, outgoing, options.socket);
    const std::string seq = std::to_string(state.last_seq);
    switch (outcome.kind) {
      case SessionOutcome::Kind::Stop:
        co_return;
      case SessionOutcome::Kind::Disconnected:
        utils::log(utils::LogLevel::Info, kClientLogTarget, "realtime: disconnected, reconnecting (seq=" + seq + ")");
        break;
      case SessionOutcome::Kind::Failed:
        utils::log(utils::LogLevel::Warn, kClientLogTarget, "realtime: " + outcome.error + "; reconnecting (seq=" + seq + ")");
        break;
    }
    // A supplied wait replaces the timer. Either way the pause is the same after each attempt and
    // does not grow.
    if (options.wait) {
      co_await options.wait(kReconnectPause);
    } else {
      co_await utils::tasks::sleep_for(kReconnectPause);
    }
  }
}

}  // namespace tarvel::client
