/*
 * Turns a loaded board into a running session, and keeps the process-wide and per-thread values
 * that boards share. The build goes in stages: runtime, scene from snapshot and event commands,
 * realtime link if there is a connection, then, for a canonical board, a rebuild of the world from
 * its document. A stage that fails ends the build with an error string, and the partly built
 * session is destroyed on return. The display name, session file path and set of open boards are
 * each guarded by a mutex, while the active board id and the title maps are thread-local and need
 * no lock.
 */
#include "tarvel/desktop/board/lifecycle.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <random>
#include <set>

#include "tarvel/client/api_client.hpp"
#include "tarvel/client/realtime_session.hpp"
#include "tarvel/client/realtime_supervisor.hpp"
#include "tarvel/client/sign_in.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/parent_depth.hpp"
#include "tarvel/core/world_transform.hpp"
#include "tarvel/core/yrs_map/history.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/scene/plugin_set.hpp"
#include "tarvel/utils/siphash.hpp"
#include "tarvel/utils/stop.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/text/whitespace.hpp"
#include "log_targets.hpp"

namespace tarvel::desktop::board {

namespace {

// 2: has a parent; 1: a connector part; 0: the rest. Parents come before children
// and connectors after the shapes they bind to.
int order_class(const nlohmann::json& components) {
  if (!components.is_array()) return 0;
  bool line = false;
  for (const auto& c : components) {
    if (!c.is_object()) continue;
    auto it = c.find("type");
    if (it == c.end() || !it->is_string()) continue;
    const auto& type = it->get_ref<const std::string&>();
    // A parent decides at once, even when a line part came earlier: [line, parent] gives 2, while
    // [line, other] gives 1. The scan must therefore run on after a line part is found.
    if (type == "parent") return 2;
    if (type == "line" || type == "line.element.geometry" || type == "line.element.polyline" ||
        type == "line.binding") {
      line = true;
    }
  }
  return line ? 1 : 0;
}

std::expected<std::vector<core::WorldCommand>, std::string> snapshot_commands(const nlohmann::json& state) {
  nlohmann::json spawns = nlohmann::json::array();
  // On a json value that is not an object, find returns end(), so calling it ahead of the
  // is_object test does no harm. Without an entities array the spawn list simply stays empty.
  if (auto it = state.find("entities"); state.is_object() && it != state.end() && it->is_array()) {
    std::vector<std::pair<int, const nlohmann::json*>> entities;
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      auto id = e.find("id");
      auto components = e.find("components");
      // An entry without a numeric id or an array of components is left out, and the rest of the
      // board still loads.
      if (id == e.end() || !id->is_number() || components == e.end() || !components->is_array()) continue;
      // Holds pointers into state, not copies; they stay valid because state is not changed while
      // the list is in use.
      entities.emplace_back(order_class(*components), &e);
    }
    // The sort must be stable so that entities of one class keep their snapshot order. Ids 5, 6,
    // 7, 8 with classes 2, 0, 1, 0 come out as 6, 8, 7, 5.
    std::ranges::stable_sort(entities, {}, &std::pair<int, const nlohmann::json*>::first);
    for (const auto& [cls, e] : entities) {
      spawns.push_back({{"type", "spawn"}, {"entity", (*e)["id"]}, {"components", (*e)["components"]}});
    }
  }
  return core::world_commands_from_json(std::move(spawns));
}

// The host event "loading" from the host's asset-loading progress.
nlohmann::json loading_payload(const renderer::CanvasHost& host) {
  const renderer::AssetLoadingProgress progress = renderer::asset_loading_progress(host);
  return {{"active", progress.active}, {"loaded", progress.loaded}, {"total", progress.total}};
}

// Frees the board's first commands on the board's runtime, off the way to the first frame.
utils::tasks::Task<void> free_spent_commands(std::vector<core::WorldCommand> spent) {
  // The by-value parameter lives in the coroutine's own frame, so the commands outlast the
  // function that spawned the task; a reference would dangle.
  spent.clear();
  co_return;
}

// Why a build gave up: the program is ending and nobody will see the board.
constexpr std::string_view kEnding = "the program is ending";

// Opens the document from the base, applies the catch-up frames, then swaps the world's content
// for the document's. The session's scene, plugins, runtime and writer_client_id must be set
// beforehand. writer_state turns true only as the last step, so an error or a stop on the way
// never leaves the session marked as a writer.
std::expected<void, std::string> open_canonical(BoardSession& session, const CanonicalBase& base) {
  if (!base.client_yupdate || !base.yrs_authority) {
    return std::unexpected(std::string("server does not provide canonical Yrs desktop authority"));
  }
  namespace ym = core::yrs_map;
  session.base_generation = base.base_generation;
  session.observed_seq = base.base_seq;
  renderer::CanvasHost& host = *session.scene;
  auto opened = ym::open_canonical_doc(base.base, session.writer_client_id,
                                       ym::doc_schema_table_from_registry(session.plugins->components),
                                       session.runtime.get());
  if (!opened) return std::unexpected("canonical desktop bootstrap: " + opened.error().message());
  if (utils::stop_check_now()) return std::unexpected(std::string(kEnding));
  session.canonical.emplace(ym::make_canonical_doc_state(std::move(*opened)));
  // Refers to the value inside the optional, so session.canonical must not be emplaced again or
  // reset while doc is in use.
  ym::CanonicalDocState& doc = *session.canonical;
  // Undo steps join by the board's clock, the one tests set.
  ym::build_undo_manager(doc, [] { return static_cast<std::uint64_t>(std::max(0.0, now_ms())); });
  // Undo and redo go through this history: the host's stacks play no part, so its commits need
  // no copy kept for them.
  renderer::set_history_recorded(host, false);
  for (const auto& frame : base.catch_up) {
    auto applied = ym::apply_remote_update(doc, frame.update_bytes);
    // Only an update that does not decode is passed over; any other failure ends the open. With
    // frames 7, 8 and 9, of which 8 does not decode, 7 and 9 are applied and 8 is logged.
    if (!applied && ym::is_undecodable_update(applied.error())) {
      utils::log(utils::LogLevel::Warn, kLoadingLogTarget,
                 "skipped a catch-up update that does not decode (seq " + std::to_string(frame.seq) + ")");
      continue;
    }
    if (!applied) return std::unexpected("canonical desktop catch-up: " + applied.error().message());
  }
  // The world is rebuilt from the whole document: what the catch-up told the cache is dropped.
  doc.projection_cache.clear();
  // The spawns read the cache's components, which nothing changes before they are applied here.
  auto projection =
      ym::full_changed_entities(doc, ym::ReadMode::Bootstrap, session.runtime.get(), ym::SpawnValues::Lent);
  if (!projection) return std::unexpected("canonical desktop materialize: " + projection.error().message());
  if (utils::stop_check_now()) return std::unexpected(std::string(kEnding));
  std::vector<core::WorldCommand> commands;
  // The despawns are only collected here and applied later in one batch, so the world does not
  // change while its view is being walked.
  host.world.view<core::EntityType>().each([&](renderer::Entity e, core::EntityType&) {
    if (!host.world.is_settled_stable_entity(e)) return;
    const auto id = host.world.entity_stable_id(e);
    // Settled entities with ids from 4294967296 (2^32) up are removed; one with id 4294967295
    // stays, as does one that has no stable id.
    if (id && *id >= (std::uint64_t{1} << 32)) commands.emplace_back(core::WorldCommand::Despawn{*id});
  });
  // Spawns go after the despawns. An id found in both the snapshot and the document must lose its
  // old entity before the new one is made, not after.
  std::ranges::move(projection->commands, std::back_inserter(commands));
  projection->commands.clear();
  apply_canonical_commands(host, *session.plugins, std::move(commands), [&](std::vector<core::WorldCommand> spent) {
    session.runtime->spawn(free_spent_commands(std::move(spent)));
  });
  if (utils::stop_requested()) return std::unexpected(std::string(kEnding));
  session.writer_state = true;
  return {};
}

// Wires the session to the realtime supervisor through channels. For events, presence and
// participants the session keeps the receiving end and the supervisor gets the sender; for
// outgoing messages it is the other way round, with copies of the one sender in the session and in
// the host event route. session.scene and session.runtime must already exist.
void link_service(BoardSession& session, const LoadedBoard& board, const BoardConnection& connection) {
  renderer::CanvasHost& host = *session.scene;
  auto [local_tx, local_rx] = utils::tasks::unbounded_channel<LocalOperation>();
  session.local_events_tx.emplace(std::move(local_tx));
  session.local_events_rx.emplace(std::move(local_rx));
  // Made before the event route, the client event prefix, the URL and the config, which must all
  // carry this same id.
  session.session_id = client::new_uuid_string();

  std::string display_name = current_user_display_name();
  if (utils::is_blank(display_name)) display_name = "Desktop";
  const bool canonical_url = connection.base_position.has_value();

  auto [events_tx, events_rx] = utils::tasks::unbounded_channel<client::RealtimeEvent>();
  auto [presence_tx, presence_rx] = utils::tasks::unbounded_channel<client::PresenceEvent>();
  auto [people_tx, people_rx] = utils::tasks::unbounded_channel<std::vector<client::BoardParticipant>>();
  auto [out_tx, out_rx] = utils::tasks::unbounded_channel<client::RealtimeOutgoing>();
  session.inbox.emplace(std::move(events_rx));
  session.named_events.emplace(std::move(presence_rx));
  session.participant_updates.emplace(std::move(people_rx));
  session.outgoing.emplace(out_tx);
  session.writer_outgoing.emplace(out_tx);

  // The last flag is true only when the board has a canonical base that also accepts client
  // updates. It is separate from canonical_url, which depends on the connection's base position
  // alone.
  HostEventRoute route{connection.board_id, session.session_id, out_tx,
                       board.canonical && board.canonical->client_yupdate};
  host.event_callback = nullptr;
  // The route is moved into the callback because the callback outlives this call.
  host.event_callback = [route = std::move(route)](core::HostEvent event) {
    handle_host_event(route, std::move(event));
  };
  // The prefix and the callback are set before the first events below are emitted, so the opening
  // state is reported under the new session.
  renderer::set_client_event_prefix(host, session.session_id);
  renderer::emit_host_event(host, core::HostEvent{"loading", loading_payload(host)});
  renderer::emit_viewport_changed(host, false);
  renderer::emit_active_tool(host);
  renderer::request_redraw(host);

  client::RealtimeConfig config;
  // A connection can have a base position while the board has no canonical base; the cursor then
  // starts at generation 0.
  if (connection.base_position) {
    config.canonical = client::CanonicalCursor{
        *connection.base_position, board.canonical ? board.canonical->base_generation : std::int64_t{0}};
  }
  config.ws_url = client::realtime_ws_url(connection.api_base, connection.board_id, session.session_id,
                                          display_name, canonical_url);
  config.api_base = connection.api_base;
  config.board_id = connection.board_id;
  config.session_id = session.session_id;
  config.display_name = display_name;
  config.token = connection.token;
  // Empty when no session file path is set, or when that path has no folder.
  config.pending_path = pending_commit_path(connection.board_id);
  config.initial_seq = connection.last_event_seq;
  client::RealtimeChannels channels{std::move(events_tx), std::move(presence_tx), std::move(people_tx)};
  // Started last, since config, channels and the outgoing receiver are moved away here and must
  // not be used afterwards.
  session.runtime->spawn(client::realtime_supervisor(*session.runtime, std::move(config), std::move(channels),
                                                     std::move(out_rx)));
}

}  // namespace

