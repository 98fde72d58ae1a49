#pragma once
// How notes and stacks answer the select tool and the host: a note's hit
// area and frame reach below it where its reaction badges hang; a stack is
// drawn larger than its box and edits the text of its title entity.

#include <functional>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_sticker {

// A stack's drawn rectangle around its centre, for a box of w × h.
core::Rect stack_visual_rect(float w, float h);
// The title band of a stack of w × h, relative to the stack's centre.
core::Rect stack_title_rect(float w, float h);

// False, changing nothing, unless the note's Geometry is a rectangle.
bool sticker_apply_size(core::World& world, core::Entity e, float w, float h);
// False without a StickerStack; never below 32 × 32.
bool stack_apply_size(core::World& world, core::Entity e, float w, float h);

// The stack's behaviour, then the note's, before every entry registered so far.
void register_sticker_behaviors(scene::PluginSet& set, std::function<double()> now_ms);

}  // namespace tarvel::plugin_sticker
