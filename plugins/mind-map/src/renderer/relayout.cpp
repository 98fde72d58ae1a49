#include "tarvel/plugins/mind-map/renderer/relayout.hpp"

#include <cmath>
#include <unordered_map>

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

enum class Hidden : std::uint8_t { unknown, visiting, no, yes };

}  // namespace

std::vector<std::pair<core::Entity, MindMapNode>> collect_mindmap_children(const core::World& world, core::Entity e) {
  std::vector<std::pair<core::Entity, MindMapNode>> out;
  world.view<MindMapNode>().each([&](core::Entity child, const MindMapNode& node) {
    if (node.parent == e) out.emplace_back(child, node);
  });
  return out;
}

std::unordered_set<core::Entity> collect_hidden_mindmap_nodes(const core::World& world) {
  struct Link {
    std::optional<core::Entity> parent;
    bool collapsed;
    Hidden hidden = Hidden::unknown;
  };
  std::unordered_map<core::Entity, Link> links;
  world.view<MindMapNode>().each(
      [&](core::Entity e, const MindMapNode& node) { links.emplace(e, Link{node.parent, node.collapsed}); });
  std::unordered_set<core::Entity> out;
  std::vector<Link*> path;
  for (auto& [entity, start] : links) {
    if (start.hidden != Hidden::unknown) continue;
    // Walk up until an answer is known, then hand it down the path walked.
    path.clear();
    Link* at = &start;
    Hidden answer = Hidden::no;
    while (true) {
      at->hidden = Hidden::visiting;
      path.push_back(at);
      if (!at->parent) break;
      const auto it = links.find(*at->parent);
      if (it == links.end()) break;
      Link& up = it->second;
      if (up.collapsed) {
        answer = Hidden::yes;
        break;
      }
      if (up.hidden == Hidden::yes || up.hidden == Hidden::no) {
        answer = up.hidden;
        break;
      }
      if (up.hidden == Hidden::visiting) break;  // a parent loop with nothing collapsed on it
      at = &up;
    }
    for (Link* l : path) l->hidden = answer;
  }
  for (const auto& [entity, link] : links) {
    if (link.hidden == Hidden::yes) out.insert(entity);
  }
  return out;
}

void relayout_mindmaps(core::World& world) {
  std::vector<Collected> nodes;
  world.view<MindMapNode>().each([&](core::Entity e, const MindMapNode& n) {
    nodes.push_back(Collected{mindmap_member(e, n), n.root, n.auto_layout, n.orientation, mindmap_scale_of(n)});
  });
  // Members of each automatically laid-out root, in query order.
  std::unordered_map<core::Entity, std::vector<MindMapMember>> maps;
  for (const Collected& c : nodes) {
    if (!c.member.parent && c.auto_layout) maps.try_emplace(c.member.entity);
  }
  if (maps.empty()) return;
  for (const Collected& c : nodes) {
    if (const auto it = maps.find(c.root); it != maps.end()) it->second.push_back(c.member);
  }
  const std::unordered_set<core::Entity> hidden = collect_hidden_mindmap_nodes(world);
  for (const Collected& r : nodes) {
    if (r.member.parent || !r.auto_layout) continue;
    const auto& members = maps[r.member.entity];
    const MindMapLayoutInput in = mindmap_layout_input(members, r.member.entity);
    if (!in.root) continue;  // the root names another map's root
    const auto* rt = world.get<core::Transform>(r.member.entity);
    if (rt == nullptr) continue;
    const auto placed = mindmap_layout(in.nodes, *in.root, rt->x, rt->y, r.orientation, r.scale);
    for (const MindMapLayoutPosition& p : placed) {
      if (p.entity == r.member.entity || hidden.contains(p.entity)) continue;
      if (const auto* label = world.get<plugin_text::TextBoxContent>(p.entity); label && label->is_editing) continue;
      auto* t = world.get_mut<core::Transform>(p.entity);
      if (t == nullptr) continue;
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        utils::log(utils::LogLevel::Warn, "tarvel_plugin_mind_map",
                   "layout gave no finite position for " + p.entity.debug_string());
        continue;
      }
      if (std::hypot(t->x - p.x, t->y - p.y) <= 0.5f) continue;
      t->x = p.x;
      t->y = p.y;
      world.tracker().mark_changed<core::Transform>(p.entity);
    }
  }
}

}  // namespace tarvel::plugin_mind_map
