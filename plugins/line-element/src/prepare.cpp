// The connector prepare: rebuild list, per-connector records with the edit
// preview applied, label gaps, bookkeeping of record keys and draw items, and
// the selected connector's highlight and handles.

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <unordered_set>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bound_ends.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/line_diag.hpp"
#include "tarvel/plugins/line-element/path_operations.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/refit.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/line-element/render_plugin.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_line_element {

namespace {

using core::Entity;
using core::EntitySet;

constexpr std::string_view kLogTarget = "tarvel_plugin_line_element::plugin";
constexpr LineColor kHighlight{0.05f, 0.6f, 1.0f, 1.0f};

bool is_connector(const core::World& world, Entity e) {
  return world.has<LineGeometry>(e) || world.has<PolylineGeometry>(e);
}

// The entity or one of its ancestors is in the set.
bool reaches(const core::World& world, Entity e, const EntitySet& set) {
  for (int depth = 0; depth < 64 && world.alive(e); ++depth) {
    if (set.contains(e)) return true;
    const auto* parent = world.get<core::Parent>(e);
    if (parent == nullptr) return false;
    e = parent->entity;
  }
  return false;
}

bool reaches_preview(const core::World& world, const core::ToolState& state, Entity e) {
  for (int depth = 0; depth < 64 && world.alive(e); ++depth) {
    if (state.preview_transforms.contains(e)) return true;
    const auto* parent = world.get<core::Parent>(e);
    if (parent == nullptr) return false;
    e = parent->entity;
  }
  return false;
}

template <class Pred>
bool bound_end_answers(const LineBinding& binding, Pred&& pred) {
  if (binding.start && pred(binding.start->target)) return true;
  return binding.end && pred(binding.end->target);
}

LinePoint map_point(LinePoint p, const std::optional<core::Transform>& t, LinePoint pivot) {
  return t ? transform_point_about_pivot(p, pivot, *t) : p;
}

core::Rect box_rect(const core::BoundingBox& b) { return {b.min_x, b.min_y, b.max_x, b.max_y}; }

core::Rect box_under(const core::BoundingBox& b, const core::Transform& t) {
  return core::transformed_rect_bounds(box_rect(b), t.x, t.y, t.scale_x, t.scale_y, t.rotation);
}

// Folded into [-pi/2, pi/2] so a label never reads upside down.
std::optional<float> label_angle(LinePoint tangent) {
  const LinePoint u = unit(tangent);
  if (length_sq(u) <= 1e-4f) return std::nullopt;
  float a = std::atan2(u.second, u.first);
  if (a > 1.5707964f) a -= 3.1415927f;
  if (a < -1.5707964f) a += 3.1415927f;
  return a;
}

struct Visit {
  Entity e;
  std::optional<core::Transform> transform;  // the connector transform, preview-aware
  LinePoint pivot{0.0f, 0.0f};
  scene::DrawBounds bounds;
  bool label_drag = false;
};

// The label anchor that the geometry work leaves for the gap step.
struct Anchor {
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
  Anchor build_polyline(const Visit& v, const PolylineGeometry& g, std::vector<std::uint64_t>& keys);
  bool resolve_polyline_ends(Entity e, const std::optional<core::Transform>& transform, LinePoint pivot,
                             const PolylineGeometry& stored, std::vector<LinePoint>& w, std::optional<HandleList>& h);
  void apply_gaps(const Visit& v, const Anchor& anchor, std::vector<std::uint64_t>& keys);
  void cut_gap_list(const LineGapList& list, std::vector<std::uint64_t>& keys);
  void push_key(std::uint64_t slot, std::vector<std::uint64_t>& keys) const {
    if (slot < lines_.records.size()) keys.push_back(lines_.records[slot].sequence);
  }
  void push_item(Entity e, const scene::DrawBounds& bounds);
  void remove_stale();
  void overlay();

