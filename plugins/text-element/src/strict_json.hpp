#pragma once
// The JSON reading of the font files: a whole-text parse that remembers repeated keys, and
// typed field readers for records written as an object (by key) or as an array (by position).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

namespace tarvel::plugin_text_element::detail {

using nlohmann::json;

// The parsed text; an object whose keys repeat carries the repeated names under a member
// whose key is not valid UTF-8 (so no parsed key can equal it). Nothing but white space may
// follow the value; nesting deeper than 127 levels is refused.
std::expected<json, std::string> parse_strict_json(std::string_view text);

struct FieldSpec {
  std::string_view name;
  bool required = true;
};

// One pointer per field in `fields` order, nullptr for an absent optional one. Object form:
// unlisted keys are skipped, a listed key given twice or a missing required one is an error.
// Array form: fields by position; optional fields may be left off the end.
// `expecting` names the record, e.g. "struct FontInfo".
std::expected<std::vector<const json*>, std::string> read_record(const json& value, std::span<const FieldSpec> fields,
                                                                 std::string_view expecting);

std::expected<std::string, std::string> read_string_field(const json& value);
std::expected<bool, std::string> read_bool_field(const json& value);
// An integer in 0..max; floating point values are of the wrong type. `type` names the
// type in messages: "u32", "u16".
std::expected<std::uint64_t, std::string> read_unsigned_field(const json& value, std::uint64_t max,
                                                              std::string_view type);
std::expected<float, std::string> read_f32_field(const json& value);
// Exactly two numbers.
std::expected<std::array<float, 2>, std::string> read_f32_pair(const json& value);

// A field's error with its name in front: "fonts[1].id: ...".
std::string in_field(std::string_view name, const std::string& error);

}  // namespace tarvel::plugin_text_element::detail
