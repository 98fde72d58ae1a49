#pragma once
// Shared by the text authority's files: reading a session's text, and the
// effect of each text request on one content fragment.
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "tarvel/core/yrs_map/error.hpp"
#include "tarvel/core/yrs_map/text_positions.hpp"
#include "tarvel/core/yrs_map/text_session.hpp"
#include "tarvel/crdt/types.hpp"

namespace tarvel::core::yrs_map {

struct SessionText {
  crdt::XmlFragmentRef content;
  std::vector<SessionBlock> blocks;
};
// The live structural text of an entity's component, within the text limits.
std::expected<SessionText, YrsMapError> read_session_text(crdt::Doc& doc, const crdt::ReadTxn& txn,
                                                          std::uint64_t entity_id, std::string_view component_key);

// Runs inside the caller's write transaction and returns the caret. Checks
// that can fail come before the first change where the request allows it;
// a later failure leaves the earlier changes in place.
std::expected<TextPosition, YrsMapError> apply_text_request(crdt::Transaction& txn,
                                                            const crdt::XmlFragmentRef& content,
                                                            const TextRequest& request);

}  // namespace tarvel::core::yrs_map
