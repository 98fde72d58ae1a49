/*
 * Reads one member of a JSON value as a list of strings or as a single string. A missing member or
 * one of another type gives an empty result, not an error.
 */
#include "tarvel/desktop/shell/json_fields.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_access.hpp"

namespace tarvel::desktop::shell {

std::vector<std::string> json_string_array_field(const nlohmann::json& value, std::string_view key) {
  std::vector<std::string> out;
  const nlohmann::json* member = utils::json_member(value, key);
  if (member == nullptr || !member->is_array()) return out;
  for (const auto& element : *member) {
    // Elements of other types are dropped without a trace: [1,"#fff",null] gives one string.
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

std::string json_text_field(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* member = utils::json_member(value, key);
  return member && member->is_string() ? member->get<std::string>() : std::string();
}

}  // namespace tarvel::desktop::shell
