/*
 * Builds the error values of the document layer and turns them into text. Each factory fixes a
 * kind and fills just the payload slots that its message reads: two numbers, two strings, a JSON
 * value or a nested conversion error. message() then switches on the kind and picks the same slots
 * out again. The slots are shared between kinds, so a factory and its case in message() have to
 * agree on which argument sits in which slot.
 */
#include "tarvel/core/yrs_map/error.hpp"

#include "tarvel/utils/json.hpp"

namespace tarvel::core::yrs_map {

// Only two kinds read detail; the non-finite text is complete without it. With kind
// IntegerOutOfRange and detail "9007199254740993", which is 2^53 + 1, the text starts "integer
// 9007199254740993 exceeds the safe f64 range".
std::string JsonV1Error::message() const {
  switch (kind) {
    case Kind::NonFinite:
      return "non-finite number (NaN/Inf) has no JSON V1 representation";
    case Kind::IntegerOutOfRange:
      return "integer " + detail + " exceeds the safe f64 range (|v| <= 2^53); needs schema-level string encoding";
    case Kind::Unsupported:
      return "document value has no JSON V1 representation: " + detail;
  }
  // Reached only when kind holds none of the values above. The empty string keeps control from
  // running off the end of a function that must return a value.
  return {};
}

using K = YrsMapError::Kind;

// Kinds whose message is a fixed sentence carry no payload, so constructing the kind is the whole
// job.
YrsMapError YrsMapError::missing_entities_array() { return YrsMapError(K::MissingEntitiesArray); }
YrsMapError YrsMapError::bad_entity_id() { return YrsMapError(K::BadEntityId); }
YrsMapError YrsMapError::unsafe_synced_id(std::uint64_t id) {
  YrsMapError e(K::UnsafeSyncedId);
  e.number_ = id;
  return e;
}
YrsMapError YrsMapError::duplicate_entity_id(std::uint64_t id) {
  YrsMapError e(K::DuplicateEntityId);
  e.number_ = id;
  return e;
}
YrsMapError YrsMapError::missing_component_type() { return YrsMapError(K::MissingComponentType); }
YrsMapError YrsMapError::duplicate_component_type(std::string key) {
  YrsMapError e(K::DuplicateComponentType);
  e.text_ = std::move(key);
  return e;
}
YrsMapError YrsMapError::component_not_object() { return YrsMapError(K::ComponentNotObject); }
// Both arguments are strings, so swapping them still compiles. The found type goes first because
// message() prints text_ as the component's own "type" and second_text_ as the key it is stored
// under.
YrsMapError YrsMapError::opaque_type_mismatch(std::string found_type, std::string key) {
  YrsMapError e(K::OpaqueTypeMismatch);
  e.text_ = std::move(found_type);
  e.second_text_ = std::move(key);
  return e;
}
// The general kind for states without one of their own: callers in this module use it for a busy
// transaction, an update that does not decode and an entity that is not a map.
YrsMapError YrsMapError::unexpected_shape(std::string text) {
  YrsMapError e(K::UnexpectedShape);
  e.text_ = std::move(text);
  return e;
}
// Keeps the JSON value itself and leaves the formatting to message(). Field "parent" with value -1
// reads "ref field parent: -1 must be a non-negative integer < 2^53".
YrsMapError YrsMapError::unsafe_ref_field(std::string field, nlohmann::json value) {
  YrsMapError e(K::UnsafeRefField);
  e.text_ = std::move(field);
  e.value_ = std::move(value);
  return e;
}
YrsMapError YrsMapError::strategy_conflict(std::string op, std::string key) {
  YrsMapError e(K::StrategyConflict);
  e.text_ = std::move(op);
  e.second_text_ = std::move(key);
  return e;
}
YrsMapError YrsMapError::client_id_out_of_band(std::uint64_t client_id) {
  YrsMapError e(K::ClientIdOutOfBand);
  e.number_ = client_id;
  return e;
}
YrsMapError YrsMapError::invalid_structural_text(std::string text) {
  YrsMapError e(K::InvalidStructuralText);
  e.text_ = std::move(text);
  return e;
}
YrsMapError YrsMapError::unknown_structural_text(std::string text) {
  YrsMapError e(K::UnknownStructuralText);
  e.text_ = std::move(text);
  return e;
}
YrsMapError YrsMapError::structural_text_limit(std::string text) {
  YrsMapError e(K::StructuralTextLimit);
  e.text_ = std::move(text);
  return e;
}
YrsMapError YrsMapError::missing_text_entity(std::uint64_t id) {
  YrsMapError e(K::MissingTextEntity);
  e.number_ = id;
  return e;
}
YrsMapError YrsMapError::legacy_text_writer_fenced() { return YrsMapError(K::LegacyTextWriterFenced); }
YrsMapError YrsMapError::unresolved_text_position() { return YrsMapError(K::UnresolvedTextPosition); }
// The one factory that uses second_number_. Version 3 against minimum 5 reads "writer version 3 is
// below required minimum 5".
YrsMapError YrsMapError::writer_version_too_low(std::uint64_t version, std::uint64_t minimum) {
  YrsMapError e(K::WriterVersionTooLow);
  e.number_ = version;
  e.second_number_ = minimum;
  return e;
}
YrsMapError YrsMapError::stale_text_session() { return YrsMapError(K::StaleTextSession); }
YrsMapError YrsMapError::duplicate_text_request(std::uint64_t sequence) {
  YrsMapError e(K::DuplicateTextRequest);
  e.number_ = sequence;
  return e;
}
// Wraps a conversion failure so that callers handle one error type; the inner error keeps its own
// kind and detail.
YrsMapError YrsMapError::json_v1(JsonV1Error error) {
  YrsMapError e(K::JsonV1);
  e.conversion_ = std::move(error);
  return e;
}

// The number is formatted before the switch because several cases use it; the other kinds ignore
// it. The switch has no default, so a new kind needs its own case here or it ends in the empty
// string below.
std::string YrsMapError::message() const {
  const std::string n = std::to_string(number_);
  switch (kind_) {
    case K::MissingEntitiesArray: return "root: missing or non-array \"entities\"";
    case K::BadEntityId: return "entity id missing or not a safe u64";
    case K::UnsafeSyncedId: return "synced entity id " + n + " must be a non-negative integer < 2^53";
    case K::DuplicateEntityId: return "duplicate entity id " + n;
    case K::MissingComponentType: return "component missing string \"type\"";
    case K::DuplicateComponentType: return "duplicate component type " + text_ + " on one entity";
    case K::ComponentNotObject: return "component must be a JSON object";
    case K::OpaqueTypeMismatch:
      return "opaque component \"type\" (" + text_ + ") != its components key (" + second_text_ + ")";
    case K::UnexpectedShape: return "unexpected on-Doc shape: " + text_;
    case K::UnsafeRefField:
      return "ref field " + text_ + ": " + value_.get().dump() + " must be a non-negative integer < 2^53";
    case K::StrategyConflict: return "op " + text_ + " on component " + second_text_ + " contradicts its fixed strategy";
    case K::ClientIdOutOfBand: return "client id " + n + " is outside the reserved CLIENT band [1, 2^52)";
    case K::InvalidStructuralText: return "invalid structural text: " + text_;
    case K::UnknownStructuralText: return "unknown structural text node or attribute: " + text_;
    case K::StructuralTextLimit: return "structural text limit exceeded: " + text_;
    case K::MissingTextEntity:
      return "text entity " + n + " is missing, deleted, or has no structural text component";
    case K::LegacyTextWriterFenced: return "legacy whole-value text writer is fenced for a crdt_text instance";
    case K::UnresolvedTextPosition: return "relative text position cannot be resolved";
    case K::WriterVersionTooLow:
      return "writer version " + n + " is below required minimum " + std::to_string(second_number_);
    case K::StaleTextSession: return "text session is closed or its epoch is stale";
    case K::DuplicateTextRequest: return "duplicate or out-of-order text request " + n;
    // conversion_ is filled only by json_v1(), so it is tested before use and an absent one gives
    // an empty text.
    case K::JsonV1: return conversion_ ? conversion_->message() : std::string();
  }
  return {};
}

}  // namespace tarvel::core::yrs_map
