/*
 * Runs the update that brings everything derived from mind-map nodes in line with them. A cheap
 * test first decides whether a full pass is needed; that pass drops orphans, strips hidden nodes,
 * syncs and fits the labels of the others, then lays out the maps and handles connectors and
 * badges. The order matters: the layout reads the sizes that the label fits write, so it must
 * follow them. Font state, label readiness and the count of drawn nodes are kept between updates,
 * and they decide whether the next one may be skipped.
 */
#include "tarvel/plugins/mind-map/renderer/render_plugin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/hover/placement.hpp"
#include "tarvel/plugins/mind-map/register.hpp"
#include "tarvel/plugins/mind-map/renderer/aux_entities.hpp"
#include "tarvel/plugins/mind-map/renderer/label_box.hpp"
#include "tarvel/plugins/mind-map/renderer/label_fit.hpp"
#include "tarvel/plugins/mind-map/renderer/label_signature.hpp"
#include "tarvel/plugins/mind-map/renderer/markers.hpp"
#include "tarvel/plugins/mind-map/renderer/node_frame.hpp"
#include "tarvel/plugins/mind-map/renderer/relayout.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/layout_signature.hpp"
#include "tarvel/plugins/text/sync.hpp"

namespace tarvel::plugin_mind_map {

namespace {

using plugin_text::TextBoxContent;

// A record of the SDF or the vector atlases still loading.
bool fonts_pending(const plugin_text_element::FontLoader& fonts) {
  const auto loading = [](const auto& entry) {
    return std::holds_alternative<plugin_text_element::LoadingStatus>(entry.second);
  };
  return std::ranges::any_of(fonts.sdf_status, loading) || std::ranges::any_of(fonts.vector_status, loading);
}

// Empty text counts as blank too, since all_of holds for an empty range.
bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// Nothing that matters changed since the last full pass.
bool settled(const core::World& world, bool loading_now, bool was_loading, bool labels_ready, std::size_t drawn_nodes) {
  const auto& tracker = world.tracker();
  if (tracker.everything_changed || !tracker.despawned.empty()) return false;
  static const std::array<ecs::ComponentId, 3> kTypes{ecs::component_id<core::Transform>(),
                                                      ecs::component_id<MindMapNode>(),
                                                      ecs::component_id<TextBoxContent>()};
  std::vector<core::Entity> changed;
  tracker.changed_entities_for_types(kTypes, changed);
  // Other entities also carry transforms and text boxes, so only changes on mind-map nodes count.
  if (std::ranges::any_of(changed, [&](core::Entity e) { return world.has<MindMapNode>(e); })) return false;
  // The update after loading ends must be a full pass as well, because that is when labels
  // measured without glyphs are fitted again.
  if (loading_now || was_loading || !labels_ready) return false;
  // The last full pass drew every node, and no node came or went since.
  if (drawn_nodes != 0 && world.store().count<MindMapNode>() == drawn_nodes) return true;
  // Without a usable count each node is checked: one with neither a frame nor the hidden mark has
  // not been through a full pass yet.
  bool drawn = true;
  world.view<MindMapNode>().each([&](core::Entity e, const MindMapNode&) {
    drawn = drawn && (world.has<plugin_shape_element::Geometry>(e) || world.has<MindMapHidden>(e));
  });
  return drawn;
}

}  // namespace

std::string_view MindMapRenderPlugin::id() const { return kPluginId; }

std::vector<ecs::ComponentId> MindMapRenderPlugin::watched_component_types() const {
  static const std::vector<ecs::ComponentId> kTypes{
      ecs::component_id<core::Transform>(), ecs::component_id<MindMapNode>(), ecs::component_id<TextBoxContent>(),
      ecs::component_id<core::ZIndex>(), ecs::component_id<core::ZOrder>()};
  return kTypes;
}

// Adds no draw items; it only counts the nodes, so that pointer_moved can answer at once when
// there are none.
void MindMapRenderPlugin::prepare(core::World& world, std::span<const scene::Entity>, scene::RenderContext&,
                                  std::vector<scene::DrawItem>&) {
  std::uint32_t n = 0;
  world.view<MindMapNode>().each([&](core::Entity, const MindMapNode&) { ++n; });
  node_count = n;
}

// A single check for a label that was just created. It can raise the node's height but not lower
// it, and the mark is removed whether or not the height was enough, so later heights are left to
// the label fits.
void validate_initial_label_height(core::World& world, core::Entity e, utils::text::Segmenter& segmenter) {
  if (!world.has<MindMapInitialHeightValidation>(e)) return;
  const float s = mindmap_node_scale(world, e);
  const auto* box = world.get<TextBoxContent>(e);
  const float measured = box != nullptr && box->layout ? box->layout->content_height : 0.0f;
  const float pad = box != nullptr ? box->padding : std::max(0.08f * 18.0f * s, 1.0f);
  const float need = std::max(measured, 18.0f * s + 2.0f * pad);
  const float required = 20.0f * s + (std::isnan(need) ? measured : need);
  auto* node = world.get_mut<MindMapNode>(e);
  const float current = node != nullptr ? node->height : required;
  // A small shortfall is accepted. At s = 1 the allowance is 1, so with 70 required a height of 69
  // stays and 68 becomes 70.
  if (node != nullptr && current + std::max(s, 0.5f) < required) {
    node->height = required;
    world.tracker().mark_changed<MindMapNode>(e);
    if (auto* b = world.get_mut<TextBoxContent>(e)) {
      // The box follows the raised node, less the margin of 20 * s, and is laid out again below if
      // there is a font store.
      b->box_height = std::max(required - 20.0f * s, 1.0f);
      b->needs_layout = true;
    }
    if (auto fonts = plugin_text::get_font_loader(world)) (void)plugin_text::sync_textbox(world, e, *fonts, segmenter);
  }
  world.remove<MindMapInitialHeightValidation>(e);
}

// Compares with the position stored by the last update_world, so it stays true after a move until
// that runs again.
bool MindMapRenderPlugin::pointer_moved() const {
  if (world_ == nullptr || node_count == 0) return false;
  const auto* p = world_->resources().get<core::PointerTargetState>();
  return p != nullptr && std::pair{p->pointer_x, p->pointer_y} != pointer_;
}

void MindMapRenderPlugin::update_world(core::World& world, std::span<const scene::Entity>) {
  updated = true;
  // Stored ahead of the early return, so a skipped pass also settles pointer_moved.
  if (const auto* p = world.resources().get<core::PointerTargetState>()) pointer_ = {p->pointer_x, p->pointer_y};
  auto fonts = plugin_text::get_font_loader(world);
  const bool loading_now = fonts && fonts_pending(*(*fonts)->borrow());
  const bool was_loading = fonts_loading;
  // Also kept before the early return: the next update needs it to notice that loading has just
  // ended.
  fonts_loading = loading_now;
  if (settled(world, loading_now, was_loading, labels_ready, drawn_nodes_)) return;
  // Zero until the pass has finished with every node framed or hidden, so settled cannot rely on
  // the count of an earlier pass.
  drawn_nodes_ = 0;

  // Nodes whose parent is gone go, a generation per pass.
  std::vector<core::Entity> orphans;
  world.view<MindMapNode>().each([&](core::Entity e, const MindMapNode& n) {
    if (n.parent && !world.alive(*n.parent)) orphans.push_back(e);
  });
  // Orphans are gathered first and removed afterwards, so the view is not altered while it is
  // being walked.
  for (const core::Entity e : orphans) core::despawn_recursive(world, e);

  // Listed up front because the loop below adds and removes components on these entities.
  std::vector<core::Entity> nodes;
  world.view<MindMapNode>().each([&](core::Entity e, const MindMapNode&) { nodes.push_back(e); });
  const std::unordered_set<core::Entity> hidden = collect_hidden_mindmap_nodes(world);
  // Nodes that arrive already hidden are noted here and lead to everything_changed below, just as
  // a change of visibility does.
  const bool spawned_hidden =
      std::ranges::any_of(world.tracker().spawned, [&](core::Entity e) { return hidden.contains(e); });
  bool visibility_changed = false;
  bool labels_pending = false;
  for (const core::Entity e : nodes) {
    if (hidden.contains(e)) {
      if (world.has<core::BoundingBox>(e)) world.remove<core::BoundingBox>(e);
      // Nor its frame: a hidden node draws nothing (its frame comes back with it).
      if (world.has<plugin_shape_element::Geometry>(e)) world.remove<plugin_shape_element::Geometry>(e);
      if (!world.has<MindMapHidden>(e)) {
        if (world.alive(e)) {
          (void)world.insert(e, MindMapHidden{});
          world.tracker().mark_changed<MindMapHidden>(e);
        }
        visibility_changed = true;
      }
      drop_label_links(world, e);
      // A hidden node gets no label sync, fit or frame; all of that happens in the pass that finds
      // it visible again.
      continue;
    }
    if (world.has<MindMapHidden>(e)) {
      world.remove<MindMapHidden>(e);
      world.tracker().mark_changed<MindMapHidden>(e);
      visibility_changed = true;
      if (world.has<plugin_text::TextBoxLinks>(e)) {
        // The next layout rebuilds the entities dropped while it was hidden.
        if (world.has<plugin_text::TextLayoutSignature>(e)) {
          world.remove<plugin_text::TextLayoutSignature>(e);
          world.tracker().mark_changed<plugin_text::TextLayoutSignature>(e);
        }
        if (auto* box = world.get_mut<TextBoxContent>(e)) box->needs_layout = true;
        world.tracker().mark_changed<TextBoxContent>(e);
      }
    }
    bool title_differs = false;
    if (const auto* n = world.get<MindMapNode>(e); n != nullptr) {
      if (const auto* box = world.get<TextBoxContent>(e); box != nullptr) {
        // Must be read before sync_mindmap_label_box, which copies the title into the box and so
        // wipes out the difference.
        title_differs = plugin_text::blocks_to_plain_text(box->blocks) != n->title;
      }
    }
    sync_mindmap_label_box(world, e);
    // Runs after the sync so that the digest covers the text the box now holds.
    const bool content_changed = check_label_content_signature(world, e);
    // A label fitted while its font was loading was measured without glyphs: the font refits it.
    const bool font_came = !loading_now && unglyphed_fits_.contains(e);
    if (title_differs || content_changed || font_came) {
      if (fonts) {
        fit_mindmap_label_as_edit(world, e, *fonts, segmenter_);
        // The fit has just set the height from the content, so the check for new labels has
        // nothing left to do.
        if (world.has<MindMapInitialHeightValidation>(e)) world.remove<MindMapInitialHeightValidation>(e);
        // Remembered so that font_came fits this label once more when loading is over.
        if (loading_now) unglyphed_fits_.insert(e);
      } else {
        fit_mindmap_label_height(world, e);
      }
    } else if (fonts) {
      (void)plugin_text::sync_textbox(world, e, *fonts, segmenter_);
      // With no change to fit, the node keeps its size and the text is only laid out. A new
      // label's height is checked only when no font is loading, since a measure without glyphs
      // would use up its single check.
      if (!loading_now) validate_initial_label_height(world, e, segmenter_);
    }
    // Comes after the fits because the frame takes its size from the width and height they may
    // have changed.
    sync_mindmap_node_shape(world, e);
    sync_mindmap_follower(world, e);
    if (const auto* n = world.get<MindMapNode>(e); n != nullptr && !blank(n->title)) {
      const auto* box = world.get<TextBoxContent>(e);
      // A title with visible characters but no layout at least 1 high is not ready. That keeps
      // labels_ready false, so settled refuses to skip and the next update tries again.
      if (box == nullptr || !box->layout || box->layout->content_height < 1.0f) labels_pending = true;
    }
  }
  labels_ready = !labels_pending;
  // While fonts load, the set has to survive from pass to pass; afterwards the refits above have
  // used it.
  if (!loading_now) unglyphed_fits_.clear();
  if (spawned_hidden || visibility_changed) world.tracker().everything_changed = true;
  relayout_mindmaps(world);
  reconcile_mindmap_connectors(world);
  reconcile_mindmap_badges(world);
  update_mindmap_connectors(world, nullptr);
  place_collapse_badges(world, nullptr);
  bool drawn = true;
  world.view<MindMapNode>().each([&](core::Entity e, const MindMapNode&) {
    drawn = drawn && (world.has<plugin_shape_element::Geometry>(e) || world.has<MindMapHidden>(e));
  });
  // If some node has neither frame nor hidden mark the count stays 0, and settled falls back to
  // checking each node.
  if (drawn) drawn_nodes_ = world.store().count<MindMapNode>();
}

}  // namespace tarvel::plugin_mind_map
