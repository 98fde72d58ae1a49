#pragma once
// The pieces the single-pass readers of outside JSON share: a string literal read strictly
// (well-formed UTF-8 only, no raw control bytes, escapes with paired surrogates) and the
// whitespace between tokens.

#include <string>

namespace tarvel::utils {

// `p` is at the opening quote. Returns the position just past the closing quote, or nullptr when
// the literal is malformed or unterminated. The decoded text goes to `*out` (cleared first) when
// one is given; without it the literal is only checked.
const char* scan_json_string(const char* p, const char* end, std::string* out);

// Past JSON's four whitespace bytes.
inline const char* skip_json_space(const char* p, const char* end) {
  while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

}  // namespace tarvel::utils
