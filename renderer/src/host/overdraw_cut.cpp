#include "tarvel/renderer/host/overdraw_cut.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tarvel::renderer {

namespace {

using scene::DrawBounds;
using scene::DrawItem;

// Grid lines per axis: the items' own edges, thinned to this many on a board of more.
constexpr std::size_t kMaxLines = 257;
// Cell visits of one cut: past them the rest is drawn, so a peer's board cannot make the cut
// itself slow.
constexpr std::uint64_t kVisitBudget = std::uint64_t{1} << 26;

bool has_area(const DrawBounds& b) {
  return std::isfinite(b.min_x) && std::isfinite(b.min_y) && std::isfinite(b.max_x) && std::isfinite(b.max_y) &&
         b.min_x < b.max_x && b.min_y < b.max_y;
}

std::vector<float> lines_of(std::vector<float> edges) {
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  if (edges.size() <= kMaxLines) return edges;
  std::vector<float> out;
  out.reserve(kMaxLines);
  for (std::size_t k = 0; k < kMaxLines; ++k) out.push_back(edges[k * (edges.size() - 1) / (kMaxLines - 1)]);
  return out;
}

// Cells [first, last) between lines: `outward` takes every cell the span touches, else only
// the cells wholly inside it.
struct Span {
  std::size_t first = 0, last = 0;
};
Span cells(const std::vector<float>& lines, float lo, float hi, bool outward) {
  if (outward) {
    const auto a = std::upper_bound(lines.begin(), lines.end(), lo) - lines.begin() - 1;
    const auto b = std::lower_bound(lines.begin(), lines.end(), hi) - lines.begin();
    return {static_cast<std::size_t>(std::max<std::ptrdiff_t>(a, 0)), static_cast<std::size_t>(b)};
  }
  const auto a = std::lower_bound(lines.begin(), lines.end(), lo) - lines.begin();
  const auto b = std::upper_bound(lines.begin(), lines.end(), hi) - lines.begin() - 1;
  return b > a ? Span{static_cast<std::size_t>(a), static_cast<std::size_t>(b)} : Span{};
}

struct BoundsBits {
  std::uint32_t v[4];
  friend bool operator==(const BoundsBits&, const BoundsBits&) = default;
};
struct BoundsBitsHash {
  std::size_t operator()(const BoundsBits& b) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (const std::uint32_t w : b.v) h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};
BoundsBits bits_of(const DrawBounds& b) {
  return {{std::bit_cast<std::uint32_t>(b.min_x), std::bit_cast<std::uint32_t>(b.min_y),
           std::bit_cast<std::uint32_t>(b.max_x), std::bit_cast<std::uint32_t>(b.max_y)}};
}

}  // namespace

std::size_t cut_covered_items(const std::vector<DrawItem>& sorted, std::size_t depth, std::vector<DrawItem>& kept) {
  // A list shorter than the depth has nothing under enough items.
  if (depth == 0 || sorted.size() <= depth) return 0;
  // Each plugin's items are covered by its own: on a stack of alike elements every part then
  // keeps its top `depth`, so what is drawn is the stack's top, part for part, and blends as
  // the whole stack does.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_plugin;
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (has_area(sorted[i].bounds)) by_plugin[sorted[i].plugin_id].push_back(i);
  std::vector<const std::vector<std::size_t>*> deep;
  std::vector<float> xs, ys;
  for (const auto& [id, at] : by_plugin) {
    if (at.size() <= depth) continue;
    deep.push_back(&at);
    for (const std::size_t i : at) {
      xs.insert(xs.end(), {sorted[i].bounds.min_x, sorted[i].bounds.max_x});
      ys.insert(ys.end(), {sorted[i].bounds.min_y, sorted[i].bounds.max_y});
    }
  }
  if (deep.empty()) return 0;
  // The same order whatever the map's.
  std::sort(deep.begin(), deep.end(), [](const auto* a, const auto* b) { return a->front() < b->front(); });
  const std::vector<float> gx = lines_of(std::move(xs)), gy = lines_of(std::move(ys));
  if (gx.size() < 2 || gy.size() < 2) return 0;
  const std::size_t width = gx.size() - 1;
  const auto full = static_cast<std::uint16_t>(std::min<std::size_t>(depth, 0xFFFF));
  // How many of the plugin's items above wholly cover each cell, counted up to the depth.
  std::vector<std::uint16_t> cover(width * (gy.size() - 1));
  std::vector<bool> cut(sorted.size(), false);
  std::size_t cut_count = 0;
  std::uint64_t visits = 0;
  for (const std::vector<std::size_t>* at : deep) {
    std::fill(cover.begin(), cover.end(), std::uint16_t{0});
    // Bounds found covered stay covered further down: cover only grows.
    std::unordered_set<BoundsBits, BoundsBitsHash> covered;
    for (std::size_t k = at->size(); k-- > 0 && visits < kVisitBudget;) {
      const std::size_t i = (*at)[k];
      const DrawBounds& b = sorted[i].bounds;
      const BoundsBits key = bits_of(b);
      bool under = covered.contains(key);
      if (!under) {
        const Span sx = cells(gx, b.min_x, b.max_x, true), sy = cells(gy, b.min_y, b.max_y, true);
        under = true;
        for (std::size_t y = sy.first; y < sy.last && under; ++y) {
          for (std::size_t x = sx.first; x < sx.last; ++x) {
            ++visits;
            if (cover[y * width + x] < full) {
              under = false;
              break;
            }
          }
        }
        if (under) covered.insert(key);
      }
      if (under) {
        cut[i] = true;
        ++cut_count;
        continue;
      }
      const Span sx = cells(gx, b.min_x, b.max_x, false), sy = cells(gy, b.min_y, b.max_y, false);
      for (std::size_t y = sy.first; y < sy.last; ++y) {
        for (std::size_t x = sx.first; x < sx.last; ++x) {
          std::uint16_t& c = cover[y * width + x];
          if (c < full) ++c;
        }
      }
      visits += (sy.last - sy.first) * (sx.last - sx.first);
    }
  }
  if (cut_count == 0) return 0;
  kept.clear();
  kept.reserve(sorted.size() - cut_count);
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (!cut[i]) kept.push_back(sorted[i]);
  return cut_count;
}

}  // namespace tarvel::renderer
