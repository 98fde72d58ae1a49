/*
 * Parses a whole JSON text and reads typed values out of it, handing errors back as strings.
 * parse_strict_json notes repeated keys while the parser runs and stores them inside the object;
 * read_record looks them up there, so a duplicate is an error just for a record that lists the
 * field. The typed readers then check and convert what its pointers refer to, and in_field can put
 * a name before their message.
 */
#include "strict_json.hpp"

#include <set>

#include "tarvel/utils/json_reader.hpp"

namespace tarvel::plugin_text_element::detail {
namespace {

// No parsed key can equal this: the parser accepts only valid UTF-8.
const std::string kRepeatedKeys = "\xff";
constexpr int kMaxDepth = 127;

// An object without the kRepeatedKeys member had no repeats.
bool repeated(const json& object, std::string_view name) {
  auto it = object.find(kRepeatedKeys);
  if (it == object.end()) return false;
  for (const auto& k : *it)
    if (k.get_ref<const std::string&>() == name) return true;
  return false;
}

std::string strip_exception_prefix(std::string what) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  return what;
}

}  // namespace

// The finished json keeps one value per key, so a repeat has to be caught during parsing. seen and
// repeats are parallel stacks with one entry per open object, so the same key in an outer and an
// inner object is no repeat.
std::expected<json, std::string> parse_strict_json(std::string_view text) {
  std::vector<std::set<std::string>> seen;
  std::vector<std::vector<std::string>> repeats;
  bool too_deep = false;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        // depth is 0 for the outermost value, so 127 nested containers pass and the 128th sets the
        // flag. Parsing goes on, and a syntax error found later is reported instead of the depth.
        if (depth >= kMaxDepth) too_deep = true;
        seen.emplace_back();
        repeats.emplace_back();
        break;
      case json::parse_event_t::array_start:
        if (depth >= kMaxDepth) too_deep = true;
        break;
      case json::parse_event_t::key:
        // insert reports false for a key already in the set. A key given three times is listed
        // twice, which makes no difference to the lookup in repeated.
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
          repeats.back().push_back(parsed.get<std::string>());
        break;
      case json::parse_event_t::object_end:
        // Must be stored before the pop below discards the list. Code that iterates such an object
        // or takes its size meets this extra member.
        if (!repeats.empty() && !repeats.back().empty() && parsed.is_object()) parsed[kRepeatedKeys] = repeats.back();
        if (!seen.empty()) {
          seen.pop_back();
          repeats.pop_back();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), cb);
    if (too_deep) return std::unexpected("recursion limit exceeded");
    return value;
  } catch (const json::exception& e) {
    return std::unexpected(strip_exception_prefix(e.what()));
  }
}

// The pointers refer into value, which must outlive them. A member holding JSON null yields a
// pointer, unlike an absent one.
std::expected<std::vector<const json*>, std::string> read_record(const json& value, std::span<const FieldSpec> fields,
                                                                 std::string_view expecting) {
  std::vector<const json*> out(fields.size(), nullptr);
  if (value.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Missing fields wait for the second loop, so with the first field absent and the second
      // given twice, the duplicate is reported.
      if (repeated(value, fields[i].name)) return std::unexpected("duplicate field `" + std::string(fields[i].name) + "`");
      auto it = value.find(fields[i].name);
      if (it != value.end()) out[i] = &*it;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !out[i]) return std::unexpected(utils::missing_field(fields[i].name));
    return out;
  }
  if (value.is_array()) {
    const std::string shape = std::string(expecting) + " with " + std::to_string(fields.size()) + " elements";
    if (value.size() > fields.size()) return std::unexpected(utils::invalid_length(value.size(), shape));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < value.size()) {
        out[i] = &value[i];
      } else if (fields[i].required) {
        // With three fields of which the last is optional, two elements pass and leave a nullptr,
        // while one element fails here.
        return std::unexpected(utils::invalid_length(value.size(), shape));
      }
    }
    return out;
  }
  return std::unexpected(utils::invalid_type(value, expecting));
}

std::expected<std::string, std::string> read_string_field(const json& value) {
  if (!value.is_string()) return std::unexpected(utils::invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> read_bool_field(const json& value) {
  if (!value.is_boolean()) return std::unexpected(utils::invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::uint64_t, std::string> read_unsigned_field(const json& value, std::uint64_t max,
                                                              std::string_view type) {
  // Must precede the is_number_integer test, which also holds for unsigned numbers. With max
  // 65535, 70000 is an invalid value, while 1.0 is an invalid type.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > max) return std::unexpected(utils::invalid_value(value, type));
    return v;
  }
  if (value.is_number_integer()) return std::unexpected(utils::invalid_value(value, type));  // negative
  return std::unexpected(utils::invalid_type(value, type));
}

std::expected<float, std::string> read_f32_field(const json& value) {
  if (!value.is_number()) return std::unexpected(utils::invalid_type(value, "f32"));
  return static_cast<float>(value.get<double>());
}

std::expected<std::array<float, 2>, std::string> read_f32_pair(const json& value) {
  // The type is checked first because size() also answers for other types, such as 1 for a number.
  if (!value.is_array()) return std::unexpected(utils::invalid_type(value, "an array of length 2"));
  if (value.size() != 2) return std::unexpected(utils::invalid_length(value.size(), "an array of length 2"));
  std::array<float, 2> out{};
  for (std::size_t i = 0; i < 2; ++i) {
    auto v = read_f32_field(value[i]);
    if (!v) return std::unexpected(v.error());
    out[i] = *v;
  }
  return out;
}

std::string in_field(std::string_view name, const std::string& error) { return std::string(name) + ": " + error; }

}  // namespace tarvel::plugin_text_element::detail
