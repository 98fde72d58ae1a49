#pragma once
// The three orderings of layout members: container order, sorted order and reading order, and
// the stable sort they go through. NaN compares equal in the last two, so they are no strict
// weak orders: the sort only ever compares neighbours and stays in bounds for them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/layout/components.hpp"
#include "tarvel/plugins/layout/sort_metadata.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::plugin_layout {

// What the orderings need of a member.
struct MemberKey {
  ecs::Entity entity;
  std::int32_t order = 0;
};

bool compare_container_order(const MemberKey& a, const MemberKey& b);
bool compare_sorted_items(const LayoutSort& sort, const core::World& world, const MemberKey& a, const MemberKey& b);
bool compare_reading_order(float ax, float ay, float bx, float by);
std::optional<LayoutSortValue> sort_value_for_key(const core::World& world, ecs::Entity e, std::string_view key);
// Full Unicode lower-case mapping of UTF-8 text (invalid bytes stay as they are).
std::string lower_case(std::string_view text);

// Stable: insertion sort up to 20 entries, a merge sort above.
template <class T, class Before>
void stable_member_sort(std::vector<T>& items, Before before) {
  const std::size_t n = items.size();
  // Members mostly come in order already (the store keeps them as they were added).
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) sorted = !before(items[i], items[i - 1]);
  if (sorted) return;
  if (n <= 20) {
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t j = i; j > 0 && before(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
    }
    return;
  }
  std::vector<T> buffer(items.size());
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = before(items[j], items[i]) ? std::move(items[j++]) : std::move(items[i++]);
      while (i < mid) buffer[k++] = std::move(items[i++]);
      while (j < hi) buffer[k++] = std::move(items[j++]);
    }
    items.swap(buffer);
  }
}

}  // namespace tarvel::plugin_layout
