#pragma once
// A world with one text box and the real Roboto fonts, for the tests that lay
// boxes out and look at their child entities.

#include <vector>

#include "roboto_fonts.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/sync.hpp"

namespace tarvel::plugin_text::testing {

struct TextBoxWorld {
  core::World world;
  plugin_text_element::FontStore fonts = plugin_text_element::make_font_store();
  utils::text::Segmenter segmenter;

  TextBoxWorld() { *fonts->borrow_mut() = roboto_store(); }

  core::Entity spawn(const TextBoxContent& c) {
    const core::Entity e = world.spawn_empty_entity();
    (void)world.insert(e, c);
    return e;
  }
  bool sync(core::Entity e) { return sync_textbox(world, e, fonts, segmenter); }
  TextBoxContent& content(core::Entity e) { return *world.get_mut<TextBoxContent>(e); }
  TextBoxLinks links(core::Entity e) const {
    const auto* l = world.get<TextBoxLinks>(e);
    return l ? *l : TextBoxLinks{};
  }
  // Raises needs_layout as an editor or command would.
  void touch(core::Entity e) { content(e).needs_layout = true; }
  void forget_changes() { world.tracker() = core::ChangeTracker{}; }
  template <class T>
  bool changed(core::Entity e) const {
    const auto* set = world.tracker().tracker_set_for_type(ecs::component_id<T>());
    return set && set->contains(e);
  }
};

}  // namespace tarvel::plugin_text::testing
