#include "tarvel/core/spatial/bounds_tree.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/components/z_layer.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {
namespace {

float half_perimeter(const Rect& r) { return (r.max_x - r.min_x) + (r.max_y - r.min_y); }

// A NaN centre still needs a place in the build order; any number will do.
float split_value(float v) { return std::isnan(v) ? 0.0f : v; }

// rects_overlap, here where the search can inline it.
inline bool overlaps(const Rect& a, const Rect& b) {
  return b.max_x > a.min_x && a.max_x > b.min_x && b.max_y > a.min_y && a.max_y > b.min_y;
}

}  // namespace

void BoundsTree::clear() {
  nodes_.clear();
  root_ = kNoBoundsNode;
  free_ = kNoBoundsNode;
  leaves_.clear();
}

BoundsNodeIndex BoundsTree::allocate() {
  if (free_ != kNoBoundsNode) {
    const BoundsNodeIndex index = free_;
    free_ = nodes_[index].parent;
    nodes_[index] = BoundsNode{};
    return index;
  }
  nodes_.emplace_back();
  return static_cast<BoundsNodeIndex>(nodes_.size() - 1);
}

void BoundsTree::release(BoundsNodeIndex index) {
  nodes_[index] = BoundsNode{};
  nodes_[index].height = -1;
  nodes_[index].parent = free_;
  free_ = index;
}

void BoundsTree::refit(BoundsNodeIndex index) {
  BoundsNode& n = nodes_[index];
  const BoundsNode& l = nodes_[n.left];
  const BoundsNode& r = nodes_[n.right];
  n.bounds = rect_union(l.bounds, r.bounds);
  n.min_key = std::min(l.min_key, r.min_key);
  n.max_key = std::max(l.max_key, r.max_key);
  n.min_level = std::min(l.min_level, r.min_level);
  n.max_level = std::max(l.max_level, r.max_level);
  n.height = 1 + std::max(l.height, r.height);
}

// Rotates the taller child of `a` up when the two heights differ by more than
// one; answers the node now standing where `a` stood.
BoundsNodeIndex BoundsTree::balance(BoundsNodeIndex a) {
  if (nodes_[a].is_leaf() || nodes_[a].height < 2) return a;
  const BoundsNodeIndex b = nodes_[a].left;
  const BoundsNodeIndex c = nodes_[a].right;
  const std::int32_t diff = nodes_[c].height - nodes_[b].height;
  if (diff >= -1 && diff <= 1) return a;

  // `up` is the taller child, `keep` stays under a.
  const bool right_heavy = diff > 1;
  const BoundsNodeIndex up = right_heavy ? c : b;
  const BoundsNodeIndex f = nodes_[up].left;
  const BoundsNodeIndex g = nodes_[up].right;
  const BoundsNodeIndex parent = nodes_[a].parent;

  nodes_[up].parent = parent;
  nodes_[a].parent = up;
  if (parent == kNoBoundsNode) {
    root_ = up;
  } else if (nodes_[parent].left == a) {
    nodes_[parent].left = up;
  } else {
    nodes_[parent].right = up;
  }

  // The taller grandchild stays under `up`; the other goes to `a`.
  const bool f_taller = nodes_[f].height > nodes_[g].height;
  const BoundsNodeIndex stays = f_taller ? f : g;
  const BoundsNodeIndex moves = f_taller ? g : f;
  nodes_[up].left = a;
  nodes_[up].right = stays;
  if (right_heavy) {
    nodes_[a].right = moves;
  } else {
    nodes_[a].left = moves;
  }
  nodes_[moves].parent = a;
  refit(a);
  refit(up);
  return up;
}

void BoundsTree::refit_to_root(BoundsNodeIndex index) {
  while (index != kNoBoundsNode) {
    index = balance(index);
    refit(index);
    index = nodes_[index].parent;
  }
}

