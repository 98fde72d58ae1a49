/*
 * Implements lookup, equality and JSON conversion for a dynamic value whose maps are sequences of
 * key and value pairs in insertion order. Writing recurses through the value and follows
 * JavaScript's rules for numbers and key order, so the text can be compared with what a JavaScript
 * peer produces. Reading is a recursive descent parser that gives no value at all for malformed
 * text. The round trip loses types: binary data comes back as a map, big integers as plain numbers
 * and undefined as null or not at all. Map building and equality both depend on keys being unique.
 */
#include "tarvel/crdt/any.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "any_codec.hpp"
#include <algorithm>

namespace tarvel::crdt {

// Searches from the back, so the last entry would win if a key occurred twice. Gives null both for
// a missing key and for a value that is not a map. The pointer refers into this value and does not
// outlive a change to the map.
const Any* Any::find(std::string_view key) const {
  const auto* m = as_map();
  if (!m) return nullptr;
  for (auto it = m->rbegin(); it != m->rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

bool Any::operator==(const Any& o) const {
  if (v_.index() != o.v_.index()) return false;
  if (const auto* m = as_map()) {
    const auto& n = *o.as_map();
    // With unique keys, equal sizes and every key of one side found in the other are enough, so
    // order does not matter: {a:1, b:2} equals {b:2, a:1}.
    if (m->size() != n.size()) return false;
    for (const auto& [k, v] : *m) {
      const Any* w = o.find(k);
      if (!w || !(*w == v)) return false;
    }
    return true;
  }
  return v_ == o.v_;
}

namespace {

void json_string(std::string& out, std::string_view s) {
  out += '"';
  // Read as unsigned, so that bytes from 0x80 up do not turn negative and pass for control
  // characters. UTF-8 sequences are copied unescaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Number to text as ECMAScript's Number::toString does.
void js_number(std::string& out, double d) {
  // JSON cannot express infinities or NaN, and JSON.stringify writes null for them too.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Negative zero also compares equal to 0 and loses its sign, as in JavaScript.
  if (d == 0) {
    out += '0';
    return;
  }
  char buf[64];
  // Without a precision this gives the shortest digits that read back as the same double. For
  // 1234.5 the text is 1.2345e+03, which leaves digits 12345, k = 5, exp = 3 and n = 4.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  int k = static_cast<int>(digits.size());
  int n = exp + 1;  // position of the decimal point
  if (neg) out += '-';
  // Whole numbers: 1500 has digits 15 and n = 4, so two zeros are added. 1e21 has n = 22 and falls
  // through to the exponent form.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 12345 with n = 4 becomes 1234.5.
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small fractions: 0.00015 has digits 15 and n = -3, so three zeros follow the point. 1e-7 has
    // n = -6 and takes the exponent form instead.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    // The exponent is written without padding, unlike the to_chars text: 1.5e-07 comes out as
    // 1.5e-7.
    out += 'e';
    out += (n - 1 >= 0) ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
}

// Tells whether JavaScript treats the key as an array index: plain decimal without leading zeros,
// up to 4294967294. "0" and "42" qualify, "01" does not. The length limit of ten digits keeps the
// sum far from overflowing.
bool is_array_index(std::string_view k) {
  if (k.empty() || k.size() > 10) return false;
  if (k.size() > 1 && k[0] == '0') return false;
  std::uint64_t v = 0;
  for (char c : k) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v < 4294967295ull;
}

void write_json(std::string& out, const Any& a) {
  switch (a.kind()) {
    case Any::Kind::Undefined:
    case Any::Kind::Encoded:
    case Any::Kind::Null: out += "null"; break;
    case Any::Kind::Bool: out += *a.as_bool() ? "true" : "false"; break;
    case Any::Kind::Number: js_number(out, *a.as_number()); break;
    // Written as bare digits, so parse_json reads it back as a double, which is exact only up to
    // 2^53 in general.
    case Any::Kind::BigInt: out += std::to_string(a.as_bigint()->value); break;
    case Any::Kind::String: json_string(out, *a.as_string()); break;
    // Takes the shape JSON.stringify gives a Uint8Array, an object keyed by position: the bytes 7
    // and 255 become {"0":7,"1":255}.
    case Any::Kind::Binary: {
      out += '{';
      const auto& b = *a.as_binary();
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) out += ',';
        out += '"' + std::to_string(i) + "\":" + std::to_string(b[i]);
      }
      out += '}';
      break;
    }
    case Any::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : *a.as_array()) {
        if (!first) out += ',';
        first = false;
        write_json(out, e);
      }
      out += ']';
      break;
    }
    case Any::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto* e : detail::js_key_order(*a.as_map())) {
        // An undefined member is dropped, whereas in an array it is written as null to hold its
        // place. `first` is left alone, so no stray comma appears: {a: undefined, b: 1} gives
        // {"b":1}.
        if (e->second.is_undefined()) continue;
        if (!first) out += ',';
        first = false;
        json_string(out, e->first);
        out += ':';
        write_json(out, e->second);
      }
      out += '}';
      break;
    }
  }
}

