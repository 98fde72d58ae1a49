#include "tarvel/plugins/mind-map/renderer/relayout.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "dense_index.hpp"
#include "layout_input.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/mind-map/layout.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_mind_map {

namespace {

struct Collected {
  MindMapMember member;
  Entity root;
  bool auto_layout;
  MindMapOrientation orientation;
  float scale;
};

std::vector<Collected> collect_nodes(const core::World& world) {
  std::size_t count = 0;
  world.view<MindMapNode>().each([&](core::Entity, const MindMapNode&) { ++count; });
  std::vector<Collected> nodes;
  nodes.reserve(count);
  world.view<MindMapNode>().each([&](core::Entity e, const MindMapNode& n) {
    nodes.push_back(Collected{mindmap_member(e, n), n.root, n.auto_layout, n.orientation, mindmap_scale_of(n)});
  });
  return nodes;
}

// Per collected node, whether an ancestor is collapsed. Each node is resolved
// once: a walk up stops at the first node already known and hands its answer
// down the path it took; a parent loop with nothing collapsed on it is not hidden.
std::vector<char> hidden_flags(std::span<const Collected> nodes, const DenseIndex& index) {
  enum : char { kUnknown, kVisiting, kNo, kYes };
  if (std::ranges::none_of(nodes, [](const Collected& c) { return c.member.collapsed; })) {
    return std::vector<char>(nodes.size(), 0);
  }
  std::vector<char> state(nodes.size(), kUnknown);
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < nodes.size(); ++start) {
    if (state[start] != kUnknown) continue;
    path.clear();
    std::size_t at = start;
    char answer = kNo;
    while (true) {
      state[at] = kVisiting;
      path.push_back(at);
      if (!nodes[at].member.parent) break;
      const std::size_t up = index.find(*nodes[at].member.parent);
      if (up == DenseIndex::kNone) break;
      if (nodes[up].member.collapsed) {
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

DenseIndex index_of(std::span<const Collected> nodes) {
  return DenseIndex(nodes.size(), [&](std::size_t i) { return nodes[i].member.entity; });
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
  const std::vector<Collected> nodes = collect_nodes(world);
  const std::vector<char> hidden = hidden_flags(nodes, index_of(nodes));
  std::unordered_set<core::Entity> out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (hidden[i]) out.insert(nodes[i].member.entity);
  }
  return out;
}

void relayout_mindmaps(core::World& world) {
  const std::vector<Collected> nodes = collect_nodes(world);
  // Members of each automatically laid-out root, in query order.
  std::vector<std::size_t> group_of(nodes.size(), DenseIndex::kNone);
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].member.parent || !nodes[i].auto_layout) continue;
    group_of[i] = roots.size();
    roots.push_back(i);
  }
  if (roots.empty()) return;
  const DenseIndex index = index_of(nodes);
  std::vector<std::size_t> member_of(nodes.size(), DenseIndex::kNone);
  std::vector<std::size_t> sizes(roots.size(), 0);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::size_t r = index.find(nodes[i].root);
    if (r == DenseIndex::kNone || group_of[r] == DenseIndex::kNone) continue;
    member_of[i] = group_of[r];
    ++sizes[group_of[r]];
  }
  std::vector<std::vector<MindMapMember>> groups(roots.size());
  std::vector<std::vector<std::size_t>> positions(roots.size());  // each member's place in `nodes`
  std::vector<std::size_t> local(nodes.size(), DenseIndex::kNone);  // its place in its group
  for (std::size_t g = 0; g < roots.size(); ++g) {
    groups[g].reserve(sizes[g]);
    positions[g].reserve(sizes[g]);
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (member_of[i] == DenseIndex::kNone) continue;
    local[i] = groups[member_of[i]].size();
    groups[member_of[i]].push_back(nodes[i].member);
    positions[member_of[i]].push_back(i);
  }
  const std::vector<char> hidden = hidden_flags(nodes, index);

  struct Target {
    float x = 0.0f, y = 0.0f;
    bool set = false;
  };
  std::vector<Target> targets(nodes.size());
  for (std::size_t g = 0; g < roots.size(); ++g) {
    const Collected& r = nodes[roots[g]];
    if (member_of[roots[g]] != g) continue;  // the root names another map's root
    // A parent counts when it is a member of the same map; a second record of one entity is none.
    std::vector<std::size_t> parent_of(groups[g].size(), DenseIndex::kNone);
    for (std::size_t k = 0; k < groups[g].size(); ++k) {
      if (!groups[g][k].parent) continue;
      const std::size_t p = index.find(*groups[g][k].parent);
      if (p != DenseIndex::kNone && member_of[p] == g) parent_of[k] = local[p];
    }
    MindMapLayoutInput in = layout_input_with_parents(groups[g], parent_of);
    in.root = local[roots[g]];
    const auto* rt = world.get<core::Transform>(r.member.entity);
    if (rt == nullptr) continue;
    const auto placed = mindmap_layout(in.nodes, *in.root, rt->x, rt->y, r.orientation, r.scale);
    for (std::size_t k = 0; k < placed.size(); ++k) {
      const std::size_t at = positions[g][k];
      if (at == roots[g] || hidden[at]) continue;
      targets[at] = Target{placed[k].x, placed[k].y, true};
    }
  }
  // One pass over the placed nodes' transforms; only a node that really moves is looked at further.
  std::vector<std::pair<core::Entity, Target>> moves;
  world.view<MindMapNode, core::Transform>().each([&](core::Entity e, const MindMapNode&, const core::Transform& t) {
    const std::size_t at = index.find(e);
    if (at == DenseIndex::kNone || !targets[at].set) return;
    const float dx = t.x - targets[at].x, dy = t.y - targets[at].y;
    if (!(dx * dx + dy * dy > 0.25f) && std::isfinite(targets[at].x) && std::isfinite(targets[at].y)) return;
    moves.emplace_back(e, targets[at]);
  });
  for (const auto& [e, target] : moves) {
    if (const auto* label = world.get<plugin_text::TextBoxContent>(e); label && label->is_editing) continue;
    if (!std::isfinite(target.x) || !std::isfinite(target.y)) {
      utils::log(utils::LogLevel::Warn, "tarvel_plugin_mind_map",
                 "layout gave no finite position for " + e.debug_string());
      continue;
    }
    auto* t = world.get_mut<core::Transform>(e);
    t->x = target.x;
    t->y = target.y;
    world.tracker().mark_changed<core::Transform>(e);
  }
}

}  // namespace tarvel::plugin_mind_map
