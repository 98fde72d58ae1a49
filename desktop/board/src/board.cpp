/*
 * Keeps the live board sessions and a read-only board snapshot in thread-local storage, and
 * answers queries against both. Sessions sit in a registry reached through a borrow handle; taking
 * a second handle while one is alive aborts the process, so a holder must let go before calling
 * code that borrows again. The snapshot is replaced whole by publishing a new shared pointer, and
 * its readers fall back to defaults until one exists. What one thread stores here is not seen by
 * another.
 */
#include "tarvel/desktop/board/board.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "tarvel/core/member_avatar_urls.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/siphash.hpp"

namespace tarvel::desktop::board {

// The members released here are already empty when the implicit destruction runs, so this list
// decides the order. The scene goes while the plugins, canonical state and runtime still exist;
// moving a line changes what is alive during the next teardown.
BoardSession::~BoardSession() {
  // The declared order; C++ would otherwise drop the members last to first.
  scene.reset();
  plugins.reset();
  canonical.reset();
  deferred_batches.clear();
  runtime.reset();
  local_set.reset();
  offscreen_targets.clear();
  pending_inputs.clear();
  inbox.reset();
  named_events.reset();
  participant_updates.reset();
  participants.clear();
  outgoing.reset();
  writer_outgoing.reset();
  session_id.clear();
  rest.reset();
  local_events_tx.reset();
  local_events_rx.reset();
}

namespace {

struct HashKeys {
  std::uint64_t k0 = 0, k1 = 0;
};

const HashKeys& thread_hash_keys() {
  // Drawn once per thread and then fixed, since a changed key would make ids already stored in a
  // map unfindable. Each 64-bit key joins two draws.
  thread_local const HashKeys keys = [] {
    std::random_device device;
    auto word = [&] { return (std::uint64_t{device()} << 32) | device(); };
    return HashKeys{word(), word()};
  }();
  return keys;
}

struct RegistrySlot {
  BoardMap* map = nullptr;  // never freed: the registry outlives the thread's destructors
  bool borrowed = false;
};

RegistrySlot& registry_slot() {
  thread_local RegistrySlot slot;
  if (!slot.map) slot.map = new BoardMap();
  return slot;
}

}  // namespace

std::size_t BoardIdHash::operator()(const std::string& id) const {
  const HashKeys& keys = thread_hash_keys();
  return static_cast<std::size_t>(utils::siphash<1, 3>(id, keys.k0, keys.k1));
}

BoardRegistry board_runtimes_tls() {
  RegistrySlot& slot = registry_slot();
  // The flag stays set until the handle's destructor clears it, so nested use stops here instead
  // of letting two handles alter one map.
  if (slot.borrowed) {
    std::fputs("board registry borrowed twice\n", stderr);
    std::abort();
  }
  slot.borrowed = true;
  return BoardRegistry(slot.map);
}

BoardRegistry::~BoardRegistry() {
  // A handle whose map_ is null holds no borrow and must leave the flag alone.
  if (map_) registry_slot().borrowed = false;
}

BoardSession* BoardRegistry::find(const std::string& board_id) const {
  auto it = map_->find(board_id);
  return it == map_->end() ? nullptr : it->second.get();
}

void BoardRegistry::insert(const std::string& board_id, std::unique_ptr<BoardSession> session) {
  // The new session is in the map before the old one under the same id is destroyed.
  std::unique_ptr<BoardSession> previous = std::exchange((*map_)[board_id], std::move(session));
  previous.reset();
}

std::unique_ptr<BoardSession> BoardRegistry::remove(const std::string& board_id) {
  // Extracting the node passes ownership to the caller without destroying the session; an unknown
  // id gives null.
  auto node = map_->extract(board_id);
  return node ? std::move(node.mapped()) : nullptr;
}

std::size_t BoardRegistry::size() const { return map_->size(); }

// ---- the board snapshot --------------------------------------------------------------------

namespace {

std::shared_ptr<const BoardSharedState>& shared_slot() {
  thread_local std::shared_ptr<const BoardSharedState> slot;
  return slot;
}

}  // namespace

std::shared_ptr<const BoardSharedState> current_board_shared() { return shared_slot(); }

void publish_board_shared(std::shared_ptr<const BoardSharedState> state) { shared_slot() = std::move(state); }

std::uint32_t current_zoom_percent() {
  auto s = current_board_shared();
  return s ? static_cast<std::uint32_t>(s->zoom_percent) : 100u;
}

std::array<float, 2> board_viewport_size() {
  auto s = current_board_shared();
  return s ? s->viewport_size : std::array<float, 2>{0.0f, 0.0f};
}

bool remote_cursors_visible() {
  auto s = current_board_shared();
  // Cursors are hidden only when a snapshot says so; no snapshot, or an unset setting, counts as
  // visible.
  return !s || s->remote_cursors_visibility.value_or(true);
}

bool board_font_loading(const std::string& font) {
  auto s = current_board_shared();
  return s && std::ranges::find(s->loading_fonts, font) != s->loading_fonts.end();
}

std::vector<client::BoardParticipant> board_participants() {
  auto s = current_board_shared();
  return s ? s->participants : std::vector<client::BoardParticipant>{};
}

bool board_camera_moving() {
  auto s = current_board_shared();
  return s && s->camera_moving;
}

bool board_text_editing() {
  auto s = current_board_shared();
  return s && s->text_editing;
}

bool board_in_table() {
  auto s = current_board_shared();
  return s && s->in_table;
}

// ---- queries on a session --------------------------------------------------------------------

bool canonical_authority_active(const BoardSession& session) {
  // An unset writer state counts as inactive, just like false.
  if (!session.canonical || session.writer_state != std::optional<bool>(true)) return false;
  auto version = core::yrs_map::read_schema_version(*session.canonical);
  return version && *version == 2;
}

void set_host_board_titles(renderer::CanvasHost& host, std::unordered_map<std::string, std::string> titles) {
  renderer::insert_host_resource(host, BoardTitles{std::move(titles)});
  renderer::request_redraw(host);
}

void set_host_member_avatars(BoardSession& session, std::map<std::string, std::string> pictures) {
  if (!session.scene) return;
  renderer::insert_host_resource(*session.scene, core::MemberAvatarUrls{std::move(pictures)});
  renderer::request_redraw(*session.scene);
}

std::unordered_map<std::string, std::map<std::string, std::string>>& member_avatar_cache_tls() {
  thread_local std::unordered_map<std::string, std::map<std::string, std::string>> cache;
  return cache;
}

std::optional<EntityBounds> active_board_entity_bounds(std::uint64_t stable_id) {
  const auto board_id = active_board_id();
  if (!board_id) return std::nullopt;
  // The handle is held until the function returns, so nothing called below may borrow the registry
  // again.
  auto registry = board_runtimes_tls();
  BoardSession* session = registry.find(*board_id);
  if (!session || !session->scene) return std::nullopt;
  renderer::CanvasHost& host = *session->scene;
  auto entity = renderer::resolve_entity_id(host, stable_id);
  if (!entity) return std::nullopt;
  auto frame = renderer::entity_selection_frame(host, *entity);
  if (!frame) return std::nullopt;
  // Turns corners into centre and size: a frame from (10, 0) to (30, 8) gives centre (20, 4) and
  // size 20 by 8.
  return EntityBounds{(frame->min_x + frame->max_x) * 0.5f, (frame->min_y + frame->max_y) * 0.5f,
                      frame->max_x - frame->min_x, frame->max_y - frame->min_y};
}

}  // namespace tarvel::desktop::board
