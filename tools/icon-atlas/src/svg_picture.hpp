#pragma once
// A small SVG picture as atlas paths: its <path> and <circle> elements in document order, each
// with its solid fill and stroke, over a square view box scaled into the unit box. Path data
// takes the commands M, L, H, V, C, S, A and Z in both forms; cubics become two quadratics and
// arcs quadratics of at most 45°. Enough for the pictures we draw ourselves, not for any SVG.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "atlas_writer.hpp"

namespace tarvel::icon_atlas {

// `side` is the view box's width and height (24 for a 0 0 24 24 box); fails with its reason.
std::expected<std::vector<Path>, std::string> svg_picture_paths(std::string_view svg, float side);

}  // namespace tarvel::icon_atlas
