/*
 * Hooks mind-map nodes into the element editor: it settles a move or resize once it is finished,
 * decides which nodes can be selected, and drives the editing of a node's label. A finished
 * transform goes to either finish_resize or finish_move. Label hooks change the text box through
 * edit_label, which marks the component only if the hook reports a change. Starting an edit syncs
 * the label box before the text and the node shape after it, and ending one lays the maps out
 * again. The behavior object holds just a clock and a segmenter; the rest lives in the world's
 * components.
 */
#include "tarvel/plugins/mind-map/renderer/behavior.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/renderer/label_box.hpp"
#include "tarvel/plugins/mind-map/renderer/label_fit.hpp"
#include "tarvel/plugins/mind-map/renderer/node_frame.hpp"
#include "tarvel/plugins/mind-map/renderer/relayout.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/editing.hpp"
#include "tarvel/plugins/text/sync.hpp"

namespace tarvel::plugin_mind_map {

namespace {

using plugin_text::BoxPoint;
using plugin_text::TextBoxContent;

// The hook's own answer decides whether the text box is marked changed. False also stands for an
// entity with no text box, so a caller can't tell that case from a hook that had nothing to do.
template <class Hook>
bool edit_label(core::World& world, core::Entity e, Hook&& hook) {
  TextBoxContent* c = world.get_mut<TextBoxContent>(e);
  if (c == nullptr) return false;
  const bool changed = hook(*c);
  if (changed) world.tracker().mark_changed<TextBoxContent>(e);
  return changed;
}

// Turns the scale that a resize left on the transform into a real font and box size. The two
// scales merge into their geometric mean: 4 by 1 gives a factor of 2, so a font of 20 becomes 40
// if the limits allow it, and a width of 100 becomes 200. Negative scales count by their size, and
// the floor of 0.01 keeps a collapsed scale from giving zero.
void finish_resize(core::World& world, core::Entity e, utils::text::Segmenter& segmenter) {
  auto* t = world.get_mut<core::Transform>(e);
  const float factor = t ? std::max(std::sqrt(std::abs(t->scale_x * t->scale_y)), 0.01f) : 1.0f;
  if (auto* node = world.get_mut<MindMapNode>(e)) {
    const float g = std::clamp(node->font_size, kMinFontSize, kMaxFontSize);
    const float h = std::clamp(factor * g, kMinFontSize, kMaxFontSize);
    node->font_size = h;
    // The box follows the font size really reached, not the raw factor: if the clamp stops the
    // font at 1.5 times its old size, width and height also grow 1.5 times.
    node->width = std::max(node->width * h / g, 1.0f);
    node->height = std::max(node->height * h / g, 1.0f);
    world.tracker().mark_changed<MindMapNode>(e);
  }
  // The node's size now holds the scale, so leaving it on the transform would apply the resize
  // twice.
  if (t != nullptr) {
    t->scale_x = 1.0f;
    t->scale_y = 1.0f;
    world.tracker().mark_changed<core::Transform>(e);
  }
  // These steps build on the new size, so they come after it: label box, text, node shape, and
  // last the layout of the maps. With no font loader the text step is skipped and the rest still
  // runs.
  sync_mindmap_label_box(world, e);
  if (auto fonts = plugin_text::get_font_loader(world)) (void)plugin_text::sync_textbox(world, e, *fonts, segmenter);
  sync_mindmap_node_shape(world, e);
  world.tracker().mark_changed<core::BoundingBox>(e);
  relayout_mindmaps(world);
}

// Dragging a branch of a manual map across its root flips it to the other side, mirrored about the dragged node.
void finish_move(core::World& world, core::Entity e) {
  const auto* node = world.get<MindMapNode>(e);
  // Only a branch with a known side can flip. Roots stay where they were dropped, and so do nodes
  // of a map with auto layout.
  if (node == nullptr || !node->parent || node->side == kNoSide || node->root == e) return;
  const core::Entity root = node->root;
  const auto* r = world.get<MindMapNode>(root);
  const auto* t = world.get<core::Transform>(e);
  const auto* rt = world.get<core::Transform>(root);
  if (r == nullptr || r->auto_layout || t == nullptr || rt == nullptr) return;
  const bool vertical = r->orientation == MindMapOrientation::vertical;
  // Signed distance from the root along the map's main axis; negative means left or up. Within 1
  // unit of the root's centre the side stays as it is, since the sign says little there.
  const float d = vertical ? t->y - rt->y : t->x - rt->x;
  if (std::abs(d) <= 1.0f) return;
  if ((d < 0.0f ? -1 : 1) == mindmap_side_sign(node->side)) return;
  const MindMapDirection side = vertical ? (d < 0.0f ? kSideUp : kSideDown) : (d < 0.0f ? kSideLeft : kSideRight);
  const float cx = t->x, cy = t->y;

  // The subtree breadth first, each node once.
  std::unordered_map<core::Entity, std::vector<core::Entity>> kids;
  world.view<MindMapNode>().each([&](core::Entity c, const MindMapNode& n) {
    if (n.parent) kids[*n.parent].push_back(c);
  });
  std::vector<core::Entity> subtree{e};
  std::unordered_set<core::Entity> in{e};
  // The list is its own queue: children are appended while the loop walks it, hence an index
  // rather than iterators. The set stops a cycle of parents from making the walk endless.
  for (std::size_t at = 0; at < subtree.size(); ++at) {
    const auto it = kids.find(subtree[at]);
    if (it == kids.end()) continue;
    for (const core::Entity c : it->second) {
      if (in.insert(c).second) subtree.push_back(c);
    }
  }
  for (const core::Entity n : subtree) {
    if (auto* m = world.get_mut<MindMapNode>(n)) {
      m->side = side;
      world.tracker().mark_changed<MindMapNode>(n);
    }
    // The dragged node takes the new side but keeps the place it was dropped at.
    if (n == e) continue;
    if (auto* nt = world.get_mut<core::Transform>(n)) {
      // With the dragged node at x = -100, a child at 100 lands at -300: still 200 away, but on
      // the other side.
      if (vertical) {
        nt->y = 2.0f * cy - nt->y;
      } else {
        nt->x = 2.0f * cx - nt->x;
      }
      world.tracker().mark_changed<core::Transform>(n);
    }
  }
}

class MindMapBehavior final : public core::ElementBehavior {
 public:
  explicit MindMapBehavior(plugin_text::TextClock now_ms)
      : now_ms_(std::move(now_ms)), segmenter_(std::make_shared<utils::text::Segmenter>()) {}

