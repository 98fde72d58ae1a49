#pragma once
// The child entities that draw a laid-out text box: the fill, highlights,
// placeholder bars of hidden content, text runs, emoji, decorations, the
// selection rectangles and the caret. Runs, emoji, highlights and the fill are
// reused from the last layout; the rest are made again each time.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/layout.hpp"

namespace tarvel::plugin_text {

// Where the layout's points land in the box: the content offset, the vertical
// offset V, the box height H and, for rotated text, the rotated frame.
struct ChildFrame {
  float ax = 0, ay = 0;
  float v = 0;
  float box_height = 0;
  bool rotated = false;
};

// Stacking of the children, derived from the box: z0 is its LocalZ + 1, zi and
// the layer its ZIndex, g 1 when the box draws a shape fill of its own.
struct ChildStacking {
  std::int32_t z0 = 1;
  std::int32_t zi = 0;
  std::uint8_t layer = 1;
  std::int32_t g = 0;
};
ChildStacking child_stacking(const core::World& world, core::Entity box);

// Despawns the decoration, selection and caret children a layout makes anew.
void despawn_transient_children(core::World& world, core::Entity box);

struct SelectionChildren {
  std::vector<core::Entity> selection;
  std::optional<core::Entity> caret;
};
// Selection rectangles from anchor to caret and the caret line over the laid
// out lines, moved down by `v`; `clip_height` drops rectangles outside (0, H).
// The children of `old` are taken again, rectangles for rectangles and the caret
// for the caret, and those left over despawned: a typed key spawns and despawns
// nothing, so it asks no other part of the board to look at its elements again.
SelectionChildren spawn_selection_children(core::World& world, core::Entity box, const TextBoxContent& content,
                                           std::span<const LayoutLine> lines, float v, float ax, float ay,
                                           std::optional<float> clip_height, const SelectionChildren& old = {});

// Rebuilds every child from one layout of `content` (the box as stored, not
// the rotated frame) and writes the new TextBoxLinks; children of the old links
// are taken again where they are of the same kind. While the box is edited the
// runs left over are emptied and kept; otherwise they are despawned.
void build_text_box_children(core::World& world, core::Entity box, const TextBoxContent& content,
                             const LaidOutText& out, const ChildFrame& frame, bool hidden);

// Whether the box's run children are the text runs of a shown layout, all alive.
bool run_children_current(const core::World& world, const TextBoxLinks& links);

}  // namespace tarvel::plugin_text
