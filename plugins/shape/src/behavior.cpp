/*
 * Supplies hit testing, selection frames and resizing for shapes, and text editing for those that
 * carry their text themselves. The suppressed-text entry uses the base behaviour directly; the
 * inline-text entry derives from it and adds the editing hooks. Those hooks reach the
 * TextBoxContent through one helper, which marks the component changed only when the edit reports
 * a change. The behaviours keep no state per entity: what an edit alters lives in the world's
 * components.
 */
#include "tarvel/plugins/shape/behavior.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/geometry.hpp"
#include "tarvel/plugins/shape/bundle.hpp"
#include "tarvel/plugins/shape/geometry_ops.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/editing.hpp"
#include "tarvel/plugins/text/sync.hpp"

namespace tarvel::plugin_shape {

namespace {

using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

using plugin_text::BoxPoint;
using plugin_text::TextBoxContent;

class ShapeBehavior : public core::ElementBehavior {
 public:
  // A Circle resized into a non-square box keeps that box, but draws only the
  // circle: it is hit by the circle's own square, not by the wider box.
  bool hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, const core::World& world,
                core::Entity e, float zoom) const override {
    // With radius 50 in a box from -100 to 100 across, the tested square spans -50 to 50. It is
    // centred on the box, not on the origin, so an off-centre box still works.
    if (const auto* g = world.get<Geometry>(e); g && g->kind == GeometryKind::Circle) {
      const float cx = (box.min_x + box.max_x) / 2.0f, cy = (box.min_y + box.max_y) / 2.0f;
      const core::BoundingBox drawn{cx - g->a, cy - g->a, cx + g->a, cy + g->a};
      return contains_point(p, wt, drawn, zoom);
    }
    return contains_point(p, wt, box, zoom);
  }
  std::optional<core::OrientedFrame> selection_frame(const core::Transform& wt, const core::BoundingBox& box,
                                                     const core::World& world, core::Entity e) const override {
    return shape_selection_frame(wt, box, world, e);
  }
  bool resizes_box() const override { return true; }
  void apply_size(float width, float height, std::uint8_t, core::World& world, core::Entity e) const override {
    (void)shape_apply_size(world, e, width, height);
  }
  // Only the extent is used, and each side is raised to at least 1: a box from 10 to 10, or an
  // inverted one, gives 1.
  bool apply_resize(core::Rect box, std::uint8_t, core::World& world, core::Entity e) const override {
    (void)shape_apply_size(world, e, std::max(box.max_x - box.min_x, 1.0f), std::max(box.max_y - box.min_y, 1.0f));
    return true;
  }
  // One key covers every resize, since size, text, fill and stroke are all written in the "shape"
  // map.
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{"shape"};
  }
};

// A shape whose inline text is the TextBoxContent on the shape itself. Typing
// onto a selected shape that is not being edited does not enter its text.
class InlineTextShapeBehavior final : public ShapeBehavior {
 public:
  explicit InlineTextShapeBehavior(plugin_text::TextClock now_ms)
      : now_ms_(std::move(now_ms)), segmenter_(std::make_shared<utils::text::Segmenter>()) {}

