// What changed in a session's block list, for the editor, after a request
// or after a remote update.
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/core/yrs_map/text_authority.hpp"

namespace tarvel::core::yrs_map {

namespace {

// Lets the id bytes serve as a hash key without a copy. The view lasts only as long as the block
// that owns the id stays alive and unmodified.
std::string_view id_view(const crdt::Bytes& id) {
  return {reinterpret_cast<const char*>(id.data()), id.size()};
}

}  // namespace

// Matches blocks by id. Removals come first, in old order, then insertions and updates in new
// order, with insertion indexes counted in the new list. Going from A, B, C to A, X, C with a
// longer C gives B removed, X inserted at 1 and C updated.
TextBlockChanges text_blocks_changes(std::uint64_t session_key, std::uint64_t epoch, std::uint64_t base_revision,
                                     std::span<const SessionBlock> old_blocks,
                                     std::span<const SessionBlock> new_blocks) {
  std::unordered_map<std::string_view, const SessionBlock*> old_by_id;
  std::unordered_map<std::string_view, bool> new_ids;
  old_by_id.reserve(old_blocks.size());
  new_ids.reserve(new_blocks.size());
  for (const auto& b : old_blocks) old_by_id.emplace(id_view(b.block_id), &b);
  for (const auto& b : new_blocks) new_ids.emplace(id_view(b.block_id), true);

  TextBlockChanges out;
  out.session_key = session_key;
  out.epoch = epoch;
  out.base_revision = base_revision;
  // The revision advances by one even when the change list turns out empty.
  out.new_revision = base_revision + 1;
  for (const auto& b : old_blocks) {
    if (!new_ids.contains(id_view(b.block_id))) out.changes.emplace_back(TextBlockRemoved{b.block_id});
  }
  for (std::uint32_t i = 0; i < new_blocks.size(); ++i) {
    const SessionBlock& b = new_blocks[i];
    auto it = old_by_id.find(id_view(b.block_id));
    if (it == old_by_id.end()) {
      out.changes.emplace_back(TextBlockInserted{b, i});
    } else if (it->second->text_length != b.text_length || !(it->second->block == b.block)) {
      out.changes.emplace_back(TextBlockUpdated{b});
    }
  }
  return out;
}

// Brings the open sessions up to the current document and returns one entry for each that
// survives. A session whose component is no longer live, or whose text cannot be read, is closed
// and gets no entry.
std::vector<TextBlockChanges> refresh_text_sessions(CanonicalDocState& state) {
  std::vector<std::uint64_t> keys;
  keys.reserve(state.text_sessions.size());
  // The keys are copied first because the loop below extracts and reinserts nodes, which would
  // disturb an iteration over the table itself.
  for (const auto& [key, session] : state.text_sessions) keys.push_back(key);

  std::vector<TextBlockChanges> out;
  const bool has_entities = state.doc->has_root(kEntitiesRoot);
  for (const std::uint64_t key : keys) {
    auto node = state.text_sessions.extract(key);
    // Skipping the insert at the end of the loop is what closes a session: the extracted node is
    // destroyed here.
    if (!has_entities) continue;
    TextSession& session = node.mapped();
    const auto entities = state.doc->get_or_insert_map(kEntitiesRoot);
    const auto txn = state.doc->read();
    auto live = live_component_instance(txn, entities, session.entity_id, session.component_key);
    if (!live) continue;
    auto blocks = read_instance_text_blocks(txn, live->content);
    if (!blocks) continue;
    // Must precede the two assignments below, which overwrite the revision and blocks it compares
    // against.
    out.push_back(text_blocks_changes(key, session.epoch, session.revision, session.blocks, *blocks));
    // The editor now holds the next revision, so the next request's changes start from it.
    session.revision = out.back().new_revision;
    session.blocks = std::move(*blocks);
    state.text_sessions.insert(std::move(node));
  }
  return out;
}

}  // namespace tarvel::core::yrs_map
