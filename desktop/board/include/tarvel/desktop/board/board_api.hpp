#pragma once
// Where the canvas host's events go: the records and main-thread queues that
// the host-event callback fills and the application's tick drains, and the
// callback itself. A queue is taken whole by its consumer; a slot keeps only
// the latest value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/realtime_types.hpp"
#include "tarvel/core/commit_entity_values.hpp"
#include "tarvel/core/tools/tool_response.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/utils/tasks/channel.hpp"

namespace tarvel::desktop::board {

struct PendingLocalCommit {
  std::string board_id;
  nlohmann::json payload;  // the whole "world_commit" payload
  core::CommitEntityValues entity_values = core::CommitEntityValues::unknown;  // as its host event said
  // The payload's "ops", typed, when the host handed them over so and the payload goes without.
  std::optional<std::vector<core::YrsMutation>> ops{};
};

// A commit's typed writes put back into its payload as its "ops", for a reader of the JSON.
void ops_into_payload(nlohmann::json& payload, std::optional<std::vector<core::YrsMutation>>& ops);

struct NamedHostEvent {
  std::string name;
  nlohmann::json payload;
};

struct BoardApiEvent {
  std::string plugin;                     // trimmed, never empty
  std::vector<std::uint64_t> entity_ids;  // stable ids, never empty
  nlohmann::json data;                    // null when the event had none
};

struct EmbedActivation {
  std::string board_id;
  std::string url;
  std::string embed_url;
  std::uint64_t entity = 0;
  std::array<float, 4> surface_rect{};  // x, y, width, height: fractions of the element's box
  std::optional<std::pair<float, float>> surface_viewport;  // width, height in pixels
};

std::vector<PendingLocalCommit>& pending_local_commits_tls();
std::optional<std::string>& host_tool_tls();
std::vector<BoardApiEvent>& host_board_api_events_tls();
std::vector<EmbedActivation>& host_embed_activations_tls();
std::vector<std::string>& host_external_urls_tls();
std::vector<NamedHostEvent>& host_media_events_tls();
std::vector<NamedHostEvent>& host_reaction_events_tls();
std::vector<nlohmann::json>& host_vote_events_tls();
std::vector<NamedHostEvent>& host_table_events_tls();
std::vector<NamedHostEvent>& host_mindmap_events_tls();
std::vector<std::string>& host_font_status_tls();

// Takes the queue whole, leaving it empty.
template <class T>
std::vector<T> take_queue(std::vector<T>& queue) {
  return std::exchange(queue, {});
}
// The reported tool, leaving the slot empty.
std::optional<std::string> take_reported_tool();

// What the callback of one board session captures.
struct HostEventRoute {
  std::string board_id;
  std::string session_id;
  utils::tasks::Sender<client::RealtimeOutgoing> outgoing;
  bool canonical = false;  // "world_commit" goes to the pending local commits
};

// One colour channel in 0..1 of `values[index]` as a byte (a non-number counts as 0);
// the caller guarantees the element exists.
int unit_channel_to_byte(const nlohmann::json& values, std::size_t index);

// The registered callback: routes one event; an event that does not fit is dropped.
void handle_host_event(const HostEventRoute& route, core::HostEvent event);

}  // namespace tarvel::desktop::board
