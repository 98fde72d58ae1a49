#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <span>
#include <sstream>

#include "tarvel/client/api_client.hpp"
#include "tarvel/client/board_calls.hpp"
#include "tarvel/client/catch_up.hpp"
#include "tarvel/client/events.hpp"
#include "tarvel/client/object_keys.hpp"
#include "tarvel/client/realtime_protocol.hpp"
#include "tarvel/client/sign_in.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/utils/json_scan.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/stop.hpp"
#include "log_targets.hpp"

namespace tarvel::desktop::board {

namespace {

using nlohmann::json;

using BoardRecord = std::expected<json, std::string>;

json empty_state() { return json{{"entities", json::array()}}; }

void log_loading_info(const std::string& message) { utils::log(utils::LogLevel::Info, kLoadingLogTarget, message); }

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

struct CachedSnapshot {
  std::optional<std::string> etag;
  std::int64_t seq = 0;
  // Built on a worker from the moment the file is read: the requests need only the tag and
  // seq, and the state only comes into use after the document base has arrived.
  std::future<json> state;
};

std::optional<CachedSnapshot> read_board_cache(const std::string& board_id) {
  const auto path = board_cache_path(board_id);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto text = std::make_shared<const std::string>(std::move(buffer).str());
  // The state's parse takes longer than the head's pass, so it starts first; a file that turns
  // out to be no cache costs at most that parse.
  auto parsed = std::async(std::launch::async, [text] {
    json value = json::parse(*text, nullptr, false);
    auto state = value.find("state");
    return state != value.end() ? std::move(*state) : empty_state();
  });
  auto head = read_cache_head(*text);
  if (!head) return std::nullopt;
  CachedSnapshot out;
  out.etag = std::move(head->etag);
  out.seq = head->seq;
  out.state = std::move(parsed);
  return out;
}

std::string first_header(const client::HttpResponse& response, std::string_view name) {
  const auto* header = response.header(name);
  return header ? header->value : std::string();
}

std::expected<json, std::string> read_view(const client::ApiClient& api, const std::string& board_id) {
  auto sent = api.send(client::with_bearer_auth(
      api.request("GET", "boards/" + client::percent_encode_component(board_id) + "/view"), api));
  if (!sent || sent->response.status < 200 || sent->response.status > 299 || sent->body_error) {
    return std::unexpected(std::string());
  }
  json value = json::parse(sent->response.body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string());
  return value;
}

std::optional<SavedView> saved_view_of(const json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const char* key : {"x", "y", "zoom"}) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
  }
  return finite_saved_view(value["x"].get<float>(), value["y"].get<float>(), value["zoom"].get<float>());
}

std::expected<CanonicalBase, std::string> fetch_document_base(const client::ApiClient& api, const std::string& board_id) {
  auto request = client::with_bearer_auth(
      api.request("GET", "boards/" + client::percent_encode_component(board_id) + "/yrs/base"), api);
  request.max_body = api.options().max_bytes_body;
  auto sent = api.send(request);
  if (!sent) return std::unexpected("yrs base request: " + sent.error());
  const auto& response = sent->response;
  if (response.status < 200 || response.status > 299) {
    return std::unexpected("yrs base failed: HTTP " + std::to_string(response.status));
  }
  auto seq = client::parse_int_header(response, "x-base-seq");
  if (!seq) return std::unexpected(seq.error());
  auto generation = client::parse_int_header(response, "x-base-generation");
  if (!generation) return std::unexpected(generation.error());
  if (sent->body_error) return std::unexpected("yrs base bytes: " + *sent->body_error);
  CanonicalBase base;
  base.base.assign(response.body.begin(), response.body.end());
  base.base_seq = *seq;
  base.base_generation = *generation;
  base.client_yupdate = first_header(response, "x-client-yupdate-v1") == "true";
  base.yrs_authority = first_header(response, "x-yrs-authority-v1") == "true";
  std::int64_t since = base.base_seq;
  for (;;) {
    auto page = client::fetch_yrs_updates(api, board_id, since, base.base_generation);
    if (!page) return std::unexpected(page.error());
    std::ranges::move(page->updates, std::back_inserter(base.catch_up));
    if (!page->has_more) break;
    since = page->next_event_seq;
  }
  return base;
}

