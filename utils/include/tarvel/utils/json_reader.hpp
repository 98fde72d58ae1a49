#pragma once
// Shared typed-reader kit: found-value texts, error messages, field readers and tagged-record reading.
//
// Every typed JSON reader (world commands, document mutations, plugin configuration, ...)
// builds its errors from these helpers so that all of them speak the same wording:
//   "missing field `type`", "unknown variant `x`, expected one of `a`, `b`",
//   "invalid type: string \"5\", expected u64", "invalid value: integer `-1`, expected u64",
//   "invalid length 2, expected 1 element in sequence".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tarvel::utils {

// ---- found values -------------------------------------------------------------------------

// Shortest round-trip form of a double that always shows a decimal point or an exponent:
// 5.0, 0.1, 4294967296.0, 1e16, 1.5e-7, -0.0; "NaN", "inf", "-inf" for non-finite values.
std::string format_float(double v);

// Text in double quotes with \" \\ \n \r \t \0 escapes and \u{..} for control and invisible
// characters; other characters are kept as they are.
std::string debug_quoted(std::string_view text);

// What was found: "null", "boolean `true`", "integer `-1`", "floating point `5.0`",
// "string \"x\"", "sequence", "map".
std::string describe_found(const nlohmann::json& value);

// ---- messages -----------------------------------------------------------------------------

std::string missing_field(std::string_view name);
// "`a`" for one name, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
std::string one_of(std::span<const std::string_view> names);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// "1 element in sequence" or "{} elements in sequence".
std::string elements_in_sequence(std::size_t count);

// ---- field readers ------------------------------------------------------------------------

// A JSON integer in 0..2^64-1. Negative integers give the invalid-value message, every other
// kind (floating point included, also 5.0) the invalid-type message, both expecting "u64".
std::expected<std::uint64_t, std::string> read_u64(const nlohmann::json& value);
// A JSON string, else the invalid-type message expecting "a string".
std::expected<std::string, std::string> read_string(const nlohmann::json& value);
// A JSON array, else the invalid-type message expecting "a sequence".
std::expected<void, std::string> expect_sequence(const nlohmann::json& value);

// Reads an array element by element; the first failing element ends the read with its error.
// A non-array gives the invalid-type message expecting "a sequence".
std::expected<void, std::string> read_each(
    const nlohmann::json& value,
    const std::function<std::expected<void, std::string>(const nlohmann::json&)>& read_one);

// ---- internally tagged unions -------------------------------------------------------------

// Validates one field value; returns the error message or nothing. Plain function so that
// shapes can live in constexpr tables.
using FieldCheck = std::optional<std::string> (*)(const nlohmann::json& value);

std::optional<std::string> check_u64(const nlohmann::json& value);
std::optional<std::string> check_string(const nlohmann::json& value);
std::optional<std::string> check_sequence(const nlohmann::json& value);

struct FieldShape {
  std::string_view name;
  FieldCheck check = nullptr;  // nullptr accepts any value, null included
  bool optional = false;       // may be absent (the record then reads it as null)
};

struct VariantShape {
  std::string_view tag;
  // Expectation for an array form with too few fields,
  // e.g. "struct variant WorldCommand::Spawn with 2 elements".
  std::string_view too_few;
  std::span<const FieldShape> fields;  // declaration order
};

struct TaggedUnionShape {
  std::string_view tag_key;    // member holding the tag in the object form: "type", "op"
  std::string_view expecting;  // "internally tagged enum WorldCommand"
  std::span<const VariantShape> variants;
};

struct TaggedFields {
  std::size_t variant = 0;  // index into TaggedUnionShape::variants
  // One entry per field of the variant, in declaration order, pointing into the input;
  // nullptr for an absent optional field. Valid while the input value lives.
  std::vector<const nlohmann::json*> fields;
};

// Reads the object form (tag member plus fields by name, other members ignored, fields checked
// in key order, then the first missing required field in declaration order) or the tag-first
// array form (fields by position, too few or too many give the invalid-length messages).
// Anything else gives the invalid-type message with shape.expecting.
std::expected<TaggedFields, std::string> read_tagged(const nlohmann::json& value,
                                                     const TaggedUnionShape& shape);

}  // namespace tarvel::utils
