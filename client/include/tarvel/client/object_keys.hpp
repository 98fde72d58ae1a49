#pragma once
// Object keys of uploaded files in element data, and the presigned URLs written beside them.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tarvel/utils/json.hpp"

namespace tarvel::client {

using ObjectKeySet = std::set<std::string>;
using ObjectUrlMap = std::map<std::string, std::string>;

// Every non-empty string whose member name, without "_" and lower-cased, contains "objectkey".
void collect_object_keys(const nlohmann::json& value, ObjectKeySet& keys);

// "…object_key" → "…url", "objectKey" → "url", "…ObjectKey" → "…Url" (non-empty prefix).
std::optional<std::string> url_field_for_object_key(std::string_view field);

// The URLs already stored beside object keys; the last one met wins.
ObjectUrlMap known_object_urls(const nlohmann::json& value);

// Writes each mapped URL into the URL member paired with its object-key member.
void fill_object_urls(nlohmann::json& value, const ObjectUrlMap& urls);

}  // namespace tarvel::client
