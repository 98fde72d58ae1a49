#pragma once
// How the select tool and the host handle a task card: its edges resize it (a top or bottom
// edge below the content collapses it), its corners scale it and the scale is baked into the
// card when the gesture ends, and its title is edited in the text box on the card itself.
// The five card operations below keep size, title box and stored title consistent; the
// descriptor and the world update call them too.

#include <cstdint>
#include <functional>
#include <memory>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::utils::text {
class Segmenter;
}

namespace tarvel::plugin_task_card {

// Modes 0 (left/right) and 1 (top/bottom); false without a TaskCard. A new width lays the
// title out at once (with the world's fonts), so the height it sets fits the new width.
bool task_card_edge_resize(core::Rect rect, std::uint8_t mode, core::World& world, core::Entity e,
                           utils::text::Segmenter& segmenter);
// The height that the title and the collapsed state ask for; the shape and box follow.
void fit_task_card_height(core::World& world, core::Entity e);
// The title box's plain text into the stored title (no change mark).
void copy_task_card_title(core::World& world, core::Entity e);
// Creates the title box or brings its size, padding and offset in step with the card.
void sync_task_card_text_box(core::World& world, core::Entity e);
// A scale of the card's Transform into its width, height and title size.
void bake_task_card_scale(core::World& world, core::Entity e);
// An immediate layout of the card's title box with the world's fonts (none: nothing).
void lay_out_card_title(core::World& world, core::Entity e, utils::text::Segmenter& segmenter);

bool task_card_owns_entity(const core::World& world, core::Entity e);
std::shared_ptr<const core::ElementBehavior> task_card_behavior(std::function<double()> now_ms = {});
// The card's entry goes first, ahead of every entry registered before it.
void register_task_card_behaviors(scene::PluginSet& set);

}  // namespace tarvel::plugin_task_card