// The document's entities once, only to find the assets it refers to.
std::expected<json, std::string> canonical_projection(const CanonicalBase& base) {
  namespace ym = core::yrs_map;
  auto opened = ym::open_canonical_doc(base.base, new_writer_client_id(), ym::DocSchemaTable{});
  if (!opened) return std::unexpected("canonical asset projection bootstrap: " + opened.error().message());
  // Without catch-up the open has read the entities already.
  if (base.catch_up.empty()) return opened->entities.take();
  for (const auto& frame : base.catch_up) {
    auto applied = ym::transact_remote_update(*opened->doc, frame.update_bytes);
    if (!applied && ym::is_undecodable_update(applied.error())) continue;  // the build warns of it
    if (!applied) return std::unexpected("canonical asset projection catch-up: " + applied.error().message());
  }
  // As the open reads it: a peer's table past the shown bound costs its shown cells only, and
  // the assets of the cells not shown are not presigned.
  std::vector<ym::LeftOutCell> left_out;
  auto entities = ym::read_shown_entities_snapshot(*opened->doc, left_out);
  if (!entities) return std::unexpected("canonical asset projection: " + entities.error().message());
  return std::move(*entities);
}

// Whether any field name in the document's bytes could be an object key ("objectkey" once
// '_' is dropped and case ignored): names are stored as plain UTF-8 in an update, so a
// document without one has no asset to presign and need not be read a second time here
// (its build reads it anyway).
bool may_hold_object_keys(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kWord = "objectkey";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if ((bytes[i] | 0x20) != 'o') continue;
    std::size_t at = i;
    std::size_t matched = 0;
    while (at < bytes.size() && matched < kWord.size()) {
      const std::uint8_t b = bytes[at++];
      if (b == '_') continue;
      if (b > 0x7f || static_cast<char>(b | 0x20) != kWord[matched]) break;
      ++matched;
    }
    if (matched == kWord.size()) return true;
  }
  return false;
}

bool may_hold_object_keys(const CanonicalBase& base) {
  if (may_hold_object_keys(base.base)) return true;
  return std::ranges::any_of(base.catch_up, [](const auto& frame) { return may_hold_object_keys(frame.update_bytes); });
}

// Whether the object holds any object key; without one it has no URL paired with a key either.
bool presign_assets(const client::ApiClient& api, const std::string& board_id, json& refresh) {
  client::ObjectKeySet keys;
  client::collect_object_keys(refresh, keys);
  if (keys.empty()) return false;
  std::vector<std::future<std::pair<std::string, std::expected<std::string, std::string>>>> jobs;
  for (const auto& key : keys) {
    jobs.push_back(std::async(std::launch::async, [&api, &board_id, key] {
      return client::presign_asset_key(api, board_id, key);
    }));
  }
  client::ObjectUrlMap urls;
  for (auto& job : jobs) {
    auto [key, url] = job.get();
    if (!url) {
      utils::log(utils::LogLevel::Warn, "tarvel_client", "presign " + key + " failed: " + url.error());
      continue;
    }
    urls.insert_or_assign(std::move(key), std::move(*url));
  }
  client::fill_object_urls(refresh, urls);
  return true;
}

std::string text_or(const json& record, const char* key, std::string fallback, bool empty_ok) {
  if (!record.is_object()) return fallback;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return fallback;
  std::string value = it->get<std::string>();
  return value.empty() && !empty_ok ? fallback : value;
}

std::expected<LoadedBoard, std::string> load_snapshot_file(const std::string& board_id) {
  const auto path = env_text("TARVEL_SNAPSHOT");
  if (!path) return std::unexpected(std::string("set TARVEL_BOARD_ID (+API/EMAIL/PASSWORD) or TARVEL_SNAPSHOT"));
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::unexpected("read " + *path + ": cannot open");
  std::stringstream text;
  text << in.rdbuf();
  json value = json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("parse json: invalid JSON"));
  json state = value.is_object() && value.contains("state") ? value["state"] : value;
  LoadedBoard board;
  board.board_id = board_id;
  board.object_urls = client::known_object_urls(state);
  board.snapshot_state = std::move(state);
  board.grid_type = "lines";
  board.background_color = "#f5f5f5";
  board.title = "Без названия";
  return board;
}

