#pragma once
// The byte-level primitives of the lib0 encoding used by yjs.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::crdt::detail {

constexpr std::uint64_t kMaxSafe = (std::uint64_t{1} << 53) - 1;

// UTF-16 <-> UTF-8 as JavaScript's TextEncoder does (lone surrogates -> U+FFFD).
std::string utf16_to_utf8(std::u16string_view s);
std::u16string utf8_to_utf16(std::string_view s);
std::size_t utf16_length(std::string_view utf8);

// The same conversions into caller-owned memory, for callers that keep the
// text elsewhere than in a std::string. utf8_size(s) is the size of
// utf16_to_utf8(s); write_utf8 fills exactly that many bytes and returns the
// end. write_utf16 needs room for utf8.size() units (no sequence gives more
// units than it has bytes) and returns the end of what it wrote.
std::size_t utf8_size(std::u16string_view s);
char* write_utf8(std::u16string_view s, char* out);
char16_t* write_utf16(std::string_view utf8, char16_t* out);
// Whether a TextDecoder with `fatal` (how lib0 reads strings) accepts the bytes.
bool valid_utf8(std::string_view s);

class Encoder {
 public:
  std::vector<std::uint8_t> buf;

  void u8(std::uint8_t b) { buf.push_back(b); }
  void var_uint(std::uint64_t n) {
    while (n > 0x7f) {
      buf.push_back(static_cast<std::uint8_t>(0x80 | (n & 0x7f)));
      n >>= 7;
    }
    buf.push_back(static_cast<std::uint8_t>(n));
  }
  // Sign-magnitude varint; the sign bit survives for -0 as in lib0.
  void var_int(std::uint64_t magnitude, bool negative) {
    buf.push_back(static_cast<std::uint8_t>((magnitude > 0x3f ? 0x80 : 0) | (negative ? 0x40 : 0) | (magnitude & 0x3f)));
    magnitude >>= 6;
    while (magnitude > 0) {
      buf.push_back(static_cast<std::uint8_t>((magnitude > 0x7f ? 0x80 : 0) | (magnitude & 0x7f)));
      magnitude >>= 7;
    }
  }
  void bytes(const std::uint8_t* p, std::size_t n) { buf.insert(buf.end(), p, p + n); }
  void var_bytes(const std::uint8_t* p, std::size_t n) {
    var_uint(n);
    bytes(p, n);
  }
  void var_string(std::string_view s) {
    var_uint(s.size());
    bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  // A JavaScript string: converted to UTF-8 straight into the buffer.
  void var_string(std::u16string_view s) {
    std::size_t n = utf8_size(s);
    var_uint(n);
    std::size_t at = buf.size();
    buf.resize(at + n);
    write_utf8(s, reinterpret_cast<char*>(buf.data() + at));
  }
  void f32(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 3; i >= 0; --i) buf.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  void f64(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 7; i >= 0; --i) buf.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  void i64(std::int64_t v) {
    auto u = static_cast<std::uint64_t>(v);
    for (int i = 7; i >= 0; --i) buf.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  }
};

// Reads with a sticky failure flag: after the first error every read yields
// zero/empty and `failed` stays set, so callers check once per unit.
class Decoder {
 public:
  Decoder(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}

  bool failed = false;
  bool out_of_range = false;  // a number beyond 2^53 - 1 (failed is set too)
  bool bad_text = false;      // a string that is not UTF-8 (failed is set too)
  bool done() const { return p_ == end_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

  std::uint8_t u8() {
    if (p_ == end_) return fail_u8();
    return *p_++;
  }
  // Values above 2^53 - 1 are refused, as lib0 refuses them.
  std::uint64_t var_uint() {
    std::uint64_t n = 0;
    unsigned shift = 0;
    while (p_ != end_) {
      std::uint8_t b = *p_++;
      if (shift >= 56) return range_u64();
      n |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (b < 0x80) {
        if (n > kMaxSafe) return range_u64();
        return n;
      }
      shift += 7;
    }
    return fail_u64();
  }
  // Returns the value as a double so that -0 survives.
  double var_int() {
    if (p_ == end_) return static_cast<double>(fail_u64());
    std::uint8_t b = *p_++;
    std::uint64_t n = b & 0x3f;
    bool neg = (b & 0x40) != 0;
    unsigned shift = 6;
    if (b & 0x80) {
      for (;;) {
        if (p_ == end_) return static_cast<double>(fail_u64());
        b = *p_++;
        if (shift >= 56) return static_cast<double>(range_u64());
        n |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (b < 0x80) break;
        shift += 7;
      }
      if (n > kMaxSafe) return static_cast<double>(range_u64());
    }
    double d = static_cast<double>(n);
    return neg ? -d : d;
  }
  // A view into the input; empty on failure. Like lib0, refuses text that
  // is not UTF-8 rather than repairing it (peers would hold other text).
  std::string_view var_string() {
    std::string_view s = var_view();
    if (!failed && !valid_utf8(s)) {
      bad_text = true;
      fail_u64();
      return {};
    }
    return s;
  }
  std::vector<std::uint8_t> var_bytes() {
    auto s = var_view();
    return {s.begin(), s.end()};
  }
  float f32() {
    if (remaining() < 4) return static_cast<float>(fail_u64());
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u = (u << 8) | *p_++;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  double f64() {
    std::uint64_t u = read64();
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }
  std::int64_t i64() { return static_cast<std::int64_t>(read64()); }

 private:
  std::string_view var_view() {
    std::uint64_t n = var_uint();
    if (failed || n > remaining()) {
      fail_u64();
      return {};
    }
    std::string_view s(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
    p_ += n;
    return s;
  }
  std::uint64_t read64() {
    if (remaining() < 8) return fail_u64();
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = (u << 8) | *p_++;
    return u;
  }
  std::uint8_t fail_u8() {
    failed = true;
    p_ = end_;
    return 0;
  }
  std::uint64_t range_u64() {
    out_of_range = true;
    return fail_u64();
  }
  std::uint64_t fail_u64() {
    failed = true;
    p_ = end_;
    return 0;
  }
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace tarvel::crdt::detail
