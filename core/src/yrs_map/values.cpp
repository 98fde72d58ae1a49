/*
 * Converts values between the CRDT's Any type and JSON, and writes the map entries and XML
 * attributes that make up stored instances and blocks. Both directions hold numbers to the same
 * limits: doubles must be finite, and integers may not exceed 2^53 in magnitude. own_refusal
 * judges a single value, and any_to_json_v1 and check_json_v1 both apply it at each level as they
 * recurse, so the check and the conversion refuse the same input. The first refusal ends the walk
 * and is returned as the error. The writers keep no state and work inside the caller's
 * transaction.
 */
#include "tarvel/core/yrs_map/values.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/text_blocks.hpp"
#include "tarvel/crdt/doc.hpp"

namespace tarvel::core::yrs_map {

namespace {

// Up to this magnitude each integer has an exact double. json_to_crdt_any stores integers as
// doubles, so past the limit 2^53 + 1 would silently become 2^53.
constexpr std::uint64_t kMaxSafe = 9007199254740992ULL;  // 2^53
constexpr double kMaxSafeF = 9007199254740992.0;

// Non-negative values use the unsigned JSON type, which is also what the JSON parser yields for
// them, so 5 has one representation whether it came from a BigInt, a Number or text.
nlohmann::json integer_json(std::int64_t v) {
  if (v >= 0) return nlohmann::json(static_cast<std::uint64_t>(v));
  return nlohmann::json(v);
}

}  // namespace

namespace {

// Why a value cannot cross as JSON V1, looking at the value itself and not into a container.
std::optional<JsonV1Error> own_refusal(const crdt::Any& value) {
  using Kind = crdt::Any::Kind;
  // Containers pass here whatever they hold; the callers must recurse to judge the elements.
  switch (value.kind()) {
    case Kind::Null:
    case Kind::Bool:
    case Kind::String:
    case Kind::Array:
    case Kind::Map: return std::nullopt;
    case Kind::Number:
      // JSON has no NaN or infinity, and the library would dump them as null, losing the value
      // without an error.
      if (!std::isfinite(*value.as_number())) return JsonV1Error::non_finite();
      return std::nullopt;
    case Kind::BigInt: {
      const std::int64_t v = value.as_bigint()->value;
      // Magnitude without overflow for INT64_MIN.
      const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
      // The limit itself passes: 9007199254740992 is accepted and 9007199254740993 is refused. For
      // INT64_MIN the unsigned negation gives 2^63, which is refused as well.
      if (mag > kMaxSafe) return JsonV1Error::integer_out_of_range(std::to_string(v));
      return std::nullopt;
    }
    case Kind::Binary: return JsonV1Error::unsupported("Buffer");
    case Kind::Encoded: return JsonV1Error::unsupported("value nested past the reader's depth");
    case Kind::Undefined: break;
  }
  return JsonV1Error::unsupported("Undefined");
}

}  // namespace

std::expected<nlohmann::json, JsonV1Error> any_to_json_v1(const crdt::Any& value) {
  using Kind = crdt::Any::Kind;
  // Must run before the switch: the number cases below rely on finite doubles and in-range
  // integers.
  if (auto refused = own_refusal(value)) return std::unexpected(std::move(*refused));
  switch (value.kind()) {
    case Kind::Null: return nlohmann::json(nullptr);
    case Kind::Bool: return nlohmann::json(*value.as_bool());
    case Kind::Number: {
      const double x = *value.as_number();
      // Whole doubles within the limit become JSON integers, so 3.0 gives 3 and 2.5 stays a float.
      // The bound also keeps the casts below in range; 1e300 is whole but stays a float.
      if (std::trunc(x) == x && std::fabs(x) <= kMaxSafeF) {
        // -0.0 compares equal to 0, so it takes this branch and comes out as 0.
        if (x >= 0) return nlohmann::json(static_cast<std::uint64_t>(x));
        return nlohmann::json(static_cast<std::int64_t>(x));
      }
      return nlohmann::json(x);
    }
    case Kind::BigInt: return integer_json(value.as_bigint()->value);
    case Kind::String: return nlohmann::json(*value.as_string());
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : *value.as_array()) {
        auto j = any_to_json_v1(e);
        // One refused element discards the partly built array and passes its error up unchanged.
        if (!j) return j;
        out.push_back(std::move(*j));
      }
      return out;
    }
    case Kind::Map: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, v] : *value.as_map()) {
        auto j = any_to_json_v1(v);
        if (!j) return j;
        out[k] = std::move(*j);  // a repeated key keeps its last entry, as the map lookup does
      }
      return out;
    }
    case Kind::Undefined:
    case Kind::Encoded:
    case Kind::Binary: break;  // refused above
  }
  return std::unexpected(JsonV1Error::unsupported("Undefined"));
}

// Gives the same verdict as any_to_json_v1 without building JSON. It visits values in the same
// order, so on bad input it reports the same first error.
std::expected<void, JsonV1Error> check_json_v1(const crdt::Any& value) {
  if (auto refused = own_refusal(value)) return std::unexpected(std::move(*refused));
  if (const auto* array = value.as_array()) {
    for (const auto& e : *array)
      if (auto ok = check_json_v1(e); !ok) return ok;
  } else if (const auto* map = value.as_map()) {
    for (const auto& [k, v] : *map)
      if (auto ok = check_json_v1(v); !ok) return ok;
  }
  return {};
}

