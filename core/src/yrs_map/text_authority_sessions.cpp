// Opening and closing text sessions, and reading the text a session edits.
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/text_blocks.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/core/yrs_map/text_authority.hpp"
#include "tarvel/crdt/relative_position.hpp"
#include "text_authority_requests.hpp"

namespace tarvel::core::yrs_map {

namespace {

// Keys and epochs only grow; 0 is never handed out.
std::uint64_t step_counter(std::uint64_t& counter) {
  // The largest value wraps to 1, not to 0. The new value is stored back in the caller's counter
  // before it is returned, so a counter at 4 hands out 5 and then holds 5.
  counter = counter == std::numeric_limits<std::uint64_t>::max() ? 1 : counter + 1;
  return counter;
}

// Scans the whole table instead of stopping at the first crdt_text entry, so that having none and
// having two are both reported as an unexpected shape. The result is a copy, because found only
// points into the schema.
std::expected<std::string, YrsMapError> structural_text_key(const DocSchemaTable& schema) {
  const std::string* found = nullptr;
  std::size_t count = 0;
  for (const auto& [key, mode] : schema.storage_modes) {
    if (mode != StorageMode::crdt_text) continue;
    found = &key;
    ++count;
  }
  if (count != 1)
    return std::unexpected(
        YrsMapError::unexpected_shape("registry must declare exactly one structural text component"));
  return *found;
}

}  // namespace

std::expected<LiveTextInstance, YrsMapError> live_component_instance(const crdt::ReadTxn& txn,
                                                                     const crdt::MapRef& entities,
                                                                     std::uint64_t entity_id,
                                                                     std::string_view component_key) {
  // The same checks as the box-field writers make.
  auto found = read_crdt_text_instance(txn, entities, entity_id, component_key);
  if (!found) return std::unexpected(std::move(found.error()));
  return LiveTextInstance{found->first, found->second};
}

// Pairs each parsed block with an encoded anchor for its element. The blocks and the children come
// from separate walks of content under one transaction and are matched by index, which is why
// their sizes must agree before the loop.
std::expected<std::vector<SessionBlock>, YrsMapError> read_instance_text_blocks(const crdt::ReadTxn& txn,
                                                                                const crdt::XmlFragmentRef& content) {
  auto blocks = read_text_blocks(txn, content);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  const auto children = content.children(txn);
  if (children.size() != blocks->size()) return std::unexpected(YrsMapError::unresolved_text_position());
  std::vector<SessionBlock> out;
  out.reserve(blocks->size());
  for (std::uint32_t i = 0; i < blocks->size(); ++i) {
    // The position at index i (association after) names the block's own
    // item; taking it from the child saves a walk of the list per block.
    const auto scope = crdt::relative_position_of_type(children[i]);
    // A child whose position carries no item cannot be anchored, and one such child fails the
    // whole read.
    if (!scope.type_item) return std::unexpected(YrsMapError::unresolved_text_position());
    crdt::RelativePosition pos;
    pos.item = scope.type_item;
    TextBlock& block = (*blocks)[i];
    // Counted in UTF-16 units: spans holding "ab" and one four-byte character give 2 + 2 = 4. The
    // sum has to be finished before the block is moved into its SessionBlock.
    std::uint32_t length = 0;
    for (const auto& span : block.spans) length += utf16_length(span.text);
    out.push_back(SessionBlock{crdt::encode_relative_position(pos), std::move(block), length});
  }
  return out;
}

std::expected<void, YrsMapError> check_structural_text_limits(std::span<const SessionBlock> blocks) {
  if (blocks.size() > kMaxTextBlocks) return std::unexpected(YrsMapError::structural_text_limit("blocks"));
  // The sum is 64 bits wide so that adding many 32-bit lengths does not wrap below the limit. A
  // text exactly at either limit passes.
  std::uint64_t total = 0;
  for (const auto& b : blocks) total += b.text_length;
  if (total > kMaxTextLength) return std::unexpected(YrsMapError::structural_text_limit("text length"));
  return {};
}

std::expected<SessionText, YrsMapError> read_session_text(crdt::Doc& doc, const crdt::ReadTxn& txn,
                                                          std::uint64_t entity_id, std::string_view component_key) {
  // The root must be known to exist before get_or_insert_map is called, so that a read reports a
  // missing root instead of asking for a new one.
  if (!doc.has_root(kEntitiesRoot)) return std::unexpected(YrsMapError::unexpected_shape("missing entities root"));
  auto live = live_component_instance(txn, doc.get_or_insert_map(kEntitiesRoot), entity_id, component_key);
  if (!live) return std::unexpected(std::move(live.error()));
  auto blocks = read_instance_text_blocks(txn, live->content);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  if (auto ok = check_structural_text_limits(*blocks); !ok) return std::unexpected(std::move(ok.error()));
  return SessionText{live->content, std::move(*blocks)};
}

// Everything that can fail runs before the counters step and the session is stored, so a failed
// open leaves the sessions and counters as they were. The selection keeps anchor first and head
// second, even when head comes earlier in the text.
std::expected<OpenedTextSession, YrsMapError> open_text_session(CanonicalDocState& state, std::uint64_t entity_id,
                                                                const TextPosition& anchor, const TextPosition& head) {
  if (state.text_sessions.size() >= kMaxTextSessions)
    return std::unexpected(YrsMapError::structural_text_limit("active sessions"));
  auto key = structural_text_key(*state.schema);
  if (!key) return std::unexpected(std::move(key.error()));

  std::vector<SessionBlock> blocks;
  RelativeTextRange selection;
  {
    // The read transaction lives only inside this scope; the blocks and the selection are moved
    // out because they must outlive it.
    const auto txn = state.doc->read();
    auto read = read_session_text(*state.doc, txn, entity_id, *key);
    if (!read) return std::unexpected(std::move(read.error()));
    auto relative = make_relative_text_range(txn, read->content, anchor, head);
    if (!relative) return std::unexpected(std::move(relative.error()));
    blocks = std::move(read->blocks);
    selection = std::move(*relative);
  }

  const std::uint64_t session_key = step_counter(state.next_session_key);
  const std::uint64_t epoch = step_counter(state.next_epoch);
  TextSession session;
  session.component_key = std::move(*key);
  session.blocks = std::move(blocks);
  session.entity_id = entity_id;
  session.epoch = epoch;
  state.text_sessions.insert_or_assign(session_key, std::move(session));
  return OpenedTextSession{session_key, epoch, std::move(selection)};
}

// A close with an unknown key or an outdated epoch does nothing: if the stored session has epoch
// 7, a close for epoch 6 neither removes it nor resets undo grouping.
void close_text_session_if_current(CanonicalDocState& state, std::uint64_t session_key, std::uint64_t epoch) {
  auto it = state.text_sessions.find(session_key);
  if (it == state.text_sessions.end() || it->second.epoch != epoch) return;
  state.text_sessions.erase(it);
  reset_undo_grouping(state);
}

// The pointer leads into state.text_sessions, so it must not be kept past the removal of that
// session. Null means the key is unknown.
const TextSession* text_session_get(const CanonicalDocState& state, std::uint64_t session_key) {
  auto it = state.text_sessions.find(session_key);
  return it == state.text_sessions.end() ? nullptr : &it->second;
}

// Stores the session under a key chosen by the caller and replaces one already there; the counters
// do not move.
void text_sessions_insert(CanonicalDocState& state, std::uint64_t session_key, TextSession session) {
  state.text_sessions.insert_or_assign(session_key, std::move(session));
}

}  // namespace tarvel::core::yrs_map
