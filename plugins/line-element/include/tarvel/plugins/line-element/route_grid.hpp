#pragma once
// The router's second stage: A* over (cell, direction of arrival) on a sparse
// grid whose lines run through the ends, 12 outside each inflated obstacle,
// through outline points and midway through gaps between neighbours.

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
  void push(const RouteHeapEntry& entry);
  RouteHeapEntry pop();
  void clear() { entries_.clear(); }

 private:
  struct Slot {
    std::uint64_t key;
    std::uint32_t cell;
    RouteDirection direction;
  };
  void sift_up(std::size_t pos);
  std::vector<Slot> entries_;
};

// Cell points from S's cell to E's cell, consecutive points differing along
// one axis; none when every way to E's cell crosses an inflated obstacle.
std::optional<Route> route_grid_search(LinePoint s, LinePoint e, std::span<const RouteObstacle> inflated,
                                       BindingSide start_side, float straightness_weight);

}  // namespace tarvel::plugin_line_element
