/*
 * Turns Any values into tagged bytes and back, and converts text between UTF-8 and UTF-16.
 * write_any puts out a tag and then the payload, calling itself for members of arrays and maps;
 * read_any switches on the same tag numbers, so the two must change together. Past a depth limit
 * read_any keeps the raw bytes that skip_any steps over, and write_any later copies them out
 * unchanged. The text functions alternate between block loops for ASCII runs and a slower path for
 * the rest. They do not check for room, so the output must be sized beforehand.
 */
#include "any_codec.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvel::crdt::detail {

// Tries three forms in turn: a whole number up to 2147483647 in size, a float that converts back
// to the same double, and else the full double. So 5 gets tag 125, 0.5 gets 124 and 0.1 gets 123,
// while 2147483648 is past the integer range but exact as a float and gets 124.
void write_any_number(Encoder& e, double d) {
  if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 2147483647.0) {
    e.u8(125);
    // The sign travels apart from the magnitude because -0.0 passes the whole-number test with
    // magnitude 0, where a signed integer would lose the minus.
    e.var_int(static_cast<std::uint64_t>(std::fabs(d)), std::signbit(d));
  } else if (std::isnan(d) ? false : static_cast<double>(static_cast<float>(d)) == d) {
    // Infinities land here too, since they survive the trip through float; NaN goes to the double
    // form.
    e.u8(124);
    e.f32(static_cast<float>(d));
  } else {
    e.u8(123);
    e.f64(d);
  }
}

void write_any(Encoder& e, const Any& a) {
  switch (a.kind()) {
    case Any::Kind::Undefined: e.u8(127); break;
    case Any::Kind::Null: e.u8(126); break;
    case Any::Kind::Bool: e.u8(*a.as_bool() ? 120 : 121); break;
    case Any::Kind::Number: write_any_number(e, *a.as_number()); break;
    case Any::Kind::BigInt:
      e.u8(122);
      e.i64(a.as_bigint()->value);
      break;
    case Any::Kind::String:
      e.u8(119);
      e.var_string(*a.as_string());
      break;
    case Any::Kind::Binary:
      e.u8(116);
      e.var_bytes(a.as_binary()->data(), a.as_binary()->size());
      break;
    case Any::Kind::Array:
      e.u8(117);
      e.var_uint(a.as_array()->size());
      for (const auto& x : *a.as_array()) write_any(e, x);
      break;
    // These bytes already begin with their own tag, so none is written here.
    case Any::Kind::Encoded: e.bytes(a.as_encoded()->bytes.data(), a.as_encoded()->bytes.size()); break;
    case Any::Kind::Map: {
      e.u8(118);
      // The order is that of js_key_order and not of the stored entries, so a map that is read and
      // written again can give different bytes.
      auto order = js_key_order(*a.as_map());
      e.var_uint(order.size());
      for (const auto* kv : order) {
        e.var_string(kv->first);
        write_any(e, kv->second);
      }
      break;
    }
  }
}

namespace {

// Steps over one encoded value without building it and without recursion: one count of values
// still to come per open array or map (map entries a key first). Every open level took at
// least two bytes, so the counts never outgrow the input.
bool skip_any(Decoder& d) {
  struct Open {
    std::uint64_t left;
    bool map;
  };
  // The bottom entry stands for the one value asked for. For the array [5, [6]] the counts pushed
  // are 1, then 2 for the outer array, then 1 for the inner.
  std::vector<Open> open{{1, false}};
  while (!open.empty()) {
    if (open.back().left == 0) {
      open.pop_back();
      continue;
    }
    // Counted down before the value is read, because a nested array or map puts its own level on
    // top.
    --open.back().left;
    if (open.back().map) (void)d.var_string();
    const std::uint8_t tag = d.u8();
    if (d.failed) return false;
    switch (tag) {
      case 127:
      case 126:
      case 121:
      case 120: break;
      case 125: (void)d.var_int(); break;
      case 124: (void)d.f32(); break;
      case 123: (void)d.f64(); break;
      case 122: (void)d.i64(); break;
      case 119: (void)d.var_string(); break;
      case 116: d.skip_var_bytes(); break;
      case 118:
      case 117: {
        const std::uint64_t n = d.var_uint();
        // A map entry needs a key length and a tag, so with 10 bytes left a map may claim at most
        // 5 entries. Dividing the bytes left avoids the overflow that multiplying n could cause.
        if (d.failed || n > d.remaining() / (tag == 118 ? 2 : 1)) return false;
        open.push_back({n, tag == 118});
        break;
      }
      default: return false;
    }
    if (d.failed) return false;
  }
  return true;
}

}  // namespace

