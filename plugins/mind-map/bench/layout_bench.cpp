// The tree layout of a 10,000-node map (a root, 10 branches of 10 children
// with 99 leaves each) and of a chain 10,000 deep, beside a plain depth-first
// walk of the same records that sums the node sizes; and the relayout of a
// world holding the wide map after one node's width changed, beside the
// layout of the same map on prebuilt records. Then the frames of that map once
// settled: a still frame of the render plugin and the hover system beside a
// plain loop over the connectors, and the connector upkeep of a frame with one
// node dragged beside the same upkeep without obstacles.

#include <benchmark/benchmark.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/mind-map/hover/hover_system.hpp"
#include "tarvel/plugins/mind-map/hover/placement.hpp"
#include "tarvel/plugins/mind-map/renderer/aux_entities.hpp"
#include "tarvel/plugins/mind-map/renderer/connector.hpp"
#include "tarvel/plugins/mind-map/renderer/render_plugin.hpp"
#include "tarvel/plugins/mind-map/factory.hpp"
#include "tarvel/plugins/mind-map/layout.hpp"
#include "tarvel/plugins/mind-map/renderer/relayout.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;

// Members of the wide map: parents before children, sides alternating on the branches.
std::vector<MindMapMember> wide_members() {
  std::vector<MindMapMember> m;
  std::uint32_t next = 0;
  const auto add = [&](std::optional<Entity> parent, std::int32_t order, MindMapDirection side) {
    MindMapMember x;
    x.entity = Entity(next++, 1);
    x.parent = parent;
    x.order = order;
    x.side = side;
    m.push_back(x);
    return m.back().entity;
  };
  const Entity root = add(std::nullopt, 0, kNoSide);
  for (int b = 0; b < 10; ++b) {
    const Entity branch = add(root, b, b % 2 ? kSideRight : kSideLeft);
    for (int c = 0; c < 10; ++c) {
      const Entity child = add(branch, c, kNoSide);
      for (int l = 0; l < 99; ++l) add(child, l, kNoSide);
    }
  }
  return m;
}

std::vector<MindMapMember> chain_members() {
  std::vector<MindMapMember> m;
  for (std::uint32_t i = 0; i < 10'000; ++i) {
    MindMapMember x;
    x.entity = Entity(i, 1);
    if (i > 0) x.parent = Entity(i - 1, 1);
    x.side = kSideRight;
    m.push_back(x);
  }
  return m;
}

const MindMapLayoutInput& records(bool chain) {
  static const MindMapLayoutInput wide = mindmap_layout_input(wide_members(), Entity(0, 1));
  static const MindMapLayoutInput deep = mindmap_layout_input(chain_members(), Entity(0, 1));
  return chain ? deep : wide;
}

void BM_MindMapLayout(benchmark::State& state) {
  const auto& in = records(state.range(0) == 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mindmap_layout(in.nodes, *in.root, 0, 0, MindMapOrientation::horizontal, 1));
  }
}
BENCHMARK(BM_MindMapLayout)->Arg(0)->Arg(1)->ArgName("chain")->Unit(benchmark::kMicrosecond);

