/*
 * Ties a card's record, its title text box, its geometry and its bounding box together while the
 * card is resized, edited or scaled. TaskCard holds the sizes, and the text box takes its own size
 * and place from them. Once laid out, the text height flows back through the title metrics into
 * the card's height. So the order is sync the box, lay out the title, then fit the height, since a
 * fit before the layout would use the old line count. TaskCardBehavior exposes these steps as
 * element hooks and passes text input to a wrapped text behaviour.
 */
#include "tarvel/plugins/task-card/behavior.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/bounding_box_write.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/write_if_changed.hpp"
#include "tarvel/plugins/task-card/components.hpp"
#include "tarvel/plugins/task-card/metrics.hpp"
#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/scene/element_behavior_order.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_task_card {
namespace {

using plugin_shape_element::Geometry;
using plugin_text::TextBoxContent;

// The box is centred on the entity's origin, and the corner radius is 5% of the shorter side: a
// 340 × 200 card gets radius 10. Both writes are skipped when nothing differs, so a repeated call
// marks no change.
void set_card_shape(core::World& world, core::Entity e, float w, float h) {
  plugin_shape_element::set_geometry_if_changed(world, e, Geometry::rounded_rect(w, h, 0.05f * std::min(w, h)));
  core::set_bounding_box_if_changed(world, e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
}

// Written as a negated comparison so that a NaN on either side counts as different and is
// overwritten.
bool differs(float a, float b) { return !(std::fabs(a - b) <= 0.01f); }

}  // namespace

// Returns false only when there is no card. A side drag sets the width and derives the height from
// the wrapped title. A top or bottom drag sets the height and may collapse the card.
bool task_card_edge_resize(core::Rect rect, std::uint8_t mode, core::World& world, core::Entity e,
                           utils::text::Segmenter& segmenter) {
  TaskCard* card = world.get_mut<TaskCard>(e);
  if (!card) return false;
  const float w_new = std::max(rect.max_x - rect.min_x, 1.0f);
  const float h_new = std::max(rect.max_y - rect.min_y, 1.0f);
  // The title keeps its size, which an unset one would take from the width.
  const float t = card_title_size(*card);
  // Stored before the width changes: a 340 wide card with an unset size has t = 17 and keeps 17
  // when dragged to 500.
  card->title_font_size = t;
  if (mode != core::kResizeTopBottom) {
    // The title is wrapped at the new width now: the step that writes the width writes the
    // height that fits it, however many steps a slow frame takes before the drag ends.
    const float smallest = task_card_smallest_width(*card);
    card->width = w_new < smallest ? smallest : w_new;
    // Without a font loader nothing can be wrapped, so the text height already in the box is used.
    if (plugin_text::get_font_loader(world)) {
      sync_task_card_text_box(world, e);
      lay_out_card_title(world, e, segmenter);
      // The sync can insert components on this entity, so the card is fetched again instead of
      // reusing the earlier pointer.
      card = world.get_mut<TaskCard>(e);
      if (!card) return false;
    }
  }
  const TitleMetrics m = card_title_metrics(world, e);
  const float content = task_card_content_height(*card, m.padding, m.text_height);
  if (mode == core::kResizeTopBottom) {
    // Within one unit of the content height the card snaps open and forgets its collapse. With
    // content 79.8, a drag to 79.3 opens it and one to 77.8 collapses it there.
    if (h_new >= content - 1.0f) {
      card->height = content;
      card->collapsed_height.reset();
    } else {
      // For a short title both formulas give the same height, so rounding alone could put the
      // lower bound above the content, and std::clamp needs low ≤ high.
      const float low = std::min(task_card_smallest_collapsed_height(*card, m.padding), content);
      card->height = std::clamp(h_new, low, content);
      card->collapsed_height = card->height;
    }
  } else {
    // A side drag also opens a collapsed card.
    card->height = content;
    card->collapsed_height.reset();
  }
  const float w = card->width, h = card->height;
  world.tracker().mark_changed<TaskCard>(e);
  set_card_shape(world, e, w, h);
  return true;
}

// Expects an up-to-date title layout, as it only reads the text height. A width that is zero,
// negative or NaN leaves the card untouched.
void fit_task_card_height(core::World& world, core::Entity e) {
  TaskCard* card = world.get_mut<TaskCard>(e);
  if (!card || !(card->width > 0.0f)) return;
  const TitleMetrics m = card_title_metrics(world, e);
  float target = task_card_content_height(*card, m.padding, m.text_height);
  // While the title is edited the card stays open at its content height. The collapsed height is
  // kept in the record and applies again at the first fit after editing.
  if (card->collapsed_height && !m.editing) {
    target = std::max(*card->collapsed_height, task_card_smallest_collapsed_height(*card, m.padding));
  }
  if (std::fabs(card->height - target) > 0.5f) card->height = target;
  set_card_shape(world, e, card->width, target);
}

// Carries edits from the box back to the record as plain text, line breaks included. The opposite
// direction happens only when the box is first created.
void copy_task_card_title(core::World& world, core::Entity e) {
  const auto* box = world.get<TextBoxContent>(e);
  TaskCard* card = world.get_mut<TaskCard>(e);
  if (!box || !card) return;
  std::string plain = plugin_text::blocks_to_plain_text(box->blocks);
  if (plain != card->title) card->title = std::move(plain);
}

// Subtracts from the card's height the same rows and 1.4t that the content height adds, so at
// content height the box holds exactly the text and its padding. With t = 17, width 340, height
// 200 and no rows, the box is 312.8 × 176.2 with padding 1.36.
void sync_task_card_text_box(core::World& world, core::Entity e) {
  const TaskCard* stored = world.get<TaskCard>(e);
  if (!stored) return;
  // A copy, because the inserts below could invalidate a pointer into the world.
  const TaskCard card = *stored;
  if (!world.has<plugin_text::OwnerManagedTextBoxHeight>(e)) {
    if (world.insert(e, plugin_text::OwnerManagedTextBoxHeight{}))
      world.tracker().mark_changed<plugin_text::OwnerManagedTextBoxHeight>(e);
  }
  const float t = card_title_size(card);
  const float rows = card_meta_row_height(card) + card_tag_row_height(card);
  const float padding = 0.08f * t;
  const float box_width = std::max(card.width - 1.6f * t, 1.0f);
  const float box_height = std::max(card.height - rows - 1.4f * t, 1.0f);
  // Half the rows' height centres the box in the space the rows leave free.
  const plugin_text::BoxPoint offset{0.1f * t, -rows / 2.0f};
  // An existing box keeps its blocks, so a sync during editing never replaces the typed text.
  if (TextBoxContent* box = world.get_mut<TextBoxContent>(e)) {
    bool changed = false;
    if (box->vertical_align != plugin_text::VerticalAlign::Center) {
      box->vertical_align = plugin_text::VerticalAlign::Center;
      changed = true;
    }
    if (differs(box->authored_base_font_size, t)) {
      box->authored_base_font_size = box->base_font_size = t;
      changed = true;
    }
    if (differs(box->padding, padding)) box->padding = padding, changed = true;
    if (differs(box->box_width, box_width)) box->box_width = box_width, changed = true;
    if (!box->box_height || differs(*box->box_height, box_height)) box->box_height = box_height, changed = true;
    const float dx = box->center.first - offset.first, dy = box->center.second - offset.second;
    if (!box->centered || !(std::sqrt(dx * dx + dy * dy) <= 0.01f)) {
      box->center = offset;
      box->centered = true;
      changed = true;
    }
    // A new layout is requested only after a real change, otherwise a steady card would be laid
    // out again on every sync.
    if (changed) {
      box->needs_layout = true;
      world.tracker().mark_changed<TextBoxContent>(e);
    }
    return;
  }
  TextBoxContent box = plugin_text::text_box_content_new(box_width);
  box.authored_base_font_size = box.base_font_size = t;
  box.padding = padding;
  box.box_height = box_height;
  box.vertical_align = plugin_text::VerticalAlign::Center;
  box.blocks = plugin_text::blocks_from_plain_text(card.title);
  box.color = plugin_text::Colour{0.1f, 0.12f, 0.16f, 1.0f};
  box.centered = true;
  box.center = offset;
  box.needs_layout = true;
  if (world.insert(e, std::move(box))) world.tracker().mark_changed<TextBoxContent>(e);
}

// Turns the transform's scale into real sizes and resets it to 1, so later edge drags and fits
// work in plain units.
void bake_task_card_scale(core::World& world, core::Entity e) {
  core::Transform* tr = world.get_mut<core::Transform>(e);
  if (!tr) return;
  const float sx = tr->scale_x, sy = tr->scale_y;
  // The squared deviation must reach 1e-6: a scale of 1.0004 gives 1.6e-7 and stays as it is.
  if ((sx - 1.0f) * (sx - 1.0f) + (sy - 1.0f) * (sy - 1.0f) < 1e-6f) return;
  TaskCard* card = world.get_mut<TaskCard>(e);
  if (card) {
    // A mirrored scale counts by its magnitude, and a zero scale becomes 0.001 so that no side
    // collapses to nothing.
    const float ax = std::max(std::fabs(sx), 0.001f), ay = std::max(std::fabs(sy), 0.001f);
    // A peer's scale may be any finite number: the baked sizes keep the codec's bounds.
    card->width = std::min(card->width * ax, kMaxCardSide);
    card->height = std::min(card->height * ay, kMaxCardSide);
    const float size = card->title_font_size > 0.5f ? card->title_font_size : 0.05f * card->width;
    card->title_font_size = std::min(size * (ax + ay) / 2.0f, kMaxCardTitleFontSize);
    if (card->collapsed_height) *card->collapsed_height = std::min(*card->collapsed_height * ay, kMaxCardSide);
    const float w = card->width, h = card->height;
    set_card_shape(world, e, w, h);
    // Fetched again because writing the shape may have inserted components.
    tr = world.get_mut<core::Transform>(e);
  }
  tr->scale_x = tr->scale_y = 1.0f;
  world.tracker().mark_changed<core::Transform>(e);
  if (card) world.tracker().mark_changed<TaskCard>(e);
}

// The text height ends up in the box's layout, where the title metrics read it. Without fonts the
// box is left as it was.
void lay_out_card_title(core::World& world, core::Entity e, utils::text::Segmenter& segmenter) {
  auto fonts = plugin_text::get_font_loader(world);
  if (fonts) (void)plugin_text::sync_textbox(world, e, *fonts, segmenter);
}

bool task_card_owns_entity(const core::World& world, core::Entity e) { return world.has<TaskCard>(e); }

namespace {

class TaskCardBehavior final : public core::ElementBehavior {
 public:
  explicit TaskCardBehavior(std::function<double()> now_ms)
      : text_(now_ms ? plugin_text::make_text_box_behavior(std::move(now_ms)) : plugin_text::make_text_box_behavior()),
        segmenter_(std::make_shared<utils::text::Segmenter>()) {}

