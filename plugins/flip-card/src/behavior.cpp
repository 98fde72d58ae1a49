/*
 * Makes a flip card hit-testable, resizable and editable, handing the text work to a text-box
 * behaviour that runs on the card's text-face child. Each forwarded call looks that child up,
 * shifts any pointer from the card's frame into the child's by subtracting the child's Transform
 * position, and passes it on. Handled keys and the end of an edit then copy the child's text into
 * the FlipCard record, which is shared with the codec. Starting an edit or pressing a pointer can
 * build a missing child; the other text calls do nothing without one.
 */
#include "tarvel/plugins/flip-card/behavior.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/flip-card/components.hpp"
#include "tarvel/plugins/flip-card/faces.hpp"
#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/scene/element_behavior_order.hpp"

namespace tarvel::plugin_flip_card {

// Builds the children at once when there is no text face yet, so an edit can start before a frame
// has made them. Callers must accept nullopt: the entity has no FlipCard, or the build left no
// text face.
std::optional<core::Entity> ensure_flip_card_text_face(core::World& world, core::Entity card) {
  if (auto face = find_flip_card_text_face(world, card)) return face;
  const auto* stored = world.get<FlipCard>(card);
  if (!stored) return std::nullopt;
  // Copied because the build below takes the world mutably and should not read through a pointer
  // into it.
  const FlipCard snapshot = *stored;
  const auto& image = snapshot.face(snapshot.active_side).image;
  // A face whose picture is in cover mode gets no text box, so there is nothing to edit and
  // nothing is built.
  if (image && image->mode == ImageMode::cover) return std::nullopt;
  OwnedChildren owned = collect_flip_card_owned(world);
  // Squash 1 by 1 is the card at rest. No lay_out is passed, so the new text box waits for its
  // layout.
  build_flip_card_faces(world, card, snapshot, snapshot.active_side, 1.0f, 1.0f, owned);
  return find_flip_card_text_face(world, card);
}

std::optional<core::Vec2> flip_card_text_face_offset(const core::World& world, core::Entity card) {
  const auto face = find_flip_card_text_face(world, card);
  if (!face) return std::nullopt;
  const auto* t = world.get<core::Transform>(*face);
  if (!t) return std::nullopt;
  return core::Vec2{t->x, t->y};
}

bool flip_card_resize_to_rect(core::Rect rect, core::World& world, core::Entity card) {
  // NaN fails every comparison, so it is tested by name and becomes 120 as well. A rect 50 by 400
  // gives 120 by 400. This floor is higher than the 80 the codec accepts, so a card read at 90
  // wide grows to 120 on its first resize.
  const auto at_least = [](float v) { return std::isnan(v) || v < 120.0f ? 120.0f : v; };
  const float w = at_least(rect.max_x - rect.min_x), h = at_least(rect.max_y - rect.min_y);
  FlipCard* c = world.get_mut<FlipCard>(card);
  if (!c) return false;
  // A change of at most 0.1 on both sides writes nothing: 300 to 300.05 returns false and marks
  // nothing, so a repeated resize to the same rect stays out of the change tracker.
  if (!(std::max(std::fabs(c->width - w), std::fabs(c->height - h)) > 0.1f)) return false;
  c->width = w;
  c->height = h;
  world.tracker().mark_changed<FlipCard>(card);
  // The bounds stay centred on the card's position, as the codec makes them: 300 by 420 gives -150
  // to 150 and -210 to 210. Only the rect's size is used here; the Transform is not moved.
  if (core::BoundingBox* box = world.get_mut<core::BoundingBox>(card)) {
    *box = core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2};
    world.tracker().mark_changed<core::BoundingBox>(card);
  }
  return true;
}

namespace {

// The face shows the card's text of its side: a peer's text that came while nothing was typed
// is what the edit ends with (typing reaches the card with each key).
void show_card_text(core::World& world, core::Entity card, core::Entity face) {
  const auto* c = world.get<FlipCard>(card);
  const auto* side = world.get<FlipCardTextFace>(face);
  auto* box = world.get_mut<plugin_text::TextBoxContent>(face);
  // Text held by the host's editor is left alone. Equal blocks return early, which spares a new
  // layout and a change mark.
  if (!c || !side || !box || box->js_editing || box->blocks == c->face(side->side).blocks) return;
  box->blocks = c->face(side->side).blocks;
  // The new text may be shorter than the old, so the selection is pulled back inside it before
  // anything uses it.
  plugin_text::clamp_selection_to_text(*box);
  box->needs_layout = true;
  world.tracker().mark_changed<plugin_text::TextBoxContent>(face);
}

// With no text face the offset is zero and the point passes through unchanged.
core::Vec2 minus_offset(const core::World& world, core::Entity card, core::Vec2 p) {
  const core::Vec2 o = flip_card_text_face_offset(world, card).value_or(core::Vec2{0, 0});
  return {p.x - o.x, p.y - o.y};
}

class FlipCardBehavior final : public core::ElementBehavior {
 public:
  explicit FlipCardBehavior(std::function<double()> now_ms)
      : text_(now_ms ? plugin_text::make_text_box_behavior(std::move(now_ms)) : plugin_text::make_text_box_behavior()) {}

