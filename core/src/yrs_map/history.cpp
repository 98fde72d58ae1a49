#include "tarvel/core/yrs_map/history.hpp"

#include "tarvel/core/yrs_map/canonical_doc.hpp"

namespace tarvel::core::yrs_map {

struct CanonicalHistory::Impl {};

CanonicalHistory::CanonicalHistory(crdt::Doc&, crdt::UndoManager::Clock, std::uint64_t,
                                   std::shared_ptr<LockedHistoryContext>, std::vector<crdt::StackItem>,
                                   std::vector<crdt::StackItem>)
    : impl_(std::make_unique<Impl>()) {}
CanonicalHistory::~CanonicalHistory() = default;
void CanonicalHistory::stop_capturing() {}
void CanonicalHistory::prune_against(const HistoryPaths&, const DocSchemaTable&) {}

}  // namespace tarvel::core::yrs_map