void BoundsTree::insert_leaf(BoundsNodeIndex leaf) {
  if (root_ == kNoBoundsNode) {
    root_ = leaf;
    nodes_[leaf].parent = kNoBoundsNode;
    return;
  }
  // Walk down to the sibling that grows the tree's surface least; a NaN cost
  // never wins, so the walk still ends at a leaf.
  const Rect box = nodes_[leaf].bounds;
  BoundsNodeIndex at = root_;
  while (!nodes_[at].is_leaf()) {
    const BoundsNode& node = nodes_[at];
    const float area = half_perimeter(node.bounds);
    const float combined = half_perimeter(rect_union(node.bounds, box));
    const float here = 2.0f * combined;
    const float inherited = 2.0f * (combined - area);
    const auto descend_cost = [&](BoundsNodeIndex child) {
      const BoundsNode& c = nodes_[child];
      const float grown = half_perimeter(rect_union(c.bounds, box));
      return (c.is_leaf() ? grown : grown - half_perimeter(c.bounds)) + inherited;
    };
    const float cost_left = descend_cost(node.left);
    const float cost_right = descend_cost(node.right);
    if (here < cost_left && here < cost_right) break;
    at = cost_left < cost_right ? node.left : node.right;
  }

  const BoundsNodeIndex sibling = at;
  const BoundsNodeIndex old_parent = nodes_[sibling].parent;
  const BoundsNodeIndex joint = allocate();
  nodes_[joint].parent = old_parent;
  nodes_[joint].left = sibling;
  nodes_[joint].right = leaf;
  nodes_[sibling].parent = joint;
  nodes_[leaf].parent = joint;
  if (old_parent == kNoBoundsNode) {
    root_ = joint;
  } else if (nodes_[old_parent].left == sibling) {
    nodes_[old_parent].left = joint;
  } else {
    nodes_[old_parent].right = joint;
  }
  refit_to_root(joint);
}

void BoundsTree::remove_leaf(BoundsNodeIndex leaf) {
  if (leaf == root_) {
    root_ = kNoBoundsNode;
    return;
  }
  const BoundsNodeIndex parent = nodes_[leaf].parent;
  const BoundsNodeIndex grand = nodes_[parent].parent;
  const BoundsNodeIndex sibling = nodes_[parent].left == leaf ? nodes_[parent].right : nodes_[parent].left;
  nodes_[sibling].parent = grand;
  if (grand == kNoBoundsNode) {
    root_ = sibling;
  } else {
    if (nodes_[grand].left == parent) {
      nodes_[grand].left = sibling;
    } else {
      nodes_[grand].right = sibling;
    }
  }
  release(parent);
  nodes_[leaf].parent = kNoBoundsNode;
  if (grand != kNoBoundsNode) refit_to_root(grand);
}

void BoundsTree::insert(const StackingItem& item, std::uint32_t level) {
  (void)remove(item.entity);
  const BoundsNodeIndex leaf = allocate();
  BoundsNode& n = nodes_[leaf];
  n.bounds = item.rect;
  n.min_key = n.max_key = item.key();
  n.min_level = n.max_level = level;
  n.height = 0;
  n.entity = item.entity;
  leaves_.insert_or_assign(item.entity, leaf);
  insert_leaf(leaf);
}

bool BoundsTree::remove(ecs::Entity entity) {
  const BoundsNodeIndex* found = leaves_.find(entity);
  if (!found) return false;
  const BoundsNodeIndex leaf = *found;
  (void)leaves_.erase(entity);
  remove_leaf(leaf);
  release(leaf);
  return true;
}

bool BoundsTree::set_level(ecs::Entity entity, std::uint32_t level) {
  const BoundsNodeIndex* found = leaves_.find(entity);
  if (!found) return false;
  BoundsNodeIndex at = *found;
  nodes_[at].min_level = nodes_[at].max_level = level;
  // Only the level ranges above can change; stop where they stay the same.
  for (at = nodes_[at].parent; at != kNoBoundsNode; at = nodes_[at].parent) {
    BoundsNode& n = nodes_[at];
    const std::uint32_t lo = std::min(nodes_[n.left].min_level, nodes_[n.right].min_level);
    const std::uint32_t hi = std::max(nodes_[n.left].max_level, nodes_[n.right].max_level);
    if (lo == n.min_level && hi == n.max_level) break;
    n.min_level = lo;
    n.max_level = hi;
  }
  return true;
}

std::optional<std::uint32_t> BoundsTree::level_of(ecs::Entity entity) const {
  const BoundsNodeIndex* found = leaves_.find(entity);
  if (!found) return std::nullopt;
  return nodes_[*found].max_level;
}