// Integers come back as doubles, so a BigInt 7 that goes out as JSON 7 returns as the Number 7.0,
// which again converts to JSON 7.
std::expected<crdt::Any, JsonV1Error> json_to_crdt_any(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return crdt::Any(nullptr);
    case T::boolean: return crdt::Any(value.get<bool>());
    case T::number_unsigned: {
      const auto n = value.get<std::uint64_t>();
      if (n > kMaxSafe) return std::unexpected(JsonV1Error::integer_out_of_range(std::to_string(n)));
      return crdt::Any(static_cast<double>(n));
    }
    case T::number_integer: {
      const auto n = value.get<std::int64_t>();
      // The signed type can also hold non-negative numbers when the JSON was built in code, so
      // both signs are handled: -5 and 5 both have magnitude 5.
      const std::uint64_t mag = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
      if (mag > kMaxSafe) return std::unexpected(JsonV1Error::integer_out_of_range(std::to_string(n)));
      return crdt::Any(static_cast<double>(n));
    }
    case T::number_float: {
      const double x = value.get<double>();
      // Parsed text cannot hold a non-finite number, but a JSON value built in code can.
      if (!std::isfinite(x)) return std::unexpected(JsonV1Error::non_finite());
      return crdt::Any(x);
    }
    case T::string: return crdt::Any(value.get_ref<const std::string&>());
    case T::array: {
      crdt::AnyArray out;
      out.reserve(value.size());
      for (const auto& e : value) {
        auto a = json_to_crdt_any(e);
        if (!a) return a;
        out.push_back(std::move(*a));
      }
      return crdt::Any(std::move(out));
    }
    case T::object: {
      // Entries are appended as pairs without a lookup, which cannot produce duplicates because
      // the keys of a JSON object are unique.
      crdt::AnyMap out;
      out.reserve(value.size());
      for (const auto& [k, v] : value.items()) {
        auto a = json_to_crdt_any(v);
        if (!a) return a;
        out.emplace_back(k, std::move(*a));
      }
      return crdt::Any(std::move(out));
    }
    case T::binary:
    case T::discarded: break;
  }
  // Binary and discarded values both end here, under the label own_refusal gives to Binary.
  return std::unexpected(JsonV1Error::unsupported("Buffer"));
}

// The caller supplies the transaction, so several of these writes can be grouped in one.
void crdt_map_insert_any(crdt::Transaction& txn, const crdt::MapRef& map, std::string_view key, crdt::Any value) {
  map.insert(txn, key, std::move(value));
}
crdt::MapRef crdt_map_insert_map(crdt::Transaction& txn, const crdt::MapRef& map, std::string_view key) {
  return map.insert_map(txn, key);
}
void crdt_map_set_mode(crdt::Transaction& txn, const crdt::MapRef& instance, std::string_view mode) {
  instance.insert(txn, "mode", crdt::Any(mode));
}
void crdt_map_set_value(crdt::Transaction& txn, const crdt::MapRef& instance, crdt::Any value) {
  instance.insert(txn, "value", std::move(value));
}
void crdt_map_set_alive(crdt::Transaction& txn, const crdt::MapRef& map, bool alive) {
  map.insert(txn, "alive", crdt::Any(alive));
}
void crdt_map_set_content_version(crdt::Transaction& txn, const crdt::MapRef& instance) {
  instance.insert(txn, "content_version", crdt::Any(1.0));
}
// Returns the new fragment's handle so that the caller can fill it within the same transaction.
crdt::XmlFragmentRef crdt_map_insert_content_fragment(crdt::Transaction& txn, const crdt::MapRef& instance) {
  return instance.insert_xml_fragment(txn, "content");
}
// The projection is stored as one string of JSON text; it is neither parsed nor checked here.
void crdt_map_set_legacy_projection(crdt::Transaction& txn, const crdt::MapRef& instance, std::string_view json_text) {
  instance.insert(txn, "legacy_projection_v1", crdt::Any(json_text));
}
void xml_element_set_kind(crdt::Transaction& txn, const crdt::XmlElementRef& block, std::string_view kind) {
  block.set_attribute(txn, "kind", kind);
}
void xml_element_set_attribute(crdt::Transaction& txn, const crdt::XmlElementRef& block, std::string_view name,
                               std::string_view value) {
  block.set_attribute(txn, name, value);
}
void xml_element_remove_indent(crdt::Transaction& txn, const crdt::XmlElementRef& block) {
  block.remove_attribute(txn, "indent");
}

// Finds the element at a child index of the fragment together with its text node. An index with no
// child and a child that is not an element both give unresolved_text_position, while an error from
// single_xml_text_child is passed on as it is.
std::expected<std::pair<crdt::XmlElementRef, crdt::XmlTextRef>, YrsMapError> block_element_text(
    const crdt::ReadTxn& txn, const crdt::XmlFragmentRef& fragment, std::uint32_t index) {
  auto child = fragment.child(txn, index);
  auto element = child ? child->as_xml_element() : std::nullopt;
  if (!element) return std::unexpected(YrsMapError::unresolved_text_position());
  auto text = single_xml_text_child(txn, *element);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::pair{*element, *text};
}

}  // namespace tarvel::core::yrs_map
