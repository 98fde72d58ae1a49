#pragma once
// The one error type of the board document mapping, and the value-conversion
// error it wraps. Both are plain values; `message()` is the text callers log.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/utils/json_box.hpp"

namespace tarvel::core::yrs_map {

// A JSON value or document value that has no form on the other side.
struct JsonV1Error {
  enum class Kind : std::uint8_t {
    NonFinite,          // NaN or an infinity
    IntegerOutOfRange,  // |v| > 2^53; detail is the integer in decimal
    Unsupported,        // a document value without JSON form; detail is its kind name
  };
  Kind kind = Kind::NonFinite;
  std::string detail;

  static JsonV1Error non_finite() { return {Kind::NonFinite, {}}; }
  static JsonV1Error integer_out_of_range(std::string digits) { return {Kind::IntegerOutOfRange, std::move(digits)}; }
  static JsonV1Error unsupported(std::string kind_name) { return {Kind::Unsupported, std::move(kind_name)}; }

  std::string message() const;
  friend bool operator==(const JsonV1Error&, const JsonV1Error&) = default;
};

class YrsMapError {
 public:
  // The order is part of the interface.
  enum class Kind : std::uint8_t {
    MissingEntitiesArray,
    BadEntityId,
    UnsafeSyncedId,
    DuplicateEntityId,
    MissingComponentType,
    DuplicateComponentType,
    ComponentNotObject,
    OpaqueTypeMismatch,
    UnexpectedShape,
    UnsafeRefField,
    StrategyConflict,
    ClientIdOutOfBand,
    InvalidStructuralText,
    UnknownStructuralText,
    StructuralTextLimit,
    MissingTextEntity,
    LegacyTextWriterFenced,
    UnresolvedTextPosition,
    WriterVersionTooLow,
    StaleTextSession,
    DuplicateTextRequest,
    JsonV1,
  };

  static YrsMapError missing_entities_array();
  static YrsMapError bad_entity_id();
  static YrsMapError unsafe_synced_id(std::uint64_t id);
  static YrsMapError duplicate_entity_id(std::uint64_t id);
  static YrsMapError missing_component_type();
  static YrsMapError duplicate_component_type(std::string key);
  static YrsMapError component_not_object();
  // found_type is the value's "type", or "<none>" when it has no string one.
  static YrsMapError opaque_type_mismatch(std::string found_type, std::string key);
  static YrsMapError unexpected_shape(std::string text);
  static YrsMapError unsafe_ref_field(std::string field, nlohmann::json value);
  static YrsMapError strategy_conflict(std::string op, std::string key);
  static YrsMapError client_id_out_of_band(std::uint64_t client_id);
  static YrsMapError invalid_structural_text(std::string text);
  static YrsMapError unknown_structural_text(std::string text);
  static YrsMapError structural_text_limit(std::string text);
  static YrsMapError missing_text_entity(std::uint64_t id);
  static YrsMapError legacy_text_writer_fenced();
  static YrsMapError unresolved_text_position();
  static YrsMapError writer_version_too_low(std::uint64_t version, std::uint64_t minimum);
  static YrsMapError stale_text_session();
  static YrsMapError duplicate_text_request(std::uint64_t sequence);
  static YrsMapError json_v1(JsonV1Error error);

  Kind kind() const { return kind_; }
  // The numbers, texts and value the variant carries (unused ones stay empty).
  std::uint64_t number() const { return number_; }
  std::uint64_t second_number() const { return second_number_; }
  const std::string& text() const { return text_; }
  const std::string& second_text() const { return second_text_; }
  const nlohmann::json& value() const { return value_.get(); }
  const std::optional<JsonV1Error>& conversion() const { return conversion_; }

  std::string message() const;

  friend bool operator==(const YrsMapError&, const YrsMapError&) = default;

 private:
  explicit YrsMapError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::uint64_t number_ = 0;
  std::uint64_t second_number_ = 0;
  std::string text_;
  std::string second_text_;
  utils::JsonBox value_;
  std::optional<JsonV1Error> conversion_;
};

}  // namespace tarvel::core::yrs_map