  std::optional<bool> is_selectable(const core::World& world, core::Entity e) const override {
    return mindmap_is_selectable(world, e);
  }
  // Goes with finish_resize, which merges both scales into one factor and so could not keep an
  // uneven stretch.
  bool keeps_aspect_ratio() const override { return true; }
  // The selection frame style of mind-map nodes.
  std::uint8_t handle_mode() const override { return 1; }
  bool resizes_box() const override { return false; }
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{"mindmap.node"};
  }
  void finish_transform(core::World& world, core::Entity e, bool resized) const override {
    finish_mindmap_transform(world, e, resized, *segmenter_);
  }

  std::optional<std::string_view> text_owner_key() const override { return "mindmap.node"; }
  bool has_text() const override { return true; }
  // The label box is synced first so that editing starts on a current one. The hook returns true
  // whatever happens to the caret, so the text box is marked each time. Without a pointer, the
  // text plugin gets an empty click point.
  void begin_text_edit(core::World& world, core::Entity e, std::optional<core::Vec2> pointer) const override {
    sync_mindmap_label_box(world, e);
    edit_label(world, e, [&](TextBoxContent& c) {
      std::optional<BoxPoint> at;
      if (pointer) at = BoxPoint{pointer->x, pointer->y};
      plugin_text::text_box_start_editing(c, at, now_ms_());
      return true;
    });
    sync_mindmap_node_shape(world, e);
  }
  void text_pointer(core::World& world, core::Entity e, core::Vec2 local, const core::ToolInputEvent&) const override {
    edit_label(world, e, [&](TextBoxContent& c) {
      return plugin_text::text_box_place_caret(c, BoxPoint{local.x, local.y}, now_ms_());
    });
  }
  // Only the removal of caret and selection entities depends on an edit having stopped; label,
  // shape and layout are brought up to date either way.
  void end_text_edit(core::World& world, core::Entity e) const override {
    const bool stopped = edit_label(world, e, [](TextBoxContent& c) { return plugin_text::text_box_stop_editing(c); });
    if (stopped) drop_selection_children(world, e);
    // The title has each key's text already; a peer's title that came while nothing was typed
    // is what the label ends with.
    sync_mindmap_label_box(world, e);
    sync_mindmap_node_shape(world, e);
    relayout_mindmaps(world);
  }
  bool text_key(core::World& world, core::Entity e, std::string_view key, std::string_view text,
                const core::KeyModifiers& m) const override {
    // Text goes before key here, the reverse of this method's parameters.
    const plugin_text::KeyInput input{text, key, m.shift, m.ctrl, m.alt, m.meta};
    // A caret still waiting for its place gets it before the key is applied, so the key acts on a
    // settled position. A handled key then carries the text into the title before the label is
    // refreshed.
    plugin_text::place_pending_caret(world, e, *segmenter_);
    const bool handled = edit_label(
        world, e, [&](TextBoxContent& c) { return plugin_text::text_box_edit_key(c, input, now_ms_(), *segmenter_); });
    if (handled) {
      sync_mindmap_title(world, e);
      refresh_mindmap_label(world, e, *segmenter_);
    }
    return handled;
  }
  bool insert_text(core::World&, core::Entity, std::optional<std::string>) const override { return false; }
  std::optional<std::string> selected_text(const core::World&, core::Entity) const override { return std::nullopt; }
  std::optional<core::TextEditSnapshot> text_edit_state(core::World&, core::Entity) const override {
    return std::nullopt;
  }
  void text_drag_start(core::World& world, core::Entity e, float x, float y) const override {
    edit_label(world, e, [&](TextBoxContent& c) { return plugin_text::text_box_select_start(c, BoxPoint{x, y}); });
  }
  void text_drag_move(core::World& world, core::Entity e, float x, float y) const override {
    edit_label(world, e, [&](TextBoxContent& c) { return plugin_text::text_box_select_extend(c, BoxPoint{x, y}); });
  }
  void text_drag_end(core::World& world, core::Entity e) const override {
    // A release that comes before any layout placed the drag keeps the selection it made.
    plugin_text::place_pending_caret(world, e, *segmenter_);
    edit_label(world, e, [](TextBoxContent& c) { return plugin_text::text_box_select_end(c); });
  }

