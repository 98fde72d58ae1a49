/*
 * Finds object keys in JSON trees and pairs them with the URLs stored beside them. One walk
 * gathers the keys under loosely matched member names. The other two work as a pair:
 * known_object_urls learns key-to-URL pairs from one value, and fill_object_urls writes them into
 * another, both relying on url_field_for_object_key to name the sibling that holds the URL. The
 * walks recurse through arrays and objects, so their stack use grows with the nesting of the
 * value.
 */
#include "tarvel/client/object_keys.hpp"

#include <utility>
#include <vector>

namespace tarvel::client {
namespace {

// Whether the member name, without "_" and lower-cased, contains "objectkey". Only ASCII
// letters can form it; of the characters outside ASCII only the Kelvin sign lower-cases to one
// of them ("k"). Read in place: most names in element data are tried and fail.
bool names_object_key(std::string_view name) {
  static constexpr std::string_view kWord = "objectkey";
  static constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  for (std::size_t start = 0; start < name.size(); ++start) {
    if (name[start] == '_') continue;
    std::size_t at = start;
    std::size_t matched = 0;
    // Tries the word from this start, stepping over underscores: "thumb_Object_Key2" matches from
    // its "O", since "Object_Key" folds to "objectkey" and the tail is not looked at.
    while (matched < kWord.size() && at < name.size()) {
      char c = name[at];
      if (c == '_') {
        ++at;
        continue;
      }
      // Tested before the single-byte case, because the sign takes three bytes and must be stepped
      // over as a whole.
      if (name.substr(at).starts_with(kKelvin)) {
        c = 'k';
        at += kKelvin.size();
      } else {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        ++at;
      }
      if (c != kWord[matched]) break;
      ++matched;
    }
    if (matched == kWord.size()) return true;
  }
  return false;
}

bool is_nonempty_string(const nlohmann::json& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }

}  // namespace

// Only a non-empty string directly under a matching name counts. Strings in an array under such a
// name are not collected, though objects inside it are still searched.
void collect_object_keys(const nlohmann::json& value, ObjectKeySet& keys) {
  if (value.is_array()) {
    for (const auto& e : value) collect_object_keys(e, keys);
  } else if (value.is_object()) {
    for (const auto& [name, v] : value.items()) {
      if (v.is_string()) {
        if (!v.get_ref<const std::string&>().empty() && names_object_key(name)) {
          keys.insert(v.get<std::string>());
        }
      } else {
        collect_object_keys(v, keys);
      }
    }
  }
}

// Stricter than names_object_key: case and underscores must fit. "thumb_object_key" gives
// "thumb_url" and "thumbObjectKey" gives "thumbUrl", while a bare "ObjectKey" gives nothing.
std::optional<std::string> url_field_for_object_key(std::string_view field) {
  if (field.ends_with("object_key")) return std::string(field.substr(0, field.size() - 10)) + "url";
  if (field == "objectKey") return std::string("url");
  if (field.size() > 9 && field.ends_with("ObjectKey")) return std::string(field.substr(0, field.size() - 9)) + "Url";
  return std::nullopt;
}

namespace {

void collect_known(const nlohmann::json& value, ObjectUrlMap& out) {
  if (value.is_array()) {
    for (const auto& e : value) collect_known(e, out);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [name, v] : value.items()) {  // ascending key order
    if (!is_nonempty_string(v)) continue;
    const auto url_field = url_field_for_object_key(name);
    if (!url_field) continue;
    const auto url = value.find(*url_field);
    // A key met again overwrites the earlier URL, so the last one visited wins. An object's own
    // pairs are recorded before those of its children.
    if (url != value.end() && is_nonempty_string(*url)) out[v.get<std::string>()] = url->get<std::string>();
  }
  for (const auto& [name, v] : value.items()) collect_known(v, out);
}

}  // namespace

ObjectUrlMap known_object_urls(const nlohmann::json& value) {
  ObjectUrlMap out;
  collect_known(value, out);
  return out;
}

void fill_object_urls(nlohmann::json& value, const ObjectUrlMap& urls) {
  if (value.is_array()) {
    for (auto& e : value) fill_object_urls(e, urls);
    return;
  }
  if (!value.is_object()) return;
  if (!urls.empty()) {
    // The writes are gathered first so that the object does not gain members while items() walks
    // it. An existing URL is replaced; a key missing from the map leaves its URL field as it was.
    std::vector<std::pair<std::string, std::string>> writes;
    for (const auto& [name, v] : value.items()) {
      if (!v.is_string()) continue;
      const auto url_field = url_field_for_object_key(name);
      if (!url_field) continue;
      const auto it = urls.find(v.get_ref<const std::string&>());
      if (it != urls.end()) writes.emplace_back(*url_field, it->second);
    }
    for (auto& [field, url] : writes) value[field] = std::move(url);
  }
  for (auto& [name, v] : value.items()) fill_object_urls(v, urls);
}

}  // namespace tarvel::client