std::optional<Any> read_any(Decoder& d, int depth) {
  // Depths 0 to 256 are built as values; anything deeper is kept as raw bytes, which bounds the
  // recursion. The start is noted before skip_any moves the decoder, so that the two positions
  // enclose exactly one value.
  if (depth > kMaxAnyDepth) {
    const std::uint8_t* start = d.position();
    if (!skip_any(d)) {
      // skip_any can return false without marking the decoder, as on an unknown tag, so the mark
      // is set here.
      d.failed = true;
      return std::nullopt;
    }
    return Any(Encoded{Binary(start, d.position())});
  }
  std::uint8_t tag = d.u8();
  if (d.failed) return std::nullopt;
  switch (tag) {
    case 127: return Any(Undefined{});
    case 126: return Any(nullptr);
    case 125: {
      double v = d.var_int();
      if (d.failed) return std::nullopt;
      return Any(v);
    }
    case 124: {
      float f = d.f32();
      if (d.failed) return std::nullopt;
      return Any(static_cast<double>(f));
    }
    case 123: {
      double f = d.f64();
      if (d.failed) return std::nullopt;
      return Any(f);
    }
    case 122: {
      auto v = d.i64();
      if (d.failed) return std::nullopt;
      return Any(BigInt{v});
    }
    case 121: return Any(false);
    case 120: return Any(true);
    case 119: {
      auto s = d.var_string();
      if (d.failed) return std::nullopt;
      return Any(std::string(s));
    }
    case 118: {
      std::uint64_t n = d.var_uint();
      // every entry takes at least two bytes
      if (d.failed || n > d.remaining() / 2) {
        d.failed = true;
        return std::nullopt;
      }
      AnyMap m;
      // The check above keeps this reserve in proportion to the input left.
      m.reserve(n);
      std::unordered_map<std::string, std::size_t> seen;
      for (std::uint64_t i = 0; i < n; ++i) {
        std::string key(d.var_string());
        if (d.failed) return std::nullopt;
        auto v = read_any(d, depth + 1);
        if (!v) return std::nullopt;
        // A repeated key keeps its first place but takes the last value: a=1, b=2, a=3 reads as
        // a=3, b=2. seen holds its own copy of the key, which leaves key free to be moved into m.
        auto [it, fresh] = seen.try_emplace(key, m.size());
        if (fresh) m.emplace_back(std::move(key), std::move(*v));
        else m[it->second].second = std::move(*v);
      }
      return Any(std::move(m));
    }
    case 117: {
      std::uint64_t n = d.var_uint();
      // An element takes at least its tag byte, so a count above the bytes left cannot be met.
      if (d.failed || n > d.remaining()) {
        d.failed = true;
        return std::nullopt;
      }
      AnyArray arr;
      arr.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        auto v = read_any(d, depth + 1);
        if (!v) return std::nullopt;
        arr.push_back(std::move(*v));
      }
      return Any(std::move(arr));
    }
    case 116: {
      auto bytes = d.var_bytes();  // any bytes: binary is no text
      if (d.failed) return std::nullopt;
      return Any(std::move(bytes));
    }
    default: d.failed = true; return std::nullopt;
  }
}

// Each trailing byte carries six bits. U+20AC takes the three-byte branch and gives e2 82 ac.
// Nothing is checked, so the caller must not pass a surrogate or a value past U+10FFFF.
void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

