/*
 * Turns bytes into base64 text and back. Both encoders run the same loop and differ only in
 * alphabet and padding. The decoder knows just the standard alphabet and wants whole groups of
 * four, so it is not the inverse of base64_url_encode_unpadded. It is strict: a foreign character,
 * whitespace, misplaced padding or nonzero hidden bits refuse the whole text.
 */
#include "tarvel/client/base64.hpp"

#include <array>

namespace tarvel::client {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> bytes, const char* alphabet, bool pad) {
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() - whole * 3;
  // Sized once and written in place: a commit's update runs to hundreds of kilobytes.
  std::string out((whole + (rest > 0 ? 1 : 0)) * 4, '=');
  char* at = out.data();
  const std::uint8_t* in = bytes.data();
  for (std::size_t n = 0; n < whole; ++n, in += 3, at += 4) {
    // Three bytes form a 24-bit number that is read back as four 6-bit indexes: "Man" is 0x4D616E,
    // giving 19, 22, 5, 46 and so "TWFu".
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    at[0] = alphabet[(v >> 18) & 63];
    at[1] = alphabet[(v >> 12) & 63];
    at[2] = alphabet[(v >> 6) & 63];
    at[3] = alphabet[v & 63];
  }
  // `in` and `at` now stand just past the whole groups. The output was filled with '=' beforehand,
  // so the places not written here already hold the padding.
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{in[0]} << 16;
    if (rest == 2) v |= std::uint32_t{in[1]} << 8;
    at[0] = alphabet[(v >> 18) & 63];
    at[1] = alphabet[(v >> 12) & 63];
    if (rest == 2) at[2] = alphabet[(v >> 6) & 63];
    if (!pad) out.resize(out.size() - (rest == 2 ? 1 : 2));
  }
  return out;
}

// -1 marks each byte outside the alphabet. '=' is one of them, so the decoder has to deal with
// padding before it looks in the table.
constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kStandard[i])] = i;
  return t;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }

std::string base64_url_encode_unpadded(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrl, false); }

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  static constexpr auto kTable = decode_table();
  // Empty text passes this test and decodes to an empty vector, not to nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // '=' counts as zero only in the last `pad` places of the last group. In "A===" pad is 2, so
      // the '=' in the second place goes to the table and is refused.
      if (last && c == '=' && static_cast<std::size_t>(k) >= 4 - pad) {
        v[k] = 0;
        continue;
      }
      v[k] = kTable[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // "TQ==" gives 19 and 16, n = 0x4D0000, and the single byte 0x4D. "TR==" would give the same
    // byte but n = 0x4D1000, and the check below refuses it, so each byte string has one accepted
    // spelling.
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (!(last && pad == 2)) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (!(last && pad >= 1)) out.push_back(static_cast<std::uint8_t>(n));
    // Canonical padding: the bits the padding hides must be zero.
    if (last && pad == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    if (last && pad == 1 && (n & 0xFF) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace tarvel::client
