#include "tarvel/client/object_keys.hpp"

#include <utility>
#include <vector>

namespace tarvel::client {
namespace {

// The member name without "_" and lower-cased. Only ASCII letters can form "objectkey"; of the
// characters outside ASCII only the Kelvin sign lower-cases to one of them ("k").
std::string normalized_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_') continue;
    if (name.substr(i).starts_with("\xE2\x84\xAA")) {
      out += 'k';
      i += 2;
      continue;
    }
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool is_nonempty_string(const nlohmann::json& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }

}  // namespace

void collect_object_keys(const nlohmann::json& value, ObjectKeySet& keys) {
  if (value.is_array()) {
    for (const auto& e : value) collect_object_keys(e, keys);
  } else if (value.is_object()) {
    for (const auto& [name, v] : value.items()) {
      if (v.is_string()) {
        if (!v.get_ref<const std::string&>().empty() && normalized_name(name).find("objectkey") != std::string::npos) {
          keys.insert(v.get<std::string>());
        }
      } else {
        collect_object_keys(v, keys);
      }
    }
  }
}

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