// The order of steps matters. The scene borrows the runtime and the local set, so both come first;
// link_service and open_canonical both dereference session->scene, so they come after it. The stop
// checks between the long stages let a closing program abandon the build early.
std::expected<std::unique_ptr<BoardSession>, std::string> build_board_session(const gpu::Device& device,
                                                                              const gpu::Queue& queue,
                                                                              LoadedBoard board) {
  if (utils::stop_check_now()) return std::unexpected(std::string(kEnding));
  reset_follow_state(board.owner_id);
  auto session = std::make_unique<BoardSession>();
  try {
    // Creating the runtime can throw, for instance when a thread cannot be started; the catch
    // turns that into the same kind of error string as the other stages.
    session->runtime = std::make_unique<utils::tasks::Runtime>(utils::tasks::RuntimeOptions{.worker_threads = 2});
  } catch (const std::exception& e) {
    return std::unexpected(std::string("runtime build: ") + e.what());
  }
  session->local_set = std::make_unique<utils::tasks::LocalSet>();

  // The GL layer has one context per device: the board's instance and adapter
  // are those of the device it renders on, and asking for them cannot fail.
  gpu::Instance instance;
  gpu::Adapter adapter = instance.request_adapter();

  auto commands = snapshot_commands(board.snapshot_state);
  if (!commands) return std::unexpected("snapshot → commands: " + commands.error());
  // Appended after the snapshot has been sorted, so the event commands keep their own order and
  // act on entities that the snapshot has already spawned.
  std::ranges::move(board.event_commands, std::back_inserter(*commands));

  // The raw pointers stay good when the session is returned: moving a unique_ptr does not move the
  // object it owns.
  BoardScene scene = build_board_scene(BoardSceneInputs{
      .local_set = session->local_set.get(),
      .runtime = session->runtime.get(),
      .instance = std::move(instance),
      .adapter = std::move(adapter),
      .device = device,
      .queue = queue,
      .commands = std::move(*commands),
      .object_urls = std::move(board.object_urls),
      .grid_type = board.grid_type,
      .background_color = board.background_color,
      .saved_view = board.saved_view,
      .board_id = board.board_id,
      .link_origin = shell::element_link_origin(),
  });
  session->scene = std::move(scene.host);
  session->plugins = std::move(scene.plugins);
  if (utils::stop_check_now()) return std::unexpected(std::string(kEnding));
  // The toolbar reads the selection from the board snapshot, and the host-event route drops
  // the selection events: the host need not build their records.
  if (session->scene) renderer::set_selection_event_records(*session->scene, false);
  if (session->plugins) scene::push_world_system(*session->plugins, make_world_change_watch(session->world_changes));
  // Pictures that arrived before the board was built.
  if (auto cached = member_avatar_cache_tls().find(board.board_id); cached != member_avatar_cache_tls().end())
    set_host_member_avatars(*session, cached->second);

  if (board.connection) {
    session->rest = BoardRest{board.connection->api_base, board.connection->token, board.connection->board_id};
    // The supervisor may already be receiving while the document is opened below. The channels are
    // unbounded, so what arrives waits in the inbox until the session is read.
    link_service(*session, board, *board.connection);
  }
  // Must come before open_canonical, which opens the document under this id.
  session->writer_client_id = new_writer_client_id();
  if (board.canonical) {
    if (auto opened = open_canonical(*session, *board.canonical); !opened) return std::unexpected(opened.error());
    // The scene's fit saw only the snapshot; a board without one has its content in the document.
    if (!board.saved_view) fit_camera_to_content(*session->scene);
  }
  // Counted after the document has been opened, so that the final world is measured and not the
  // snapshot's.
  if (session->scene) {
    // Said once, when the board opens: these are drawn where they stand, not in their parents.
    if (const std::size_t flat = core::count_past_parent_depth(session->scene->world); flat > 0)
      utils::log(utils::LogLevel::Warn, kLoadingLogTarget,
                 std::to_string(flat) + " elements are placed more than " + std::to_string(core::kMaxParentDepth) +
                     " parents deep: they are drawn as top-level elements");
  }
  return session;
}