std::uint32_t BoundsTree::highest_level_below(const Rect& rect, const StackKey& key) const {
  std::uint32_t best = 0;
  if (root_ == kNoBoundsNode) return best;
  stack_.clear();
  stack_.push_back(root_);
  while (!stack_.empty()) {
    const BoundsNode& node = nodes_[stack_.back()];
    stack_.pop_back();
    if (node.max_level <= best || !(node.min_key < key) || !overlaps(node.bounds, rect)) continue;
    if (node.is_leaf()) {
      best = node.max_level;
      continue;
    }
    // The child with the higher levels is searched first: it raises `best`
    // early and lets the search skip more.
    const bool left_higher = nodes_[node.left].max_level > nodes_[node.right].max_level;
    stack_.push_back(left_higher ? node.right : node.left);
    stack_.push_back(left_higher ? node.left : node.right);
  }
  return best;
}

// The leaves come in Morton order of their centres, so halving the range
// halves the board: neighbours end up in the same subtree, and the build is
// linear after one sort.
BoundsNodeIndex BoundsTree::build_range(std::vector<BoundsNodeIndex>& leaves, std::size_t begin, std::size_t end) {
  if (end - begin == 1) return leaves[begin];
  const std::size_t mid = begin + (end - begin) / 2;
  const BoundsNodeIndex left = build_range(leaves, begin, mid);
  const BoundsNodeIndex right = build_range(leaves, mid, end);
  const BoundsNodeIndex node = allocate();
  nodes_[node].left = left;
  nodes_[node].right = right;
  nodes_[left].parent = node;
  nodes_[right].parent = node;
  refit(node);
  return node;
}

std::span<const StackingItem> BoundsTree::last_per_entity(std::span<const StackingItem> items) {
  // leaves_ is empty here and serves as the scratch map: entity -> last item.
  leaves_.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    leaves_.insert_or_assign(items[i].entity, static_cast<BoundsNodeIndex>(i));
  }
  if (leaves_.size() == items.size()) {
    leaves_.clear();
    return items;
  }
  distinct_.clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (*leaves_.find(items[i].entity) == i) distinct_.push_back(items[i]);
  }
  leaves_.clear();
  return distinct_;
}

namespace {

// Fills `order` with (Morton code of the centre << 32 | index) for n
// rectangles, sorted: equal codes keep index order.
template <class RectAt>
void morton_sort(std::size_t n, RectAt rect_at, std::vector<std::uint64_t>& order,
                 std::vector<std::uint64_t>& scratch) {
  float lo_x = std::numeric_limits<float>::infinity(), hi_x = -lo_x, lo_y = lo_x, hi_y = -lo_x;
  const auto centre = [](const Rect& r) {
    return std::pair{split_value((r.min_x + r.max_x) * 0.5f), split_value((r.min_y + r.max_y) * 0.5f)};
  };
  for (std::size_t i = 0; i < n; ++i) {
    const auto [cx, cy] = centre(rect_at(i));
    lo_x = std::min(lo_x, cx);
    hi_x = std::max(hi_x, cx);
    lo_y = std::min(lo_y, cy);
    hi_y = std::max(hi_y, cy);
  }
  const auto cell = [](float v, float lo, float hi) -> std::uint32_t {
    const float span = hi - lo;
    if (!(span > 0.0f) || !std::isfinite(span)) return 0;
    const float t = std::clamp((v - lo) / span, 0.0f, 1.0f);
    return static_cast<std::uint32_t>(t * 65535.0f);
  };
  const auto spread = [](std::uint32_t v) {
    v &= 0xFFFF;
    v = (v | (v << 8)) & 0x00FF00FF;
    v = (v | (v << 4)) & 0x0F0F0F0F;
    v = (v | (v << 2)) & 0x33333333;
    v = (v | (v << 1)) & 0x55555555;
    return v;
  };
  order.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [cx, cy] = centre(rect_at(i));
    const std::uint64_t code = spread(cell(cx, lo_x, hi_x)) | (spread(cell(cy, lo_y, hi_y)) << 1);
    order[i] = code << 32 | i;
  }
  // A stable radix sort on the code, a byte at a time: linear, and the index
  // half needs no pass since the list starts in index order.
  scratch.resize(n);
  for (int shift = 32; shift < 64; shift += 8) {
    std::array<std::size_t, 257> count{};
    for (const std::uint64_t v : order) ++count[((v >> shift) & 0xFF) + 1];
    if (std::ranges::count(count, n) != 0) continue;  // all in one bucket: nothing moves
    for (std::size_t b = 1; b < count.size(); ++b) count[b] += count[b - 1];
    for (const std::uint64_t v : order) scratch[count[(v >> shift) & 0xFF]++] = v;
    order.swap(scratch);
  }
}

}  // namespace