  std::optional<std::string_view> text_owner_key() const override { return "shape"; }
  bool has_text() const override { return true; }
  // The box is refitted first, so that the pointer is placed against the current text rectangle.
  // Without a pointer the start position is left to the text plugin. The hook answers true
  // regardless, so starting an edit marks the box changed.
  void begin_text_edit(core::World& world, core::Entity e, std::optional<core::Vec2> pointer) const override {
    sync_shape_inline_text_box(world, e);
    edit(world, e, [&](TextBoxContent& c) {
      std::optional<BoxPoint> at;
      if (pointer) at = BoxPoint{pointer->x, pointer->y};
      plugin_text::text_box_start_editing(c, at, now_ms_());
      return true;
    });
  }
  void text_pointer(core::World& world, core::Entity e, core::Vec2 local, const core::ToolInputEvent&) const override {
    sync_shape_inline_text_box(world, e);
    edit(world, e,
         [&](TextBoxContent& c) { return plugin_text::text_box_place_caret(c, BoxPoint{local.x, local.y}, now_ms_()); });
  }
  // A missing TextBoxContent also counts as not stopped, and the links are then left alone.
  void end_text_edit(core::World& world, core::Entity e) const override {
    const bool stopped = edit(world, e, [](TextBoxContent& c) { return plugin_text::text_box_stop_editing(c); });
    if (!stopped) return;  // the host's HTML editor owns the box
    auto* links = world.get_mut<plugin_text::TextBoxLinks>(e);
    if (links == nullptr) return;
    std::vector<core::Entity> gone = std::move(links->selection);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    links->selection.clear();
    if (links->caret) gone.push_back(*links->caret);
    links->caret.reset();
    // The links are emptied and marked before the despawns, so they do not name dead entities, and
    // `links` is not used once the world starts to change.
    world.tracker().mark_changed<plugin_text::TextBoxLinks>(e);
    for (const core::Entity child : gone) (void)world.world_despawn(child);
  }
  bool text_key(core::World& world, core::Entity e, std::string_view key, std::string_view text,
                const core::KeyModifiers& m) const override {
    // The text goes before the key, the reverse of this hook's parameters; both are string views,
    // so a swap is easily overlooked.
    const plugin_text::KeyInput input{text, key, m.shift, m.ctrl, m.alt, m.meta};
    // A caret placement still pending is settled first, so that the key acts at that position.
    plugin_text::place_pending_caret(world, e, *segmenter_);
    return edit(world, e,
                [&](TextBoxContent& c) { return plugin_text::text_box_edit_key(c, input, now_ms_(), *segmenter_); });
  }
  bool insert_text(core::World&, core::Entity, std::optional<std::string>) const override { return false; }
  void text_drag_start(core::World& world, core::Entity e, float x, float y) const override {
    edit(world, e, [&](TextBoxContent& c) { return plugin_text::text_box_select_start(c, BoxPoint{x, y}); });
  }

 private:
  // Runs `hook` on the entity's box. False means either no box or no change, so callers cannot
  // tell the two apart. A hook must return true for whatever it alters, or the change goes
  // unmarked.
  template <class Hook>
  static bool edit(core::World& world, core::Entity e, Hook&& hook) {
    TextBoxContent* c = world.get_mut<TextBoxContent>(e);
    if (c == nullptr) return false;
    const bool changed = hook(*c);
    if (changed) world.tracker().mark_changed<TextBoxContent>(e);
    return changed;
  }

  plugin_text::TextClock now_ms_;
  // Const hooks can still pass it on as mutable, because the pointer's constness does not extend
  // to what it points to.
  std::shared_ptr<utils::text::Segmenter> segmenter_;  // main thread only, as every hook
};

}  // namespace

// A Geometry with neither a text box nor the marker matches neither entry here.
bool shape_inline_text_matcher(const core::World& world, core::Entity e) {
  return !world.has<core::SuppressInlineText>(e) && world.has<plugin_text::TextBoxContent>(e) && world.has<Geometry>(e);
}

// Needs the marker that the inline matcher forbids, so no entity fits both. A TextBoxContent left
// on the shape makes no difference.
bool shape_suppressed_text_matcher(const core::World& world, core::Entity e) {
  return world.has<Geometry>(e) && world.has<core::SuppressInlineText>(e);
}

// The rotation is returned beside the bounds rather than worked into them. For example, local x
// from -60 to 60 with scale 2 and position 10 gives -110 to 130 before turning.
core::OrientedFrame shape_selection_frame(const core::Transform& wt, const core::BoundingBox& box,
                                          const core::World& world, core::Entity e) {
  core::Rect local{box.min_x, box.min_y, box.max_x, box.max_y};
  if (const auto* g = world.get<Geometry>(e)) {
    const auto b = plugin_shape_element::shape_geometry_bounds(*g);
    local = {b[0], b[1], b[2], b[3]};
  }
  return core::OrientedFrame{core::bounds_scale_translate(local, wt.x, wt.y, wt.scale_x, wt.scale_y), wt.rotation};
}

// Each insert goes to the front, so a list [a] becomes [suppressed, a] and then [inline,
// suppressed, a]. Entries registered earlier end up behind both.
void register_shape_behaviors(scene::PluginSet& set, plugin_text::TextClock now_ms) {
  auto& list = set.element_behaviors;
  list.insert(list.begin(),
              core::ElementBehaviorEntry{&shape_suppressed_text_matcher, std::make_shared<const ShapeBehavior>()});
  list.insert(list.begin(), core::ElementBehaviorEntry{
                                &shape_inline_text_matcher,
                                std::make_shared<const InlineTextShapeBehavior>(std::move(now_ms))});
}

}  // namespace tarvel::plugin_shape
