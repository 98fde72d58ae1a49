#pragma once
// The pieces the single-pass readers of outside JSON share: a string literal read strictly
// (well-formed UTF-8 only, no raw control bytes, escapes with paired surrogates), a number
// with a finite value, the whitespace between tokens and a leading byte order mark.

#include <string>

namespace tarvel::utils {

// `p` is at the opening quote. Returns the position just past the closing quote, or nullptr when
// the literal is malformed or unterminated. The decoded text goes to `*out` (cleared first) when
// one is given; without it the literal is only checked.
const char* scan_json_string(const char* p, const char* end, std::string* out);

// `p` is where a number would start. Returns the position just past
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, or nullptr when there is none or its value is
// not finite. `*integer`, when given, tells whether it has neither a fraction nor an exponent.
const char* scan_json_number(const char* p, const char* end, bool* integer);

// Past JSON's four whitespace bytes.
inline const char* skip_json_space(const char* p, const char* end) {
  while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

// Past a UTF-8 byte order mark at `p`, where the text starts; nullptr for a partial one.
inline const char* skip_json_bom(const char* p, const char* end) {
  if (p == end || static_cast<unsigned char>(*p) != 0xEF) return p;
  if (end - p < 3 || static_cast<unsigned char>(p[1]) != 0xBB || static_cast<unsigned char>(p[2]) != 0xBF) return nullptr;
  return p + 3;
}

}  // namespace tarvel::utils
