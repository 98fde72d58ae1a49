#pragma once
// Whole-table resizing and the fit of a cell's text box to its rectangle: both write the world
// directly (the caller's commit records them).

#include <optional>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/table/grid.hpp"

namespace tarvel::plugin_table {

// Scales every track in proportion (each at least 40) and places the cells and the table again.
// With an anchor the edge nearer its dragged side stays put. False when there is nothing to size.
bool resize_table(core::World& world, core::Entity table, float width, float height,
                  std::optional<core::Rect> anchor);

// Makes the text box fill the cell's rectangle inside its outline, clipping and fixed-font.
void fit_cell_text_box(core::World& world, core::Entity cell);

// One cell written to its rectangle: place, scale 1, geometry, box, text box, outline.
// The text box is the box less the outline, at least `min_text` on each side.
void place_table_cell(core::World& world, core::Entity cell, const CellRect& r, float min_text = 0.0f);

}  // namespace tarvel::plugin_table
