#pragma once
// Byte-level text routines of the widgets: one byte of a URL percent-encoded, one hex byte of
// a colour text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel::desktop::widgets {

// Appends the byte as it is when it is an unreserved URL character (0-9 A-Z a-z - . _ ~),
// otherwise as "%" and two upper-case hex digits.
void percent_encode_byte(std::string& out, std::uint8_t byte);

// The two characters at `position` read as a base-16 byte; 0 when they are not inside the
// text, not on character boundaries, or not a hex number.
std::uint8_t hex_byte_at(std::string_view text, std::size_t position);

}  // namespace tarvel::desktop::widgets
