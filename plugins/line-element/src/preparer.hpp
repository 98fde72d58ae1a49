/*
 * Declares the object that carries one prepare call, together with the small geometry and
 * hierarchy tests its steps use. Preparer borrows the plugin, world, render context and item list,
 * and its steps pass a Visit along as the shared description of one connector and collect record
 * keys in a vector. What has to last between calls, such as the overlay buffers, lives in the
 * plugin and not here. The plugin's main_lines must exist before a Preparer is constructed,
 * because the constructor dereferences it.
 */
#pragma once
// The connector prepare's working state for one call and the small helpers
// its steps share: the rebuild list and visit, the geometry of each kind, the
// label gaps, and the selected connector's overlay.

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <unordered_set>
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bound_ends.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/line_diag.hpp"
#include "tarvel/plugins/line-element/path_operations.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/refit.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/line-element/render_plugin.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_line_element::prepare_detail {

using core::Entity;
using core::EntitySet;

inline constexpr std::string_view kLogTarget = "tarvel_plugin_line_element::plugin";
// Shared by the highlight stroke, the handle borders and the fill of the segment handles, so the
// overlay reads as one piece.
inline constexpr LineColor kHighlight{0.05f, 0.6f, 1.0f, 1.0f};

inline bool is_connector(const core::World& world, Entity e) {
  return world.has<LineGeometry>(e) || world.has<PolylineGeometry>(e);
}

// The entity or one of its ancestors is in the set.
inline bool reaches(const core::World& world, Entity e, const core::ChangeSet& set) {
  // The entity itself is tested first, then its parents. The limit of 64 steps ends the walk even
  // if parent links form a loop; a dead entity or a longer chain answers false.
  for (int depth = 0; depth < 64 && world.alive(e); ++depth) {
    if (set.contains(e)) return true;
    const auto* parent = world.get<core::Parent>(e);
    if (parent == nullptr) return false;
    e = parent->entity;
  }
  return false;
}

// The same bounded walk, tested against the preview transforms: a connector counts as previewed
// when something above it is being moved, even if it has no preview entry of its own.
inline bool reaches_preview(const core::World& world, const core::ToolState& state, Entity e) {
  for (int depth = 0; depth < 64 && world.alive(e); ++depth) {
    if (state.preview_transforms.contains(e)) return true;
    const auto* parent = world.get<core::Parent>(e);
    if (parent == nullptr) return false;
    e = parent->entity;
  }
  return false;
}

// Unbound ends are skipped, so a binding with neither end set answers false. The start is asked
// first, and a true answer there means pred is not called for the end.
template <class Pred>
bool bound_end_answers(const LineBinding& binding, Pred&& pred) {
  if (binding.start && pred(binding.start->target)) return true;
  return binding.end && pred(binding.end->target);
}

// An empty transform means the point is used as it stands, and the pivot then has no effect.
inline LinePoint map_point(LinePoint p, const std::optional<core::Transform>& t, LinePoint pivot) {
  return t ? transform_point_about_pivot(p, pivot, *t) : p;
}

inline core::Rect box_rect(const core::BoundingBox& b) { return {b.min_x, b.min_y, b.max_x, b.max_y}; }

// The result is again a min/max rectangle, so for a rotated box it describes an extent and cannot
// serve as the rotated frame.
inline core::Rect box_under(const core::BoundingBox& b, const core::Transform& t) {
  return core::transformed_rect_bounds(box_rect(b), t.x, t.y, t.scale_x, t.scale_y, t.rotation);
}

// Folded into [-pi/2, pi/2] so a label never reads upside down.
inline std::optional<float> label_angle(LinePoint tangent) {
  const LinePoint u = unit(tangent);
  // A tangent with no usable direction yields no angle, so callers must handle the empty result.
  if (length_sq(u) <= 1e-4f) return std::nullopt;
  float a = std::atan2(u.second, u.first);
  // Turning by half a circle keeps the text on the same line. Tangent (-1, 1) has the angle 2.356
  // and becomes -0.785.
  if (a > 1.5707964f) a -= 3.1415927f;
  if (a < -1.5707964f) a += 3.1415927f;
  return a;
}

// Facts about one connector, passed by const reference to the geometry and gap steps so that they
// all work from the same transform, pivot and drag state.
struct Visit {
  Entity e;
  std::optional<core::Transform> transform;  // the connector transform, preview-aware
  LinePoint pivot{0.0f, 0.0f};
  scene::DrawBounds bounds;
  std::optional<core::HandleEditPreview> edit;  // a handle of this connector is being dragged
  EditHandleCode edit_handle;
  bool label_drag = false;
};

// The label anchor that the geometry work leaves for the gap step.
struct Anchor {
  // Starts false, so a default-built Anchor marks that no label point was produced.
  bool computed = false;
  LinePoint point{};
  bool in_world = false;
  std::optional<float> angle;
};

class Preparer {
 public:
  Preparer(LineElementRenderPlugin& plugin, core::World& world, scene::RenderContext& ctx,
           std::vector<scene::DrawItem>& items)
      : p_(plugin), world_(world), ctx_(ctx), state_(ctx.tool_state), items_(items), lines_(*plugin.main_lines) {}

  void run(std::span<const Entity> dirty);

 private:
  void evict();
  std::vector<Entity> rebuild_list(std::span<const Entity> dirty);
  void visit(Entity e);
  void rebuild(const Visit& v);
  Anchor build_line(const Visit& v, const LineGeometry& g, std::vector<std::uint64_t>& keys);
  Anchor drag_line(const Visit& v, const LineGeometry& stored, const LineGeometry& world,
                   std::vector<std::uint64_t>& keys);
  Anchor build_polyline(const Visit& v, const PolylineGeometry& g, std::vector<std::uint64_t>& keys);
  // Edits w and h in place while stored stays const, so callers pass working copies. The overlay
  // calls it with dragging set to false.
  bool resolve_polyline_ends(Entity e, const std::optional<core::Transform>& transform, LinePoint pivot,
                             const PolylineGeometry& stored, std::vector<LinePoint>& w, std::optional<HandleList>& h,
                             bool dragging);
  void apply_gaps(const Visit& v, const Anchor& anchor, std::vector<std::uint64_t>& keys);
  void cut_gap_list(const LineGapList& list, std::vector<std::uint64_t>& keys);
  // Translates a slot in the main renderer's record list into that record's sequence number. A
  // slot past the end adds nothing: with five records, slot 5 is ignored.
  void push_key(std::uint64_t slot, std::vector<std::uint64_t>& keys) const {
    if (slot < lines_.records.size()) keys.push_back(lines_.records[slot].sequence);
  }
  void push_item(Entity e, const scene::DrawBounds& bounds);
  void remove_stale();
  void overlay();

  LineElementRenderPlugin& p_;
  core::World& world_;
  scene::RenderContext& ctx_;
  // May be null when the context has no tool state; overlay() tests it before reading the
  // selection.
  core::ToolState* state_;
  std::vector<scene::DrawItem>& items_;
  // The main renderer's records. The overlay queues into the plugin's separate overlay_lines, so
  // resetting the highlight leaves these alone.
  LineRenderer& lines_;
  EntitySet geometry_changed_;
  std::vector<std::uint64_t> stale_;
  std::optional<core::HandleEditPreview> edit_;  // the handle drag, when it names a connector
  core::Rect view_{};
  bool full_ = false;
};

}  // namespace tarvel::plugin_line_element::prepare_detail