// Past true, false or null at `p`; nullptr for anything else.
const char* scan_json_literal(const char* p, const char* end) {
  const std::string_view rest(p, static_cast<std::size_t>(end - p));
  for (std::string_view word : {"true", "false", "null"}) {
    if (rest.starts_with(word)) return p + word.size();
  }
  return nullptr;
}

// An integer's text as a sequence number: 0 beyond i64, as for any value that is no i64.
std::int64_t integer_seq(const char* first, const char* last) {
  std::int64_t value = 0;
  return std::from_chars(first, last, value).ec == std::errc{} ? value : 0;
}

}  // namespace

// One pass that checks the text as the parser would, decoding only the top-level keys and the
// tag: it stands before the requests, and the state is parsed beside it anyway.
std::optional<CacheHead> read_cache_head(std::string_view text) {
  const char* p = utils::skip_json_bom(text.data(), text.data() + text.size());
  const char* const end = text.data() + text.size();
  if (!p) return std::nullopt;
  p = utils::skip_json_space(p, end);
  if (p == end || *p != '{') return std::nullopt;
  ++p;
  enum class Member { none, etag, seq };
  CacheHead head;
  // Open containers below the top object: true for an object.
  std::vector<bool> open;
  std::string key;
  bool first = true;  // no member or element yet in the innermost container
  for (;;) {
    p = utils::skip_json_space(p, end);
    const bool in_object = open.empty() || open.back();
    // A container's end, else a separator and the next member or element.
    if (p != end && *p == (in_object ? '}' : ']')) {
      ++p;
      if (open.empty()) break;
      open.pop_back();
      first = false;
      continue;
    }
    if (!first) {
      if (p == end || *p != ',') return std::nullopt;
      p = utils::skip_json_space(p + 1, end);
    }
    first = false;
    Member member = Member::none;
    if (in_object) {
      if (p == end || *p != '"') return std::nullopt;
      p = utils::scan_json_string(p, end, open.empty() ? &key : nullptr);
      if (!p) return std::nullopt;
      if (open.empty()) member = key == "etag" ? Member::etag : key == "seq" ? Member::seq : Member::none;
      p = utils::skip_json_space(p, end);
      if (p == end || *p != ':') return std::nullopt;
      p = utils::skip_json_space(p + 1, end);
    }
    const char* const value = p;
    const char c = p != end ? *p : '\0';
    std::string tag;
    bool is_string = false;
    bool integer = false;
    if (c == '{' || c == '[') {
      ++p;
      open.push_back(c == '{');
      first = true;
    } else if (c == '"') {
      p = utils::scan_json_string(p, end, member == Member::etag ? &tag : nullptr);
      is_string = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      p = utils::scan_json_number(p, end, &integer);
    } else {
      p = scan_json_literal(p, end);
    }
    if (!p) return std::nullopt;
    // The last of a repeated member counts, whatever its value.
    if (member == Member::etag) head.etag = is_string ? std::optional<std::string>(std::move(tag)) : std::nullopt;
    if (member == Member::seq) head.seq = integer ? integer_seq(value, p) : 0;
  }
  // The parser's end of input: the text's end or a NUL where a token would start.
  p = utils::skip_json_space(p, end);
  if (p != end && *p != '\0') return std::nullopt;
  return head;
}

std::optional<std::filesystem::path> board_cache_path(std::string_view board_id) {
  const auto session = session_file_path();
  if (!session || !session->has_parent_path()) return std::nullopt;
  return session->parent_path() / "snapshots" / board_file_name(board_id);
}

void write_board_cache(std::string_view board_id, const std::optional<std::string>& etag, std::int64_t seq,
                       const nlohmann::json& state) {
  if (!etag) return;
  const auto path = board_cache_path(board_id);
  if (!path) return;
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  // The object {"etag", "seq", "state"} written compactly, member by member: building it would
  // copy the whole state first.
  const std::string text = R"({"etag":)" + json(*etag).dump() + R"(,"seq":)" + std::to_string(seq) + R"(,"state":)" +
                           state.dump() + "}";
  // One piece: a reader never sees half a file.
  const auto temporary = path->string() + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text;
    if (!out) return;
  }
  std::filesystem::rename(temporary, *path, ignored);
}

