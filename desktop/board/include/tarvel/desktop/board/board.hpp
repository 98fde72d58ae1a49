#pragma once
// One open board: the session record the main thread keeps per board id, the
// registry that holds them, and the immutable snapshot of the active board
// that views, frame pacing and `update` read without touching a session.
//
// All of it is main-thread state. The registry is borrowed exclusively for one
// operation at a time; a second borrow while one is held is a programming error
// and aborts.

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/realtime_types.hpp"
#include "tarvel/client/records.hpp"
#include "tarvel/core/tools/cursor.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/gpu/objects.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/utils/tasks/channel.hpp"
#include "tarvel/utils/tasks/local_set.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::desktop::board {

// REST context of one board: what tasks that call the service for it need.
struct BoardRest {
  std::string api_base;
  std::optional<std::string> token;
  std::string board_id;
};

// One entry of the frame driver's offscreen ring.
struct OffscreenTarget {
  gpu::Texture texture;
  gpu::TextureView view;
};

// A host operation queued for the board's frame step.
struct SelectToolOperation {
  std::string tool;
  nlohmann::json options;
};
struct PluginCommandOperation {
  std::string command;
  std::vector<std::uint64_t> entity_ids;  // stable ids
  nlohmann::json argument;
};
using LocalOperation = std::variant<SelectToolOperation, PluginCommandOperation>;

// The open local-text session of the canonical writer.
struct TextBatch {
  std::optional<std::pair<renderer::Entity, std::uint64_t>> text_entity;  // entity, stable id
  std::optional<std::pair<std::uint64_t, std::uint64_t>> text_session;    // session key, epoch
  std::uint64_t text_event_counter = 0;
};

// One element of the board as the snapshot lists it.
struct ElementSummary {
  std::string kind;
  std::optional<std::string> label;       // a frame's title, a file's name
  std::optional<std::string> frame_text;  // a frame's notes
  std::optional<std::string> link;
  std::uint64_t id = 0;               // stable id, else the entity bits
  std::optional<std::string> text;  // the first line of its own text, at most 60 characters
  friend bool operator==(const ElementSummary&, const ElementSummary&) = default;
};

// The board's element list as snapshots carry it: one list shared by every snapshot while
// the elements stay as they are, copied only by a writer while shared.
class ElementList {
 public:
  using value_type = ElementSummary;
  using const_iterator = std::vector<ElementSummary>::const_iterator;
  ElementList() = default;
  explicit ElementList(std::vector<ElementSummary> items)
      : items_(std::make_shared<const std::vector<ElementSummary>>(std::move(items))) {}

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const ElementSummary& operator[](std::size_t i) const { return (*items_)[i]; }
  const_iterator begin() const { return items_ ? items_->begin() : const_iterator(); }
  const_iterator end() const { return items_ ? items_->end() : const_iterator(); }
  void push_back(ElementSummary item) {
    auto copy = items_ ? std::make_shared<std::vector<ElementSummary>>(*items_)
                       : std::make_shared<std::vector<ElementSummary>>();
    copy->push_back(std::move(item));
    items_ = std::move(copy);
  }
  // Whether two lists are one list, which is what tells a frame's snapshot that nothing changed.
  bool shares(const ElementList& other) const { return items_ == other.items_; }
  friend bool operator==(const ElementList& a, const ElementList& b) {
    return a.shares(b) || std::ranges::equal(a, b);
  }

 private:
  std::shared_ptr<const std::vector<ElementSummary>> items_;
};

// Everything one open board owns. Members are dropped in the order they are
// declared here (the destructor says so explicitly): the scene first, so that
// nothing the host holds outlives the runtime it was built on; the runtime stops
// its two workers and drops the realtime task with its connection.
// The "selection" payload the last snapshot carried and what it was built from; a snapshot
// of the same selection, world and camera shares it rather than building it again.
struct PublishedSelection {
  std::vector<core::Entity> entities;
  std::uint64_t world_changes = 0;
  std::uint64_t world_edits = 0;
  core::Camera camera;
  std::optional<renderer::tools::SelectFrameCache> frame_cache;  // the last drag's frame
  std::shared_ptr<const nlohmann::json> payload;
};

struct BoardSession {
  BoardSession() = default;
  ~BoardSession();
  BoardSession(const BoardSession&) = delete;
  BoardSession& operator=(const BoardSession&) = delete;

  std::unique_ptr<renderer::CanvasHost> scene;
  std::shared_ptr<scene::PluginSet> plugins;
  std::optional<core::yrs_map::CanonicalDocState> canonical;
  std::deque<std::vector<core::WorldCommand>> deferred_batches;
  // The board runtime: two workers with I/O and timers, and the main thread's
  // local task set that runs the frame step and per-board local tasks.
  std::unique_ptr<utils::tasks::Runtime> runtime;
  std::unique_ptr<utils::tasks::LocalSet> local_set;
  std::vector<OffscreenTarget> offscreen_targets;
  std::vector<renderer::HostInput> pending_inputs;
  std::optional<utils::tasks::Receiver<client::RealtimeEvent>> inbox;
  std::optional<utils::tasks::Receiver<client::PresenceEvent>> named_events;
  std::optional<utils::tasks::Receiver<std::vector<client::BoardParticipant>>> participant_updates;
  std::vector<client::BoardParticipant> participants;
  std::optional<utils::tasks::Sender<client::RealtimeOutgoing>> outgoing;
  std::optional<utils::tasks::Sender<client::RealtimeOutgoing>> writer_outgoing;
  std::string session_id;
  std::optional<BoardRest> rest;
  std::optional<utils::tasks::Sender<LocalOperation>> local_events_tx;
  std::optional<utils::tasks::Receiver<LocalOperation>> local_events_rx;
  std::int64_t base_generation = 0;
  std::int64_t observed_seq = 0;
  std::uint64_t writer_client_id = 0;
  std::optional<bool> writer_state;  // unset without a canonical document; never false after construction
  TextBatch text_batch;
  std::uint64_t offscreen_index = 0;
  std::array<std::uint32_t, 2> viewport_px{0, 0};
  std::uint32_t frame_counter = 0;
  float scale_factor = 1.0f;
  bool world_ready = false;
  // Counted by a world system of the board's plugin set whenever a host frame finds the
  // world's change tracker holding changes (the frame empties it afterwards); the element
  // marking and the element list run again only when it moved since their last run.
  std::shared_ptr<std::uint64_t> world_changes = std::make_shared<std::uint64_t>(1);
  std::uint64_t elements_scanned_at = 0;
  ElementList elements;
  PublishedSelection published_selection;
};