  // In the card's own frame, about its position and in unscaled units.
  bool contains_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, float) const override {
    // Undoes the position, then the rotation, then the scale. For a 300 by 420 card turned a
    // quarter turn at the origin, s is 1 and c is 0, so the point (0, 200) becomes u = 200, beyond
    // max_x = 150, and misses, while (0, 100) hits. Edges count as inside. A zero scale gives
    // infinity or NaN, which fails the comparisons.
    const float dx = p.x - wt.x, dy = p.y - wt.y;
    const float s = std::sin(wt.rotation), c = std::cos(wt.rotation);
    const float u = (dy * s + dx * c) / wt.scale_x, v = (dy * c - dx * s) / wt.scale_y;
    return box.min_x <= u && u <= box.max_x && box.min_y <= v && v <= box.max_y;
  }
  bool hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, const core::World&, core::Entity,
                float zoom) const override {
    return contains_point(p, wt, box, zoom);
  }
  bool keeps_aspect_ratio() const override { return true; }
  bool resizes_box() const override { return true; }
  bool resizes_box_for(std::uint8_t) const override { return true; }
  bool apply_resize(core::Rect rect, std::uint8_t, core::World& world, core::Entity e) const override {
    return flip_card_resize_to_rect(rect, world, e);
  }
  // A resize is stored as width and height in the card's own record, hence its key. Without one
  // the answer is an empty list, not nullopt.
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t resize) const override {
    if (resize) return std::vector<std::string_view>{"flip-card"};
    return std::vector<std::string_view>{};
  }

  std::optional<std::string_view> text_owner_key() const override { return "flip-card"; }
  bool has_text() const override { return true; }
  void begin_text_edit(core::World& world, core::Entity e, std::optional<core::Vec2> pointer) const override {
    const auto face = ensure_flip_card_text_face(world, e);
    if (!face) return;
    // Read after the child is ensured: a child that did not exist yet would give no offset and the
    // caret would land in the wrong place.
    if (pointer) pointer = minus_offset(world, e, *pointer);
    text_->begin_text_edit(world, *face, pointer);
  }
  void text_pointer(core::World& world, core::Entity e, core::Vec2 local, const core::ToolInputEvent& event) const override {
    const auto face = ensure_flip_card_text_face(world, e);
    if (!face) return;
    text_->text_pointer(world, *face, minus_offset(world, e, local), event);
  }
  void end_text_edit(core::World& world, core::Entity e) const override {
    const auto face = find_flip_card_text_face(world, e);
    if (!face) return;
    // The order matters: the card's text goes into the box first, so that the sync after the edit
    // ends does not overwrite a peer's newer text with the box's old blocks.
    show_card_text(world, e, *face);
    text_->end_text_edit(world, *face);
    sync_flip_card_text_back(world, e);
  }
  bool text_key(core::World& world, core::Entity e, std::string_view key, std::string_view text,
                const core::KeyModifiers& m) const override {
    const auto face = find_flip_card_text_face(world, e);
    // A key the text box does not take returns false and leaves the card untouched. A taken one is
    // copied to the card at once, which show_card_text relies on when it treats the card as the
    // newer side.
    if (!face || !text_->text_key(world, *face, key, text, m)) return false;
    sync_flip_card_text_back(world, e);
    return true;
  }
  // This and the calls down to text_command give fixed answers without asking text_.
  bool caret_at_edge(const core::World&, core::Entity, std::string_view) const override { return false; }
  std::optional<core::Entity> text_input(core::World&, core::Entity, std::string_view) const override {
    return std::nullopt;
  }
  bool insert_text(core::World&, core::Entity, std::optional<std::string>) const override { return false; }
  std::optional<std::string> selected_text(const core::World&, core::Entity) const override { return std::nullopt; }
  std::optional<core::TextEditSnapshot> text_edit_state(core::World&, core::Entity) const override {
    return std::nullopt;
  }
  bool text_command(core::World&, core::Entity, std::string_view) const override { return false; }
  void text_drag_start(core::World& world, core::Entity e, float x, float y) const override {
    if (const auto face = find_flip_card_text_face(world, e)) {
      const core::Vec2 p = minus_offset(world, e, {x, y});
      text_->text_drag_start(world, *face, p.x, p.y);
    }
  }
  void text_drag_move(core::World& world, core::Entity e, float x, float y) const override {
    if (const auto face = find_flip_card_text_face(world, e)) {
      const core::Vec2 p = minus_offset(world, e, {x, y});
      text_->text_drag_move(world, *face, p.x, p.y);
    }
  }
  void text_drag_end(core::World& world, core::Entity e) const override {
    if (const auto face = find_flip_card_text_face(world, e)) text_->text_drag_end(world, *face);
  }

 private:
  // Stateless towards the card: it is handed the text-face child, not the card entity.
  std::shared_ptr<const core::ElementBehavior> text_;
};

}  // namespace

std::shared_ptr<const core::ElementBehavior> flip_card_behavior(std::function<double()> now_ms) {
  return std::make_shared<const FlipCardBehavior>(std::move(now_ms));
}

void register_flip_card_behaviors(scene::PluginSet& set) {
  // Goes in front of the behaviours already in the set; is_flip_card picks the entities it serves.
  scene::prepend_element_behavior(set.element_behaviors, core::ElementBehaviorEntry{&is_flip_card, flip_card_behavior()});
}

}  // namespace tarvel::plugin_flip_card
