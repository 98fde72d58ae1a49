#pragma once
// Bringing one text box up to date: nothing, waiting for a font, baking the
// element's scale into the box, a full layout, or only moving the caret and
// selection over the cached layout.

#include <cstdint>
#include <optional>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_text {

// World resource: how many layouts the signature let `sync_textbox` skip
// since the text pass last reset it.
struct TextSyncStats {
  std::uint64_t skipped_layouts = 0;
};

// False only while the box waits for a font family (try again on a later
// frame); true otherwise, also when there was nothing to do or the entity has
// no TextBoxContent. A full layout answers its own result.
bool sync_textbox(core::World& world, core::Entity entity, plugin_text_element::FontStore& fonts,
                  utils::text::Segmenter& segmenter);

// Places the caret where the presses, drags and line moves given to the box's editor since its
// last layout put it, on the text as it stands now, so that the next key or a read of the edit
// state goes on from there: a later frame's layout would place them on the text typed since.
// Without a font to lay out with they are dropped, as a key never waits for a layout.
void place_pending_caret(core::World& world, core::Entity entity, utils::text::Segmenter& segmenter);

// The shared font store the world holds, if any.
std::optional<plugin_text_element::FontStore> get_font_loader(const core::World& world);

// Whether the entity's stored TextLayoutSignature is the signature of its
// content as it stands; false without a font store in the world.
bool text_layout_is_current(const core::World& world, core::Entity entity);

}  // namespace tarvel::plugin_text
