/*
 * Lays out one text box entity and writes the outcome back to the world: fitted size, grown
 * height, scroll, selection, lines, highlights, child entities and a layout signature. It works on
 * its own copy of the content and mirrors most results into the stored component as they arise, so
 * later steps can read the copy. The order matters: fitting sets the size that line breaking uses,
 * presses are resolved on finished lines, and the children are built from all of these. The result
 * is false only while the font family is not ready.
 */
#include "tarvel/plugins/text/layout_text_box.hpp"

#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/privacy_filter.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/auto_fit.hpp"
#include "tarvel/plugins/text/caret_geometry.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/emoji_map.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/layout.hpp"
#include "tarvel/plugins/text/layout_signature.hpp"
#include "tarvel/plugins/text/system.hpp"
#include "tarvel/plugins/text/text_box_children.hpp"

namespace tarvel::plugin_text {

bool layout_text_box(core::World& world, core::Entity entity, plugin_text_element::FontStore& fonts,
                     TextBoxContent content, utils::text::Segmenter& segmenter) {
  // The stored family stays; only this layout measures with the default.
  content.font_id = std::string(layout_font_family(*fonts->borrow(), content.font_id));
  // Nothing has been written to the entity at this point, so a false return leaves its
  // needs_layout flag as it was.
  if (!fonts->borrow()->font_family_ready(content.font_id)) {
    fonts->borrow_mut()->request_font_family(content.font_id);
    return false;
  }
  const auto store = fonts->borrow();
  // Looked up afresh at each use; a pointer held across the inserts and child changes below would
  // depend on them leaving it valid.
  auto live = [&] { return world.get_mut<TextBoxContent>(entity); };

  // No fit clears the wrap width but keeps the base size the box came with.
  const auto fit = fit_text_box(content, *store, segmenter);
  content.auto_fit_wrap_width = fit ? fit->wrap_width : std::nullopt;
  if (fit) content.base_font_size = fit->size;
  if (TextBoxContent* c = live()) {
    c->auto_fit_wrap_width = content.auto_fit_wrap_width;
    c->base_font_size = content.base_font_size;
  }

  const EmojiTable* emoji = world_emoji_table(world);

  const HeightRule height_rule =
      world.has<OwnerManagedTextBoxHeight>(entity) ? HeightRule::OwnerManaged : HeightRule::GrowsToText;
  // The cache has to exist before the call below, so that what it gathers stays on the entity for
  // its next layout.
  if (!world.has<ParagraphLayoutCache>(entity)) (void)world.insert(entity, ParagraphLayoutCache{});
  LaidOutText out = lay_out_text(content, *store, segmenter, emoji, height_rule,
                                 world.get_mut<ParagraphLayoutCache>(entity));
  if (out.grown_height) {
    content.box_height = out.grown_height;
    if (TextBoxContent* c = live()) c->box_height = out.grown_height;
  }
  if (content.overflow_clip) {
    content.scroll_offset = out.scroll_offset;
    if (TextBoxContent* c = live()) c->scroll_offset = out.scroll_offset;
  }

  // Box bounds, and where the content sits in them. Rotated text keeps the
  // box it is stored with; only its lines run across the other way.
  const bool rotated = std::abs(content.text_rotation) > 0.001f && !content.is_editing && !content.js_editing;
  const float w = content.box_width;
  // A rotated box without a stored height falls back to the height of its content.
  const float h = rotated ? content.box_height.value_or(out.layout.content_height) : out.box_height;
  const auto [cx, cy] = content.center;
  // Bounds are written only for boxes without Geometry. Centred at (100, 50) with w 80 and h 20
  // they run from (60, 40) to (140, 60); an uncentred box gets (0, 0) to (80, 20) and carries its
  // place in the offsets below.
  if (!world.has<plugin_shape_element::Geometry>(entity)) {
    (void)world.insert(entity, content.centered ? core::BoundingBox{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2}
                                                : core::BoundingBox{0, 0, w, h});
  }
  const float offset_x = content.centered ? cx - w / 2 : cx;
  const float offset_y = content.centered ? cy - h / 2 : cy;

  // Pending presses resolve on the lines as placed.
  if (content.pending_caret_point || content.pending_press_point) {
    // The lines are placed V lower: the point moves up instead.
    const std::vector<LayoutLine>& placed = out.layout.lines;
    // With a vertical offset of 10 and matching box and content origins, a press at y 25 is looked
    // up at y 15.
    float dx = 0, dy = -out.vertical_offset;
    if (const auto* box = world.get<core::BoundingBox>(entity)) {
      dx = box->min_x - offset_x;
      dy += box->min_y - offset_y;
    }
    TextPosition anchor, caret;
    // A caret point selects the word under it and wins when both points are set; a press point
    // only collapses the selection to one caret. Both are cleared afterwards, so neither is
    // resolved twice.
    if (const auto p = content.pending_caret_point) {
      const auto word =
          word_selection_at_point(blocks_to_plain_text(content.blocks), placed, p->first + dx, p->second + dy);
      anchor = word.anchor;
      caret = word.caret;
    } else {
      const auto p2 = *content.pending_press_point;
      anchor = caret = caret_at_point(placed, p2.first + dx, p2.second + dy);
    }
    content.anchor = anchor;
    content.caret = caret;
    if (TextBoxContent* c = live()) {
      c->anchor = anchor;
      c->caret = caret;
      c->pending_caret_point.reset();
      c->pending_press_point.reset();
    }
  }

  const bool hidden = core::privacy_hides(world, entity);
  if (live()) {
    // `content` now holds what was written: grown height, scroll, selection.
    build_text_box_children(world, entity, content, out,
                            ChildFrame{offset_x, offset_y, out.vertical_offset, h, rotated}, hidden);
  } else {
    despawn_transient_children(world, entity);
  }

  // The layout is moved out only here because building the children still reads `out`. The
  // signature comes last, since it is taken from the stored component and has to reflect the
  // fields written before it.
  if (TextBoxContent* c = live()) {
    c->layout = std::move(out.layout);
    c->highlight_rects = hidden ? std::vector<HighlightRect>{} : std::move(out.highlights);
    c->needs_layout = false;
    const bool style_changed = refresh_typing_style(*c);
    world.tracker().mark_changed<TextBoxContent>(entity);
    if (style_changed) (void)world.insert(entity, core::InteractiveChanged{});
    (void)world.insert(entity, text_layout_signature(*world.get<TextBoxContent>(entity), *store, hidden));
  }
  return true;
}

}  // namespace tarvel::plugin_text