void BoundsTree::spatial_order(std::span<const StackingItem> items) {
  morton_sort(items.size(), [&](std::size_t i) { return items[i].rect; }, order_, order_scratch_);
}

void BoundsTree::build_from_order(std::span<const StackingItem> items, std::span<const std::uint32_t> levels) {
  nodes_.reserve(2 * order_.size());
  leaves_.reserve(order_.size());
  build_scratch_.clear();
  for (const std::uint64_t v : order_) {
    const auto i = static_cast<std::size_t>(v & 0xFFFFFFFFu);
    const StackingItem& item = items[i];
    const BoundsNodeIndex leaf = allocate();
    (void)leaves_.try_emplace(item.entity, leaf);
    build_scratch_.push_back(leaf);
    BoundsNode& n = nodes_[leaf];
    n.bounds = item.rect;
    n.min_key = n.max_key = item.key();
    n.min_level = n.max_level = levels.empty() ? 0 : levels[i];
    n.height = 0;
    n.entity = item.entity;
  }
  root_ = build_range(build_scratch_, 0, build_scratch_.size());
  nodes_[root_].parent = kNoBoundsNode;
}

void BoundsTree::build(std::span<const StackingItem> items) {
  clear();
  items = last_per_entity(items);
  if (items.empty()) return;
  spatial_order(items);
  build_from_order(items, {});
}

namespace {

constexpr Rect kNoRect{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};

// Median split over the buckets, in preorder; answers the subtree's node.
BoundsNodeIndex build_sweep_range(StackingSweep& s, std::uint32_t first, std::uint32_t last, BoundsNodeIndex parent) {
  const auto index = static_cast<BoundsNodeIndex>(s.nodes.size());
  s.nodes.emplace_back();
  s.parents.push_back(parent);
  if (last - first == 1) {
    // fmin/fmax in rect_union drop a NaN corner: such a rectangle overlaps nothing.
    Rect bounds = kNoRect;
    const std::size_t begin = std::size_t(first) * StackingSweep::kBucket;
    const std::size_t end = std::min(begin + StackingSweep::kBucket, s.rects.size());
    for (std::size_t k = begin; k < end; ++k) bounds = rect_union(bounds, s.rects[k]);
    s.nodes[index] = {bounds, 0, StackingSweep::kLeaf | first};
    s.bucket_nodes[first] = index;
    return index;
  }
  const std::uint32_t mid = first + (last - first) / 2;
  const BoundsNodeIndex left = build_sweep_range(s, first, mid, index);
  const BoundsNodeIndex right = build_sweep_range(s, mid, last, index);
  s.nodes[index] = {rect_union(s.nodes[left].bounds, s.nodes[right].bounds), 0, right};
  return index;
}

// The highest level among the placed elements overlapping `rect`; unplaced
// ones are at level 0 and so never count.
std::uint32_t sweep_highest_level(const StackingSweep& s, const Rect& rect) {
  std::uint32_t best = 0;
  // The tree's depth is at most 32 (median splits of fewer than 2^32 buckets).
  std::array<BoundsNodeIndex, 72> stack;
  std::size_t top = 0;
  stack[top++] = 0;
  while (top != 0) {
    const BoundsNodeIndex at = stack[--top];
    const StackingSweep::Node& node = s.nodes[at];
    if (node.max_level <= best || !overlaps(node.bounds, rect)) continue;
    if (node.right & StackingSweep::kLeaf) {
      const std::size_t begin = std::size_t(node.right & ~StackingSweep::kLeaf) * StackingSweep::kBucket;
      const std::size_t end = std::min(begin + StackingSweep::kBucket, s.rects.size());
      for (std::size_t k = begin; k < end; ++k) {
        const std::uint32_t level = overlaps(s.rects[k], rect) ? s.levels[k] : 0;  // no branch to mispredict
        best = std::max(best, level);
      }
      continue;
    }
    // The child with the higher levels is searched first: it raises `best`
    // early and lets the search skip more.
    const BoundsNodeIndex left = at + 1;
    const bool left_higher = s.nodes[left].max_level > s.nodes[node.right].max_level;
    stack[top++] = left_higher ? node.right : left;
    stack[top++] = left_higher ? left : node.right;
  }
  return best;
}

}  // namespace