std::expected<LatestSnapshot, std::string> get_latest_snapshot(const client::ApiClient& api, std::string_view board_id,
                                                               const std::optional<std::string>& etag) {
  auto request = client::with_bearer_auth(
      api.request("GET", "boards/" + client::percent_encode_component(board_id) + "/snapshots/latest"), api);
  if (etag) request.headers.push_back({"If-None-Match", *etag});
  request.max_body = api.options().max_bytes_body;
  auto sent = api.send(request);
  if (!sent) return std::unexpected("snapshot request: " + sent.error());
  const auto& response = sent->response;
  LatestSnapshot out;
  if (response.status == 304) {
    out.not_modified = true;
    return out;
  }
  if (response.status == 404) {
    out.state = empty_state();
    return out;
  }
  if (response.status < 200 || response.status > 299) {
    return std::unexpected("snapshot failed: HTTP " + std::to_string(response.status));
  }
  if (sent->body_error) return std::unexpected("snapshot request: " + *sent->body_error);
  if (const auto* tag = response.header("etag"); tag && client::is_visible_ascii(tag->value)) out.etag = tag->value;
  json value = json::parse(response.body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("snapshot json: invalid JSON"));
  out.state = empty_state();
  if (value.is_object()) {
    out.seq = client::message_seq(value);
    if (auto it = value.find("state"); it != value.end()) out.state = std::move(*it);
  }
  return out;
}

