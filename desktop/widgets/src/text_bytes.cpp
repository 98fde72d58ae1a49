/*
 * Byte-level helpers for percent-encoding and for reading two-digit hex values out of UTF-8 text.
 * They share no state, and unreadable hex gives 0 rather than an error.
 */
#include "tarvel/desktop/widgets/text_bytes.hpp"

#include <charconv>

namespace tarvel::desktop::widgets {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void percent_encode_byte(std::string& out, std::uint8_t byte) {
  const bool unreserved = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
  if (unreserved) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0xF]);
}

std::uint8_t hex_byte_at(std::string_view text, std::size_t position) {
  // The default parses to 0, so a pair that runs past the end or cuts through a UTF-8 character
  // yields 0.
  std::string_view pair = "0";
  if (position + 2 <= text.size() && !continuation(text[position]) &&
      (position + 2 == text.size() || !continuation(text[position + 2])))
    pair = text.substr(position, 2);
  // std::from_chars accepts no plus sign, so it is dropped first: "+F" parses as "F" and gives
  // 0x0F.
  if (!pair.empty() && pair.front() == '+') pair.remove_prefix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(pair.data(), pair.data() + pair.size(), value, 16);
  if (error != std::errc{} || end != pair.data() + pair.size() || value > 0xFF) return 0;
  return static_cast<std::uint8_t>(value);
}

}  // namespace tarvel::desktop::widgets
