#include "tarvel/plugins/mind-map/renderer/relayout.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <unordered_set>

#include "dense_index.hpp"
#include "layout_core.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/mind-map/layout.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_mind_map {

namespace {

// What the passes read of a node, copied once: the later passes then run
// over a small flat array instead of the components.
struct Member {
  core::Entity entity;
  core::Entity root;
  core::Entity parent_entity;  // when has_parent
  float width, height;
  std::int32_t order;
  bool has_parent, collapsed, auto_layout;
  MindMapDirection side;
};

// The nodes in query order, with each one's parent resolved to its place here.
struct Collected {
  std::vector<Member> node;
  std::vector<std::size_t> parent;  // DenseIndex::kNone: no parent among them
  bool any_collapsed = false;
  std::size_t size() const { return node.size(); }
};

template <class Each>
Collected collect_nodes(std::size_t count, Each&& each) {
  Collected c;
  c.node.resize(count);
  std::size_t at = 0;
  each([&](core::Entity e, const MindMapNode& n) {
    c.node[at++] = Member{e, n.root, n.parent.value_or(core::Entity{}), n.width, n.height, n.order,
                          n.parent.has_value(), n.collapsed, n.auto_layout, n.side};
    c.any_collapsed = c.any_collapsed || n.collapsed;
  });
  return c;
}

// The collection follows the node pool's order, so a node's place in it is
// its place in the pool, which the store already knows.
std::size_t place_of(const core::World& world, core::Entity e) {
  const auto at = world.store().position<MindMapNode>(e);
  return at ? std::size_t{*at} : DenseIndex::kNone;
}

void resolve_parents(const core::World& world, Collected& c) {
  c.parent.resize(c.size());
  core::Entity last;  // siblings mostly come one after another
  std::size_t last_place = DenseIndex::kNone;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (!c.node[i].has_parent) {
      c.parent[i] = DenseIndex::kNone;
      continue;
    }
    if (c.node[i].parent_entity != last || last_place == DenseIndex::kNone) {
      last = c.node[i].parent_entity;
      last_place = place_of(world, last);
    }
    c.parent[i] = last_place;
  }
}

// Per collected node, whether it is past its parent's first kMaxMindMapChildren (pool order).
std::vector<char> over_flags(const Collected& c) {
  const std::size_t n = c.size();
  std::vector<char> over(n, 0);
  std::vector<std::uint32_t> children(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = c.parent[i];
    if (p == DenseIndex::kNone || ++children[p] <= kMaxMindMapChildren) continue;
    over[i] = 1;
    static std::unordered_set<core::Entity> warned;
    if (warned.insert(c.node[p].entity).second) {
      utils::log(utils::LogLevel::Warn, "tarvel_plugin_mind_map",
                 "mind-map node " + c.node[p].entity.debug_string() + " has more than " +
                     std::to_string(kMaxMindMapChildren) + " children; the rest are hidden");
    }
  }
  return over;
}

// Per collected node, whether it is over the bound or an ancestor is collapsed or over it. Each node is resolved
// once: a walk up stops at the first node already known and hands its answer
// down the path it took; a parent loop with nothing collapsed on it is not hidden.
std::vector<char> hidden_flags(const Collected& c, const std::vector<char>& over) {
  enum : char { kUnknown, kVisiting, kNo, kYes };
  const std::size_t n = c.size();
  const bool any_over = std::ranges::find(over, 1) != over.end();
  if (!c.any_collapsed && !any_over) return std::vector<char>(n, 0);
  std::vector<char> state(n, kUnknown);
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < n; ++start) {
    if (state[start] != kUnknown) continue;
    path.clear();
    std::size_t at = start;
    char answer = kNo;
    while (true) {
      state[at] = kVisiting;
      path.push_back(at);
      if (over[at]) {
        answer = kYes;
        break;
      }
      const std::size_t up = c.parent[at];
      if (up == DenseIndex::kNone) break;
      if (c.node[up].collapsed) {
        answer = kYes;
        break;
      }
      if (state[up] == kYes || state[up] == kNo) {
        answer = state[up];
        break;
      }
      if (state[up] == kVisiting) break;
      at = up;
    }
    for (const std::size_t i : path) state[i] = answer;
  }
  for (char& f : state) f = f == kYes ? 1 : 0;
  return state;
}

// Every map's tree over the collected nodes as flat child lists: a child
// counts under a parent of the same map; siblings by order, then query order.
struct FlatTree {
  MindMapChildLists lists;
  const Collected* c = nullptr;

  std::size_t count() const { return c->size(); }
  std::span<const std::uint32_t> children(std::size_t i) const {
    return {lists.kids.data() + lists.offset[i], lists.kids.data() + lists.offset[i + 1]};
  }
  float width(std::size_t i) const { return c->node[i].width; }
  float height(std::size_t i) const { return c->node[i].height; }
  bool collapsed(std::size_t i) const { return c->node[i].collapsed; }
  MindMapDirection side(std::size_t i) const { return c->node[i].side; }
};