namespace {

constexpr std::uint64_t kHighBits8 = 0x8080808080808080ull;
// Bits 7 to 15 of each 16-bit lane; a unit below 0x80 has none of them set.
constexpr std::uint64_t kNonAscii16 = 0xff80ff80ff80ff80ull;

// memcpy allows p any alignment and element type, which reading through a cast pointer would not.
std::uint64_t load64(const void* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Index of the first byte of `w` (in memory order) with its top bit set; w != 0.
std::size_t first_high_byte(std::uint64_t w) {
  // On a little-endian machine the top bit of byte k is bit 8k + 7, so a lowest set bit of 23
  // gives byte 2. Callers mask with kHighBits8 first, or lower bits would be found instead.
  if constexpr (std::endian::native == std::endian::little) return static_cast<std::size_t>(std::countr_zero(w)) / 8;
  else return static_cast<std::size_t>(std::countl_zero(w)) / 8;
}

bool is_high_surrogate(std::uint32_t c) { return c >= 0xd800 && c < 0xdc00; }
bool is_low_surrogate(std::uint32_t c) { return c >= 0xdc00 && c < 0xe000; }

}  // namespace

bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && !(load64(p + i) & kHighBits8)) {
      i += 8;
      continue;
    }
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    std::uint32_t cp, min;
    // need is the number of continuation bytes, min the lowest code point that may use this
    // length. A continuation byte in lead position matches no pattern and fails.
    if ((b & 0xe0) == 0xc0) need = 1, cp = b & 0x1f, min = 0x80;
    else if ((b & 0xf0) == 0xe0) need = 2, cp = b & 0x0f, min = 0x800;
    else if ((b & 0xf8) == 0xf0) need = 3, cp = b & 0x07, min = 0x10000;
    else return false;
    // The sequence is need + 1 bytes long. With e2 82 at the end, two bytes are left and need is
    // 2, so reading p[i + 2] would run past the text.
    if (n - i <= need) return false;
    for (std::size_t k = 1; k <= need; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    // overlong forms, surrogates and code points past U+10FFFF are errors
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return false;
    i += need + 1;
  }
  return true;
}

namespace {

// Length of the leading run of units below 0x80.
std::size_t ascii_run16(const char16_t* s, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xff80));
  const __m128i zero = _mm_setzero_si128();
  auto at = [&](std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)); };
  // Four vectors are ORed so that one test covers 32 units. A hit only ends this loop; the next
  // one finds the exact place.
  for (; i + 32 <= n; i += 32) {
    __m128i any = _mm_or_si128(_mm_or_si128(at(i), at(i + 8)), _mm_or_si128(at(i + 16), at(i + 24)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(any, high), zero)) != 0xffff) break;
  }
  for (; i + 8 <= n; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // An ASCII unit masks to zero and compares equal, giving two set bits per unit. If units 0 to
    // 2 are ASCII and unit 3 is not, the low six bits are ones and 6 / 2 adds 3 to i.
    auto ascii = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)));
    if (ascii != 0xffff) return i + static_cast<std::size_t>(std::countr_one(ascii)) / 2;
  }
#endif
  for (; i + 4 <= n; i += 4)
    if (load64(s + i) & kNonAscii16) break;
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// Decodes one sequence that starts with a byte >= 0x80 at p[i]; writes one or
// two units to `o` and returns the number of bytes consumed. A malformed
// sequence (bad lead, too short, overlong, surrogate, beyond U+10FFFF) gives
// one U+FFFD for the lead byte and the continuation bytes that follow it.
std::size_t decode_sequence(const unsigned char* p, std::size_t i, std::size_t n, char16_t*& o) {
  unsigned char b = p[i];
  std::size_t need;
  std::uint32_t cp, min;
  if ((b & 0xe0) == 0xc0) need = 1, cp = b & 0x1fu, min = 0x80;
  else if ((b & 0xf0) == 0xe0) need = 2, cp = b & 0x0fu, min = 0x800;
  else if ((b & 0xf8) == 0xf0) need = 3, cp = b & 0x07u, min = 0x10000;
  else {
    *o++ = u'\xfffd';
    return 1;
  }
  // j counts the bytes used, lead included. For e2 82 41 it stops at 2 instead of 3, so one U+FFFD
  // is written and 0x41 is left to be read next.
  std::size_t j = 1;
  for (; j <= need && i + j < n && (p[i + j] & 0xc0) == 0x80; ++j) cp = (cp << 6) | (p[i + j] & 0x3fu);
  if (j != need + 1 || cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) {
    *o++ = u'\xfffd';
    return j;
  }
  if (cp >= 0x10000) {
    // U+1F600 leaves 0xf600 here: the upper bits 0x3d give d83d, the lower ten bits 0x200 give
    // de00.
    cp -= 0x10000;
    o[0] = static_cast<char16_t>(0xd800 + (cp >> 10));
    o[1] = static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
    o += 2;
  } else {
    *o++ = static_cast<char16_t>(cp);
  }
  return j;
}

}  // namespace

