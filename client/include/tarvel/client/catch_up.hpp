#pragma once
// The two calls that bring a client up to date with a board: the event list after an event
// sequence number (paged), and the document updates after an update sequence number within
// one document generation.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/api_client.hpp"
#include "tarvel/core/yrs_map/wire.hpp"

namespace tarvel::client {

inline constexpr int EVENTS_PAGE_LIMIT = 2000;

// The failure text of fetch_yrs_updates when the service no longer serves the generation.
inline constexpr std::string_view kRebootstrapRequired = "REBOOTSTRAP_REQUIRED";

struct BoardEventsPage {
  std::vector<nlohmann::json> events;  // every page's events, in the service's order
  std::int64_t max_seq = 0;            // highest integer "seq", never below the start
  bool gap = false;                    // the service dropped events after the start
};

struct YrsUpdatesPage {
  std::vector<core::yrs_map::UpdateFrame> updates;
  std::int64_t next_event_seq = 0;
  bool has_more = false;
};

// GET /boards/{id}/events?since=&limit=2000, page after page while a page is full. A full
// page that does not raise max_seq ends with "events paging stalled at seq {}" instead of
// asking for the same page forever.
std::expected<BoardEventsPage, std::string> fetch_board_events(const ApiClient& client, std::string_view board_id,
                                                               std::int64_t since);
std::expected<BoardEventsPage, std::string> events_since(const ApiClient& client, std::string_view board_id,
                                                         std::int64_t since);

// One GET /boards/{id}/yrs/updates?since_seq=&base_generation=&limit=2000. Status 410 gives
// exactly "REBOOTSTRAP_REQUIRED".
std::expected<YrsUpdatesPage, std::string> fetch_yrs_updates(const ApiClient& client, std::string_view board_id,
                                                             std::int64_t since_seq, std::int64_t base_generation);

}  // namespace tarvel::client
