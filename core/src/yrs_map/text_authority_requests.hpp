#pragma once
// The effect of each text request on one content fragment.
#include <expected>

#include "tarvel/core/yrs_map/error.hpp"
#include "tarvel/core/yrs_map/text_positions.hpp"
#include "tarvel/core/yrs_map/text_session.hpp"
#include "tarvel/crdt/types.hpp"

namespace tarvel::core::yrs_map {

// Runs inside the caller's write transaction and returns the caret. Checks
// that can fail come before the first change where the request allows it;
// a later failure leaves the earlier changes in place.
std::expected<TextPosition, YrsMapError> apply_text_request(crdt::Transaction& txn,
                                                            const crdt::XmlFragmentRef& content,
                                                            const TextRequest& request);

}  // namespace tarvel::core::yrs_map
