#pragma once
// Native rich-text editing straight in the canonical document: the board
// session opens a text session on one entity's structural text and sends it
// numbered requests; each applied request is written in a migration
// transaction and one tracked "tarvel:local_text" transaction, and returns
// the update to send, the changed entities, the caret and the block changes.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/core/yrs_map/error.hpp"
#include "tarvel/core/yrs_map/text_session.hpp"
#include "tarvel/crdt/types.hpp"

namespace tarvel::core::yrs_map {

struct CanonicalDocState;

inline constexpr std::size_t kMaxTextSessions = 128;
inline constexpr std::size_t kMaxTextBlocks = 10'000;
inline constexpr std::uint64_t kMaxTextLength = 1'000'000;

struct OpenedTextSession {
  std::uint64_t session_key = 0;
  std::uint64_t epoch = 0;
  std::pair<RelativeTextPosition, RelativeTextPosition> selection;
};

std::expected<OpenedTextSession, YrsMapError> open_text_session(CanonicalDocState& state, std::uint64_t entity_id,
                                                                const TextPosition& anchor, const TextPosition& head);
void close_text_session_if_current(CanonicalDocState& state, std::uint64_t session_key, std::uint64_t epoch);
const TextSession* text_session_get(const CanonicalDocState& state, std::uint64_t session_key);
void text_sessions_insert(CanonicalDocState& state, std::uint64_t session_key, TextSession session);

// A failed request. A request can fail after its transactions committed
// (the document has no rollback); `update` then holds what it committed, to
// be sent like any other local update so that peers see the same document.
struct TextEditFailure {
  YrsMapError error;
  crdt::Bytes update;  // empty when the request failed before it could write
  std::string message() const { return error.message(); }
};

std::expected<TextEditResult, TextEditFailure> apply_local_text_update(CanonicalDocState& state,
                                                                       std::uint64_t session_key, std::uint64_t epoch,
                                                                       std::uint64_t sequence,
                                                                       const TextRequest& request);

struct LiveTextInstance {
  crdt::MapRef instance;
  crdt::XmlFragmentRef content;
};
std::expected<LiveTextInstance, YrsMapError> live_component_instance(const crdt::ReadTxn& txn,
                                                                     const crdt::MapRef& entities,
                                                                     std::uint64_t entity_id,
                                                                     std::string_view component_key);
std::expected<std::vector<SessionBlock>, YrsMapError> read_instance_text_blocks(const crdt::ReadTxn& txn,
                                                                                const crdt::XmlFragmentRef& content);
std::expected<void, YrsMapError> check_structural_text_limits(std::span<const SessionBlock> blocks);
TextBlockChanges text_blocks_changes(std::uint64_t session_key, std::uint64_t epoch, std::uint64_t base_revision,
                                     std::span<const SessionBlock> old_blocks,
                                     std::span<const SessionBlock> new_blocks);

// After a remote update: every open session re-reads its blocks and reports
// what changed (the session moves to the reported revision); a session whose
// text can no longer be read is closed.
std::vector<TextBlockChanges> refresh_text_sessions(CanonicalDocState& state);

}  // namespace tarvel::core::yrs_map
