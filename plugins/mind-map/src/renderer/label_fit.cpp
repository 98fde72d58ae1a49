/*
 * Sizes a mind-map node to the text of its label and keeps the node's title equal to that text.
 * With a font store, the label is laid out at the widest allowed width, the node is narrowed to
 * the widest line, and a second layout at the final width supplies the height. Without fonts only
 * the height is fitted, from whatever layout the box already has. Widths and heights are written
 * to the node only when they differ by more than half a unit, so a settled label causes no further
 * changes.
 */
#include "tarvel/plugins/mind-map/renderer/label_fit.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/history_step_mark.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/factory.hpp"
#include "tarvel/plugins/mind-map/renderer/node_frame.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace tarvel::plugin_mind_map {

namespace {

using plugin_text::TextBoxContent;

bool map_is_horizontal(const core::World& world, const MindMapNode& node) {
  const auto* root = world.get<MindMapNode>(node.root);
  // A root that cannot be found counts as horizontal.
  return root == nullptr || root->orientation != MindMapOrientation::vertical;
}

void lay_out_now(core::World& world, core::Entity e, plugin_text_element::FontStore& fonts,
                 utils::text::Segmenter& segmenter) {
  if (auto* box = world.get_mut<TextBoxContent>(e)) box->needs_layout = true;
  (void)plugin_text::sync_textbox(world, e, fonts, segmenter);
}

}  // namespace

void sync_mindmap_title(core::World& world, core::Entity e) {
  const auto* box = world.get<TextBoxContent>(e);
  auto* node = world.get_mut<MindMapNode>(e);
  if (box == nullptr || node == nullptr) return;
  std::string text = plugin_text::blocks_to_plain_text(box->blocks);
  // Equal text returns early, so repeated calls do not mark the node as changed.
  if (text == node->title) return;
  node->title = std::move(text);
  world.tracker().mark_changed<MindMapNode>(e);
}

void refresh_mindmap_label(core::World& world, core::Entity e, utils::text::Segmenter& segmenter) {
  if (auto fonts = plugin_text::get_font_loader(world)) {
    fit_mindmap_label_width(world, e, *fonts, segmenter);
  } else {
    fit_mindmap_label_height(world, e);
  }
  // Runs after either fit, so it works from the node's new size.
  sync_mindmap_node_shape(world, e);
}

void fit_mindmap_label_width(core::World& world, core::Entity e, plugin_text_element::FontStore& fonts,
                             utils::text::Segmenter& segmenter) {
  const auto* node = world.get<MindMapNode>(e);
  auto* box = world.get_mut<TextBoxContent>(e);
  if (node == nullptr || box == nullptr) return;
  const float s = mindmap_scale_of(*node);
  const float f = kDefaultFontSize * s;
  const float p = std::max(0.08f * f, 1.0f);
  const float margin = 44.0f * s;
  box->authored_base_font_size = f;
  box->base_font_size = f;
  box->padding = p;
  // The first layout gets the widest box a node may hold, 316 at scale 1, so the line widths show
  // what the text needs rather than the node's current width.
  box->box_width = std::max(360.0f * s - margin, 1.0f);
  box->box_height.reset();
  lay_out_now(world, e, fonts, segmenter);

  // Looked up again because the layout call had mutable access to the world.
  box = world.get_mut<TextBoxContent>(e);
  float widest = 0.0f;
  if (box != nullptr && box->layout) {
    for (const auto& line : box->layout->lines) widest = std::max(widest, line.width);
  }
  const bool editing = box != nullptr && box->is_editing;
  auto* n = world.get_mut<MindMapNode>(e);
  const float old = n->width;
  // At scale 1 with padding 2, a widest line of 100 gives 100 + 4 + 44 + 2 = 150; the box below
  // then gets 150 - 44 = 106. An empty label stops at 60.
  float a = std::clamp(widest + 2.0f * p + margin + 2.0f * s, 60.0f * s, 360.0f * s);
  // A small shrink while typing is kept, so the box does not jitter.
  if (editing && old - a > 0.0f && old - a <= 3.0f) a = old;
  if (std::abs(a - old) > 0.5f) {
    n->width = a;
    world.tracker().mark_changed<MindMapNode>(e);
    // A fit that comes after the keys (the font arrived late) belongs to the edit they made.
    core::yrs_map::join_pending_edit_fields(world, e, kMindMapNodeKey, {"width"});
  }
  if (editing && map_is_horizontal(world, *n) && std::abs(a - old) > 0.5f) {
    // The edge facing the parent stays put while the node grows or shrinks.
    const float sign = static_cast<float>(mindmap_side_sign(n->side));
    // Half the growth moves x: 10 wider on the right side shifts x by 5, so x - width / 2 is
    // unchanged.
    if (auto* t = world.get_mut<core::Transform>(e)) {
      t->x += (a - old) / 2.0f * sign;
      world.tracker().mark_changed<core::Transform>(e);
    }
  }
  if (auto* b = world.get_mut<TextBoxContent>(e)) b->box_width = std::max(a - margin, 1.0f);
  lay_out_now(world, e, fonts, segmenter);
  // Must follow the second layout, since the final width decides how lines wrap and so the content
  // height.
  fit_mindmap_label_height(world, e);
  const auto* now = world.get<MindMapNode>(e);
  // Set only after the last layout; the next fit resets it first, so no layout here runs with an
  // old fixed height.
  if (auto* b = world.get_mut<TextBoxContent>(e)) b->box_height = std::max(now->height - 20.0f * s, 1.0f);
}

void fit_mindmap_label_as_edit(core::World& world, core::Entity e, plugin_text_element::FontStore& fonts,
                               utils::text::Segmenter& segmenter) {
  const auto* pending = world.resources().get<core::yrs_map::PendingEntityEdits>();
  const bool waiting = pending != nullptr && pending->edits.contains(e);
  // A label an undo or redo changed is fitted as the document held it then: no edit.
  const bool stepped = world.resources().contains<core::HistoryStepMark>();
  // Stays empty when an edit is pending, since the fit joins its fields to that edit, and after a
  // history step; the fit then still runs but records nothing of its own.
  std::optional<nlohmann::json> before;
  if (!waiting && !stepped) before = write_mindmap_node(world, e);
  fit_mindmap_label_width(world, e, fonts, segmenter);
  if (!before) return;
  const auto after = write_mindmap_node(world, e);
  if (after && !utils::json_strict_equal(*before, *after)) core::yrs_map::coalesce_entity_edit(world, e, *before, *after);
}

void fit_mindmap_label_height(core::World& world, core::Entity e) {
  auto* node = world.get_mut<MindMapNode>(e);
  if (node == nullptr) return;
  const float s = mindmap_scale_of(*node);
  const auto* box = world.get<TextBoxContent>(e);
  const float content = box != nullptr && box->layout ? box->layout->content_height : 0.0f;
  const float p = box != nullptr ? box->padding : std::max(0.08f * kDefaultFontSize * s, 1.0f);
  // Short or missing content falls back to one minimum row: at scale 1 with padding 2, 20 + max(0,
  // 22) = 42.
  const float h = 20.0f * s + std::max(content, 18.0f * s + 2.0f * p);
  if (std::abs(h - node->height) > 0.5f) {
    node->height = h;
    world.tracker().mark_changed<MindMapNode>(e);
    core::yrs_map::join_pending_edit_fields(world, e, kMindMapNodeKey, {"height"});
  }
}

}  // namespace tarvel::plugin_mind_map
