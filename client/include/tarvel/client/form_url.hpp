#pragma once
// Decoding of form-encoded query values.

#include <string>
#include <string_view>

namespace tarvel::client {

// "+" is a space, "%XX" (either case) the byte it names, a "%" without two hex digits stays;
// the bytes are then read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string form_url_decode(std::string_view text);

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tarvel::client
