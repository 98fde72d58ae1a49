#pragma once
// Bounds the overdraw of a board: an item under enough items that each cover its place is not
// drawn. Blending one colour over and over on an 8-bit target stops changing a pixel after at
// most a few hundred layers, so on a stack of alike items the picture is the same without the
// deep ones; a stack of a peer's making can hold tens of thousands.

#include <cstddef>
#include <vector>

#include "tarvel/scene/render_records.hpp"

namespace tarvel::renderer {

// How many covering items above an item leave it out of the frame: measured on llvmpipe, the
// least that leaves a stack of alike elements as drawn whole down to fills of 1% opacity.
inline constexpr std::size_t kCoverDepth = 128;

// The items of `sorted` (in draw order) that are drawn: all but those whose bounds lie wholly
// under at least `depth` items of the same plugin after them, each point under `depth` of their
// bounds. Items without bounds are always drawn and cover nothing. The choice depends on the list alone, so a
// partial redraw and a whole one make the same. Answers the number left out; `kept` holds the
// rest in their order, untouched when none is left out.
std::size_t cut_covered_items(const std::vector<scene::DrawItem>& sorted, std::size_t depth,
                              std::vector<scene::DrawItem>& kept);

}  // namespace tarvel::renderer
