/*
 * Each call takes one box along a single path, and the order of the checks matters: a pending font
 * holds everything back, a scaled Transform is baked in before a full layout, and a requested
 * layout is dropped when the stored signature still matches. Only then does a caret change work on
 * the cached lines. Flags and pending points in TextBoxContent carry work from one call to the
 * next, while TextBoxLinks tracks the children drawn.
 */
#include "tarvel/plugins/text/sync.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/privacy_filter.hpp"
#include "tarvel/plugins/text/caret_geometry.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/layout.hpp"
#include "tarvel/plugins/text/layout_signature.hpp"
#include "tarvel/plugins/text/layout_text_box.hpp"
#include "tarvel/plugins/text/system.hpp"
#include "tarvel/plugins/text/text_box_children.hpp"

namespace tarvel::plugin_text {
namespace {

using core::World;

// Bakes a scaled element's Transform scale into its box; answers the copy to lay out.
TextBoxContent bake_scale(World& world, core::Entity e, float sx, float sy) {
  // The entity must hold a TextBoxContent, as the pointer is used unchecked. A box 100 wide with
  // sx 2 becomes 200 wide and its Transform goes back to 1, so the next sync finds no scale left
  // to bake.
  TextBoxContent& c = *world.get_mut<TextBoxContent>(e);
  if (c.resize_mode == ResizeMode::ScaleFont) {
    // A font size has no separate axes, so the mean is used: scales 2 and 1 give 1.5, and a size
    // of 16 becomes 24.
    const float f = (sx + sy) / 2;
    c.authored_base_font_size *= f;
    c.base_font_size *= f;
  }
  c.box_width *= sx;
  if (c.box_height) *c.box_height *= sy;
  c.needs_layout = true;
  world.tracker().mark_changed<TextBoxContent>(e);
  TextBoxContent fresh = c;
  if (!world.has<core::FixedScreenSize>(e)) {
    if (core::Transform* t = world.get_mut<core::Transform>(e)) {
      t->scale_x = 1;
      t->scale_y = 1;
      world.tracker().mark_changed<core::Transform>(e);
    }
  }
  return fresh;
}

bool layout_skippable(const World& world, core::Entity e, const TextBoxContent& copy,
                      const plugin_text_element::FontStore& fonts) {
  // A matching signature is not enough: the run children it stands for must still be there. The
  // signature is worked out last, once the simpler checks have not ruled the skip out.
  const auto* stored = world.get<TextLayoutSignature>(e);
  const auto* links = world.get<TextBoxLinks>(e);
  if (!stored || !links || !run_children_current(world, *links)) return false;
  // The runs kept through an edit go with a layout of the box as it now stands.
  if (!links->spare_runs.empty()) return false;
  if (copy.is_editing || copy.js_editing || copy.caret_needs_update) return false;
  return text_layout_signature(copy, *fonts->borrow(), core::privacy_hides(world, e)) == *stored;
}

// Moves the caret and selection over the cached layout, replacing only the
// caret and selection children.
void fast_edit(World& world, core::Entity e, TextBoxContent copy) {
  // Needs copy.layout, which sync_textbox checks. lines refers into copy, so copy may be moved
  // back into the world only when the lines are done with.
  const std::vector<LayoutLine>& lines = copy.layout->lines;
  const float content_height = copy.layout->content_height;
  const float hc = copy.box_height.value_or(content_height);
  const auto [cx, cy] = copy.center;
  const float ox = copy.centered ? cx - copy.box_width / 2 : cx;
  const float oy = copy.centered ? cy - hc / 2 : cy;
  float px = 0, py = 0;
  // Pending points count from the bounding box's corner, the lines from the content origin. With
  // min_x 40 and ox 60, px is -20, and a point at 30 is looked up at 10.
  if (const auto* box = world.get<core::BoundingBox>(e)) {
    px = box->min_x - ox;
    py = box->min_y - oy;
  }

  const float text_height = content_height - 2 * copy.padding;
  const float avail = hc - 2 * copy.padding - copy.reserved_bottom;
  float align = 0;
  // Text taller than the room starts at the top, as the spare height is held at 0. With 80
  // available and text 50 high, centring moves it down 15, bottom alignment 30.
  if (copy.vertical_align == VerticalAlign::Center) align = std::max(avail - text_height, 0.0f) / 2;
  if (copy.vertical_align == VerticalAlign::Bottom) align = std::max(avail - text_height, 0.0f);

  const float s = copy.scroll_offset;
  float scroll = 0;
  if (copy.overflow_clip && copy.is_editing && copy.box_height) {
    scroll = caret_follow_scroll(text_height, std::max(avail, 0.0f), caret_rect(copy.caret, lines, 2), s);
  }
  if (copy.overflow_clip) copy.scroll_offset = scroll;
  if (std::abs(scroll - s) > 0.01f) {
    // The caret left the visible part: the next call lays the box out scrolled.
    copy.needs_layout = true;
    // The pending points and the line move stay set, so the layout that follows can still place
    // them.
    copy.caret_needs_update = false;
    *world.get_mut<TextBoxContent>(e) = std::move(copy);
    world.tracker().mark_changed<TextBoxContent>(e);
    return;
  }

  // The lines lie moved down by v: points are moved up instead, which spares
  // copying every stop.
  const float v = align - scroll;
  const std::string text = blocks_to_plain_text(copy.blocks);
  // The order counts: a word selection wins over a plain press and uses it up, a drag then
  // overrides either, and a line move starts from the caret they leave.
  if (const auto p = copy.pending_caret_point) {
    const auto word = word_selection_at_point(text, lines, p->first + px, p->second + py - v);
    copy.anchor = word.anchor;
    copy.caret = word.caret;
    copy.pending_caret_point.reset();
    copy.pending_press_point.reset();
  } else if (const auto p2 = copy.pending_press_point) {
    copy.anchor = copy.caret = caret_at_point(lines, p2->first + px, p2->second + py - v);
    copy.pending_press_point.reset();
  }
  if (copy.drag_start_point && copy.drag_point) {
    copy.anchor = caret_at_point(lines, copy.drag_start_point->first + px, copy.drag_start_point->second + py - v);
    copy.caret = caret_at_point(lines, copy.drag_point->first + px, copy.drag_point->second + py - v);
    copy.drag_point.reset();
  }
  if (const auto move = copy.pending_line_move) {
    copy.pending_line_move.reset();
    const bool extend = copy.pending_line_move_extends;
    const Selection moved = *move < 0 ? caret_up(copy.anchor, copy.caret, lines, extend)
                                      : caret_down(copy.anchor, copy.caret, lines, text.size(), extend);
    copy.anchor = moved.anchor;
    copy.caret = moved.caret;
  }

  TextBoxLinks links;
  if (const auto* old = world.get<TextBoxLinks>(e)) links = *old;
  // The old children are handed on for reuse and taken out of links, which then lists only the
  // ones that live on.
  const SelectionChildren old_selection{std::move(links.selection), links.caret};
  links.selection.clear();
  links.caret.reset();
  if (copy.is_editing && !copy.js_editing) {
    auto made = spawn_selection_children(world, e, copy, lines, v, ox, oy, std::nullopt, old_selection);
    links.selection = std::move(made.selection);
    links.caret = made.caret;
  } else {
    for (const core::Entity child : old_selection.selection) (void)world.world_despawn(child);
    if (old_selection.caret) (void)world.world_despawn(*old_selection.caret);
  }
  (void)world.insert(e, std::move(links));

  if (refresh_typing_style(copy)) (void)world.insert(e, core::InteractiveChanged{});
  copy.caret_needs_update = false;
  *world.get_mut<TextBoxContent>(e) = std::move(copy);
  world.tracker().mark_changed<TextBoxContent>(e);
}

}  // namespace

bool sync_textbox(World& world, core::Entity e, plugin_text_element::FontStore& fonts,
                  utils::text::Segmenter& segmenter) {
  TextBoxContent* c = world.get_mut<TextBoxContent>(e);
  if (!c) return true;
  const bool fixed = world.has<core::FixedScreenSize>(e);
  if (c->fixed_screen_size != fixed) c->fixed_screen_size = fixed;

  if (c->pending_font_id) {
    // Copied into a string, as the view may point into the store's configuration, which is
    // borrowed only for this statement. The borrow must not outlast it, since the request below
    // borrows the store mutably.
    const std::string wanted(layout_font_family(*fonts->borrow(), *c->pending_font_id));
    if (!fonts->borrow()->font_family_ready(wanted)) {
      fonts->borrow_mut()->request_font_family(wanted);
      return false;
    }
    c->font_id = std::move(*c->pending_font_id);
    c->pending_font_id.reset();
    c->needs_layout = true;
  }

  const bool work = c->needs_layout || c->caret_needs_update || c->pending_press_point || c->pending_line_move ||
                    c->drag_point;
  float sx = 1, sy = 1;
  if (const auto* t = world.get<core::Transform>(e)) {
    sx = t->scale_x;
    sy = t->scale_y;
  }
  // The tolerance leaves a scale such as 1.0005 alone, so rounding noise does not bring a full
  // layout.
  const bool bake = !fixed && !world.has<core::SkipTextScaleBake>(e) &&
                    (std::abs(sx - 1) > 0.001f || std::abs(sy - 1) > 0.001f);
  if (!work && !bake) return true;

  TextBoxContent copy = *c;
  if (bake) return layout_text_box(world, e, fonts, bake_scale(world, e, sx, sy), segmenter);

  if (copy.needs_layout) {
    if (layout_skippable(world, e, copy, fonts)) {
      // Only the flag is cleared and no change is marked here, so a skip does not itself put the
      // box on another change list.
      world.get_mut<TextBoxContent>(e)->needs_layout = false;
      ++world.resources().get_or_insert_with<TextSyncStats>([] { return TextSyncStats{}; }).skipped_layouts;
      return true;
    }
    return layout_text_box(world, e, fonts, std::move(copy), segmenter);
  }

  // Without cached lines there is nothing to place a caret on. The result is dropped, so the box
  // is not reported as waiting.
  if (!copy.layout) {
    (void)layout_text_box(world, e, fonts, std::move(copy), segmenter);
    return true;
  }
  fast_edit(world, e, std::move(copy));
  return true;
}

namespace {

bool caret_pending(const TextBoxContent& c) {
  return c.pending_press_point || c.pending_caret_point || c.drag_point || c.pending_line_move;
}

}  // namespace

void place_pending_caret(World& world, core::Entity e, utils::text::Segmenter& segmenter) {
  const TextBoxContent* c = world.get<TextBoxContent>(e);
  if (!c || !caret_pending(*c)) return;
  // A full layout places presses, the pass over its lines drags and line moves.
  if (auto fonts = get_font_loader(world)) {
    // A box that needs a layout and has a line move takes both passes: the first makes the lines,
    // the second moves the caret over them. The content is fetched again after each sync, which
    // may replace it.
    for (int pass = 0; pass < 2; ++pass) {
      if (!sync_textbox(world, e, *fonts, segmenter)) break;
      c = world.get<TextBoxContent>(e);
      if (!c || !caret_pending(*c)) return;
    }
  }
  // Reached without a font store, when a sync has to wait, or when two passes left something over.
  // What remains is dropped, or it would move the caret after later typing.
  TextBoxContent* left = world.get_mut<TextBoxContent>(e);
  if (!left) return;
  left->pending_press_point.reset();
  left->pending_caret_point.reset();
  left->drag_point.reset();
  left->pending_line_move.reset();
  world.tracker().mark_changed<TextBoxContent>(e);
}

std::optional<plugin_text_element::FontStore> get_font_loader(const World& world) {
  const auto* store = world.resources().get<plugin_text_element::FontStore>();
  if (!store || !*store) return std::nullopt;
  return *store;
}

bool text_layout_is_current(const World& world, core::Entity e) {
  const auto* stored = world.get<TextLayoutSignature>(e);
  const auto* content = world.get<TextBoxContent>(e);
  const auto fonts = get_font_loader(world);
  // Compares signatures only: unlike layout_skippable it looks neither at the children nor at the
  // edit state.
  if (!stored || !content || !fonts) return false;
  return text_layout_signature(*content, *(*fonts)->borrow(), core::privacy_hides(world, e)) == *stored;
}

}  // namespace tarvel::plugin_text
