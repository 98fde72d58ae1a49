/*
 * Keeps task cards in step with their data on world updates. update_world hands over to
 * render_task_cards, which uses the change tracker, the camera view and the font loads in flight
 * to decide whether a pass is needed. A pass despawns children whose owner is gone, indexes the
 * rest by card and slot, then runs update_card on the cards in turn. That step derives the card
 * height from the laid-out title and writes shapes and rows. TaskCardRenderState carries the
 * gating flags between updates.
 */
#include "tarvel/plugins/task-card/render_plugin.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/write_if_changed.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/write_if_changed.hpp"
#include "tarvel/plugins/task-card/behavior.hpp"
#include "tarvel/plugins/task-card/components.hpp"
#include "tarvel/plugins/task-card/metrics.hpp"
#include "tarvel/plugins/task-card/register.hpp"
#include "tarvel/plugins/task-card/rows.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/plugins/text/system.hpp"
#include "tarvel/utils/text/segmenter.hpp"
#include "tarvel/utils/text/whitespace.hpp"

namespace tarvel::plugin_task_card {
namespace {

using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_text::TextBoxContent;

// Shared by relevant_change and watched_component_types, so both answer from the same list; built
// once, on first use.
const std::vector<ecs::ComponentId>& watched_types() {
  static const std::vector<ecs::ComponentId> types{ecs::component_id<core::Transform>(), ecs::component_id<TaskCard>(),
                                                   ecs::component_id<TextBoxContent>(), ecs::component_id<core::ZIndex>(),
                                                   ecs::component_id<core::ZOrder>()};
  return types;
}

// NaN compares unequal, so a NaN view always counts as moved.
bool same_view(const std::optional<core::CameraView>& a, const std::optional<core::CameraView>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->zoom == b->zoom && a->x == b->x && a->y == b->y && a->half_width == b->half_width &&
         a->half_height == b->half_height;
}

// A despawned entity can no longer be asked whether it was a card or a card's child, so a despawn
// counts as relevant whatever it was.
bool relevant_change(const core::World& world) {
  const auto& tracker = world.tracker();
  if (tracker.everything_changed || !tracker.despawned.empty()) return true;
  std::vector<core::Entity> changed;
  tracker.changed_entities_for_types(watched_types(), changed);
  return std::ranges::any_of(changed, [&](core::Entity e) { return world.has<TaskCard>(e) || world.has<TaskCardOwned>(e); });
}

// A missing layout or a content height under 1 means still waiting. A NaN height counts as laid
// out, so such a card does not stop the walk.
bool title_laid_out(const core::World& world, core::Entity e) {
  const auto* box = world.get<TextBoxContent>(e);
  if (!box || !box->layout) return false;
  const float h = box->layout->content_height;
  return std::isnan(h) || h >= 1.0f;
}

// Walks the cards until one in view waits for its layout; true when the walk stopped there.
bool walk_layouts(TaskCardRenderState& state, const core::World& world) {
  bool skipped = false, stopped = false;
  world.view<TaskCard>().each([&](core::Entity e, const TaskCard&) {
    if (stopped || title_laid_out(world, e)) return;
    if (plugin_text::text_box_in_view(world, e, state.last_view)) {
      stopped = true;
      return;
    }
    skipped = true;
  });
  // deferred notes waiting cards out of view. They do not keep clean false, so the walk rests
  // until a relevant change or a moved view resets it.
  state.deferred = skipped;
  state.clean = !stopped;
  return stopped;
}

// Orphans are gathered first and despawned afterwards, so the view is not altered while it is
// iterated.
void sweep_orphans(core::World& world) {
  std::vector<core::Entity> orphans;
  world.view<TaskCardOwned>().each([&](core::Entity e, const TaskCardOwned& owned) {
    if (!world.alive(owned.owner)) orphans.push_back(e);
  });
  for (core::Entity e : orphans) (void)world.world_despawn(e);
}

// Order matters: the title is laid out first because the card height comes from it, the height
// then sizes shapes and rows, and the text box is synced again once the height is settled.
void update_card(core::World& world, CardChildIndex& index, core::Entity c,
                 std::optional<plugin_text_element::FontStore>& fonts, utils::text::Segmenter& segmenter) {
  if (!world.has<TaskCard>(c)) return;
  bake_task_card_scale(world, c);
  sync_task_card_text_box(world, c);
  if (fonts) (void)plugin_text::sync_textbox(world, c, *fonts, segmenter);

  float h = 0.0f, p = 8.0f;
  bool editing = false, filled = false, has_box = false;
  std::optional<std::string> plain;
  if (TextBoxContent* box = world.get_mut<TextBoxContent>(c)) {
    has_box = true;
    box->rich_content_set = false;
    h = box->layout ? box->layout->content_height : 0.0f;
    p = box->padding;
    editing = box->is_editing;
    plain = plugin_text::blocks_to_plain_text(box->blocks);
    filled = !utils::trim_whitespace(*plain).empty();
  }
  TaskCard* card = world.get_mut<TaskCard>(c);
  if (!card) return;
  if (plain && *plain != card->title) card->title = *plain;

  // Editing opens a collapsed card to its full content height; the collapsed height applies again
  // once is_editing is off.
  const bool collapsed = card->collapsed_height.has_value() && !editing;
  bool overflow = collapsed;
  const float w = card->width;
  const float t = card_title_size(*card), u = card_unit(*card);
  // The stored height is kept while a non-blank title has no usable layout, as it would otherwise
  // be sized from h near 0, and when the width is zero, negative or NaN.
  if (!((filled && h < 1.0f) || !(w > 0.0f))) {
    const float content = task_card_content_height(*card, p, h);
    // Floor for a collapsed card. With p = 8, t = 20 and no rows it is 16 + 20 + 28 = 64, so a
    // collapsed height of 50 becomes 64.
    const float smallest = 2 * p + t + 1.4f * t + card_meta_row_height(*card) + card_tag_row_height(*card);
    const float target = collapsed ? std::max(*card->collapsed_height, smallest) : content;
    // The half-unit tolerance keeps small layout differences from rewriting the height; likewise,
    // content of 100.4 against a target of 100 is not clipped.
    if (std::fabs(card->height - target) > 0.5f) card->height = target;
    overflow = collapsed && content - 0.5f > target;
  }
  const float ch = card->height;
  const Color accent = parse_task_card_color(card->color);
  card = nullptr;  // the borrows below may move the store

  if (has_box) {
    TextBoxContent* box = world.get_mut<TextBoxContent>(c);
    // Clipping affects the layout, so a flipped flag asks for a new one; an unchanged flag does
    // not.
    if (box && box->overflow_clip != overflow) {
      box->overflow_clip = overflow;
      box->needs_layout = true;
      world.tracker().mark_changed<TextBoxContent>(c);
    }
  }

  const float m = std::isnan(std::min(w, ch)) ? w : std::min(w, ch);
  plugin_shape_element::set_geometry_if_changed(world, c, Geometry::rounded_rect(w, ch, 0.08f * m));
  plugin_shape_element::set_fill_if_changed(world, c, Fill::solid(accent));
  plugin_shape_element::set_stroke_if_changed(world, c, plugin_shape_element::Stroke{{0, 0, 0, 0}, 0.0f});
  plugin_shape_element::set_shadow_if_changed(
      world, c, plugin_shape_element::Shadow{{0, 0, 0, 0.09f}, 0.0f, 0.05f * u, 0.28f * u, 0.85f, 1.0f});
  core::set_bounding_box_if_changed(world, c, core::BoundingBox{-w / 2, -ch / 2, w / 2, ch / 2});

  const float inset = std::min(4.0f, std::max(1.0f, 0.012f * m));
  const auto* zc = world.get<core::ZIndex>(c);
  const std::int32_t z = zc ? zc->z : 0;
  core::Entity panel;
  if (auto found = index.find(c, kCardPanel)) {
    panel = *found;
  } else {
    panel = spawn_card_child(world, index, c, kCardPanel, true, 1);
  }
  // The white panel leaves a strip 0.2 * t wide at the left and a rim of inset on the other sides,
  // where the accent shows. With w = 200, t = 20 and inset = 2, pw is 194 and the centre sits at x
  // = 1, so the panel spans -96 to 98 inside -100 to 100.
  const float pw = std::max(w - 0.2f * t - inset, 1.0f), ph = std::max(ch - 2 * inset, 1.0f);
  core::set_transform_if_changed(world, panel, core::Transform{(0.2f * t - inset) / 2, 0.0f, 1.0f, 1.0f, 0.0f});
  plugin_shape_element::set_geometry_if_changed(world, panel, Geometry::rounded_rect(pw, ph, std::max(0.08f * m - inset, 2.0f)));
  plugin_shape_element::set_fill_if_changed(world, panel, Fill::solid({1.0f, 1.0f, 1.0f, 1.0f}));
  core::set_bounding_box_if_changed(world, panel, core::BoundingBox{-pw / 2, -ph / 2, pw / 2, ph / 2});
  core::set_z_index_if_changed(world, panel, core::ZIndex{z});

  sync_task_card_text_box(world, c);
  sync_card_meta_row(world, index, c);
  sync_card_tag_row(world, index, c);
  sync_card_scroll_buttons(world, index, c);

  if (!fonts) return;
  (void)plugin_text::sync_textbox(world, c, *fonts, segmenter);
  for (const std::uint8_t slot : {kStatusLabel, kDateLabel, kAssigneeInitials})
    if (auto child = index.find(c, slot)) (void)plugin_text::sync_textbox(world, *child, *fonts, segmenter);
  // Tag chips take two slots apiece, shape then text, hence the step of 2 and the + 1.
  for (std::uint8_t i = 0; i < kMaxTags; ++i)
    if (auto child = index.find(c, static_cast<std::uint8_t>(kFirstTagChip + 2 * i + 1)))
      (void)plugin_text::sync_textbox(world, *child, *fonts, segmenter);
}

}  // namespace

void render_task_cards(TaskCardRenderState& state, core::World& world, utils::text::Segmenter& segmenter) {
  auto fonts = plugin_text::get_font_loader(world);
  const bool now = fonts && plugin_text_element::font_loads_in_flight(*(*fonts)->borrow());
  const bool before = state.fonts_loading;
  state.fonts_loading = now;

  const bool relevant = relevant_change(world);
  if (relevant) state.clean = state.deferred = false;

  const auto* view_resource = world.resources().get<core::CameraView>();
  const std::optional<core::CameraView> view = view_resource ? std::optional(*view_resource) : std::nullopt;
  if (!same_view(view, state.last_view)) {
    state.last_view = view;
    // A waiting card that was out of view may now be in it, so the walk must run again.
    state.clean = false;
  }

  // before gives one more pass after the last font load ends, so text can pick up the fonts that
  // arrived.
  bool run = relevant || now || before;
  // The walk stands first in the || so that it runs even when run is already true; it has to
  // refresh clean and deferred.
  if (!state.clean) run = walk_layouts(state, world) || run;
  if (!run) return;

  sweep_orphans(world);
  // Copied out first because update_card spawns and removes entities. The index is built after the
  // sweep, so it holds no child the sweep despawned.
  std::vector<core::Entity> cards;
  world.view<TaskCard>().each([&](core::Entity e, const TaskCard&) { cards.push_back(e); });
  CardChildIndex index = build_card_child_index(world);
  for (core::Entity c : cards) update_card(world, index, c, fonts, segmenter);
}

TaskCardRenderPlugin::TaskCardRenderPlugin() : segmenter_(std::make_unique<utils::text::Segmenter>()) {}
TaskCardRenderPlugin::~TaskCardRenderPlugin() = default;

std::string_view TaskCardRenderPlugin::id() const { return kPluginId; }

void TaskCardRenderPlugin::update_world(core::World& world, std::span<const core::Entity>) {
  ran_ = true;
  render_task_cards(state_, world, *segmenter_);
}

std::vector<ecs::ComponentId> TaskCardRenderPlugin::watched_component_types() const { return watched_types(); }

// Adds no draw items: the card's looks come from components written in update_world. Here the card
// count is refreshed.
void TaskCardRenderPlugin::prepare(core::World& world, std::span<const core::Entity>, scene::RenderContext&,
                                   std::vector<scene::DrawItem>&) {
  std::uint32_t n = 0;
  world.view<TaskCard>().each([&](core::Entity, const TaskCard&) { ++n; });
  state_.card_count = n;
}

}  // namespace tarvel::plugin_task_card
