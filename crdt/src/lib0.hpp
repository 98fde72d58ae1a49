#pragma once
// The byte-level primitives of the lib0 encoding used by yjs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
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

// Writes through a pointer into room taken ahead (one check per value, not
// per byte); take() hands the bytes over, cut to what was written.
class Encoder {
 public:
  Encoder() = default;
  explicit Encoder(std::size_t expected) { buf_.resize(expected); }

  std::size_t size() const { return n_; }
  // The bytes so far, without handing them over.
  std::span<const std::uint8_t> view() const { return {buf_.data(), n_}; }
  std::vector<std::uint8_t> take() {
    buf_.resize(n_);
    n_ = 0;
    return std::move(buf_);
  }

  // For a run of small values: room for k bytes, filled through put_*, and
  // what was filled handed back with done().
  std::uint8_t* reserve(std::size_t k) { return room(k); }
  void done(std::uint8_t* end) { n_ = static_cast<std::size_t>(end - buf_.data()); }
  static std::uint8_t* put_var_uint(std::uint8_t* p, std::uint64_t n) {
    while (n > 0x7f) {
      *p++ = static_cast<std::uint8_t>(0x80 | (n & 0x7f));
      n >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(n);
    return p;
  }
  static constexpr std::size_t kMaxVarUint = 10;

  void u8(std::uint8_t b) {
    *room(1) = b;
    ++n_;
  }
  void var_uint(std::uint64_t n) { done(put_var_uint(room(kMaxVarUint), n)); }
  // Sign-magnitude varint; the sign bit survives for -0 as in lib0.
  void var_int(std::uint64_t magnitude, bool negative) {
    std::uint8_t* p = room(10);
    std::uint8_t* q = p;
    *q++ = static_cast<std::uint8_t>((magnitude > 0x3f ? 0x80 : 0) | (negative ? 0x40 : 0) | (magnitude & 0x3f));
    magnitude >>= 6;
    while (magnitude > 0) {
      *q++ = static_cast<std::uint8_t>((magnitude > 0x7f ? 0x80 : 0) | (magnitude & 0x7f));
      magnitude >>= 7;
    }
    n_ += static_cast<std::size_t>(q - p);
  }
  void bytes(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;
    std::memcpy(room(n), p, n);
    n_ += n;
  }
  void var_bytes(const std::uint8_t* p, std::size_t n) {
    var_uint(n);
    bytes(p, n);
  }
  void var_string(std::string_view s) {
    std::uint8_t* p = put_var_uint(room(kMaxVarUint + s.size()), s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    done(p + s.size());
  }
  // A JavaScript string: converted to UTF-8 straight into the buffer.
  void var_string(std::u16string_view s) {
    std::size_t n = utf8_size(s);
    var_uint(n);
    write_utf8(s, reinterpret_cast<char*>(room(n)));
    n_ += n;
  }
  void f32(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    big_endian(u, 4);
  }
  void f64(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    big_endian(u, 8);
  }
  void i64(std::int64_t v) { big_endian(static_cast<std::uint64_t>(v), 8); }

 private:
  // Room for k more bytes at the end of what was written.
  std::uint8_t* room(std::size_t k) {
    if (buf_.size() - n_ < k) grow(k);
    return buf_.data() + n_;
  }
  void grow(std::size_t k) { buf_.resize(std::max<std::size_t>({buf_.size() * 2, n_ + k, 64})); }
  void big_endian(std::uint64_t u, int n) {
    std::uint8_t* p = room(8);
    for (int i = n - 1; i >= 0; --i) *p++ = static_cast<std::uint8_t>(u >> (8 * i));
    n_ += static_cast<std::size_t>(n);
  }
  std::vector<std::uint8_t> buf_;
  std::size_t n_ = 0;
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
  // Steps over a length-prefixed run of bytes, text or not.
  void skip_var_bytes() { (void)var_view(); }
  const std::uint8_t* position() const { return p_; }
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
