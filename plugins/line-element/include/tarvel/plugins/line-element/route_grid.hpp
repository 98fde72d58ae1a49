#pragma once
// The router's second stage: A* over (cell, direction of arrival) on a sparse
// grid whose lines run through the ends, 12 outside each inflated obstacle,
// through outline points and midway through gaps between neighbours.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/plugins/line-element/route_checks.hpp"

namespace tarvel::plugin_line_element {

// 0 none (a free start), 1 +x, 2 -x, 3 +y, 4 -y.
using RouteDirection = std::uint8_t;

struct RouteGrid {
  std::vector<float> xs;  // ascending, no two closer than 0.5
  std::vector<float> ys;
};
RouteGrid build_route_grid(LinePoint s, LinePoint e, std::span<const RouteObstacle> inflated);

// The first index within 1 of the value; 0 when none is.
std::size_t grid_coordinate_index(float value, std::span<const float> list);

struct RouteHeapEntry {
  std::uint64_t cell = 0;
  float g = 0.0f;
  float f = 0.0f;
  RouteDirection direction = 0;
};
// Whether a comes out before b: smaller f, then smaller g, in IEEE total order.
bool route_heap_order(const RouteHeapEntry& a, const RouteHeapEntry& b);

// The open set: push sifts up, pop sinks the last entry to the bottom and sifts it up again.
// Entries are kept as one 64-bit key (f, then g, in total order) beside the
// cell and direction, so an order test is one integer comparison; cells must
// fit 32 bits (the search's arrays could not hold a larger grid anyway).
class RouteHeap {
 public:
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // Inline: the grid search pushes and pops some hundred thousand entries a frame.
  [[gnu::always_inline]] void push(const RouteHeapEntry& entry) {
    entries_.push_back({key_of(entry.f, entry.g), static_cast<std::uint32_t>(entry.cell), entry.direction});
    sift_up(entries_.size() - 1);
  }
  RouteHeapEntry pop() {
    const Slot top = entries_.front();
    const Slot last = entries_.back();
    entries_.pop_back();
    if (!entries_.empty()) {
      // Sink the hole to the bottom level, then let the last entry rise from there.
      const std::size_t end = entries_.size();
      std::size_t pos = 0;
      std::size_t child = 1;
      while (child + 1 < end) {
        // The right child on a tie, chosen without a branch: which child comes first is a coin toss.
        child += entries_[child + 1].key <= entries_[child].key;
        entries_[pos] = entries_[child];
        pos = child;
        child = 2 * pos + 1;
      }
      if (child == end - 1) {
        entries_[pos] = entries_[child];
        pos = child;
      }
      entries_[pos] = last;
      sift_up(pos);
    }
    return {top.cell, value_of(static_cast<std::uint32_t>(top.key)), value_of(static_cast<std::uint32_t>(top.key >> 32)),
            top.direction};
  }
  void clear() { entries_.clear(); }

 private:
  struct Slot {
    std::uint64_t key;
    std::uint32_t cell;
    RouteDirection direction;
  };
  // The float's bits as a signed key in IEEE total order, moved to unsigned order.
  static std::uint32_t ordered(float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    return static_cast<std::uint32_t>(bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1)) ^
           0x80000000u;
  }
  // f's key above g's: one comparison orders by f, then g.
  static std::uint64_t key_of(float f, float g) { return (std::uint64_t{ordered(f)} << 32) | ordered(g); }
  static float value_of(std::uint32_t key) {
    const auto bits = static_cast<std::int32_t>(key ^ 0x80000000u);
    // The total-order mapping is its own inverse.
    return std::bit_cast<float>(bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1));
  }
  void sift_up(std::size_t pos) {
    const Slot entry = entries_[pos];
    while (pos > 0) {
      const std::size_t parent = (pos - 1) / 2;
      if (!(entry.key < entries_[parent].key)) break;
      entries_[pos] = entries_[parent];
      pos = parent;
    }
    entries_[pos] = entry;
  }
  std::vector<Slot> entries_;
};

// Cell points from S's cell to E's cell, consecutive points differing along
// one axis; none when every way to E's cell crosses an inflated obstacle.
std::optional<Route> route_grid_search(LinePoint s, LinePoint e, std::span<const RouteObstacle> inflated,
                                       BindingSide start_side, float straightness_weight);

}  // namespace tarvel::plugin_line_element
