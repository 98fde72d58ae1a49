/*
 * Checks a single JSON string or number in a byte range without building a document. Both scanners
 * start at the token's first byte and return the position just past it, or nullptr when it is
 * malformed or cut short. The string scanner runs over plain bytes by table lookup and hands
 * multi-byte sequences and escapes to helpers, which move the same pointer on; it can also decode
 * into a caller's string.
 */
#include "tarvel/utils/json_scan.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

#include "tarvel/utils/utf8.hpp"

namespace tarvel::utils {
namespace {

// Bytes a string's run goes over without a second look: not a quote, backslash, control byte
// or the start of a multi-byte sequence.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  // 0x7F counts as plain too: only control bytes below 0x20 are refused.
  for (int b = 0x20; b < 0x80; ++b) plain[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
  return plain;
}();

unsigned hex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  // No digit has the value 16, so read_hex4 spots a bad character with one comparison.
  return 16;
}

bool read_hex4(const char*& p, const char* end, unsigned& out) {
  if (end - p < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned h = hex(*p++);
    if (h > 15) return false;
    // For "00e9" the value goes 0, 0, 14, then 14 * 16 + 9 = 233.
    out = out * 16 + h;
  }
  return true;
}

// One well-formed UTF-8 sequence that starts at p with a byte of 0x80 or more.
bool skip_utf8(const char*& p, const char* end) {
  const auto b = static_cast<unsigned char>(*p);
  const auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
  int tail = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (in(b, 0xC2, 0xDF)) {
    tail = 1;
  } else if (in(b, 0xE0, 0xEF)) {
    tail = 2;
    // A smaller second byte would spell a code point below 0x800, which has a shorter form.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (in(b, 0xF0, 0xF4)) {
    tail = 3;
    // Below 0x90 the code point would fit in three bytes; after 0xF4, above 0x8F, it would pass
    // 0x10FFFF.
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  // The distance includes the lead byte, so a two-byte sequence needs at least 2.
  if (end - p <= tail) return false;
  if (!in(static_cast<unsigned char>(p[1]), lo, hi)) return false;
  for (int i = 2; i <= tail; ++i)
    if (!in(static_cast<unsigned char>(p[i]), 0x80, 0xBF)) return false;
  p += tail + 1;
  return true;
}

// One escape after the backslash at p, appended to `out` when given.
bool escape(const char*& p, const char* end, std::string* out) {
  ++p;
  if (p == end) return false;
  const char c = *p++;
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      unsigned cp = 0;
      if (!read_hex4(p, end, cp)) return false;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        unsigned low = 0;
        if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
        p += 2;
        if (!read_hex4(p, end, low) || low < 0xDC00 || low > 0xDFFF) return false;
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out) append_utf8(*out, static_cast<char32_t>(cp));
      return true;
    }
    default: return false;
  }
  if (out) out->push_back(plain);
  return true;
}

}  // namespace

const char* scan_json_string(const char* p, const char* end, std::string* out) {
  // Steps over the opening quote without looking, so the caller must have seen it there.
  ++p;
  const char* run = p;  // bytes copied as they are
  if (out) out->clear();
  for (;;) {
    while (p != end && kPlainStringByte[static_cast<unsigned char>(*p)]) ++p;
    if (p == end) return nullptr;
    const auto b = static_cast<unsigned char>(*p);
    if (b >= 0x80) {
      if (!skip_utf8(p, end)) return nullptr;
      // `run` stays put, so the sequence is copied together with the plain bytes around it.
      continue;
    }
    if (b < 0x20) return nullptr;
    if (out) out->append(run, p);
    if (b == '"') return p + 1;
    if (!escape(p, end, out)) return nullptr;
    // The escape has already appended its decoded form; the next run starts after its source text.
    run = p;
  }
}

const char* scan_json_number(const char* p, const char* end, bool* integer) {
  const auto digit = [&] { return p != end && *p >= '0' && *p <= '9'; };
  const char* start = p;
  if (p != end && *p == '-') ++p;
  if (!digit()) return nullptr;
  // A leading zero ends the integer part: for "012" the scan stops at the 1, and the caller
  // decides whether that may follow.
  if (*p == '0') {
    ++p;
  } else {
    while (digit()) ++p;
  }
  bool fraction = false;
  if (p != end && *p == '.') {
    fraction = true;
    ++p;
    if (!digit()) return nullptr;
    while (digit()) ++p;
  }
  bool exponent = false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    exponent = true;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (!digit()) return nullptr;
    while (digit()) ++p;
  }
  // Only an exponent or some 300 digits reach past the largest double.
  if (exponent || p - start > 300) {
    // strtod needs a terminator, which the range may lack. 1e999 becomes infinity and is refused,
    // while 1e-999 only underflows and passes.
    const std::string token(start, p);
    if (!std::isfinite(std::strtod(token.c_str(), nullptr))) return nullptr;
  }
  // Judged by spelling, not value: 1.0 and 1e2 are not integers here.
  if (integer) *integer = !fraction && !exponent;
  return p;
}

}  // namespace tarvel::utils