// Must agree with write_utf8 case for case, since utf16_to_utf8 allocates just this many bytes. An
// "a", U+00E9 and a surrogate pair count 1 + 2 + 4 = 7.
std::size_t utf8_size(std::u16string_view text) {
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  std::size_t len = 0, i = 0;
  while (i < n) {
    std::size_t run = ascii_run16(s + i, n - i);
    i += run;
    len += run;
    for (; i < n && s[i] >= 0x80; ++i) {
      std::uint32_t c = s[i];
      if (c < 0x800) {
        len += 2;
      } else if (is_high_surrogate(c) && i + 1 < n && is_low_surrogate(s[i + 1])) {
        len += 4;
        ++i;
      } else {
        len += 3;  // lone surrogates become U+FFFD
      }
    }
  }
  return len;
}

// out needs room for utf8_size(text) bytes. No terminator is added; the return value points past
// the last byte written.
char* write_utf8(std::u16string_view text, char* out) {
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  auto* o = reinterpret_cast<unsigned char*>(out);
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Every unit takes at least one byte, so 16 bytes fit while 16 units remain;
    // bytes past the ASCII run are overwritten below.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xff80));
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
      // Packing the two comparisons leaves one mask bit per unit, so the number of low ones is the
      // run itself, with no halving as in ascii_run16.
      __m128i ascii = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(a, high), zero),
                                      _mm_cmpeq_epi16(_mm_and_si128(b, high), zero));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(ascii));
      if (mask != 0xffff) {
        auto run = static_cast<std::size_t>(std::countr_one(mask));
        i += run;
        o += run;
        break;
      }
      i += 16;
      o += 16;
    }
#endif
    for (; i + 4 <= n && !(load64(s + i) & kNonAscii16); i += 4, o += 4) {
      o[0] = static_cast<unsigned char>(s[i]);
      o[1] = static_cast<unsigned char>(s[i + 1]);
      o[2] = static_cast<unsigned char>(s[i + 2]);
      o[3] = static_cast<unsigned char>(s[i + 3]);
    }
    for (; i < n; ++i) {
      std::uint32_t c = s[i];
      if (c < 0x80) {
        *o++ = static_cast<unsigned char>(c);
        // back to the block loops once the run is long enough to pay
        if (i + 1 < n && s[i + 1] < 0x80) {
          // break skips the loop's own increment, so the unit just written is stepped over here.
          ++i;
          break;
        }
        continue;
      }
      if (c < 0x800) {
        o[0] = static_cast<unsigned char>(0xc0 | (c >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (c & 0x3f));
        o += 2;
        continue;
      }
      if (is_high_surrogate(c) && i + 1 < n && is_low_surrogate(s[i + 1])) {
        // Each half gives ten bits: d83d de00 becomes 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
        c = 0x10000 + ((c - 0xd800) << 10) + (static_cast<std::uint32_t>(s[i + 1]) - 0xdc00);
        ++i;
        o[0] = static_cast<unsigned char>(0xf0 | (c >> 18));
        o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3f));
        o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
        o[3] = static_cast<unsigned char>(0x80 | (c & 0x3f));
        o += 4;
        continue;
      }
      // Paired surrogates were handled above, so this one is alone; U+FFFD takes the three bytes
      // that utf8_size counted.
      if (c >= 0xd800 && c < 0xe000) c = 0xfffd;
      o[0] = static_cast<unsigned char>(0xe0 | (c >> 12));
      o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
      o[2] = static_cast<unsigned char>(0x80 | (c & 0x3f));
      o += 3;
    }
  }
  return reinterpret_cast<char*>(o);
}

