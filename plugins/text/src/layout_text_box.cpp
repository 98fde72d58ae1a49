#include "tarvel/plugins/text/layout_text_box.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/plugins/text/auto_fit.hpp"
#include "tarvel/plugins/text/caret_geometry.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/layout.hpp"

namespace tarvel::plugin_text {

bool layout_text_box(core::World& world, core::Entity entity, plugin_text_element::FontStore& fonts,
                     TextBoxContent content, utils::text::Segmenter& segmenter, const EmojiTable* emoji) {
  if (!fonts->borrow()->font_family_ready(content.font_id)) {
    fonts->borrow_mut()->request_font_family(content.font_id);
    return false;
  }
  const auto store = fonts->borrow();
  auto live = [&] { return world.get_mut<TextBoxContent>(entity); };

  const auto fit = fit_text_box(content, *store, segmenter);
  content.auto_fit_wrap_width = fit ? fit->wrap_width : std::nullopt;
  if (fit) content.base_font_size = fit->size;
  if (TextBoxContent* c = live()) {
    c->auto_fit_wrap_width = content.auto_fit_wrap_width;
    c->base_font_size = content.base_font_size;
  }

  LaidOutText out = lay_out_text(content, *store, segmenter, emoji);
  if (TextBoxContent* c = live(); c && out.grown_height) c->box_height = out.grown_height;
  if (content.overflow_clip) {
    if (TextBoxContent* c = live()) c->scroll_offset = out.scroll_offset;
  }

  // Box bounds, and where the content sits in them.
  const float w = content.box_width, h = out.box_height;
  const auto [cx, cy] = content.center;
  core::BoundingBox box = content.centered ? core::BoundingBox{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2}
                                           : core::BoundingBox{0, 0, w, h};
  (void)world.insert(entity, box);
  const float offset_x = content.centered ? cx - w / 2 : cx;
  const float offset_y = content.centered ? cy - h / 2 : cy;

  // Pending presses resolve on the lines as placed.
  if (content.pending_caret_point || content.pending_press_point) {
    std::vector<LayoutLine> placed = out.layout.lines;
    for (auto& line : placed) {
      line.baseline += out.vertical_offset;
      for (auto& stop : line.stops) stop.baseline += out.vertical_offset;
    }
    const float dx = box.min_x - offset_x, dy = box.min_y - offset_y;
    if (TextBoxContent* c = live()) {
      if (const auto p = content.pending_caret_point) {
        const auto word = word_selection_at_point(blocks_to_plain_text(content.blocks), placed, p->first + dx,
                                                  p->second + dy);
        c->anchor = word.anchor;
        c->caret = word.caret;
      } else {
        const auto p2 = *content.pending_press_point;
        c->anchor = c->caret = caret_at_point(placed, p2.first + dx, p2.second + dy);
      }
      c->pending_caret_point.reset();
      c->pending_press_point.reset();
    }
  }

  if (TextBoxContent* c = live()) {
    c->layout = std::move(out.layout);
    c->highlight_rects = std::move(out.highlights);
    c->needs_layout = false;
    world.tracker().mark_changed<TextBoxContent>(entity);
  }
  return true;
}

}  // namespace tarvel::plugin_text