// ---- registry ---------------------------------------------------------------------------

struct BoardIdHash {
  std::size_t operator()(const std::string& id) const;  // SipHash-1-3 under per-thread random keys
};
using BoardMap = std::unordered_map<std::string, std::unique_ptr<BoardSession>, BoardIdHash>;

// An exclusive borrow of the calling thread's registry; released by its destructor.
class BoardRegistry {
 public:
  BoardRegistry(BoardRegistry&& other) noexcept : map_(std::exchange(other.map_, nullptr)) {}
  BoardRegistry(const BoardRegistry&) = delete;
  BoardRegistry& operator=(const BoardRegistry&) = delete;
  ~BoardRegistry();

  BoardSession* find(const std::string& board_id) const;
  // A session already stored under the id is replaced and dropped.
  void insert(const std::string& board_id, std::unique_ptr<BoardSession> session);
  // The removed session, for the caller to drop.
  std::unique_ptr<BoardSession> remove(const std::string& board_id);
  std::size_t size() const;
  BoardMap& map() const { return *map_; }

 private:
  friend BoardRegistry board_runtimes_tls();
  explicit BoardRegistry(BoardMap* map) : map_(map) {}
  BoardMap* map_;
};

// The registry of the calling thread, created empty on first use and never
// destroyed. Borrowing it while it is already borrowed aborts.
BoardRegistry board_runtimes_tls();

// ---- the board snapshot ------------------------------------------------------------------

struct RemoteCursorItem {
  std::string display_name;
  float x = 0.0f;  // canvas logical pixels
  float y = 0.0f;
  std::uint32_t color = 0;  // 0xRRGGBB
  friend bool operator==(const RemoteCursorItem&, const RemoteCursorItem&) = default;
};

struct BoardSharedState {
  std::string board_id;
  std::string session_id;
  std::vector<client::BoardParticipant> participants;
  ElementList elements;
  std::vector<RemoteCursorItem> remote_cursors;
  std::vector<std::string> loading_fonts;
  std::optional<std::string> followed_user;
  std::optional<std::string> presenter;
  std::optional<std::string> notice;
  core::Cursor requested_cursor;
  std::optional<std::uint32_t> upload_progress;
  // The host's "selection" payload; the same pointer while the selection is unchanged.
  std::shared_ptr<const nlohmann::json> selection;
  std::unordered_map<std::string, std::string> board_titles;
  float camera_x = 0.0f;
  float camera_y = 0.0f;
  std::array<float, 2> viewport_size{0.0f, 0.0f};  // logical pixels
  float zoom = 1.0f;
  float scale = 1.0f;
  std::uint64_t follower_count = 0;
  std::int32_t zoom_percent = 100;
  bool geometry_set = false;
  bool table_range_mergeable = false;
  bool in_table = false;
  bool can_undo = false;
  bool can_redo = false;
  bool frame_pending = false;
  bool camera_moving = false;
  bool text_editing = false;
  std::optional<bool> remote_cursors_visibility;
  bool presenting = false;
  bool local_user_owns_board = false;
};

// A new handle to the current snapshot, or none before any board was drawn.
std::shared_ptr<const BoardSharedState> current_board_shared();
// Replaces the slot's snapshot; the previous one lives until its last reader drops it.
void publish_board_shared(std::shared_ptr<const BoardSharedState> state);

// Readers of the snapshot, each with its default when none is published.
std::uint32_t current_zoom_percent();                // 100
std::array<float, 2> board_viewport_size();          // 0 × 0
bool remote_cursors_visible();                       // true; unset counts as shown
bool board_font_loading(const std::string& font);    // false
std::vector<client::BoardParticipant> board_participants();  // empty
bool board_camera_moving();                          // false
bool board_text_editing();                           // false
bool board_in_table();                               // false

// ---- queries on a session ---------------------------------------------------------------

// True only with a canonical document whose "meta" "schema_version" reads as exactly 2
// and a writer state of true.
bool canonical_authority_active(const BoardSession& session);

// Board id → title, as a typed resource of the host; requests a redraw.
struct BoardTitles {
  std::unordered_map<std::string, std::string> titles;
};
void set_host_board_titles(renderer::CanvasHost& host, std::unordered_map<std::string, std::string> titles);

// Replaces the host's pictures (core::MemberAvatarUrls) and requests a redraw; nothing before the scene is built.
void set_host_member_avatars(BoardSession& session, std::map<std::string, std::string> pictures);
// Board id → the members' pictures last received, kept for boards not built yet; the session
// build hands its board's entry to the host.
std::unordered_map<std::string, std::map<std::string, std::string>>& member_avatar_cache_tls();

// Centre (x, y) and size (width, height) of the element's selection frame on the
// active board, in world units; none without an active board, session or live element.
struct EntityBounds {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};
std::optional<EntityBounds> active_board_entity_bounds(std::uint64_t stable_id);

}  // namespace tarvel::desktop::board
