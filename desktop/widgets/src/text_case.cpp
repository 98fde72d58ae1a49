/*
 * Changes the case of UTF-8 text and cuts off its first code point. ASCII text is mapped byte by
 * byte; other text goes through ICU with the root locale, so the result doesn't depend on the
 * user's language.
 */
#include "tarvel/desktop/widgets/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tarvel::desktop::widgets {
namespace {

template <typename Map>
std::string mapped(std::string_view text, Map map) {
  // Pure ASCII needs no tables.
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) c = map(c);
    return out;
  }
  // Empty means "not ASCII, use ICU". Callers also test text.empty(), because empty input gives
  // the same result.
  return {};
}

}  // namespace

std::string upper_case_text(std::string_view text) {
  if (std::string out = mapped(text, [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
      !out.empty() || text.empty())
    return out;
  // The full mapping may lengthen the text: "ß" becomes "SS".
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string lower_case_text(std::string_view text) {
  if (std::string out = mapped(text, [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
      !out.empty() || text.empty())
    return out;
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string_view first_character(std::string_view text) {
  if (text.empty()) return {};
  std::int32_t end = 0;
  UChar32 c = 0;
  // U8_NEXT moves end past one whole code point, so "мария" gives the two bytes of "м".
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), end, static_cast<std::int32_t>(text.size()), c);
  (void)c;
  return text.substr(0, static_cast<std::size_t>(end));
}

}  // namespace tarvel::desktop::widgets