std::expected<LoadedBoard, std::string> load_board_task(const std::string& board_id) {
  // 1. How to reach the service.
  std::optional<client::ApiClient> api;
  if (auto credentials = session_credentials()) {
    auto built = client::new_api_client(credentials->api_base, credentials->token);
    if (!built) return std::unexpected(built.error());
    api.emplace(std::move(*built));
  } else if (auto base = env_text("TARVEL_API")) {
    const auto email = env_text("TARVEL_EMAIL");
    if (!email) return std::unexpected(std::string("TARVEL_EMAIL not set"));
    const auto password = env_text("TARVEL_PASSWORD");
    if (!password) return std::unexpected(std::string("TARVEL_PASSWORD not set"));
    auto built = client::new_api_client(*base, std::nullopt);
    if (!built) return std::unexpected(built.error());
    if (auto signed_in = client::login(*built, *email, *password); !signed_in) return std::unexpected(signed_in.error());
    api.emplace(std::move(*built));
  } else {
    return load_snapshot_file(board_id);
  }
  const client::ApiClient& client = *api;

  // 3.-5. The snapshot (from the cache when its tag is still current), the record, the events.
  auto cache = read_board_cache(board_id);
  const auto start = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  json state;
  std::future<json> cached_state;
  std::int64_t snapshot_seq = 0;
  client::BoardEventsPage events;
  std::future<BoardRecord> record = std::async(std::launch::async, [&] { return client::get_board(client, board_id); });
  if (cache) {
    auto snapshot = std::async(std::launch::async, [&] { return get_latest_snapshot(client, board_id, cache->etag); });
    auto since = std::async(std::launch::async, [&] { return client::events_since(client, board_id, cache->seq); });
    auto latest = snapshot.get();
    auto fetched = since.get();
    record.wait();
    if (!latest) return std::unexpected(latest.error());
    if (latest->not_modified) {
      if (!fetched) return std::unexpected(fetched.error());
      log_loading_info("board " + board_id + ": cache HIT, all-in-one (" + elapsed_ms() + " ms, " +
               std::to_string(fetched->events.size()) + " events)");
      cached_state = std::move(cache->state);
      snapshot_seq = cache->seq;
      events = std::move(*fetched);
    } else {
      log_loading_info("board " + board_id + ": cache STALE (seq " + std::to_string(cache->seq) + " → " +
               std::to_string(latest->seq) + ")");
      write_board_cache(board_id, latest->etag, latest->seq, latest->state);
      auto after = client::events_since(client, board_id, latest->seq);
      if (!after) return std::unexpected(after.error());
      state = std::move(latest->state);
      snapshot_seq = latest->seq;
      events = std::move(*after);
    }
  } else {
    auto latest = get_latest_snapshot(client, board_id, std::nullopt);
    record.wait();
    if (!latest) return std::unexpected(latest.error());
    if (latest->not_modified) latest->state = empty_state();
    write_board_cache(board_id, latest->etag, latest->seq, latest->state);
    auto after = client::events_since(client, board_id, latest->seq);
    if (!after) return std::unexpected(after.error());
    state = std::move(latest->state);
    snapshot_seq = latest->seq;
    events = std::move(*after);
    log_loading_info("board " + board_id + ": cold load (" + elapsed_ms() + " ms, " + std::to_string(events.events.size()) +
             " events)");
  }
  (void)snapshot_seq;
  // 6. A failed record request leaves every field at its default.
  BoardRecord board_record = record.get();
  const json record_value = board_record ? std::move(*board_record) : json();

  // 7. The saved view and the document base with its catch-up.
  auto view = std::async(std::launch::async, [&] { return read_view(client, board_id); });
  auto base = fetch_document_base(client, board_id);
  auto view_value = view.get();
  if (!base) return std::unexpected("canonical yrs unavailable for " + board_id + ": " + base.error());
  // The program is ending: the rest of the load is for a board nobody will see.
  if (utils::stop_check_now()) return std::unexpected(std::string("the program is ending"));

  // 8.-12. Event commands, the document's projection, and every asset presigned.
  std::vector<core::WorldCommand> commands = client::commands_from_events(events.events);
  json refresh = json::object();
  refresh["events"] = core::world_commands_to_json(commands);
  if (may_hold_object_keys(*base)) {
    auto projection = canonical_projection(*base);
    if (!projection) return std::unexpected(projection.error());
    refresh["canonical"] = std::move(*projection);
    if (utils::stop_check_now()) return std::unexpected(std::string("the program is ending"));
  }
  // Last: a cached state may still be parsing.
  refresh["snapshot"] = cached_state.valid() ? cached_state.get() : std::move(state);
  LoadedBoard board;
  if (presign_assets(client, board_id, refresh)) board.object_urls = client::known_object_urls(refresh);
  board.snapshot_state = refresh["snapshot"].is_null() ? empty_state() : std::move(refresh["snapshot"]);
  auto refreshed = core::world_commands_from_json(refresh.contains("events") ? std::move(refresh["events"]) : json::array());
  if (!refreshed) return std::unexpected("refreshed event commands: " + refreshed.error());
  board.event_commands = std::move(*refreshed);

  // 13.-14.
  board.board_id = board_id;
  board.grid_type = text_or(record_value, "grid_type", "lines", true);
  board.background_color = text_or(record_value, "background_color", "#f5f5f5", false);
  board.title = text_or(record_value, "title", "Без названия", false);
  board.owner_id = text_or(record_value, "owner_id", "", true);
  board.saved_view = view_value ? saved_view_of(*view_value) : std::nullopt;
  board.connection = BoardConnection{base->base_seq, client.base_url(), board_id, client.token(), events.max_seq};
  board.canonical = std::move(*base);
  return board;
}

void board_fetch_task(const std::string& board_id) {
  if (has_loaded_board(board_id)) return;
  if (!insert_board_in_flight(board_id)) return;
  const bool with_credentials = session_credentials().has_value();
  const std::uint64_t generation = sign_out_generation();
  auto loaded = load_board_task(board_id);
  if (!loaded) {
    utils::log(utils::LogLevel::Warn, kLoadingLogTarget, "fetch board " + board_id + " failed: " + loaded.error());
  } else if (with_credentials && generation != sign_out_generation()) {
    // Loaded with the token of a user who has signed out since.
    utils::log(utils::LogLevel::Info, kLoadingLogTarget, "board " + board_id + ": load dropped after sign-out");
  } else {
    put_loaded_board(std::move(*loaded));
  }
  remove_board_in_flight(board_id);
}

}  // namespace tarvel::desktop::board
