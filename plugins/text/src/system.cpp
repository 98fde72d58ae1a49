/*
 * Scroll requests and a privacy switch mark boxes as changed first, so that the layout step of the
 * same pass picks them up; the caret blink comes last and sees the carets just made. TextPlugin
 * holds what outlives a frame: the pending list of boxes still to lay out, the set of boxes that
 * may show a caret, and the time of the next blink. The layout step empties the pending list into
 * its work list and puts back what waits for a font or is deferred.
 */
#include "tarvel/plugins/text/system.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <unordered_set>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/text_scroll_request.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/privacy_filter.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/stop.hpp"

namespace tarvel::plugin_text {
namespace {

using core::Entity;
using core::World;
using plugin_text_element::FontStore;

// Gathers the entities first, so that callers can insert components and despawn children without
// changing a view they are iterating.
std::vector<Entity> text_boxes(World& world) {
  std::vector<Entity> out;
  world.view<TextBoxContent>().each([&](Entity e, TextBoxContent&) { out.push_back(e); });
  return out;
}

void consume_scroll_requests(TextPlugin& plugin, World& world, const std::optional<FontStore>& fonts) {
  std::vector<std::pair<Entity, float>> requests;
  world.view<core::TextScrollRequest>().each(
      [&](Entity e, core::TextScrollRequest& r) { requests.emplace_back(e, r.delta); });
  for (const auto& [e, delta] : requests) {
    if (TextBoxContent* c = world.get_mut<TextBoxContent>(e)) {
      const float offset = c->scroll_offset + delta;
      // Scrolling above the top stops at 0: an offset of 30 with a delta of -50 gives 0. A NaN sum
      // also becomes 0, as it would otherwise stay in the offset for good.
      c->scroll_offset = std::isnan(offset) ? 0.0f : std::max(0.0f, offset);
      c->needs_layout = true;
      if (fonts) {
        FontStore store = *fonts;
        (void)plugin.sync(world, e, store);
      }
      // Marked whatever the sync answered, so a box that waits for its font, or had no store to
      // sync with, is listed for layout again.
      world.tracker().mark_changed<TextBoxContent>(e);
    }
    (void)world.remove<core::TextScrollRequest>(e);
  }
}

void despawn_linked(World& world, Entity box) {
  const auto* links = world.get<TextBoxLinks>(box);
  if (!links) return;
  // The ids are copied out before the first despawn, so the loop does not depend on the links
  // component staying put. That component still names the dead children afterwards; the caller
  // replaces it with an empty one.
  std::vector<Entity> gone;
  for (const auto* list :
       {&links->runs, &links->spare_runs, &links->decorations, &links->emoji, &links->selection, &links->highlights}) {
    gone.insert(gone.end(), list->begin(), list->end());
  }
  if (links->caret) gone.push_back(*links->caret);
  if (links->background) gone.push_back(*links->background);
  for (const Entity e : gone) (void)world.world_despawn(e);
}

void relayout(World& world, Entity e) {
  if (TextBoxContent* c = world.get_mut<TextBoxContent>(e)) c->needs_layout = true;
  world.tracker().mark_changed<TextBoxContent>(e);
}

void apply_privacy_switch(TextPlugin& plugin, World& world) {
  const auto* filter = world.resources().get<core::PrivacyFilter>();
  const bool on = filter && filter->enabled;
  // Acts only when the switch differs from what was last applied, so an unchanged filter costs no
  // layouts. Turning it on or off lays out every text box again, hidden or not.
  if (on && !plugin.privacy_applied) {
    const auto boxes = text_boxes(world);
    if (boxes.empty()) return;  // tried again next frame
    for (const Entity e : boxes) {
      if (core::privacy_hides(world, e)) {
        // The children go at once instead of with the new layout, which may be frames away for an
        // off-screen box or one waiting for a font; until then they would still show the text.
        despawn_linked(world, e);
        (void)world.insert(e, TextBoxLinks{});
      }
      relayout(world, e);
    }
    plugin.privacy_applied = true;
  } else if (!on && plugin.privacy_applied) {
    for (const Entity e : text_boxes(world)) relayout(world, e);
    plugin.privacy_applied = false;
  }
}

std::string type_label(const World& world, Entity e) {
  if (const auto* t = world.get<core::EntityType>(e)) return t->name;
  if (const auto* p = world.get<core::Parent>(e)) {
    if (const auto* t = world.get<core::EntityType>(p->entity)) return "child_of:" + t->name;
  }
  return "unknown";
}

// The changed text boxes first, then the ones pending from earlier passes.
struct DirtyList {
  // The first change_set entries are the changed boxes and the rest come from earlier passes.
  // log_pass counts by this split, so the order must hold.
  std::vector<Entity> entities;
  std::size_t change_set = 0;
};

DirtyList dirty_list(TextPlugin& plugin, World& world) {
  DirtyList out;
  const ecs::ComponentId type = ecs::component_id<TextBoxContent>();
  core::EntitySet changed;
  if (world.tracker().everything_changed) {
    for (const Entity e : text_boxes(world)) changed.insert(e);
  } else {
    changed = world.tracker().changed_entities_for_types(std::span(&type, 1));
  }
  out.change_set = changed.size();
  out.entities.assign(changed.begin(), changed.end());
  // The change set, a copy of our own, also keeps a pending box from being listed twice.
  for (const Entity e : plugin.pending) {
    if (changed.insert(e).second) out.entities.push_back(e);
  }
  // Every pending box is in the list now, so whoever takes the list must put back the ones it does
  // not finish.
  plugin.pending.clear();
  return out;
}

void blink_carets(TextPlugin& plugin, World& world) {
  auto& boxes = plugin.caret_boxes;
  // The set holds candidates, so a quiet frame looks at those few boxes instead of the whole
  // board. It is filled from all boxes once, or again when everything changed, and otherwise grows
  // by the changed ones.
  if (world.tracker().everything_changed || !plugin.caret_boxes_seeded) {
    for (const Entity e : text_boxes(world)) boxes.insert(e);
    plugin.caret_boxes_seeded = true;
  } else {
    const ecs::ComponentId types[] = {ecs::component_id<TextBoxContent>(), ecs::component_id<TextBoxLinks>()};
    for (const Entity e : world.tracker().changed_entities_for_types(types)) boxes.insert(e);
  }
  // Infinity means that no blink is due; each shown caret below can only bring the time forward.
  plugin.next_blink_ms = std::numeric_limits<double>::infinity();
  if (boxes.empty()) return;
  const double now = plugin.now();
  std::vector<std::pair<Entity, float>> carets;
  std::erase_if(boxes, [&](Entity e) {
    const auto* c = world.get<TextBoxContent>(e);
    const auto* links = world.get<TextBoxLinks>(e);
    // A box without a caret of ours leaves the set, and a later change to its content or links
    // brings it back.
    if (!c || !links || !c->is_editing || c->js_editing || !links->caret) return true;
    carets.emplace_back(*links->caret, caret_visible(*c, now) ? 1.0f : 0.0f);
    plugin.next_blink_ms = std::min(plugin.next_blink_ms, next_caret_flip_ms(*c, now));
    return false;
  });
  for (const auto& [caret, visibility] : carets) {
    auto* line = world.get_mut<plugin_line_element::LineGeometry>(caret);
    // Only a real flip is written and marked, so a caret between two blinks causes no change in
    // the world.
    if (!line || std::abs(line->visibility - visibility) <= std::numeric_limits<float>::epsilon()) continue;
    line->visibility = visibility;
    world.tracker().mark_changed<plugin_line_element::LineGeometry>(caret);
  }
}

void log_pass(const World& world, const DirtyList& list, double elapsed, std::size_t deferred, bool over_time,
              std::size_t pending_after, std::uint64_t skipped, std::size_t dirty_now) {
  // Counted here, for the log alone: a first frame lists every text box of the board.
  std::size_t parented = 0;
  std::map<std::string, std::size_t> types;
  for (std::size_t i = 0; i < list.change_set; ++i) {
    const Entity e = list.entities[i];
    if (world.has<core::Parent>(e)) ++parented;
    ++types[type_label(world, e)];
  }
  char head[64];
  std::snprintf(head, sizeof head, "%.2f", elapsed);
  std::string line = "perf text.sync_all_textboxes took " + std::string(head) + "ms dirty=" + std::to_string(dirty_now) +
                     " parented=" + std::to_string(parented) + " deferred=" + std::to_string(deferred) +
                     " over_time=" + (over_time ? "true" : "false") + " pending_after=" + std::to_string(pending_after) +
                     " skipped=" + std::to_string(skipped) + " types=[";
  bool first = true;
  for (const auto& [label, count] : types) {
    if (!first) line += ",";
    first = false;
    line += label + "=" + std::to_string(count);
  }
  line += "]";
  utils::log(utils::LogLevel::Debug, kTextSystemLogTarget, line);
}

void lay_out_dirty(TextPlugin& plugin, World& world, FontStore& fonts) {
  const double start = plugin.now();
  auto& stats = world.resources().get_or_insert_with<TextSyncStats>([] { return TextSyncStats{}; });
  // Reset ahead of the early returns, so a pass that lays out nothing reports 0 and not the last
  // pass's count.
  stats.skipped_layouts = 0;
  DirtyList list = dirty_list(plugin, world);
  if (list.entities.empty()) return;

  bool default_ready = false;
  {
    // The borrow ends with this block, before the store is borrowed mutably below or handed to the
    // syncs.
    auto store = fonts->borrow();
    default_ready = store->font_family_ready(store->config.default_font);
  }
  if (!default_ready) {
    {
      auto store = fonts->borrow_mut();
      const std::string family = store->config.default_font;
      store->request_font_family(family);
    }
    // The whole list waits, including boxes of other families, because any of them may fall back
    // to the default font.
    plugin.pending = std::move(list.entities);
    plugin.waiting_for_default_font = fonts;
    return;
  }
  plugin.waiting_for_default_font.reset();

  std::optional<core::CameraView> camera;
  if (const auto* view = world.resources().get<core::CameraView>()) camera = *view;
  std::vector<Entity> visible, offscreen;
  std::size_t priority_end = 0;
  for (const Entity e : list.entities) {
    const auto* c = world.get<TextBoxContent>(e);
    // A box can lose its content while it is pending; it drops out here.
    if (!c) continue;
    const bool priority = c->is_editing || c->js_editing || c->content_replaced;
    if (!text_box_in_view(world, e, camera)) {
      offscreen.push_back(e);
    } else if (priority) {
      // Boxes being edited or with replaced content go ahead of the other visible ones and keep
      // their own order: from A, B, C, D with B and D edited comes B, D, A, C.
      visible.insert(visible.begin() + static_cast<std::ptrdiff_t>(priority_end++), e);
    } else {
      visible.push_back(e);
    }
  }

  std::size_t laid_out = 0;
  auto lay_out = [&](Entity e) {
    plugin.caret_boxes.insert(e);
    if (plugin.sync(world, e, fonts)) {
      // Cleared only after a finished sync, so a box that waits for its font keeps its priority in
      // the next pass.
      if (TextBoxContent* c = world.get_mut<TextBoxContent>(e)) c->content_replaced = false;
    } else {
      plugin.pending.push_back(e);
    }
    ++laid_out;
  };
  // The program is ending: the boxes left are not laid out for a frame nobody will see.
  utils::StopCheck stopping;
  for (const Entity e : visible) {
    if (stopping()) break;
    lay_out(e);
  }

  std::size_t done = 0;
  bool over_time = false;
  for (; done < offscreen.size() && done < kOffscreenLayoutsPerFrame; ++done) {
    // The clock also covers the visible boxes, but with nothing laid out yet one box always goes
    // through, so the backlog shrinks even in slow frames. Of 200 off-screen boxes a fast pass
    // does 64 and leaves 136 pending.
    if (laid_out > 0 && plugin.now() - start > kOffscreenBudgetMs) {
      over_time = true;
      break;
    }
    lay_out(offscreen[done]);
  }
  const std::size_t deferred = offscreen.size() - done;
  plugin.pending.insert(plugin.pending.end(), offscreen.begin() + static_cast<std::ptrdiff_t>(done), offscreen.end());

  const double elapsed = plugin.now() - start;
  if (elapsed >= 4.0 && utils::log_enabled(utils::LogLevel::Debug)) {
    const ecs::ComponentId type = ecs::component_id<TextBoxContent>();
    // Asked again after the layouts, so it can differ from the count the pass started with.
    const std::size_t dirty_now = world.tracker().changed_entities_for_types(std::span(&type, 1)).size();
    log_pass(world, list, elapsed, deferred, over_time, plugin.pending.size(), stats.skipped_layouts, dirty_now);
  }
}

}  // namespace

void text_layout_pass(TextPlugin& plugin, World& world) {
  const auto fonts = get_font_loader(world);
  consume_scroll_requests(plugin, world, fonts);
  apply_privacy_switch(plugin, world);
  if (!fonts) {
    // Changes seen before a font store exists would be lost with their frame, so every box is kept
    // pending, each listed once, until a store is there.
    std::unordered_set<Entity> listed(plugin.pending.begin(), plugin.pending.end());
    for (const Entity e : text_boxes(world)) {
      if (listed.insert(e).second) plugin.pending.push_back(e);
    }
    return;
  }
  FontStore store = *fonts;
  lay_out_dirty(plugin, world, store);
  blink_carets(plugin, world);
}

bool text_box_in_view(const World& world, Entity e, const std::optional<core::CameraView>& camera) {
  if (!camera) return true;
  if (world.has<core::Parent>(e)) return true;
  float cx = 0, cy = 0, hw = 0, hh = 0;
  const auto* box = world.get<core::BoundingBox>(e);
  const auto* t = world.get<core::Transform>(e);
  const float bw = box ? std::abs(box->max_x - box->min_x) / 2 : 0;
  const float bh = box ? std::abs(box->max_y - box->min_y) / 2 : 0;
  if (box && std::isfinite(bw) && std::isfinite(bh) && (bw > 0 || bh > 0)) {
    hw = bw;
    hh = bh;
    // The box is local: placed at the element's position, or every box would
    // seem to sit near the origin.
    cx = (box->min_x + box->max_x) / 2 + (t ? t->x : 0.0f);
    cy = (box->min_y + box->max_y) / 2 + (t ? t->y : 0.0f);
  } else if (t) {
    cx = t->x;
    cy = t->y;
    hw = 80;
    hh = 40;
  } else {
    return true;
  }
  // hh is half the height: at zoom 0.1 a half height of 40 gives 8 pixels and is refused, at 0.125
  // it gives 10 and passes.
  if (2 * hh * camera->zoom < 10) return false;
  // The margin is half the larger half-extent but at least 400: half-extents of 1000 and 600 give
  // 500. A box 160 wide then counts as in view up to 1580 from the camera's x.
  const float m = std::max(400.0f, std::max(camera->half_width, camera->half_height) / 2);
  return std::abs(cx - camera->x) <= camera->half_width + m + hw &&
         std::abs(cy - camera->y) <= camera->half_height + m + hh;
}

std::string_view layout_font_family(const plugin_text_element::FontLoader& fonts, std::string_view family) {
  // Until the configuration is loaded an unknown family cannot be told from a known one, so the
  // name passes through. The result points into the argument or into fonts and must not outlive
  // either.
  if (!fonts.config_loaded) return family;
  if (!plugin_text_element::find_font_family(fonts.config, family)) return fonts.config.default_font;
  // A family whose regular atlas failed to load is drawn in the default until a
  // retry brings it, instead of keeping its boxes pending and frames coming.
  const plugin_text_element::FontKey regular{std::string(family), 0};
  auto failed = [&](const auto& status) {
    const auto it = status.find(regular);
    return it != status.end() && std::holds_alternative<plugin_text_element::FailedStatus>(it->second);
  };
  // One failed status of the two is enough to fall back. A family with no entry yet has not failed
  // and is still waited for.
  if (family != fonts.config.default_font && (failed(fonts.sdf_status) || failed(fonts.vector_status))) {
    return fonts.config.default_font;
  }
  return family;
}

}  // namespace tarvel::plugin_text
