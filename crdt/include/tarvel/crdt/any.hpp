#pragma once
// Plain values stored in the document: the value model of JavaScript as yjs
// encodes it (numbers are 64-bit floats; big integers are separate).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarvel::crdt {

class Any;
using AnyArray = std::vector<Any>;
// Ordered entries; on the wire integer-like keys come first as in a JS object.
using AnyMap = std::vector<std::pair<std::string, Any>>;
using Binary = std::vector<std::uint8_t>;

struct Undefined {
  bool operator==(const Undefined&) const = default;
};
struct BigInt {
  std::int64_t value = 0;
  bool operator==(const BigInt&) const = default;
};
// A value nested deeper than the decoder builds values: held as the bytes it came in and
// written out as them, so peers keep it as it was; readers see no content in it.
struct Encoded {
  Binary bytes;
  bool operator==(const Encoded&) const = default;
};

class Any {
 public:
  enum class Kind : std::uint8_t { Undefined, Null, Bool, Number, BigInt, String, Binary, Array, Map, Encoded };

  Any() : v_(nullptr) {}  // null
  Any(std::nullptr_t) : v_(nullptr) {}
  Any(Undefined u) : v_(u) {}
  Any(bool b) : v_(b) {}
  Any(double d) : v_(d) {}
  Any(int i) : v_(static_cast<double>(i)) {}
  Any(std::int64_t i) : v_(static_cast<double>(i)) {}
  Any(BigInt b) : v_(b) {}
  Any(std::string s) : v_(std::move(s)) {}
  Any(std::string_view s) : v_(std::string(s)) {}
  Any(const char* s) : v_(std::string(s)) {}
  Any(Binary b) : v_(std::move(b)) {}
  Any(AnyArray a) : v_(std::move(a)) {}
  Any(AnyMap m) : v_(std::move(m)) {}
  Any(Encoded e) : v_(std::move(e)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_undefined() const { return kind() == Kind::Undefined; }

  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const double* as_number() const { return std::get_if<double>(&v_); }
  const BigInt* as_bigint() const { return std::get_if<BigInt>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Binary* as_binary() const { return std::get_if<Binary>(&v_); }
  const AnyArray* as_array() const { return std::get_if<AnyArray>(&v_); }
  const AnyMap* as_map() const { return std::get_if<AnyMap>(&v_); }
  const Encoded* as_encoded() const { return std::get_if<Encoded>(&v_); }
  // Map member lookup (last entry of that key); nullptr when absent or not a map.
  const Any* find(std::string_view key) const;

  // Structural equality; numbers compare as doubles (NaN never equals).
  bool operator==(const Any& o) const;

 private:
  std::variant<Undefined, std::nullptr_t, bool, double, BigInt, std::string, Binary, AnyArray, AnyMap, Encoded> v_;
};

// JSON text as JavaScript's JSON.stringify writes it (undefined as null inside
// arrays, skipped in maps; binary as a map of indices; big integers as digits; an encoded
// value as null).
std::string to_json(const Any& value);
// Parses JSON text; numbers become doubles. nullopt on malformed input.
std::optional<Any> parse_json(std::string_view text);

}  // namespace tarvel::crdt
