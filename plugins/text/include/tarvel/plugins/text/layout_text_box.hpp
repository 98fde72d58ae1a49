#pragma once
// Laying out one entity's text box and writing the result into the world:
// the fitted size, the layout cache and highlights, the grown height, the
// scroll of clipped content, the bounding box, the caret or word selection a
// pending press asked for, the child entities that draw it and its layout
// signature.

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/measure.hpp"

namespace tarvel::plugin_text {

// False, having only requested the family, while the box's family is not
// loaded. `content` is a copy of the entity's content; the live component is
// looked up again for every write and skipped when it is gone.
bool layout_text_box(core::World& world, core::Entity entity, plugin_text_element::FontStore& fonts,
                     TextBoxContent content, utils::text::Segmenter& segmenter);

}  // namespace tarvel::plugin_text
