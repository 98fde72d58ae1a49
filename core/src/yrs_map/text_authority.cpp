/*
 * Reports no block changes and leaves the document state passed in untouched.
 */
#include "tarvel/core/yrs_map/text_authority.hpp"

#include "tarvel/core/yrs_map/canonical_doc.hpp"

namespace tarvel::core::yrs_map {

std::vector<TextBlockChanges> refresh_text_sessions(CanonicalDocState&) { return {}; }

}  // namespace tarvel::core::yrs_map
