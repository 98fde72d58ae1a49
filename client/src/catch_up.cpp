/*
 * Fetches what happened on a board after a given sequence number, as JSON events or as binary Yrs
 * updates. fetch_board_events loops over the pages itself and returns them joined, using the
 * highest seq seen as the next start. fetch_yrs_updates gets one page and returns next_event_seq
 * and has_more, so going on is up to its caller. On an error the events gathered so far are
 * dropped.
 */
#include "tarvel/client/catch_up.hpp"

#include <algorithm>
#include <span>

#include "rest_call.hpp"
#include "tarvel/utils/net/http_status.hpp"

namespace tarvel::client {
namespace {

// An integer "seq" that fits i64; fractions and texts do not count.
std::optional<std::int64_t> event_seq(const nlohmann::json& event) {
  if (!event.is_object()) return std::nullopt;
  const auto it = event.find("seq");
  if (it == event.end()) return std::nullopt;
  // Unsigned goes first because is_number_integer is true for unsigned values as well. Reading one
  // above INT64_MAX as int64 there would turn it negative.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::expected<BoardEventsPage, std::string> fetch_board_events(const ApiClient& client, std::string_view board_id,
                                                               std::int64_t since) {
  const CallTexts texts{"events request: ", "events failed: HTTP ", "events json: "};
  BoardEventsPage out;
  // Starting from `since` means an empty answer returns the caller's own position, and the
  // std::max below keeps it from moving backwards.
  out.max_seq = since;
  std::int64_t position = since;
  for (bool first = true;; first = false) {
    const std::string path = "boards/" + percent_encode_component(board_id) +
                             "/events?since=" + std::to_string(position) + "&limit=" + std::to_string(EVENTS_PAGE_LIMIT);
    auto sent = send_checked(client, with_bearer_auth(client.request("GET", path), client), texts);
    if (!sent) return std::unexpected(std::move(sent.error()));
    std::optional<std::int64_t> min_seq;
    // The header is optional: if it is missing or does not parse, gap is left as it was.
    if (const HttpHeader* h = sent->response.header("x-min-event-seq")) min_seq = parse_int_value(h->value);
    auto body = read_json_body(*sent, texts);
    if (!body) return std::unexpected(std::move(body.error()));
    std::vector<nlohmann::json> page = array_elements(std::move(*body));
    // With since 40, a lowest seq of 41 follows on directly, while 45 is a gap, as 41 to 44 can no
    // longer be fetched. Only the first page is compared, because later positions come from events
    // just read. A start at 0 or below never counts as a gap.
    if (first && min_seq) {
      // since + 1 cannot overflow in the comparison: a start at the maximum has no later event.
      out.gap = since > 0 && since < INT64_MAX && *min_seq > since + 1;
    }
    for (const auto& e : page) {
      // An event without a usable seq is still returned to the caller; it just does not move the
      // position.
      if (auto seq = event_seq(e)) out.max_seq = std::max(out.max_seq, *seq);
    }
    const bool full = page.size() >= static_cast<std::size_t>(EVENTS_PAGE_LIMIT);
    out.events.insert(out.events.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    // A page below the limit is the last one. If the events fill the last page exactly, one more
    // request follows and brings an empty page.
    if (!full) return out;
    // A full page with no higher seq would make the next request identical to this one, and the
    // loop would never end.
    if (out.max_seq <= position) {
      return std::unexpected("events paging stalled at seq " + std::to_string(position));
    }
    position = out.max_seq;
  }
}

std::expected<BoardEventsPage, std::string> events_since(const ApiClient& client, std::string_view board_id,
                                                         std::int64_t since) {
  return fetch_board_events(client, board_id, since);
}

std::expected<YrsUpdatesPage, std::string> fetch_yrs_updates(const ApiClient& client, std::string_view board_id,
                                                             std::int64_t since_seq, std::int64_t base_generation) {
  const std::string path = "boards/" + percent_encode_component(board_id) +
                           "/yrs/updates?since_seq=" + std::to_string(since_seq) +
                           "&base_generation=" + std::to_string(base_generation) +
                           "&limit=" + std::to_string(EVENTS_PAGE_LIMIT);
  HttpRequest request = with_bearer_auth(client.request("GET", path), client);
  request.max_body = client.options().max_bytes_body;
  auto sent = client.send(request);
  if (!sent) return std::unexpected("yrs updates request: " + sent.error());
  const long status = sent->response.status;
  // Tested before the general status check, which would otherwise report 410 as an ordinary
  // failure. The fixed text lets the caller tell this case from the others.
  if (status == 410) return std::unexpected(std::string(kRebootstrapRequired));
  if (status < 200 || status > 299) {
    return std::unexpected("yrs updates failed: HTTP " + utils::net::http_status_text(status));
  }
  YrsUpdatesPage out;
  // Unlike x-has-more, this header is required: without it the caller would have no position to
  // continue from, so the whole page fails.
  auto next = parse_int_header(sent->response, "x-next-event-seq");
  if (!next) return std::unexpected(std::move(next.error()));
  out.next_event_seq = *next;
  const HttpHeader* more = sent->response.header("x-has-more");
  // Only the exact text "true" counts. A missing header, "True" or "1" all mean that nothing more
  // follows.
  out.has_more = more && is_visible_ascii(more->value) && more->value == "true";
  // Checked before decoding, so that a body that broke off is reported as a read error and not
  // taken for complete frames.
  if (sent->body_error) return std::unexpected("yrs updates bytes: " + *sent->body_error);
  const auto& body = sent->response.body;
  auto frames = core::yrs_map::decode_update_frames(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  if (!frames) return std::unexpected(std::move(frames.error()));
  out.updates = std::move(*frames);
  return out;
}

}  // namespace tarvel::client