// Hashes the current time with random keys and returns a value from 1 to 2^52 - 1, a range that a
// double holds exactly.
std::uint64_t new_writer_client_id() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // A clock set before 1970 counts as 0, which avoids turning a negative count into a huge
  // unsigned one.
  const std::uint64_t nanos = since.count() < 0 ? 0 : static_cast<std::uint64_t>(duration_cast<nanoseconds>(since).count());
  // Drawn once per thread and kept for its lifetime, so later calls on that thread differ only by
  // the time. Each 64-bit word joins two 32-bit draws, and the first is widened before the shift
  // because shifting a 32-bit value by 32 is undefined.
  thread_local const std::pair<std::uint64_t, std::uint64_t> keys = [] {
    std::random_device device;
    auto word = [&] { return (std::uint64_t{device()} << 32) | device(); };
    return std::pair{word(), word()};
  }();
  char bytes[8];
  // Lowest byte first whatever the machine's byte order: 0x0102 becomes 02, 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((nanos >> (8 * i)) & 0xFF);
  const std::uint64_t id = utils::siphash<1, 3>(std::string_view(bytes, 8), keys.first, keys.second) &
                           ((std::uint64_t{1} << 52) - 1);
  // Zero is never handed out; a hash whose low 52 bits are all zero becomes 1.
  return id == 0 ? 1 : id;
}

