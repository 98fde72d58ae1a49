/*
 * Small JSON helpers: they list an object's members without one reserved key, walk over components
 * whose type is not in a given set, and rewrite entity ids found at a dotted path. Input of an
 * unexpected shape is passed over without an error.
 */
#include "tarvel/core/yrs_map/json_helpers.hpp"

#include "tarvel/utils/json.hpp"

namespace tarvel::core::yrs_map {

using nlohmann::json;

namespace {

std::vector<std::pair<std::string, utils::JsonBox>> entries_except(const json& object, std::string_view skip) {
  std::vector<std::pair<std::string, utils::JsonBox>> out;
  if (!object.is_object()) return out;
  for (const auto& [k, v] : object.items())
    if (k != skip) out.emplace_back(k, v);
  return out;
}

// Only unsigned integers count as ids; negative numbers, fractions and strings stay as they are.
void map_if_id(json& v, const RefMapping& mapping) {
  if (v.is_number_unsigned()) v = mapping(v.get<std::uint64_t>());
}

}  // namespace

std::vector<std::pair<std::string, utils::JsonBox>> component_fields_except_type(const json& object) {
  return entries_except(object, "type");
}

std::vector<std::pair<std::string, utils::JsonBox>> object_entries_except_text(const json& object) {
  return entries_except(object, "text");
}

// A component without a string "type" is looked up as the empty string. The position moves on
// before the test, so the next call continues behind the returned component.
const json* NextComponentTypeNotInSet::next() {
  while (at_ < components_.size()) {
    const json& c = components_[at_++].get();
    std::string type;
    if (c.is_object())
      if (auto t = c.find("type"); t != c.end() && t->is_string()) type = t->get<std::string>();
    if (!skip_->contains(type)) return &c;
  }
  return nullptr;
}

// With path "a.b", {"a":{"b":[3,"x"]}} gets 3 mapped and "x" kept. Arrays are entered only at the
// last segment.
void rewrite_entity_refs_at_path(json& value, std::string_view path, const RefMapping& mapping) {
  json* at = &value;
  while (true) {
    const auto dot = path.find('.');
    const std::string segment(path.substr(0, dot));
    if (!at->is_object()) return;
    auto it = at->find(segment);
    if (it == at->end()) return;
    if (dot == std::string_view::npos) {
      if (it->is_array()) {
        for (auto& e : *it) map_if_id(e, mapping);
      } else {
        map_if_id(*it, mapping);
      }
      return;
    }
    at = &*it;
    path = path.substr(dot + 1);
  }
}

}  // namespace tarvel::core::yrs_map