namespace {

// The static tree over these items (in stacking order), all unplaced;
// `order` is their Morton order (morton_sort).
void prepare_sweep_tree(StackingSweep& s, std::span<const StackingItem> items, std::span<const std::uint64_t> order) {
  const std::size_t n = items.size();
  s.nodes.clear();
  s.parents.clear();
  if (n == 0) return;
  s.rects.resize(n);
  s.levels.assign(n, 0);
  s.position.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto i = static_cast<std::size_t>(order[k] & 0xFFFFFFFFu);
    s.rects[k] = items[i].rect;
    s.position[i] = static_cast<std::uint32_t>(k);
  }
  const auto buckets = static_cast<std::uint32_t>((n + StackingSweep::kBucket - 1) / StackingSweep::kBucket);
  s.nodes.reserve(2 * std::size_t(buckets));
  s.parents.reserve(2 * std::size_t(buckets));
  s.bucket_nodes.resize(buckets);
  (void)build_sweep_range(s, 0, buckets, kNoBoundsNode);
}

// Item i of the tree's items is placed at `level`.
void place_in_sweep_tree(StackingSweep& s, std::size_t i, std::uint32_t level) {
  const std::uint32_t k = s.position[i];
  s.levels[k] = level;
  // Levels only rise during the sweep: stop where a node is high enough already.
  for (BoundsNodeIndex at = s.bucket_nodes[k / StackingSweep::kBucket];
       at != kNoBoundsNode && s.nodes[at].max_level < level; at = s.parents[at]) {
    s.nodes[at].max_level = level;
  }
}

bool finite_ordered(const Rect& r) {
  return std::isfinite(r.min_x) && std::isfinite(r.min_y) && std::isfinite(r.max_x) && std::isfinite(r.max_y) &&
         r.min_x <= r.max_x && r.min_y <= r.max_y;
}

struct CellRange {
  std::uint32_t c0, r0, c1, r1;
  std::size_t cells() const { return std::size_t(c1 - c0 + 1) * (r1 - r0 + 1); }
};

struct GridShape {
  float x0 = 0, y0 = 0, inv = 1;  // origin and cells per unit
  std::uint32_t cols = 1, rows = 1;

  // Monotone in v, so a point inside a rectangle lies in a cell of its range.
  static std::uint32_t at(float v, float origin, float inv, std::uint32_t count) {
    const float t = (v - origin) * inv;
    if (!(t > 0.0f)) return 0;
    if (t >= float(count - 1)) return count - 1;
    return static_cast<std::uint32_t>(t);
  }
  // An inverted rectangle overlaps only what spans it whole, so what lies in
  // the cells between its corners.
  CellRange range(const Rect& r) const {
    const std::uint32_t a = at(r.min_x, x0, inv, cols), b = at(r.max_x, x0, inv, cols);
    const std::uint32_t c = at(r.min_y, y0, inv, rows), d = at(r.max_y, y0, inv, rows);
    return {std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)};
  }
};

constexpr std::uint32_t kSmallSpan = 4;  // cells per axis a small element may cover

}  // namespace

