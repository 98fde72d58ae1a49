/*
 * Builds mind maps for the tests by passing JSON through read_mindmap_node, so test nodes get
 * their components the way that reader sets them. root() and child() only put together the keys
 * and hand them to node(); a child copies its root from its parent, so the parent must be made
 * first. forget_changes() and changed() work as a pair: clear the tracker, run a step, then ask
 * what it touched.
 */
#pragma once
// A world of mind-map nodes read from their document JSON, for the tests.

#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/factory.hpp"

namespace tarvel::plugin_mind_map::testing {

struct MindMapBoard {
  core::World world;

  core::Entity node(const nlohmann::json& j) {
    const core::Entity e = world.spawn_empty_entity();
    auto r = read_mindmap_node(world, e, j);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return e;
  }
  // A root at (x, y); `extra` adds or replaces keys.
  core::Entity root(float x, float y, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json j{{"x", x}, {"y", y}};
    // Keys in extra win over x and y.
    if (extra.is_object()) j.update(extra);
    return node(j);
  }
  core::Entity child(core::Entity parent, nlohmann::json extra = nlohmann::json::object()) {
    const MindMapNode& p = this->n(parent);
    nlohmann::json j{{"root", p.root.to_bits()}, {"parent", parent.to_bits()}};
    if (extra.is_object()) j.update(extra);
    return node(j);
  }
  // The accessors do not check the pointer: the entity must be alive and hold the component.
  const MindMapNode& n(core::Entity e) const { return *world.get<MindMapNode>(e); }
  MindMapNode& m(core::Entity e) { return *world.get_mut<MindMapNode>(e); }
  core::Transform& t(core::Entity e) { return *world.get_mut<core::Transform>(e); }
  std::pair<float, float> pos(core::Entity e) const {
    const auto* tr = world.get<core::Transform>(e);
    return {tr->x, tr->y};
  }
  void forget_changes() { world.tracker() = core::ChangeTracker{}; }
  template <class T>
  bool changed(core::Entity e) const {
    const auto* set = world.tracker().tracker_set_for_type(ecs::component_id<T>());
    // No set for the type means no change of it was recorded.
    return set && set->contains(e);
  }
};

}  // namespace tarvel::plugin_mind_map::testing
