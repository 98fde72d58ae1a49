#pragma once
// The records of native text editing: an open text session on one entity's
// structural text, the numbered requests the editor sends, and what each
// applied request returns.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tarvel/core/yrs_map/changed_entities.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/text_blocks.hpp"
#include "tarvel/core/yrs_map/text_positions.hpp"
#include "tarvel/crdt/update.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core::yrs_map {

struct SessionBlock {
  crdt::Bytes block_id;  // the block's BlockRef: the same element gives the same bytes
  TextBlock block;
  std::uint32_t text_length = 0;  // UTF-16 code units
  friend bool operator==(const SessionBlock&, const SessionBlock&) = default;
};

// The requests, in the order of their kind byte.
struct InsertTextRequest {
  std::uint8_t break_grouping = 0;  // 1: start a new undo item
  utils::JsonBox attributes;        // object
  RelativeTextRange range;
  std::string text;
  friend bool operator==(const InsertTextRequest&, const InsertTextRequest&) = default;
};
struct DeleteTextRequest {
  RelativeTextRange range;
  friend bool operator==(const DeleteTextRequest&, const DeleteTextRequest&) = default;
};
struct SplitBlockRequest {
  RelativeTextRange range;
  friend bool operator==(const SplitBlockRequest&, const SplitBlockRequest&) = default;
};
struct MergeWithNextRequest {
  BlockRef block;
  friend bool operator==(const MergeWithNextRequest&, const MergeWithNextRequest&) = default;
};
struct MergeWithPreviousRequest {
  BlockRef block;
  friend bool operator==(const MergeWithPreviousRequest&, const MergeWithPreviousRequest&) = default;
};
struct SetBlockKindRequest {
  BlockKind kind = BlockKind::paragraph;
  std::vector<BlockRef> blocks;
  friend bool operator==(const SetBlockKindRequest&, const SetBlockKindRequest&) = default;
};
struct SetIndentRequest {
  std::uint8_t indent = 0;
  std::vector<BlockRef> blocks;
  friend bool operator==(const SetIndentRequest&, const SetIndentRequest&) = default;
};
struct FormatTextRequest {
  std::optional<utils::JsonBox> value;  // none removes the attribute
  RelativeTextRange range;
  std::string attribute;
  friend bool operator==(const FormatTextRequest&, const FormatTextRequest&) = default;
};
struct PasteBlocksRequest {
  RelativeTextRange range;
  std::vector<TextBlock> blocks;
  friend bool operator==(const PasteBlocksRequest&, const PasteBlocksRequest&) = default;
};

using TextRequest = std::variant<InsertTextRequest, DeleteTextRequest, SplitBlockRequest, MergeWithNextRequest,
                                 MergeWithPreviousRequest, SetBlockKindRequest, SetIndentRequest, FormatTextRequest,
                                 PasteBlocksRequest>;

struct TextBlockRemoved {
  crdt::Bytes block_id;
  friend bool operator==(const TextBlockRemoved&, const TextBlockRemoved&) = default;
};
struct TextBlockUpdated {
  SessionBlock block;
  friend bool operator==(const TextBlockUpdated&, const TextBlockUpdated&) = default;
};
struct TextBlockInserted {
  SessionBlock block;
  std::uint32_t index = 0;  // in the new block list
  friend bool operator==(const TextBlockInserted&, const TextBlockInserted&) = default;
};
using TextBlockChange = std::variant<TextBlockRemoved, TextBlockUpdated, TextBlockInserted>;

struct TextBlockChanges {
  std::vector<TextBlockChange> changes;
  std::uint64_t session_key = 0;
  std::uint64_t epoch = 0;
  std::uint64_t base_revision = 0;
  std::uint64_t new_revision = 0;
  friend bool operator==(const TextBlockChanges&, const TextBlockChanges&) = default;
};

struct TextEditResult {
  crdt::Bytes update;  // version 1: the migration and the edit
  ChangedEntities changes;
  std::pair<RelativeTextPosition, RelativeTextPosition> selection_after;  // anchor, head
  TextBlockChanges block_changes;
  EntitiesSnapshot snapshot_before;  // shares the entities it has in common with snapshot_after
  EntitiesSnapshot snapshot_after;
  bool can_undo = false;
  bool can_redo = false;
};

struct TextSession {
  std::string component_key;
  std::vector<SessionBlock> blocks;
  std::optional<std::pair<TextRequest, TextEditResult>> last_exchange;
  std::uint64_t entity_id = 0;
  std::uint64_t epoch = 0;
  std::uint64_t last_request_sequence = 0;
  std::uint64_t revision = 0;
};

}  // namespace tarvel::core::yrs_map