  bool keeps_aspect_ratio() const override { return true; }
  bool resizes_box() const override { return true; }
  // Corner drags scale the transform instead, and finish_transform bakes that scale at the end.
  bool resizes_box_for(std::uint8_t mode) const override { return mode != core::kResizeCorner; }
  bool apply_resize(core::Rect rect, std::uint8_t mode, core::World& world, core::Entity e) const override {
    return task_card_edge_resize(rect, mode, world, e, *segmenter_);
  }
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{"task-card"};
  }
  void finish_transform(core::World& world, core::Entity e, bool resized) const override {
    if (resized) bake_task_card_scale(world, e);
  }

  std::optional<std::string_view> text_owner_key() const override { return "task-card"; }
  bool has_text() const override { return true; }
  // The box must exist before the text behaviour can open it, and the fit comes last so that it
  // sees the editing state and opens a collapsed card.
  void begin_text_edit(core::World& world, core::Entity e, std::optional<core::Vec2> pointer) const override {
    sync_task_card_text_box(world, e);
    text_->begin_text_edit(world, e, pointer);
    fit_task_card_height(world, e);
  }
  void text_pointer(core::World& world, core::Entity e, core::Vec2 local, const core::ToolInputEvent& event) const override {
    text_->text_pointer(world, e, local, event);
  }
  // Editing ends first: the fit then finds the box closed and returns to the collapsed height.
  void end_text_edit(core::World& world, core::Entity e) const override {
    text_->end_text_edit(world, e);
    copy_task_card_title(world, e);
    fit_task_card_height(world, e);
  }
  bool text_key(core::World& world, core::Entity e, std::string_view key, std::string_view text,
                const core::KeyModifiers& m) const override {
    const bool handled = text_->text_key(world, e, key, text, m);
    // The layout must precede the fit, or a new line would change the height only at a later fit.
    if (handled) {
      copy_task_card_title(world, e);
      lay_out_card_title(world, e, *segmenter_);
      fit_task_card_height(world, e);
    }
    return handled;
  }
  void text_drag_start(core::World& world, core::Entity e, float x, float y) const override {
    text_->text_drag_start(world, e, x, y);
  }
  void text_drag_move(core::World& world, core::Entity e, float x, float y) const override {
    text_->text_drag_move(world, e, x, y);
  }
  void text_drag_end(core::World& world, core::Entity e) const override { text_->text_drag_end(world, e); }

 private:
  std::shared_ptr<const core::ElementBehavior> text_;
  std::shared_ptr<utils::text::Segmenter> segmenter_;  // main thread only, as every hook
};

}  // namespace

std::shared_ptr<const core::ElementBehavior> task_card_behavior(std::function<double()> now_ms) {
  return std::make_shared<const TaskCardBehavior>(std::move(now_ms));
}

// The entry holds a single behaviour, so all cards of this set share one segmenter.
void register_task_card_behaviors(scene::PluginSet& set) {
  scene::prepend_element_behavior(set.element_behaviors,
                                  core::ElementBehaviorEntry{&task_card_owns_entity, task_card_behavior()});
}

}  // namespace tarvel::plugin_task_card
