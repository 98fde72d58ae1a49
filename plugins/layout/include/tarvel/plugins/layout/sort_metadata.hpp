#pragma once
// Sort keys an element offers to the auto-layout container it sits in: each
// entry a key, the label shown for it and a value. Derived, never stored.

#include <string>
#include <variant>
#include <vector>

namespace tarvel::plugin_layout {

// Alternatives in tag order: number, text, bool.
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