// out needs room for text.size() units, the worst case being ASCII with one unit per byte.
// Malformed input is accepted, as decode_sequence replaces it.
char16_t* write_utf16(std::string_view text, char16_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  char16_t* o = out;
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Units written never outnumber bytes read, so 16 units fit while 16
    // bytes remain; units past the ASCII run are overwritten below.
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // Interleaving with zero bytes widens each byte to a little-endian unit.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
      if (int mask = _mm_movemask_epi8(v)) {
        auto run = static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        i += run;
        o += run;
        break;
      }
      i += 16;
      o += 16;
    }
#endif
    for (; i + 8 <= n; i += 8, o += 8) {
      std::uint64_t w = load64(p + i);
      if (w & kHighBits8) {
        std::size_t run = first_high_byte(w & kHighBits8);
        // run is 0 when the word starts with a high byte; the byte loop below then makes the
        // progress.
        for (std::size_t k = 0; k < run; ++k) o[k] = p[i + k];
        i += run;
        o += run;
        break;
      }
      for (std::size_t k = 0; k < 8; ++k) o[k] = p[i + k];
    }
    while (i < n) {
      if (p[i] < 0x80) {
        *o++ = p[i++];
        if (i < n && p[i] < 0x80) break;  // an ASCII run: back to the block loops
        continue;
      }
      i += decode_sequence(p, i, n, o);
    }
  }
  return o;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.resize_and_overwrite(utf8_size(s), [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(write_utf8(s, buf) - buf);
  });
  return out;
}

// Malformed UTF-8 becomes U+FFFD, one for each malformed sequence (not one per
// maximal subpart as TextDecoder gives).
std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // The byte count is an upper bound, and the returned count cuts the string to what was written.
  // A three-byte character leaves two units unused.
  out.resize_and_overwrite(s.size(), [&](char16_t* buf, std::size_t) {
    return static_cast<std::size_t>(write_utf16(s, buf) - buf);
  });
  return out;
}

// Equals the length of utf8_to_utf16 for valid UTF-8. On malformed input they can differ: a stray
// continuation byte counts 0 here but becomes one U+FFFD there.
std::size_t utf16_length(std::string_view s) {
  // Every byte that is not a continuation byte starts a unit; leads from 0xf0
  // up count two. Words are summed per byte lane (at most 2 a lane a word) and
  // the lanes folded before they can overflow.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kLow16 = 0x00ff00ff00ff00ffull;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = 0, i = 0;
  while (i + 8 <= s.size()) {
    std::uint64_t lanes = 0;
    // 127 words at 2 a lane make 254, which still fits in a byte.
    for (int k = 0; k < 127 && i + 8 <= s.size(); ++k, i += 8) {
      std::uint64_t w = load64(p + i);
      std::uint64_t continuation = (w & ~(w << 1) & kHighBits8) >> 7;            // top bits 10
      std::uint64_t four = (w & (w << 1) & (w << 2) & (w << 3) & kHighBits8) >> 7;  // top bits 1111
      // A lane starts at 1, loses it for a continuation byte and gains one for a four-byte lead.
      // U+20AC and five ASCII letters fill a word with two continuation bytes, which makes 6
      // units.
      lanes += kOnes - continuation + four;
    }
    std::uint64_t pairs = (lanes & kLow16) + ((lanes >> 8) & kLow16);
    // The multiply adds the four 16-bit lanes into the top one; their sum is at most 8 * 254 =
    // 2032.
    n += static_cast<std::size_t>((pairs * 0x0001000100010001ull) >> 48);
  }
  for (; i < s.size(); ++i) {
    unsigned char c = p[i];
    if ((c & 0xc0) != 0x80) n += (c >= 0xf0) ? 2 : 1;
  }
  return n;
}

}  // namespace tarvel::crdt::detail