// The peer: one depth-first walk over the same records summing the sizes.
void BM_PlainTraversal(benchmark::State& state) {
  const auto& in = records(state.range(0) == 1);
  std::vector<std::size_t> stack;
  for (auto _ : state) {
    float sum = 0.0f;
    stack.assign(1, *in.root);
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      sum += in.nodes[i].size[0] + in.nodes[i].size[1];
      for (const std::size_t c : in.nodes[i].children) stack.push_back(c);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainTraversal)->Arg(0)->Arg(1)->ArgName("chain")->Unit(benchmark::kMicrosecond);

struct WideWorld {
  core::World world;
  std::vector<core::Entity> entities;
  WideWorld() {
    const auto members = wide_members();
    for (std::size_t i = 0; i < members.size(); ++i) entities.push_back(world.spawn_empty_entity());
    for (std::size_t i = 0; i < members.size(); ++i) {
      nlohmann::json j{{"root", entities[0].to_bits()}, {"order", members[i].order}};
      if (members[i].parent) j["parent"] = entities[members[i].parent->index()].to_bits();
      if (members[i].side != kNoSide) j["side"] = mindmap_direction_name(members[i].side);
      (void)read_mindmap_node(world, entities[i], j);
    }
    relayout_mindmaps(world);
  }
};

void BM_RelayoutAfterOneWidthChange(benchmark::State& state) {
  static WideWorld w;
  // A leaf deep in the middle: its change moves only its own subtree's band.
  const core::Entity changed = w.entities[w.entities.size() / 2];
  bool wider = false;
  for (auto _ : state) {
    wider = !wider;
    w.world.get_mut<MindMapNode>(changed)->width = wider ? 80.0f : 60.0f;
    relayout_mindmaps(w.world);
  }
}
BENCHMARK(BM_RelayoutAfterOneWidthChange)->Unit(benchmark::kMicrosecond);

// The wide map after its frames have settled, the pointer over a leaf.
struct SettledWorld : WideWorld {
  MindMapRenderPlugin plugin;
  MindMapHoverSystem hover;
  core::ToolState state;
  core::Entity leaf;
  SettledWorld() {
    leaf = entities[entities.size() / 2];
    const auto* t = world.get<core::Transform>(leaf);
    world.resources().insert(core::PointerTargetState{leaf, t->x, t->y, 1.0f});
    settle();
  }
  // Frames until nothing is left to do, the changes forgotten (as after a drag bench ran).
  void settle() {
    state.clear_preview_transforms();
    for (int i = 0; i < 3; ++i) {
      plugin.update_world(world, {});
      hover.run(world, state);
      world.tracker() = core::ChangeTracker{};
    }
  }
};

SettledWorld& settled() {
  static SettledWorld w;
  return w;
}

void BM_StillFrame(benchmark::State& state) {
  SettledWorld& w = settled();
  w.settle();  // the benches run interleaved
  for (auto _ : state) {
    w.plugin.update_world(w.world, {});
    w.hover.run(w.world, w.state);
  }
  state.counters["changed"] = double(w.world.tracker().changed.size() + w.world.tracker().spawned.size());
}
BENCHMARK(BM_StillFrame)->Unit(benchmark::kMicrosecond);

// The peer: one loop over the map's connectors reading both components.
void BM_ConnectorLoop(benchmark::State& state) {
  SettledWorld& w = settled();
  for (auto _ : state) {
    float sum = 0.0f;
    w.world.view<MindMapConnector, plugin_line_element::LineGeometry>().each(
        [&](core::Entity, const MindMapConnector& c, const plugin_line_element::LineGeometry& g) {
          sum += g.end_x + static_cast<float>(c.node.index());
        });
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ConnectorLoop)->Unit(benchmark::kMicrosecond);

// A drag step: the leaf's preview moves, so every connector is worked out again.
void drag_step(SettledWorld& w, bool& right) {
  right = !right;
  const auto* t = w.world.get<core::Transform>(w.leaf);
  w.state.set_preview_transform(w.leaf, core::Transform{t->x + (right ? 40.0f : 0.0f), t->y, 1, 1, 0, 0});
}

void BM_DragFrameConnectors(benchmark::State& state) {
  SettledWorld& w = settled();
  bool right = false;
  for (auto _ : state) {
    drag_step(w, right);
    update_mindmap_connectors(w.world, &w.state);
  }
  w.state.clear_preview_transforms();
}
BENCHMARK(BM_DragFrameConnectors)->Unit(benchmark::kMicrosecond);

// The peer: the same upkeep of the same connectors with no obstacles at all.
void BM_DragFrameConnectorsWithoutObstacles(benchmark::State& state) {
  SettledWorld& w = settled();
  MindMapObstacles none;
  none.index = core::spatial_index_new();
  std::vector<std::pair<core::Entity, core::Entity>> connectors;
  w.world.view<MindMapConnector>().each([&](core::Entity c, const MindMapConnector& m) { connectors.emplace_back(c, m.node); });
  bool right = false;
  for (auto _ : state) {
    drag_step(w, right);
    for (const auto& [c, node] : connectors) {
      const auto g = mindmap_connector_geometry(w.world, &w.state, node, &none);
      if (!g) continue;
      apply_mindmap_connector_geometry(w.world, c, *g);
      if (auto* b = w.world.get_mut<core::BoundingBox>(c); b && !(*b == g->bounds)) *b = g->bounds;
    }
  }
  w.state.clear_preview_transforms();
}
BENCHMARK(BM_DragFrameConnectorsWithoutObstacles)->Unit(benchmark::kMicrosecond);

}  // namespace