  LineElementRenderPlugin& p_;
  core::World& world_;
  scene::RenderContext& ctx_;
  core::ToolState* state_;
  std::vector<scene::DrawItem>& items_;
  LineRenderer& lines_;
  EntitySet geometry_changed_;
  std::vector<std::uint64_t> stale_;
  core::Rect view_{};
  bool full_ = false;
};

bool fast_path_skips(const core::World& world, const core::ToolState* state) {
  if (state == nullptr) return true;
  bool hit = false;
  if (!state->preview_transforms.empty()) {
    const double t0 = line_diag_now_ms();
    auto parent_previewed = [&](Entity, const core::Parent& parent) {
      hit = hit || state->preview_transforms.contains(parent.entity);
    };
    world.view<core::Parent, LineGeometry>().each([&](Entity e, const core::Parent& p, const LineGeometry&) {
      parent_previewed(e, p);
    });
    world.view<core::Parent, PolylineGeometry>().each([&](Entity e, const core::Parent& p, const PolylineGeometry&) {
      parent_previewed(e, p);
    });
    const double took = line_diag_now_ms() - t0;
    if (took >= 1.0 && utils::log_enabled(utils::LogLevel::Info)) {
      utils::log(utils::LogLevel::Info, kLogTarget,
                 "perf line_element.prepare fast_parent_preview_scan took " + fixed_decimals(took, 2) +
                     "ms preview_overrides=" + std::to_string(state->preview_transforms.size()));
    }
    world.view<LineBinding>().each([&](Entity, const LineBinding& b) {
      hit = hit || bound_end_answers(b, [&](Entity t) { return reaches_preview(world, *state, t); });
    });
    for (const auto& [e, t] : state->preview_transforms) hit = hit || is_connector(world, e);
  }
  if (state->selection.size() == 1 && is_connector(world, state->selection.front())) hit = true;
  return !hit;
}

void Preparer::run(std::span<const Entity> dirty) {
  const std::array<ecs::ComponentId, 2> geometry_types{ecs::component_id<LineGeometry>(),
                                                       ecs::component_id<PolylineGeometry>()};
  geometry_changed_ = world_.tracker().changed_entities_for_types(geometry_types);
  reset_line_diag_accumulators();
  const double start = line_diag_now_ms();
  full_ = ctx_.full_pass;
  if (full_) {
    reset_line_renderer_state(lines_);
    p_.record_keys_by_connector.clear();
  }
  if (dirty.empty() && !full_) {
    const double t0 = line_diag_now_ms();
    const bool skip = fast_path_skips(world_, state_);
    const double took = line_diag_now_ms() - t0;
    if (took >= 1.0 && utils::log_enabled(utils::LogLevel::Info)) {
      utils::log(utils::LogLevel::Info, kLogTarget,
                 "perf line_element.prepare fast_path_check took " + fixed_decimals(took, 2) +
                     "ms full_rebuild=false entities=0 preview_affects_lines=" + (skip ? "false" : "true"));
    }
    if (skip) {
      lines_.last_upload = {};
      record_line_diag_timings(start);
      return;
    }
  }
  evict();
  p_.examined_count = 0;
  p_.drawn_count = 0;
  const core::Camera& c = ctx_.camera;
  const float z = c.zoom > 0.0f ? c.zoom : 1.0f;
  view_ = {c.x - c.viewport_width / 2.0f / z, c.y - c.viewport_height / 2.0f / z, c.x + c.viewport_width / 2.0f / z,
           c.y + c.viewport_height / 2.0f / z};
  for (const Entity e : rebuild_list(dirty)) visit(e);
  remove_stale();
  lines_.zoom = ctx_.camera.zoom;
  if (ctx_.gpu != nullptr) upload_line_instances(lines_, ctx_.gpu->device, ctx_.gpu->queue);
  overlay();
  record_line_diag_timings(start);
}

void Preparer::evict() {
  const double begin = line_diag_now_ms();
  for (auto it = p_.record_keys_by_connector.begin(); it != p_.record_keys_by_connector.end();) {
    if (world_.alive(it->first)) {
      ++it;
      continue;
    }
    stale_.insert(stale_.end(), it->second.begin(), it->second.end());
    it = p_.record_keys_by_connector.erase(it);
  }
  add_line_diag_time(LineDiagKind::scan, begin);
}

std::vector<Entity> Preparer::rebuild_list(std::span<const Entity> dirty) {
  std::vector<Entity> list;
  std::unordered_set<Entity> members;
  auto add = [&](Entity e) {
    if (members.insert(e).second) list.push_back(e);
  };
  if (full_) {
    if (ctx_.visible != nullptr) {
      for (const Entity e : *ctx_.visible) {
        if (is_connector(world_, e)) add(e);
      }
    }
  } else {
    for (const Entity e : dirty) add(e);
  }
  const EntitySet& changed = world_.tracker().changed;
  if (!full_ && !changed.empty()) {
    const double t0 = line_diag_now_ms();
    const std::size_t seed = list.size();
    double begin = line_diag_now_ms();
    world_.view<core::Parent, LineGeometry>().each([&](Entity e, const core::Parent& p, const LineGeometry&) {
      if (changed.contains(p.entity)) add(e);
    });
    world_.view<core::Parent, PolylineGeometry>().each([&](Entity e, const core::Parent& p, const PolylineGeometry&) {
      if (changed.contains(p.entity)) add(e);
    });
    add_line_diag_time(LineDiagKind::scan, begin);
    begin = line_diag_now_ms();
    world_.view<LineBinding>().each([&](Entity e, const LineBinding& b) {
      if (bound_end_answers(b, [&](Entity t) { return reaches(world_, t, changed); })) add(e);
    });
    add_line_diag_time(LineDiagKind::scan, begin);
    const double took = line_diag_now_ms() - t0;
    if (took >= 1.0 && utils::log_enabled(utils::LogLevel::Info)) {
      utils::log(utils::LogLevel::Info, kLogTarget,
                 "perf line_element.prepare changed_parent_children_scan took " + fixed_decimals(took, 2) +
                     "ms changed_entities=" + std::to_string(changed.size()) +
                     " added=" + std::to_string(list.size() - seed));
    }
  }
  if (state_ != nullptr && !state_->preview_transforms.empty()) {
    for (const auto& [e, t] : state_->preview_transforms) {
      if (members.insert(e).second && is_connector(world_, e)) list.push_back(e);
    }
    const double t0 = line_diag_now_ms();
    const std::size_t before = list.size();
    const auto& previews = state_->preview_transforms;
    world_.view<core::Parent, LineGeometry>().each([&](Entity e, const core::Parent& p, const LineGeometry&) {
      if (previews.contains(p.entity)) add(e);
    });
    world_.view<core::Parent, PolylineGeometry>().each([&](Entity e, const core::Parent& p, const PolylineGeometry&) {
      if (previews.contains(p.entity)) add(e);
    });
    world_.view<LineBinding>().each([&](Entity e, const LineBinding& b) {
      if (bound_end_answers(b, [&](Entity t) { return reaches_preview(world_, *state_, t); })) add(e);
    });
    const double took = line_diag_now_ms() - t0;
    add_line_diag_time(LineDiagKind::scan, t0);
    if (took >= 1.0 && utils::log_enabled(utils::LogLevel::Info)) {
      utils::log(utils::LogLevel::Info, kLogTarget,
                 "perf line_element.prepare preview_parent_children_scan took " + fixed_decimals(took, 2) +
                     "ms preview_overrides=" + std::to_string(previews.size()) +
                     " added=" + std::to_string(list.size() - before));
    }
  }
  return list;
}

void Preparer::visit(Entity e) {
  if (!world_.alive(e) || !is_connector(world_, e)) return;
  Visit v;
  v.e = e;
  const auto* box = world_.get<core::BoundingBox>(e);
  const auto* parent = world_.get<core::Parent>(e);
  v.transform = connector_preview_transform(world_, state_, e);
  ++p_.examined_count;
  if (parent == nullptr && box != nullptr) v.pivot = {(box->min_x + box->max_x) * 0.5f, (box->min_y + box->max_y) * 0.5f};
  if (box != nullptr) {
    const core::Rect r = v.transform ? box_under(*box, *v.transform) : box_rect(*box);
    if (!(r.max_x >= view_.min_x && view_.max_x >= r.min_x && r.max_y >= view_.min_y && view_.max_y >= r.min_y)) {
      return;
    }
    v.bounds = {r.min_x, r.min_y, r.max_x, r.max_y};
  }
  const EntitySet& changed = world_.tracker().changed;
  bool rebuild = full_ || !p_.record_keys_by_connector.contains(e) || changed.contains(e) ||
                 (parent != nullptr && changed.contains(parent->entity));
  const auto* binding = world_.get<LineBinding>(e);
  if (!rebuild && binding != nullptr) {
    rebuild = bound_end_answers(*binding, [&](Entity t) { return reaches(world_, t, changed); });
  }
  if (!rebuild && state_ != nullptr) {
    rebuild = state_->preview_transforms.contains(e) ||
              (parent != nullptr && state_->preview_transforms.contains(parent->entity)) ||
              (binding != nullptr &&
               bound_end_answers(*binding, [&](Entity t) { return reaches_preview(world_, *state_, t); }));
  }
  if (rebuild) {
    this->rebuild(v);
  } else {
    ++p_.drawn_count;
    push_item(e, v.bounds);
  }
}

void Preparer::rebuild(const Visit& v) {
  if (auto it = p_.record_keys_by_connector.find(v.e); it != p_.record_keys_by_connector.end()) {
    stale_.insert(stale_.end(), it->second.begin(), it->second.end());
    p_.record_keys_by_connector.erase(it);
  }
  std::vector<std::uint64_t> keys;
  Anchor anchor;
  if (const auto* line = world_.get<LineGeometry>(v.e)) anchor = build_line(v, *line, keys);
  if (const auto* path = world_.get<PolylineGeometry>(v.e)) {
    const Anchor a = build_polyline(v, *path, keys);
    if (a.computed) anchor = a;
  }
  if (!keys.empty()) apply_gaps(v, anchor, keys);
  p_.record_keys_by_connector[v.e] = std::move(keys);
  ++p_.drawn_count;
  push_item(v.e, v.bounds);
}

Anchor Preparer::build_line(const Visit& v, const LineGeometry& stored, std::vector<std::uint64_t>& keys) {
  // A caret in its hidden phase draws nothing.
  if (!(stored.visibility > 0.0f)) return {};
  LineGeometry g = stored;
  const auto* binding = world_.get<LineBinding>(v.e);
  if (state_ != nullptr && binding != nullptr && !geometry_changed_.contains(v.e) && !v.label_drag) {
    const bool whole = connector_moves_with_bindings(world_, *state_, v.e, *binding) ||
                       connector_follows_leader_translation(world_, *state_, v.e, *binding) ||
                       binding_common_translation(world_, *state_, *binding);
    if (!whole) {
      LinePoint s = g.start(), e = g.end();
      const LinePoint rs = binding->start ? bound_end_world_point(world_, state_, *binding->start).value_or(s) : s;
      const LinePoint re = binding->end ? bound_end_world_point(world_, state_, *binding->end).value_or(e) : e;
      const auto start = binding->start ? bound_end_world_point_toward(world_, state_, &*binding->start, re)
                                        : std::nullopt;
      const auto end = binding->end ? bound_end_world_point_toward(world_, state_, &*binding->end, rs) : std::nullopt;
      bool moved = false;
      if (start) {
        moved = moved || length_sq(start->point - s) > 1e-4f;
        s = start->point;
      }
      if (end) {
        moved = moved || length_sq(end->point - e) > 1e-4f;
        e = end->point;
      }
      if (moved && (g.ctrl1 || g.ctrl2)) {
        const float l = std::clamp(0.35f * distance(s, e), 48.0f, 200.0f);
        auto aim = [&](const std::optional<BoundEndPoint>& r, const BindingEnd& end_, LinePoint at,
                       std::optional<LinePoint>& ctrl) {
          if (!r) return;
          const auto t = bound_target_transform(world_, state_, end_.target);
          if (!t) return;
          const LinePoint d = side_direction_world(r->side, *t);
          if (length_sq(d) > 1e-6f) ctrl = at + d * l;
        };
        if (start) aim(start, *binding->start, s, g.ctrl1);
        if (end) aim(end, *binding->end, e, g.ctrl2);
      }
      if (start || end) {
        // Resolved ends are world points: the record is built without the connector transform.
        g.start_x = s.first;
        g.start_y = s.second;
        g.end_x = e.first;
        g.end_y = e.second;
        const float spacing = g.dash_spacing > 0.0f ? g.dash_spacing : pattern_dash_spacing(g.pattern, g.thickness);
        if (!start && v.transform) {
          const LinePoint m = map_point(stored.start(), v.transform, v.pivot);
          g.start_x = m.first;
          g.start_y = m.second;
        }
        if (!end && v.transform) {
          const LinePoint m = map_point(stored.end(), v.transform, v.pivot);
          g.end_x = m.first;
          g.end_y = m.second;
        }
        if (!(moved && (stored.ctrl1 || stored.ctrl2))) {
          if (g.ctrl1) g.ctrl1 = map_point(*g.ctrl1, v.transform, v.pivot);
          if (g.ctrl2) g.ctrl2 = map_point(*g.ctrl2, v.transform, v.pivot);
        }
        LineRenderRecord r = line_geometry_record(g);
        if (spacing > 0.0f) r.spacing = (g.ctrl1 || g.ctrl2) ? -spacing : spacing;
        push_key(queue_line_record(lines_, r), keys);
        Anchor a;
        if (const auto* gap = world_.get<LineGap>(v.e)) {
          a.computed = true;
          a.in_world = true;
          a.point = line_point_at_fraction(g, std::clamp(gap->position_t, 0.0f, 1.0f));
          if (std::fabs(gap->rotation) > 0.001f) {
            const float t = gap->position_t;
            a.angle = label_angle(g.is_cubic() ? line_point_at_fraction(g, std::min(t + 0.001f, 1.0f)) -
                                                     line_point_at_fraction(g, std::max(t - 0.001f, 0.0f))
                                               : g.end() - g.start());
          }
        }
        return a;
      }
    }
  }
  const float spacing = g.dash_spacing > 0.0f ? g.dash_spacing : pattern_dash_spacing(g.pattern, g.thickness);
  LineGeometry mapped = g;
  if (v.transform) {
    const LinePoint s = map_point(g.start(), v.transform, v.pivot), e = map_point(g.end(), v.transform, v.pivot);
    mapped.start_x = s.first;
    mapped.start_y = s.second;
    mapped.end_x = e.first;
    mapped.end_y = e.second;
    if (g.ctrl1) mapped.ctrl1 = map_point(*g.ctrl1, v.transform, v.pivot);
    if (g.ctrl2) mapped.ctrl2 = map_point(*g.ctrl2, v.transform, v.pivot);
  }
  LineRenderRecord r = line_geometry_record(mapped);
  if (spacing > 0.0f) r.spacing = (g.ctrl1 || g.ctrl2) ? -spacing : spacing;
  push_key(queue_line_record(lines_, r), keys);
  Anchor a;
  if (const auto* gap = world_.get<LineGap>(v.e)) {
    a.computed = true;
    a.point = line_point_at_fraction(g, std::clamp(gap->position_t, 0.0f, 1.0f));
    if (std::fabs(gap->rotation) > 0.001f) {
      const float t = gap->position_t;
      a.angle = label_angle(g.is_cubic() ? line_point_at_fraction(g, std::min(t + 0.001f, 1.0f)) -
                                               line_point_at_fraction(g, std::max(t - 0.001f, 0.0f))
                                         : g.end() - g.start());
    }
  }
  return a;
}

// The bound ends of a polyline follow their targets: free paths move their ends
// (and re-fit when they have curve handles), elbows keep their stored route.
bool Preparer::resolve_polyline_ends(Entity e, const std::optional<core::Transform>& transform, LinePoint pivot,
                                     const PolylineGeometry& stored, std::vector<LinePoint>& w,
                                     std::optional<HandleList>& h) {
  const auto* binding = world_.get<LineBinding>(e);
  if (state_ == nullptr || binding == nullptr || w.size() < 2 ||
      connector_moves_with_bindings(world_, *state_, e, *binding) ||
      connector_follows_leader_translation(world_, *state_, e, *binding) ||
      binding_common_translation(world_, *state_, *binding)) {
    return false;
  }
  const bool o = stored.orthogonal;
  bool changed = false;
  const std::vector<LinePoint> before = w;
  const std::size_t n = w.size();
  auto bound_point = [&](const std::optional<BindingEnd>& end) -> std::optional<LinePoint> {
    return end ? bound_end_world_point(world_, state_, *end) : std::nullopt;
  };
  const LinePoint start_ref = bound_point(binding->end).value_or(map_point(o ? w[1] : w[n - 1], transform, pivot));
  const LinePoint end_ref = bound_point(binding->start).value_or(map_point(o ? w[n - 2] : w[0], transform, pivot));
  bool moved = false;
  if (binding->start) {
    if (auto r = bound_end_world_point_toward(world_, state_, &*binding->start, start_ref)) {
      const LinePoint p = world_to_local_about_pivot_opt(r->point, transform, pivot);
      if (o) {
        move_elbow_end(w, true, r->side, p);
      } else {
        w[0] = p;
      }
      moved = moved || length_sq(w[0] - before[0]) > 1e-4f;
      changed = true;
    }
  }
  if (binding->end) {
    if (auto r = bound_end_world_point_toward(world_, state_, &*binding->end, end_ref)) {
      const LinePoint p = world_to_local_about_pivot_opt(r->point, transform, pivot);
      if (o) {
        move_elbow_end(w, false, r->side, p);
      } else {
        w[n - 1] = p;
      }
      moved = moved || length_sq(w[n - 1] - before[n - 1]) > 1e-4f;
      changed = true;
    }
  }
  if (o) {
    w = stored.points;
    return changed;
  }
  if (!moved || !h || h->empty()) return changed;
  auto target_of = [&](const std::optional<BindingEnd>& end)
      -> std::pair<std::optional<core::Transform>, std::optional<core::Rect>> {
    if (!end) return {};
    const auto t = bound_target_transform(world_, state_, end->target);
    if (!t) return {};
    const auto* box = world_.get<core::BoundingBox>(end->target);
    return {t, box ? std::optional(box_under(*box, *t)) : std::nullopt};
  };
  const auto [st, sr] = target_of(binding->start);
  const auto [et, er] = target_of(binding->end);
  // The re-fit works in the world: the path goes there and its answer comes back.
  PolylineGeometry local;
  local.points = before;
  local.handles = h;
  const PolylineGeometry world_path = polyline_to_world(local, transform, pivot).geometry;
  const auto fit = refit_bound_polyline_ends(
      binding->start ? &*binding->start : nullptr, binding->end ? &*binding->end : nullptr, world_, *state_,
      world_path.points, world_path.handles, map_point(w[n - 1], transform, pivot), map_point(w[0], transform, pivot),
      st, et, sr, er);
  if (!fit) return changed;
  w.clear();
  for (const LinePoint& p : fit->points) w.push_back(world_to_local_about_pivot_opt(p, transform, pivot));
  if (fit->handles) {
    HandleList back = *fit->handles;
    for (std::size_t i = 0; i < back.size() && i < w.size(); ++i) {
      auto to_local = [&](std::optional<LinePoint>& hd) {
        if (hd) hd = world_to_local_about_pivot_opt(fit->points[i] + *hd, transform, pivot) - w[i];
      };
      to_local(back[i].in);
      to_local(back[i].out);
    }
    h = std::move(back);
  } else {
    h.reset();
  }
  return true;
}

Anchor Preparer::build_polyline(const Visit& v, const PolylineGeometry& stored, std::vector<std::uint64_t>& keys) {
  std::vector<LinePoint> w = stored.points;
  std::optional<HandleList> h = polyline_handles(stored);
  const bool o = stored.orthogonal;
  bool changed = false;
  if (!geometry_changed_.contains(v.e) && !v.label_drag) changed = resolve_polyline_ends(v.e, v.transform, v.pivot, stored, w, h);
  const bool bound_changed = changed;
  PolylineGeometry k = stored;
  if (changed) {
    if (bound_changed && o) insert_elbow_corners(w);
    k.points = std::move(w);
    k.handles = std::move(h);
    k.auto_smooth = false;
  }
  Anchor a;
  if (const auto* gap = world_.get<LineGap>(v.e)) {
    const float t = gap->position_t;
    a.computed = true;
    a.point = polyline_geometry_point_at_fraction(k, t);
    if (std::fabs(gap->rotation) > 0.001f) {
      a.angle = label_angle(polyline_geometry_point_at_fraction(k, std::min(t + 0.005f, 1.0f)) -
                            polyline_geometry_point_at_fraction(k, std::max(t - 0.005f, 0.0f)));
    }
  }
  for (const std::uint64_t slot : build_line_records(lines_, polyline_world_render_input(k, v.transform, v.pivot))) {
    push_key(slot, keys);
  }
  return a;
}

void Preparer::apply_gaps(const Visit& v, const Anchor& anchor, std::vector<std::uint64_t>& keys) {
  const auto* gap = world_.get<LineGap>(v.e);
  std::optional<std::array<float, 3>> placed;  // centre x, y, angle
  if (gap != nullptr) {
    std::optional<core::Transform> tc = v.transform;
    if (!tc) tc = core::world_transform(world_, v.e);
    LinePoint label_pivot{0.0f, 0.0f};
    if (const auto* box = world_.get<core::BoundingBox>(v.e)) {
      label_pivot = {(box->min_x + box->max_x) * 0.5f, (box->min_y + box->max_y) * 0.5f};
    }
    const bool has_text = gap->text_entity && world_.alive(*gap->text_entity);
    if (has_text && anchor.computed) {
      const Entity text = *gap->text_entity;
      LinePoint a = anchor.point;
      if (anchor.in_world && v.transform) a = world_to_local_about_pivot(a, v.pivot, *v.transform);
      const auto* tt = world_.get<core::Transform>(text);
      const core::Transform own = tt ? *tt : core::Transform{};
      const float angle = anchor.angle.value_or(own.rotation);
      core::Transform pose{a.first, a.second, own.scale_x, own.scale_y, angle, own.extra};
      if (tc) {
        const auto [cx, cy] = label_pivot;
        const float qx = (a.first - cx) * tc->scale_x, qy = (a.second - cy) * tc->scale_y;
        const float cs = std::cos(tc->rotation), sn = std::sin(tc->rotation);
        pose.x = cx * tc->scale_x + tc->x + cs * qx - sn * qy;
        pose.y = cy * tc->scale_y + tc->y + sn * qx + cs * qy;
        pose.scale_x = tc->scale_x * own.scale_x;
        pose.scale_y = tc->scale_y * own.scale_y;
        pose.rotation = tc->rotation + angle;
      }
      if (const auto* tb = world_.get<core::BoundingBox>(text)) {
        const core::Rect r = box_under(*tb, pose);
        placed = std::array<float, 3>{(r.min_x + r.max_x) * 0.5f, (r.min_y + r.max_y) * 0.5f, pose.rotation};
      }
      if (state_ != nullptr) {
        if (world_.has<core::PreviewParentOnly>(text)) {
          if (state_->preview_transforms.contains(text) && !v.label_drag) state_->remove_preview_transform(text);
        } else if (tt == nullptr || length_sq(LinePoint{tt->x, tt->y} - a) > 1e-4f ||
                   std::fabs(tt->rotation - angle) > 1e-4f) {
          state_->set_preview_transform(text, {a.first, a.second, own.scale_x, own.scale_y, angle, own.extra});
        }
      }
    }
    if (!placed) {
      if (anchor.computed) {
        const LinePoint c = anchor.in_world ? anchor.point : map_point(anchor.point, v.transform, v.pivot);
        placed = std::array<float, 3>{c.first, c.second, anchor.angle.value_or(gap->rotation)};
      } else if (has_text) {
        std::optional<core::Transform> t;
        if (state_ != nullptr) t = core::effective_world_transform(*state_, world_, *gap->text_entity);
        if (!t) t = core::world_transform(world_, *gap->text_entity);
        const auto* tb = world_.get<core::BoundingBox>(*gap->text_entity);
        if (t && tb) {
          const core::Rect r = box_under(*tb, *t);
          placed = std::array<float, 3>{(r.min_x + r.max_x) * 0.5f, (r.min_y + r.max_y) * 0.5f, t->rotation};
        } else {
          placed = std::array<float, 3>{t ? t->x : 0.0f, t ? t->y : 0.0f, gap->rotation};
        }
      } else {
        placed = std::array<float, 3>{0.0f, 0.0f, gap->rotation};
      }
    }
    const std::array<float, 4> rect{(*placed)[0], (*placed)[1], gap->half_width, gap->half_height};
    for (const std::uint64_t key : keys) {
      const auto slot = lines_.slots.find(key);
      if (slot == lines_.slots.end() || slot->second >= lines_.records.size()) continue;
      LineRenderRecord& r = lines_.records[slot->second];
      r.changed = true;
      lines_.full_rebuild = true;
      lines_.changed_slots.push_back(slot->second);
      bool differs = std::fabs(r.gap_rotation - (*placed)[2]) > 1e-4f;
      for (int i = 0; i < 4; ++i) differs = differs || std::fabs(r.gap[i] - rect[i]) > 1e-4f;
      if (differs) {
        r.gap = rect;
        r.gap_rotation = (*placed)[2];
      }
    }
  }
  if (const auto* list = world_.get<LineGapList>(v.e); list != nullptr && !list->gaps.empty()) {
    cut_gap_list(*list, keys);
  }
}

void Preparer::cut_gap_list(const LineGapList& list, std::vector<std::uint64_t>& keys) {
  std::vector<std::uint64_t> kept;
  for (const std::uint64_t key : keys) {
    const auto slot = lines_.slots.find(key);
    if (slot == lines_.slots.end() || slot->second >= lines_.records.size()) continue;
    const LineRenderRecord r = lines_.records[slot->second];
    if (r.kind != RecordKind::straight) {
      kept.push_back(key);
      continue;
    }
    const LinePoint x0 = r.p0, d = r.p3 - r.p0;
    std::vector<std::pair<float, float>> hidden;
    for (const GapRect& g : list.gaps) {
      const float c = std::fabs(std::cos(g.rotation)), s = std::fabs(std::sin(g.rotation));
      const float ex = c * std::fabs(g.half_width) + s * std::fabs(g.half_height);
      const float ey = s * std::fabs(g.half_width) + c * std::fabs(g.half_height);
      float t0 = 0.0f, t1 = 1.0f;
      if (liang_barsky_clip_test(t0, t1, -d.first, x0.first - (g.center_x - ex)) &&
          liang_barsky_clip_test(t0, t1, d.first, (g.center_x + ex) - x0.first) &&
          liang_barsky_clip_test(t0, t1, -d.second, x0.second - (g.center_y - ey)) &&
          liang_barsky_clip_test(t0, t1, d.second, (g.center_y + ey) - x0.second) && t0 <= t1) {
        t0 = std::clamp(t0, 0.0f, 1.0f);
        t1 = std::clamp(t1, 0.0f, 1.0f);
        if (t1 - t0 > 1e-4f) hidden.push_back({t0, t1});
      }
    }
    std::vector<std::pair<float, float>> pieces;
    if (hidden.empty()) {
      pieces.push_back({0.0f, 1.0f});
    } else {
      std::sort(hidden.begin(), hidden.end());
      std::vector<std::pair<float, float>> merged{hidden.front()};
      for (std::size_t i = 1; i < hidden.size(); ++i) {
        if (hidden[i].first <= merged.back().second + 1e-4f) {
          merged.back().second = std::max(merged.back().second, hidden[i].second);
        } else {
          merged.push_back(hidden[i]);
        }
      }
      float c = 0.0f;
      for (const auto& [s, e] : merged) {
        if (s > c + 1e-4f) pieces.push_back({c, std::min(s, 1.0f)});
        c = std::max(c, e);
        if (c >= 1.0f) break;
      }
      if (c < 0.9999f) pieces.push_back({c, 1.0f});
    }
    if (pieces.size() == 1 && pieces[0].first < 1e-4f && std::fabs(pieces[0].second - 1.0f) <= 1e-4f) {
      kept.push_back(key);
      continue;
    }
    remove_line_records(lines_, key);
    const float len = length(d);
    for (const auto& [s, e] : pieces) {
      if (e - s <= 1e-4f) continue;
      LineRenderRecord piece = straight_line_record(x0 + d * s, x0 + d * e, r.color, r.thickness);
      piece.group_present = r.group_present;
      piece.group = r.group;
      piece.pattern = r.pattern;
      piece.arrow_style = r.arrow_style;
      piece.spacing = r.spacing;
      piece.round_caps = r.round_caps;
      piece.cap_mode = r.cap_mode;
      piece.gap = r.gap;
      piece.gap_rotation = r.gap_rotation;
      piece.pattern_offset = r.pattern_offset + len * s;
      const bool at_end = e >= 0.9999f, at_start = s <= 1e-4f;
      switch (r.arrow) {
        case kArrowNone: piece.arrow = kArrowNone; break;
        case kArrowEnd: piece.arrow = at_end ? kArrowEnd : kArrowNone; break;
        case kArrowBoth: piece.arrow = (at_end ? kArrowEnd : 0u) | (at_start ? kArrowStart : 0u); break;
        default: piece.arrow = at_start ? kArrowStart : kArrowNone; break;
      }
      const std::uint64_t slot = queue_line_record(lines_, piece);
      if (slot < lines_.records.size()) kept.push_back(lines_.records[slot].sequence);
    }
  }
  keys = std::move(kept);
}

void Preparer::push_item(Entity e, const scene::DrawBounds& bounds) {
  scene::DrawItem item;
  item.entity = e;
  item.plugin_id = kPluginId;
  item.bounds = bounds;
  const auto* local_z = world_.get<core::LocalZ>(e);
  if (local_z == nullptr) {
    item.z = 1;
  } else {
    item.z = local_z->value == std::numeric_limits<std::int32_t>::max() ? local_z->value : local_z->value + 1;
  }
  item.layer = core::kNormalLayer;
  items_.push_back(item);
}

void Preparer::remove_stale() {
  if (stale_.empty()) return;
  const std::unordered_set<std::uint64_t> stale(stale_.begin(), stale_.end());
  auto& records = lines_.records;
  const std::size_t before = records.size();
  std::erase_if(records, [&](const LineRenderRecord& r) { return stale.contains(r.sequence); });
  if (records.size() == before) return;
  lines_.slots.clear();
  for (std::size_t i = 0; i < records.size(); ++i) lines_.slots[records[i].sequence] = i;
  lines_.full_rebuild = true;
  lines_.changed_slots.clear();
}

void Preparer::overlay() {
  p_.overlay_drawn = false;
  if (p_.overlay_lines) reset_line_renderer_state(*p_.overlay_lines);
  p_.handle_instances.clear();
  std::vector<LinePoint> vertex_handles, segment_handles;
  if (state_ != nullptr && state_->selection.size() == 1) {
    const Entity n = state_->selection.front();
    if (world_.has<core::NonSelectable>(n) || world_.has<LineElementNoSelection>(n)) return;
    const auto* line = world_.get<LineGeometry>(n);
    const auto* path = world_.get<PolylineGeometry>(n);
    if (world_.alive(n) && (line != nullptr || path != nullptr)) {
      std::optional<core::Transform> t = connector_preview_transform(world_, state_, n);
      if (!t) {
        if (const auto* own = world_.get<core::Transform>(n)) t = *own;
      }
      const auto* box = world_.get<core::BoundingBox>(n);
      LinePoint pivot{0.0f, 0.0f};
      if (!world_.has<core::Parent>(n)) {
        if (box != nullptr) {
          pivot = {(box->min_x + box->max_x) * 0.5f, (box->min_y + box->max_y) * 0.5f};
        } else if (line != nullptr) {
          pivot = midpoint(line->start(), line->end());
        } else {
          const core::BoundingBox b = polyline_bounds(*path);
          pivot = {(b.min_x + b.max_x) * 0.5f, (b.min_y + b.max_y) * 0.5f};
        }
      }
      const auto* binding = world_.get<LineBinding>(n);
      if (line != nullptr) {
        LinePoint s = map_point(line->start(), t, pivot), e = map_point(line->end(), t, pivot);
        std::optional<LinePoint> c1, c2;
        if (line->ctrl1) c1 = map_point(*line->ctrl1, t, pivot);
        if (line->ctrl2) c2 = map_point(*line->ctrl2, t, pivot);
        if (binding != nullptr) {
          auto resolved = [&](const std::optional<BindingEnd>& end) -> std::optional<LinePoint> {
            return end ? bound_end_world_point(world_, state_, *end) : std::nullopt;
          };
          const LinePoint rs = resolved(binding->end).value_or(e), re = resolved(binding->start).value_or(s);
          if (binding->start) {
            if (auto r = bound_end_world_point_toward(world_, state_, &*binding->start, rs)) s = r->point;
          }
          if (binding->end) {
            if (auto r = bound_end_world_point_toward(world_, state_, &*binding->end, re)) e = r->point;
          }
        }
        LineRenderRecord r;
        LinePoint middle = midpoint(s, e);
        if (c1 && c2) {
          LineGeometry g;
          g.ctrl1 = c1;
          g.ctrl2 = c2;
          g.start_x = s.first;
          g.start_y = s.second;
          g.end_x = e.first;
          g.end_y = e.second;
          r = line_geometry_record(g);
          middle = s * 0.125f + *c1 * 0.375f + *c2 * 0.375f + e * 0.125f;
        } else {
          r = straight_line_record(s, e, kHighlight, line->thickness * 0.5f);
        }
        r.color = kHighlight;
        r.thickness = line->thickness * 0.5f;
        r.arrow = kArrowNone;
        r.pattern = kPatternSolid;
        if (p_.overlay_lines) (void)queue_line_record(*p_.overlay_lines, r);
        vertex_handles = {s, e};
        segment_handles = {middle};
      } else {
        std::vector<LinePoint> w = path->points;
        std::optional<HandleList> h = polyline_handles(*path);
        (void)resolve_polyline_ends(n, t, pivot, *path, w, h);
        if (path->orthogonal) insert_elbow_corners(w);
        PolylineGeometry k = *path;
        k.points = w;
        k.handles = h;
        k.auto_smooth = false;
        k.color = kHighlight;
        k.thickness = path->thickness * 0.5f;
        k.pattern = kPatternSolid;
        k.arrow = kArrowNone;
        k.dash_spacing = 0.0f;
        if (p_.overlay_lines) (void)build_line_records(*p_.overlay_lines, polyline_world_render_input(k, t, pivot));
        std::vector<LinePoint> pw;
        for (const LinePoint& p : w) pw.push_back(map_point(p, t, pivot));
        const bool curves = h && !handles_all_empty(*h);
        if (!path->orthogonal && path->joint_rounded && pw.size() > 2 && !curves) {
          const std::vector<LinePoint> corners = pw;
          for (std::size_t i = 1; i + 1 < corners.size(); ++i) {
            const LinePoint prev = corners[i - 1], p = corners[i], next = corners[i + 1];
            const float a = std::min(0.4f * distance(p, prev), 8.0f), b = std::min(0.4f * distance(next, p), 8.0f);
            const LinePoint din = unit(p - prev), dout = unit(next - p);
            pw[i] = (p * 2.0f + (p + dout * b) + (p - din * a)) * 0.25f;
          }
        }
        if (path->orthogonal) {
          if (!pw.empty()) vertex_handles.push_back(pw.front());
          if (pw.size() >= 2) vertex_handles.push_back(pw.back());
        } else {
          vertex_handles = pw;
        }
        const bool start_bound = binding != nullptr && binding->start.has_value();
        const bool end_bound = binding != nullptr && binding->end.has_value();
        for (std::size_t i = 0; i + 1 < w.size(); ++i) {
          if ((i == 0 && start_bound) || (i + 2 == w.size() && end_bound)) continue;
          LinePoint m = midpoint(w[i], w[i + 1]);
          if (h && i + 1 < h->size() && (*h)[i].out && (*h)[i + 1].in) {
            m = cubic_bezier_point(0.5f, w[i], w[i] + *(*h)[i].out, w[i + 1] + *(*h)[i + 1].in, w[i + 1]);
          }
          segment_handles.push_back(map_point(m, t, pivot));
        }
      }
      if (p_.overlay_lines) {
        auto handle = [&](LinePoint c, bool vertex) {
          HandleInstance hi;
          hi.center = {c.first, c.second};
          hi.radius = vertex ? 8.0f : 6.0f;
          hi.fill_color = vertex ? std::array<float, 4>{1, 1, 1, 1} : kHighlight;
          hi.border_color = kHighlight;
          hi.border_width = vertex ? 2.0f : 0.0f;
          p_.handle_instances.push_back(hi);
        };
        for (const LinePoint& c : vertex_handles) handle(c, true);
        for (const LinePoint& c : segment_handles) handle(c, false);
        scene::DrawItem item;
        item.entity = n;
        item.plugin_id = kPluginId;
        item.layer = core::kOverlayLayer;
        item.batch_key = {kOverlayBatchKey, 0};
        item.z = 0;
        if (box != nullptr) {
          const core::Rect r = t ? box_under(*box, *t) : box_rect(*box);
          item.bounds = {r.min_x, r.min_y, r.max_x, r.max_y};
        }
        items_.push_back(item);
        p_.overlay_drawn = true;
      }
      if (p_.record_keys_by_connector.contains(n) &&
          std::none_of(items_.begin(), items_.end(), [&](const scene::DrawItem& i) {
            return i.entity == n && i.batch_key[0] != kOverlayBatchKey;
          })) {
        scene::DrawBounds bounds;
        if (box != nullptr) {
          const core::Rect r = t ? box_under(*box, *t) : box_rect(*box);
          bounds = {r.min_x, r.min_y, r.max_x, r.max_y};
        }
        push_item(n, bounds);
      }
    }
  }
  if (!p_.overlay_lines || ctx_.gpu == nullptr) return;
  p_.overlay_lines->zoom = ctx_.camera.zoom;
  upload_line_instances(*p_.overlay_lines, ctx_.gpu->device, ctx_.gpu->queue);
  if (p_.handle_instances.empty()) return;
  const gpu::Device& device = ctx_.gpu->device;
  if (!p_.handle_instance_buffer || p_.handle_buffer_capacity < p_.handle_instances.size()) {
    const std::uint64_t capacity = std::max<std::uint64_t>(p_.handle_instances.size(), 16);
    p_.handle_instance_buffer.reset();
    if (auto b = device.create_buffer({"lines_handle_instance_buffer", capacity * sizeof(HandleInstance),
                                       gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst})) {
      p_.handle_instance_buffer = *b;
      p_.handle_buffer_capacity = capacity;
    }
  }
  if (p_.handle_instance_buffer) {
    (void)ctx_.gpu->queue.write_buffer(*p_.handle_instance_buffer, 0, std::as_bytes(std::span(p_.handle_instances)));
  }
}

}  // namespace

void LineElementRenderPlugin::prepare(core::World& world, std::span<const scene::Entity> dirty,
                                      scene::RenderContext& ctx, std::vector<scene::DrawItem>& items) {
  if (ctx.gpu == nullptr || !main_lines) return;
  Preparer(*this, world, ctx, items).run(dirty);
}

}  // namespace tarvel::plugin_line_element