// One cursor, `i_`, moves through the text, and each method leaves it just after what it consumed.
// A nullopt from any level ends the whole parse. The text is only viewed, so it has to stay alive
// until run() returns.
class JsonParser {
 public:
  explicit JsonParser(std::string_view s) : s_(s) {}
  std::optional<Any> run() {
    auto v = value(0);
    ws();
    // Anything but whitespace after the first value makes the text invalid, so "1 2" is rejected.
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool lit(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  std::optional<Any> value(int depth) {
    // Bounds the recursion so that deep nesting cannot exhaust the stack. A value inside 512
    // brackets is at depth 512 and still accepted; one level further fails.
    if (depth > 512) return std::nullopt;
    ws();
    if (i_ >= s_.size()) return std::nullopt;
    char c = s_[i_];
    if (c == 'n') return lit("null") ? std::optional<Any>(Any(nullptr)) : std::nullopt;
    if (c == 't') return lit("true") ? std::optional<Any>(Any(true)) : std::nullopt;
    if (c == 'f') return lit("false") ? std::optional<Any>(Any(false)) : std::nullopt;
    if (c == '"') {
      auto s = string();
      if (!s) return std::nullopt;
      return Any(std::move(*s));
    }
    if (c == '[') {
      ++i_;
      AnyArray arr;
      ws();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return Any(std::move(arr));
      }
      for (;;) {
        // After a comma another value is required. In "[1,]" the bracket reaches the number
        // branch, which finds no digits and fails.
        auto v = value(depth + 1);
        if (!v) return std::nullopt;
        arr.push_back(std::move(*v));
        ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return Any(std::move(arr));
        }
        return std::nullopt;
      }
    }
    if (c == '{') {
      ++i_;
      AnyMap m;
      ws();
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return Any(std::move(m));
      }
      for (;;) {
        ws();
        if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
        auto k = string();
        if (!k) return std::nullopt;
        ws();
        if (i_ >= s_.size() || s_[i_] != ':') return std::nullopt;
        ++i_;
        auto v = value(depth + 1);
        if (!v) return std::nullopt;
        // A repeated key replaces the earlier value but keeps its place: {"a":1,"b":2,"a":3} gives
        // a = 3, then b = 2.
        detail::map_set(m, std::move(*k), std::move(*v));
        ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          return Any(std::move(m));
        }
        return std::nullopt;
      }
    }
    // number
    std::size_t start = i_;
    if (s_[i_] == '-') ++i_;
    // Collects every character a number could contain and leaves the grammar to from_chars, which
    // must use all of them. "1-2" is collected whole, but conversion stops at the minus sign, so
    // it is rejected. So is a value outside the range of double, such as 1e999.
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' || s_[i_] == 'e' ||
                              s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
      ++i_;
    double d = 0;
    auto r = std::from_chars(s_.data() + start, s_.data() + i_, d);
    if (r.ec != std::errc() || r.ptr != s_.data() + i_ || i_ == start) return std::nullopt;
    return Any(d);
  }
  std::optional<std::uint32_t> hex4() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int j = 0; j < 4; ++j) {
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  }
  // Expects the cursor on the opening quote. Reaching the end of the text before the closing quote
  // is an error.
  std::optional<std::string> string() {
    ++i_;  // opening quote
    std::string out;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          std::uint32_t v = *cp;
          if (v >= 0xd800 && v < 0xdc00 && s_.substr(i_, 2) == "\\u") {
            std::size_t save = i_;
            i_ += 2;
            auto lo = hex4();
            if (lo && *lo >= 0xdc00 && *lo < 0xe000) {
              v = 0x10000 + ((v - 0xd800) << 10) + (*lo - 0xdc00);
            } else {
              i_ = save;
              v = 0xfffd;
            }
          } else if (v >= 0xd800 && v < 0xe000) {
            // A lone surrogate has no valid UTF-8 form, so the replacement character takes its
            // place.
            v = 0xfffd;
          }
          detail::put_utf8(out, v);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

namespace detail {

// Index keys come first in numeric order, then the others as inserted: b, 10, 2, a is listed as 2,
// 10, b, a. The pointers refer to entries of `m`, which must not change while they are in use.
std::vector<const std::pair<std::string, Any>*> js_key_order(const AnyMap& m) {
  std::vector<const std::pair<std::string, Any>*> idx, rest;
  for (const auto& e : m) (is_array_index(e.first) ? idx : rest).push_back(&e);
  std::stable_sort(idx.begin(), idx.end(),
                   [](auto* a, auto* b) { return std::stoull(a->first) < std::stoull(b->first); });
  idx.insert(idx.end(), rest.begin(), rest.end());
  return idx;
}

// Replaces the value in place if the key exists and appends otherwise, which keeps keys unique and
// preserves their order. Maps of 64 entries or more are searched from the back, where recently
// added keys are found sooner. A new key still costs a full scan.
void map_set(AnyMap& m, std::string key, Any value) {
  if (m.size() < 64) {
    for (auto& e : m)
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
  } else {
    for (auto it = m.rbegin(); it != m.rend(); ++it)
      if (it->first == key) {
        it->second = std::move(value);
        return;
      }
  }
  m.emplace_back(std::move(key), std::move(value));
}

}  // namespace detail

std::string to_json(const Any& value) {
  std::string out;
  write_json(out, value);
  return out;
}

std::optional<Any> parse_json(std::string_view text) { return JsonParser(text).run(); }

}  // namespace tarvel::crdt