// Children past the bound are in no list: the layout makes no room for them.
FlatTree flat_tree(const Collected& c, std::span<const std::size_t> map_of, const std::vector<char>& over) {
  const auto parent_in_map = [&](std::size_t i) {
    const std::size_t p = c.parent[i];
    return p != DenseIndex::kNone && !over[i] && map_of[i] != DenseIndex::kNone && map_of[p] == map_of[i]
               ? p
               : DenseIndex::kNone;
  };
  return FlatTree{mindmap_child_lists(c.size(), parent_in_map, [&](std::size_t i) { return c.node[i].order; }),
                  &c};
}

}  // namespace

std::vector<std::pair<core::Entity, MindMapNode>> collect_mindmap_children(const core::World& world, core::Entity e) {
  std::vector<std::pair<core::Entity, MindMapNode>> out;
  world.view<MindMapNode>().each([&](core::Entity child, const MindMapNode& node) {
    if (node.parent == e) out.emplace_back(child, node);
  });
  return out;
}

std::unordered_set<core::Entity> collect_hidden_mindmap_nodes(const core::World& world) {
  Collected nodes = collect_nodes(world.store().count<MindMapNode>(),
                                  [&](auto&& fn) { world.view<MindMapNode>().each(fn); });
  resolve_parents(world, nodes);
  const std::vector<char> hidden = hidden_flags(nodes, over_flags(nodes));
  std::unordered_set<core::Entity> out;
  for (std::size_t i = 0; i < hidden.size(); ++i) {
    if (hidden[i]) out.insert(nodes.node[i].entity);
  }
  return out;
}

void relayout_mindmaps(core::World& world) {
  std::vector<core::Transform*> transform;  // stable while nothing structural happens
  transform.reserve(world.store().count<MindMapNode>());
  Collected nodes = collect_nodes(world.store().count<MindMapNode>(), [&](auto&& fn) {
    world.view<MindMapNode>().each_with_optional<core::Transform>(
        [&](core::Entity e, const MindMapNode& n, core::Transform* t) {
          transform.push_back(t);
          fn(e, n);
        });
  });
  const std::size_t n = nodes.size();
  // An automatically laid-out root heads the map of every node that names it.
  const auto heads = [&](std::size_t i) { return !nodes.node[i].has_parent && nodes.node[i].auto_layout; };
  bool any = false;
  for (std::size_t i = 0; i < n && !any; ++i) any = heads(i);
  if (!any) return;
  resolve_parents(world, nodes);
  std::vector<std::size_t> map_of(n, DenseIndex::kNone);  // the root's place
  core::Entity last_root;
  std::size_t last_map = DenseIndex::kNone;
  for (std::size_t i = 0; i < n; ++i) {
    if (const core::Entity r = nodes.node[i].root; r != last_root || i == 0) {
      last_root = r;
      const std::size_t at = place_of(world, r);
      last_map = at != DenseIndex::kNone && heads(at) ? at : DenseIndex::kNone;
    }
    map_of[i] = last_map;
  }
  // A root whose own `root` names another node lays out nothing; nor does one without a transform.
  const auto laid_out = [&](std::size_t r) { return map_of[r] == r && transform[r] != nullptr; };
  const std::vector<char> over = over_flags(nodes);
  const std::vector<char> hidden = hidden_flags(nodes, over);
  const FlatTree tree = flat_tree(nodes, map_of, over);

  struct Target {
    float x = 0.0f, y = 0.0f;
    bool set = false;
  };
  // Members the layout does not reach stay at (0, 0), as every peer computes.
  std::vector<Target> targets(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = map_of[i];
    if (r != DenseIndex::kNone && r != i && !hidden[i] && laid_out(r)) targets[i].set = true;
  }
  MindMapLayoutScratch& scratch = mindmap_layout_scratch();
  for (std::size_t r = 0; r < n; ++r) {
    if (!heads(r) || !laid_out(r)) continue;
    const MindMapNode& root = *world.get<MindMapNode>(nodes.node[r].entity);
    mindmap_layout_tree(tree, r, transform[r]->x, transform[r]->y, root.orientation, mindmap_scale_of(root), scratch,
                        [&](std::size_t i, float x, float y) {
                          if (targets[i].set) targets[i] = Target{x, y, true};
                        });
  }
  // Only a node that really moves is looked at further.
  for (std::size_t i = 0; i < n; ++i) {
    core::Transform* t = transform[i];
    const Target& target = targets[i];
    if (!target.set || t == nullptr) continue;
    const float dx = t->x - target.x, dy = t->y - target.y;
    const bool finite = std::isfinite(target.x) && std::isfinite(target.y);
    if (!(dx * dx + dy * dy > 0.25f) && finite) continue;
    const core::Entity e = nodes.node[i].entity;
    if (const auto* label = world.get<plugin_text::TextBoxContent>(e); label && label->is_editing) continue;
    if (!finite) {
      utils::log(utils::LogLevel::Warn, "tarvel_plugin_mind_map",
                 "layout gave no finite position for " + e.debug_string());
      continue;
    }
    t->x = target.x;
    t->y = target.y;
    world.tracker().mark_changed<core::Transform>(e);
  }
}

}  // namespace tarvel::plugin_mind_map
