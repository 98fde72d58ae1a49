/*
 * Lets a test push JSON through the registered component readers and look at the entities that
 * result. Spawning follows the "type" in the JSON, while rereading and writing back are tied to
 * the "sticker" entry, so a stack has to be reread through its own lookup. A Board owns its plugin
 * set and world, and tests share neither.
 */
#pragma once
// A board world with the sticker plugin's factories, behaviours and render
// plugin, and helpers that spawn notes through the registry.

#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/sticker/register.hpp"
#include "tarvel/scene/plugin_set.hpp"
#include "tarvel/utils/json_box.hpp"

namespace sticker_test {

using namespace tarvel;
using nlohmann::json;

struct Board {
  scene::PluginSet set = [] {
    auto s = scene::plugin_set_new();
    plugin_sticker::register_sticker(s, scene::Tools::with);
    return s;
  }();
  core::World world;

  core::Entity spawn(json component) {
    if (!component.contains("type")) component["type"] = "sticker";
    const std::vector<utils::JsonBox> list{utils::JsonBox(std::move(component))};
    auto r = core::spawn_world_command_core(set.components, world, world.spawn_empty_entity(), list);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return r ? *r : core::Entity{};
  }
  core::ApplyResult set_json(core::Entity e, const json& component) {
    return set.components.lookup("sticker")->set_from_json(world, e, component);
  }
  json to_json(core::Entity e) const { return set.components.lookup("sticker")->to_json(world, e).value_or(json()); }
  template <class T>
  const T& get(core::Entity e) const {
    const T* v = world.get<T>(e);
    EXPECT_NE(v, nullptr);
    // Gives a valid reference after a failed expectation, so the test can run on; T must be
    // default-constructible.
    static const T empty{};
    return v ? *v : empty;
  }
};

}  // namespace sticker_test
