#pragma once
// A world with the flip-card codec; cards are read from JSON as the registry reads them, and
// the renderer's clock is a number the test sets.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/flip-card/components.hpp"
#include "tarvel/plugins/flip-card/render_plugin.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_flip_card::testing {

struct CardWorld {
  core::World world;
  core::ComponentRegistry registry = [] {
    core::ComponentRegistry r = core::component_registry_new();
    r.register_component_factory(make_flip_card_factory());
    return r;
  }();
  double now = 1000.0;
  FlipCardRenderer renderer{[this] { return now; }};

  core::Entity spawn(const nlohmann::json& card) {
    const core::Entity e = world.spawn_empty_entity();
    const utils::JsonBox components[] = {card};
    const auto r = core::spawn_world_command_core(registry, world, e, components);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return e;
  }
  const core::ComponentFactory& factory() const { return *registry.lookup("flip-card"); }
  nlohmann::json written(core::Entity e) const { return *factory().to_json(world, e); }
  const FlipCard& card(core::Entity e) const { return *world.get<FlipCard>(e); }
  FlipCard& card_mut(core::Entity e) { return *world.get_mut<FlipCard>(e); }
  std::optional<core::Entity> role(core::Entity card, std::uint8_t r) const {
    std::optional<core::Entity> out;
    world.view<FlipCardOwned>().each([&](core::Entity c, const FlipCardOwned& o) {
      if (!out && o.owner == card && o.role == r) out = c;
    });
    return out;
  }
  plugin_text::TextBoxContent* box(core::Entity e) { return world.get_mut<plugin_text::TextBoxContent>(e); }
  // One renderer update, then a fresh tracker as the frame loop leaves it.
  void frame() {
    renderer.update_world(world, {});
    forget_changes();
  }
  void forget_changes() { world.tracker() = core::ChangeTracker{}; }
  bool quiet() const { return world.tracker().change_tracker_is_clean(); }
};

}  // namespace tarvel::plugin_flip_card::testing
