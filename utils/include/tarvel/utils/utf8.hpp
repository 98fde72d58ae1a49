#pragma once
// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above U+10FFFF) with the
// position of the first fault, and the encoding of one scalar value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::utils {

struct Utf8Error {
  std::size_t valid_up_to = 0;       // bytes before the fault that form valid UTF-8
  std::optional<std::size_t> error_len;  // bytes of the invalid sequence; none when the input ends mid-sequence

  // "invalid utf-8 sequence of 1 bytes from index 3" or "incomplete utf-8 byte sequence from index 3".
  std::string message() const;
};

std::optional<Utf8Error> validate_utf8(std::string_view bytes);

// Appends the UTF-8 form of `cp`, a Unicode scalar value (the caller has checked it).
void append_utf8(std::string& out, char32_t cp);

}  // namespace tarvel::utils