std::string board_file_name(std::string_view board_id) {
  // The id is encoded because a raw slash in it would name a subfolder once the result is joined
  // to a path.
  return client::percent_encode_component(board_id) + ".json";
}

// ---- process-wide values ----------------------------------------------------------------------

namespace {

// Pairs a value with its mutex but does not enforce the locking: every user has to lock before
// touching value.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

Guarded<std::string>& display_name_slot() {
  // A function-local static is built on first use, and the language makes that safe across
  // threads, so the slots do not depend on the order in which globals are initialised.
  static Guarded<std::string> slot;
  return slot;
}
Guarded<std::optional<std::filesystem::path>>& session_file_slot() {
  static Guarded<std::optional<std::filesystem::path>> slot;
  return slot;
}
Guarded<std::set<std::string>>& open_boards_slot() {
  static Guarded<std::set<std::string>> slot;
  return slot;
}

}  // namespace

std::string current_user_display_name() {
  auto& s = display_name_slot();
  std::lock_guard lock(s.mutex);
  // The copy is made before the lock is released; returning a reference would let callers read the
  // string unguarded.
  return s.value;
}

void set_current_user_display_name(std::string name) {
  auto& s = display_name_slot();
  std::lock_guard lock(s.mutex);
  s.value = std::move(name);
}

