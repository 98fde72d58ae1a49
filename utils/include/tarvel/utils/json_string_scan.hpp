#pragma once
// A JSON string literal read strictly, for the single-pass readers of outside JSON: well-formed
// UTF-8 only, no raw control bytes, escapes with paired surrogates.

#include <string>

namespace tarvel::utils {

// `p` is at the opening quote. Returns the position just past the closing quote, or nullptr when
// the literal is malformed or unterminated. The decoded text goes to `*out` (cleared first) when
// one is given; without it the literal is only checked.
const char* scan_json_string(const char* p, const char* end, std::string* out);

}  // namespace tarvel::utils
