/*
 * Runs validate_utf8 over a table of byte strings and compares the result with the exact error
 * text expected, or with no error for well-formed input.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/utf8.hpp"

namespace {

using tarvel::utils::validate_utf8;

TEST(Utf8, AcceptsValidAndLocatesTheFirstFault) {
  struct Case {
    std::string bytes;
    const char* message;  // nullptr: valid
  };
  // The explicit length 3 keeps the NUL and the b, which a plain literal would lose. Indexes point
  // at the start of the bad sequence: x E2 82 ends too early, so it is incomplete from 1, while a
  // following y makes those 2 bytes invalid.
  const Case cases[] = {
      {"", nullptr},
      {"plain", nullptr},
      {std::string("a\0b", 3), nullptr},
      {"доска ✓ 😀", nullptr},
      {"\xF4\x8F\xBF\xBF", nullptr},                 // U+10FFFF
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},        // overlong '/'
      {"\xE0\x80\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},    // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},    // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xF5\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"x\xE2\x82y", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
  };
  for (const auto& c : cases) {
    const auto err = validate_utf8(c.bytes);
    if (!c.message) {
      EXPECT_FALSE(err.has_value()) << c.bytes;
    } else {
      // Must be fatal, because err is dereferenced next; a failure here also skips the remaining
      // cases.
      ASSERT_TRUE(err.has_value()) << c.message;
      EXPECT_EQ(err->message(), c.message);
    }
  }
}

}  // namespace