void set_session_file_path(std::optional<std::filesystem::path> path) {
  auto& s = session_file_slot();
  std::lock_guard lock(s.mutex);
  s.value = std::move(path);
}

std::optional<std::filesystem::path> session_file_path() {
  auto& s = session_file_slot();
  std::lock_guard lock(s.mutex);
  return s.value;
}

std::optional<std::filesystem::path> pending_commit_path(std::string_view board_id) {
  // Works on one copy of the path, so a change from another thread cannot slip in between the test
  // and the use. A session file /data/session.json and board b1 give /data/pending/b1.json, while
  // a bare session.json has no parent and gives nothing. Only the path is computed; no folder is
  // created here.
  const auto session = session_file_path();
  if (!session || !session->has_parent_path()) return std::nullopt;
  return session->parent_path() / "pending" / board_file_name(board_id);
}

void insert_open_board(const std::string& board_id) {
  auto& s = open_boards_slot();
  std::lock_guard lock(s.mutex);
  // A set, not a count: inserting a board twice and removing it once leaves it closed.
  s.value.insert(board_id);
}

void remove_open_board(const std::string& board_id) {
  auto& s = open_boards_slot();
  std::lock_guard lock(s.mutex);
  s.value.erase(board_id);
}

bool is_board_open(const std::string& board_id) {
  auto& s = open_boards_slot();
  std::lock_guard lock(s.mutex);
  // The answer holds only at the moment of the lock; another thread may open or close the board
  // right after.
  return s.value.contains(board_id);
}

// ---- main-thread state ---------------------------------------------------------------------------

std::string& active_board_id_tls() {
  // Callers get a reference to their own thread's string and may write through it. Another thread
  // sees its own, initially empty, string, and the reference dies with the thread.
  thread_local std::string id;
  return id;
}

std::optional<std::string> active_board_id() {
  const std::string& id = active_board_id_tls();
  // An empty id stands for no active board, so clearing the string is enough to deactivate it.
  if (id.empty()) return std::nullopt;
  return id;
}

std::unordered_map<std::string, std::string>& board_titles_tls() {
  thread_local std::unordered_map<std::string, std::string> titles;
  return titles;
}

std::unordered_map<std::string, std::unordered_map<std::string, std::string>>& linked_titles_tls() {
  thread_local std::unordered_map<std::string, std::unordered_map<std::string, std::string>> titles;
  return titles;
}

}  // namespace tarvel::desktop::board
