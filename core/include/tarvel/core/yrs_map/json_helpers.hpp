#pragma once
// Small JSON walks that the document writers and the world-to-mutation
// translation share.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core::yrs_map {

// Copies of the object's members in key order, without "type" (or "text").
std::vector<std::pair<std::string, utils::JsonBox>> component_fields_except_type(const nlohmann::json& object);
std::vector<std::pair<std::string, utils::JsonBox>> object_entries_except_text(const nlohmann::json& object);

// Steps through a list of components, yielding those whose "type" is not in
// the set; a component without a string "type" is looked up as "". The list
// must outlive the walker.
class NextComponentTypeNotInSet {
 public:
  NextComponentTypeNotInSet(std::span<const utils::JsonBox> components, const std::unordered_set<std::string>& skip)
      : components_(components), skip_(&skip) {}
  const nlohmann::json* next();

 private:
  std::span<const utils::JsonBox> components_;
  const std::unordered_set<std::string>* skip_;
  std::size_t at_ = 0;
};

// Follows a dotted path through nested objects and maps the unsigned integer
// (or the unsigned integers of the array) found there; anything else, and a
// path that breaks off, is left as it is.
void rewrite_entity_refs_at_path(nlohmann::json& value, std::string_view path, const RefMapping& mapping);

}  // namespace tarvel::core::yrs_map