// Answers false, having written nothing, when the grid would cost more than
// the tree: elements of very different sizes, or piles in few cells.
bool BoundsTree::grid_sweep(std::span<const StackingItem> items, std::vector<std::uint32_t>& levels) {
  StackingSweep& s = sweep_;
  const std::size_t n = items.size();
  if (n < 32 || n >= 0x7FFFFFFFu) return false;

  // Cell size: the median element's longer side.
  s.sizes.clear();
  for (const StackingItem& item : items) {
    if (finite_ordered(item.rect)) {
      s.sizes.push_back(std::max(item.rect.max_x - item.rect.min_x, item.rect.max_y - item.rect.min_y));
    }
  }
  if (s.sizes.size() < n / 2) return false;
  std::ranges::nth_element(s.sizes, s.sizes.begin() + std::ptrdiff_t(s.sizes.size() / 2));
  float cell = s.sizes[s.sizes.size() / 2];
  // The grid spans the elements not far above that size; the rest clamp to its edge cells.
  Rect extent{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
              -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (const StackingItem& item : items) {
    const Rect& r = item.rect;
    if (finite_ordered(r) && std::max(r.max_x - r.min_x, r.max_y - r.min_y) <= float(kSmallSpan) * cell) {
      extent = rect_union(extent, r);
    }
  }
  const double width = double(extent.max_x) - extent.min_x, height = double(extent.max_y) - extent.min_y;
  if (!(width >= 0.0) || !(height >= 0.0)) return false;
  // At most about two cells per element.
  const double least = std::sqrt(std::max(width * height, 1e-30) / (2.0 * double(n)));
  double size = std::max<double>(cell, least);
  if (!(size > 0.0) || !std::isfinite(size)) return false;
  GridShape g;
  g.x0 = extent.min_x;
  g.y0 = extent.min_y;
  g.inv = float(1.0 / size);
  g.cols = std::uint32_t(std::clamp(std::ceil(width / size), 1.0, double(4 * n)));
  g.rows = std::uint32_t(std::clamp(std::ceil(height / size), 1.0, double(4 * n)));
  if (!(g.inv > 0.0f) || !std::isfinite(g.inv) || std::size_t(g.cols) * g.rows > 4 * n + 16) return false;
  const std::size_t cells = std::size_t(g.cols) * g.rows;

  // Small elements go into every cell they cover, large ones into the tree.
  s.kind.assign(n, 0);
  s.large.clear();
  s.cell_start.assign(cells + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const Rect& r = items[i].rect;
    if (rect_has_nan(r)) {
      s.kind[i] = 2;
      continue;
    }
    const CellRange c = g.range(r);
    if (!finite_ordered(r) || c.c1 - c.c0 >= kSmallSpan || c.r1 - c.r0 >= kSmallSpan) {
      s.kind[i] = 1;
      s.large.push_back(items[i]);
      continue;
    }
    for (std::uint32_t row = c.r0; row <= c.r1; ++row) {
      for (std::uint32_t col = c.c0; col <= c.c1; ++col) ++s.cell_start[std::size_t(row) * g.cols + col + 1];
    }
  }
  // Cost of the sweep: every small element reads the entries of its cells, a
  // large one at most the cells and entries it covers.
  double cost = 0;
  for (std::size_t c = 1; c <= cells; ++c) cost += double(s.cell_start[c]) * s.cell_start[c];
  if (!s.large.empty()) {
    s.cell_prefix.assign(std::size_t(g.cols + 1) * (g.rows + 1), 0);
    const std::size_t stride = g.cols + 1;
    for (std::uint32_t row = 0; row < g.rows; ++row) {
      for (std::uint32_t col = 0; col < g.cols; ++col) {
        s.cell_prefix[(row + 1) * stride + col + 1] = s.cell_start[std::size_t(row) * g.cols + col + 1] +
                                                      s.cell_prefix[row * stride + col + 1] +
                                                      s.cell_prefix[(row + 1) * stride + col] -
                                                      s.cell_prefix[row * stride + col];
      }
    }
    for (const StackingItem& item : s.large) {
      const CellRange c = g.range(item.rect);
      const auto sum = s.cell_prefix[(c.r1 + 1) * stride + c.c1 + 1] - s.cell_prefix[c.r0 * stride + c.c1 + 1] -
                       s.cell_prefix[(c.r1 + 1) * stride + c.c0] + s.cell_prefix[c.r0 * stride + c.c0];
      cost += double(c.cells()) + sum;
    }
  }
  if (cost > 256.0 * double(n)) return false;

  for (std::size_t c = 1; c <= cells; ++c) s.cell_start[c] += s.cell_start[c - 1];
  s.cell_entries.resize(s.cell_start[cells]);
  {
    // Filled in item order, so each cell lists its elements in stacking order.
    std::vector<std::uint32_t>& fill = s.cell_max;  // borrowed as the fill cursor
    fill.assign(s.cell_start.begin(), s.cell_start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (s.kind[i] != 0) continue;
      const CellRange c = g.range(items[i].rect);
      for (std::uint32_t row = c.r0; row <= c.r1; ++row) {
        for (std::uint32_t col = c.c0; col <= c.c1; ++col) {
          s.cell_entries[fill[std::size_t(row) * g.cols + col]++] = {items[i].rect, static_cast<std::uint32_t>(i)};
        }
      }
    }
  }
  s.cell_max.assign(cells, 0);
  s.levels_by_item.assign(n, 0);
  morton_sort(s.large.size(), [&](std::size_t i) { return s.large[i].rect; }, s.order, s.order_scratch);
  prepare_sweep_tree(s, s.large, s.order);

  const auto scan_cells = [&](const CellRange& c, const Rect& rect, std::uint32_t best) {
    for (std::uint32_t row = c.r0; row <= c.r1; ++row) {
      for (std::uint32_t col = c.c0; col <= c.c1; ++col) {
        const std::size_t at = std::size_t(row) * g.cols + col;
        if (s.cell_max[at] <= best) continue;
        for (std::uint32_t k = s.cell_start[at]; k < s.cell_start[at + 1]; ++k) {
          const StackingSweep::CellEntry& entry = s.cell_entries[k];
          // Unplaced elements, this one among them, are still at level 0.
          const std::uint32_t level = overlaps(entry.rect, rect) ? s.levels_by_item[entry.item] : 0;
          best = std::max(best, level);
        }
      }
    }
    return best;
  };

  levels.resize(n);
  std::size_t next_large = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Rect& rect = items[i].rect;
    if (s.kind[i] == 2) {
      levels[i] = 1;
      continue;
    }
    std::uint32_t best = s.nodes.empty() ? 0 : sweep_highest_level(s, rect);
    const CellRange c = g.range(rect);
    best = scan_cells(c, rect, best);
    const std::uint32_t level = best + 1;
    levels[i] = level;
    s.levels_by_item[i] = level;
    if (s.kind[i] == 0) {
      for (std::uint32_t row = c.r0; row <= c.r1; ++row) {
        for (std::uint32_t col = c.c0; col <= c.c1; ++col) {
          std::uint32_t& top = s.cell_max[std::size_t(row) * g.cols + col];
          top = std::max(top, level);
        }
      }
    } else {
      place_in_sweep_tree(s, next_large++, level);
    }
  }
  return true;
}