 private:
  // The selection and caret entities the edited layout made.
  static void drop_selection_children(core::World& world, core::Entity e) {
    auto* links = world.get_mut<plugin_text::TextBoxLinks>(e);
    if (links == nullptr) return;
    // The ids are moved out and the links emptied before the first despawn, so the component does
    // not name entities that are gone and the loop runs over a local list. The clear is needed
    // because a moved-from vector has no promised contents.
    std::vector<core::Entity> gone = std::move(links->selection);
    links->selection.clear();
    if (links->caret) gone.push_back(*links->caret);
    links->caret.reset();
    world.tracker().mark_changed<plugin_text::TextBoxLinks>(e);
    for (const core::Entity child : gone) (void)world.world_despawn(child);
  }

  plugin_text::TextClock now_ms_;
  // Held by pointer so that the const hooks can still pass on a mutable segmenter.
  std::shared_ptr<utils::text::Segmenter> segmenter_;  // main thread only, as every hook
};

bool is_mindmap_node(const core::World& world, core::Entity e) { return world.has<MindMapNode>(e); }

}  // namespace

// Roots, and entities that are not mind-map nodes, answer true. A child can be selected only in a
// manual map; one whose root is not found answers false.
bool mindmap_is_selectable(const core::World& world, core::Entity e) {
  const auto* node = world.get<MindMapNode>(e);
  if (node == nullptr || !node->parent) return true;
  const auto* root = world.get<MindMapNode>(node->root);
  return root != nullptr && !root->auto_layout;
}

// A resize ends with a new layout of the maps, while a plain move only checks whether a branch has
// changed sides.
void finish_mindmap_transform(core::World& world, core::Entity e, bool resized, utils::text::Segmenter& segmenter) {
  if (resized) {
    finish_resize(world, e, segmenter);
  } else {
    finish_move(world, e);
  }
}

std::shared_ptr<const core::ElementBehavior> make_mindmap_behavior(plugin_text::TextClock now_ms) {
  return std::make_shared<const MindMapBehavior>(std::move(now_ms));
}

core::ElementBehaviorEntry mindmap_behavior_entry(plugin_text::TextClock now_ms) {
  return core::ElementBehaviorEntry{&is_mindmap_node, make_mindmap_behavior(std::move(now_ms))};
}

}  // namespace tarvel::plugin_mind_map
