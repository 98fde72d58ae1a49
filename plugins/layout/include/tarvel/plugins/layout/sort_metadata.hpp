#pragma once
// The sort keys a member of a layout container offers: data only. The plugins whose elements
// offer keys write it; the layout plugin only reads it.

#include <string>
#include <variant>
#include <vector>

namespace tarvel::plugin_layout {

// Number, text or a one-byte value, in this order: members sort by the variant first.
using LayoutSortValue = std::variant<double, std::string, bool>;

struct LayoutSortEntry {
  std::string key;
  std::string label;
  LayoutSortValue value;
  friend bool operator==(const LayoutSortEntry&, const LayoutSortEntry&) = default;
};

struct LayoutSortMetadata {
  static constexpr const char* component_name = "tarvel_plugin_layout::components::LayoutSortMetadata";
  std::vector<LayoutSortEntry> entries;
  friend bool operator==(const LayoutSortMetadata&, const LayoutSortMetadata&) = default;
};

}  // namespace tarvel::plugin_layout
