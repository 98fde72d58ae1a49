/*
 * Checks the base64 functions in two ways: fixed vectors pin the exact text in the standard and
 * the URL alphabet, and a round trip over many lengths shows that decoding undoes encoding.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tarvel/client/base64.hpp"

namespace {

using tarvel::client::base64_decode;
using tarvel::client::base64_encode;
using tarvel::client::base64_url_encode_unpadded;

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every tail length, both alphabets' last two letters, padding only where asked for.
TEST(Base64, EncodesKnownVectorsInBothAlphabets) {
  struct Case {
    std::vector<std::uint8_t> in;
    const char* standard;
    const char* url;
  };
  // The bytes fb ff split into the six-bit values 62, 63 and 60, which give "+/8" or "-_8"; only
  // the standard form is padded to four characters.
  const Case cases[] = {
      {text_bytes(""), "", ""},
      {text_bytes("f"), "Zg==", "Zg"},
      {text_bytes("fo"), "Zm8=", "Zm8"},
      {text_bytes("foo"), "Zm9v", "Zm9v"},
      {text_bytes("foob"), "Zm9vYg==", "Zm9vYg"},
      {text_bytes("fooba"), "Zm9vYmE=", "Zm9vYmE"},
      {text_bytes("foobar"), "Zm9vYmFy", "Zm9vYmFy"},
      {{0xfb, 0xff}, "+/8=", "-_8"},
      {{0xff, 0xff, 0xff, 0x00}, "////AA==", "____AA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64_encode(c.in), c.standard);
    EXPECT_EQ(base64_url_encode_unpadded(c.in), c.url);
  }
}

TEST(Base64, DecodingGivesBackWhatWasEncoded) {
  // The fixed seed makes each run use the same bytes, so a failure can be repeated.
  std::mt19937 rng(64);
  for (std::size_t size = 0; size < 200; ++size) {
    std::vector<std::uint8_t> in(size);
    for (auto& b : in) b = static_cast<std::uint8_t>(rng());
    const std::string text = base64_encode(in);
    // Each started group of three bytes takes four characters: 4 bytes give 6 / 3 * 4 = 8.
    ASSERT_EQ(text.size(), (size + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(text), in) << "size " << size;
  }
}

}  // namespace
