#pragma once
// After a remote transaction yjs deletes the format items that the change
// left redundant, in a local transaction of its own that opens once the
// remote one's observers and hooks ran and before its garbage collection.
// Peers that skip it keep a different delete set and encode differently.
#include <optional>
#include <vector>

#include "store.hpp"

namespace tarvel::crdt::detail {

struct FormatCleanupPlan {
  std::vector<Branch*> full;   // texts that got a live format item: their leading gap
  std::vector<Item*> deleted;  // items the transaction deleted, in yjs's order
};

// What a committed transaction calls for: nothing for local ones, nor when
// no changed text has formatting.
std::optional<FormatCleanupPlan> plan_format_cleanup(const TxnState& txn);
// Deletes the redundant format items within `cleanup`.
void run_format_cleanup(FormatCleanupPlan plan, TxnState& cleanup);

}  // namespace tarvel::crdt::detail