void BoundsTree::sweep_levels(std::span<const StackingItem> items, std::vector<std::uint32_t>& levels) {
  if (grid_sweep(items, levels)) return;
  StackingSweep& s = sweep_;
  prepare_sweep_tree(s, items, order_);  // the Morton order build_stacked made
  levels.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::uint32_t level = sweep_highest_level(s, items[i].rect) + 1;
    levels[i] = level;
    place_in_sweep_tree(s, i, level);
  }
}

void BoundsTree::build_stacked(std::span<const StackingItem> items, std::vector<std::uint32_t>& levels) {
  clear();
  levels.clear();
  if (items.empty()) return;
  spatial_order(items);
  sweep_levels(items, levels);
  build_from_order(items, levels);
}

void sort_for_stacking(std::vector<StackingItem>& items) {
  std::sort(items.begin(), items.end(),
            [](const StackingItem& a, const StackingItem& b) { return a.key() < b.key(); });
}

void compute_stacking_levels(BoundsTree& tree, std::vector<StackingItem>& items, std::vector<std::uint32_t>& levels) {
  levels.clear();
  if (items.empty()) return;
  if (const auto distinct = tree.last_per_entity(items); distinct.size() != items.size()) {
    items.assign(distinct.begin(), distinct.end());
  }
  sort_for_stacking(items);
  tree.build_stacked(items, levels);
}

std::uint64_t stacking_tie(const World& world, ecs::Entity e) { return world.stable_id_from_entity_bits(e.to_bits()); }

void assign_stacking_levels(BoundsTree& tree, World& world, std::span<const std::pair<ecs::Entity, Rect>> items) {
  if (items.empty()) return;
  auto& sorted = tree.items_;
  sorted.clear();
  for (const auto& [entity, rect] : items) {
    const ZIndex* z = world.get<ZIndex>(entity);
    sorted.push_back({entity, rect, z ? z->z : 0, stacking_tie(world, entity)});
  }
  std::vector<std::uint32_t> levels;
  compute_stacking_levels(tree, sorted, levels);
  for (std::size_t i = 0; i < sorted.size(); ++i) set_z_order(world, sorted[i].entity, levels[i]);
}

}  // namespace tarvel::core
