#pragma once
// A world with the task-card codec, the real Roboto fonts as the world's font store, and the
// card pass; cards are read from JSON as the registry reads them.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "roboto_fonts.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/task-card/components.hpp"
#include "tarvel/plugins/task-card/render_plugin.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/utils/json_box.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_task_card::testing {

struct CardWorld {
  core::World world;
  core::ComponentRegistry registry = [] {
    core::ComponentRegistry r = core::component_registry_new();
    r.register_component_factory(make_task_card_factory());
    return r;
  }();
  utils::text::Segmenter segmenter;
  TaskCardRenderState pass;

  explicit CardWorld(bool fonts = true) {
    if (fonts) {
      auto store = plugin_text_element::make_font_store();
      *store->borrow_mut() = plugin_text::testing::roboto_store();
      world.resources().insert(store);
    }
  }

  core::Entity spawn(const nlohmann::json& card) {
    const core::Entity e = world.spawn_empty_entity();
    const utils::JsonBox components[] = {card};
    const auto r = core::spawn_world_command_core(registry, world, e, components);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return e;
  }
  const TaskCard& card(core::Entity e) const { return *world.get<TaskCard>(e); }
  TaskCard& card_mut(core::Entity e) { return *world.get_mut<TaskCard>(e); }
  plugin_text::TextBoxContent* box(core::Entity e) { return world.get_mut<plugin_text::TextBoxContent>(e); }
  // One frame of the card pass, then a fresh tracker as the frame loop leaves it.
  void frame() {
    render_task_cards(pass, world, segmenter);
    forget_changes();
  }
  void forget_changes() { world.tracker() = core::ChangeTracker{}; }
  bool quiet() const { return world.tracker().change_tracker_is_clean(); }
};

}  // namespace tarvel::plugin_task_card::testing
