/*
 * Connects text boxes to the element hooks of the core: hit testing, sizing, keyboard and pointer
 * editing, selection and clipboard text. Most editing hooks go through edit(), which fetches the
 * box's TextBoxContent, runs one function from the editing code on it and marks the component
 * changed only when that function reports a change. Hooks that depend on where the caret is now,
 * such as keys, inserted text and reads of the edit state, first call place_pending_caret. The
 * behaviour object holds only a clock and a segmenter, so one instance serves every box.
 */
#include "tarvel/plugins/text/behavior.hpp"

#include <chrono>

#include "tarvel/plugins/text/bounds.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/editing.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/fresh_box.hpp"
#include "tarvel/plugins/text/positions.hpp"
#include "tarvel/plugins/text/sync.hpp"

namespace tarvel::plugin_text {
namespace {

using core::Entity;
using core::World;

class TextBoxBehavior final : public core::ElementBehavior {
 public:
  explicit TextBoxBehavior(TextClock now_ms)
      : now_ms_(std::move(now_ms)), segmenter_(std::make_shared<utils::text::Segmenter>()) {}

  bool contains_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, float) const override {
    // The whole rotated rectangle counts, so a point between or beside the letters is still on the
    // box.
    return point_in_rotated_rect(p, wt, box);
  }
  bool hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, const World&, Entity,
                float) const override {
    return point_in_rotated_rect(p, wt, box);
  }
  void apply_size(float width, float height, std::uint8_t flag, World& world, Entity e) const override {
    (void)text_box_apply_size(world, e, width, height, flag != 0);
  }
  bool apply_bounds(core::Rect rect, bool force, World& world, Entity e) const override {
    return text_box_apply_bounds(world, e, rect, force);
  }
  bool apply_resize(core::Rect rect, std::uint8_t mode, World& world, Entity e) const override {
    return text_box_apply_resize(world, e, rect, mode);
  }
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t variant) const override {
    // Variant 0 gives an empty list, which is a different answer from no list at all.
    if (variant == 0) return std::vector<std::string_view>{};
    return std::vector<std::string_view>{"text.content"};
  }

  std::optional<std::string_view> text_owner_key() const override { return "text.content"; }
  bool has_text() const override { return true; }

  void begin_text_edit(World& world, Entity e, std::optional<core::Vec2> pointer) const override {
    // The hook answers true without asking text_box_start_editing, so beginning an edit marks the
    // content changed whenever the box has content.
    edit(world, e, [&](TextBoxContent& c) {
      std::optional<BoxPoint> at;
      if (pointer) at = BoxPoint{pointer->x, pointer->y};
      text_box_start_editing(c, at, now_ms_());
      return true;
    });
    mark_fresh_text_box(world, e);
  }
  void text_pointer(World& world, Entity e, core::Vec2 local, const core::ToolInputEvent&) const override {
    // No pending caret is placed first, since a new press sets the caret by its own point.
    edit(world, e, [&](TextBoxContent& c) { return text_box_place_caret(c, BoxPoint{local.x, local.y}, now_ms_()); });
  }
  void end_text_edit(World& world, Entity e) const override {
    const bool stopped = edit(world, e, [](TextBoxContent& c) { return text_box_stop_editing(c); });
    if (!stopped) return;  // the host's HTML editor owns the box
    end_fresh_text_box(world, e);
    TextBoxLinks* links = world.get_mut<TextBoxLinks>(e);
    if (!links) return;
    // The child ids are moved out, and the links emptied and marked, before anything is despawned.
    // The links therefore never name a dead child, and `links` is not touched once despawning has
    // begun. The clear() is needed because a moved-from vector is not guaranteed to be empty.
    std::vector<Entity> gone = std::move(links->selection);
    links->selection.clear();
    if (links->caret) gone.push_back(*links->caret);
    links->caret.reset();
    world.tracker().mark_changed<TextBoxLinks>(e);
    for (const Entity child : gone) (void)world.world_despawn(child);
  }
  bool text_key(World& world, Entity e, std::string_view key, std::string_view text,
                const core::KeyModifiers& m) const override {
    const KeyInput input{text, key, m.shift, m.ctrl, m.alt, m.meta};
    // Must come before the edit. When a click and a letter arrive between two layouts, the click
    // is still only a point; without this call the letter would go in at the caret's earlier
    // place.
    place_pending_caret(world, e, *segmenter_);
    return edit(world, e, [&](TextBoxContent& c) { return text_box_edit_key(c, input, now_ms_(), *segmenter_); });
  }
  bool caret_at_edge(const World& world, Entity e, std::string_view key) const override {
    // The world is const here, so waiting presses are not placed and the answer is for the caret
    // as the content holds it.
    const TextBoxContent* c = world.get<TextBoxContent>(e);
    return c && text_box_caret_at_edge(*c, key);
  }
  // The first keystroke on a selected box: its text replaces the box's text
  // in one change (one undo step); no text puts the caret at the end.
  bool insert_text(World& world, Entity e, std::optional<std::string> text) const override {
    return edit(world, e, [&](TextBoxContent& c) {
      // Empty text is passed on as none, so both only move the caret.
      return text_box_begin_typing(c, text && !text->empty() ? std::optional<std::string_view>(*text) : std::nullopt);
    });
  }
  std::optional<std::string> selected_text(const World& world, Entity e) const override {
    const TextBoxContent* c = world.get<TextBoxContent>(e);
    return c ? text_box_selected_text(*c) : std::nullopt;
  }
  std::optional<core::TextEditSnapshot> text_edit_state(World& world, Entity e) const override {
    // Placing the caret can change the content, which is why this read takes a mutable world.
    place_pending_caret(world, e, *segmenter_);
    const TextBoxContent* c = world.get<TextBoxContent>(e);
    return c ? text_box_edit_state(*c) : std::nullopt;
  }
  bool set_text_selection(World& world, Entity e, core::LineColumn anchor, core::LineColumn caret) const override {
    // Earlier presses are settled first, so that the selection given here is applied after them.
    place_pending_caret(world, e, *segmenter_);
    return edit(world, e, [&](TextBoxContent& c) { return text_box_set_selection(c, anchor, caret, now_ms_()); });
  }
  // Paste, or with an empty text cut, over the selection.
  bool text_command(World& world, Entity e, std::string_view text) const override {
    place_pending_caret(world, e, *segmenter_);
    return edit(world, e, [&](TextBoxContent& c) { return text_box_insert_text(c, text, now_ms_()); });
  }
  void text_drag_start(World& world, Entity e, float x, float y) const override {
    edit(world, e, [&](TextBoxContent& c) { return text_box_select_start(c, BoxPoint{x, y}); });
  }
  void text_drag_move(World& world, Entity e, float x, float y) const override {
    // A move hands over only a point; a layout or place_pending_caret later turns it into a text
    // position.
    edit(world, e, [&](TextBoxContent& c) { return text_box_select_extend(c, BoxPoint{x, y}); });
  }
  void text_drag_end(World& world, Entity e) const override {
    // A release that comes before any layout placed the drag keeps the selection it made.
    place_pending_caret(world, e, *segmenter_);
    edit(world, e, [](TextBoxContent& c) { return text_box_select_end(c); });
  }

 private:
  // Runs a hook on the entity's content; marks it changed when the hook says so.
  template <class Hook>
  static bool edit(World& world, Entity e, Hook&& hook) {
    // False means either that the entity has no content or that the hook changed nothing. The mark
    // depends on the hook's answer, so a key without effect leaves no change mark from here. The
    // hooks passed in work only on the content they are given and never add or remove components
    // while `c` is held.
    TextBoxContent* c = world.get_mut<TextBoxContent>(e);
    if (!c) return false;
    const bool changed = hook(*c);
    if (changed) world.tracker().mark_changed<TextBoxContent>(e);
    return changed;
  }

  TextClock now_ms_;
  std::shared_ptr<utils::text::Segmenter> segmenter_;  // main thread only, as every hook
};

}  // namespace

double text_system_now_ms() {
  using namespace std::chrono;
  // A steady clock never runs backwards when the system time is set. Its starting point is
  // unspecified, so values are good only for differences within one run.
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<const core::ElementBehavior> make_text_box_behavior(TextClock now_ms) {
  return std::make_shared<TextBoxBehavior>(std::move(now_ms));
}

core::ElementBehaviorEntry text_box_behavior_entry(TextClock now_ms) {
  // Any entity with a TextBoxContent matches, whatever else it carries, so this entry's place
  // among the others decides who gets it.
  return {[](const World& world, Entity e) { return world.has<TextBoxContent>(e); },
          make_text_box_behavior(std::move(now_ms))};
}

}  // namespace tarvel::plugin_text
