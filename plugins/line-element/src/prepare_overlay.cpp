// The selected connector's highlight line and edit handles, and their upload.

#include "preparer.hpp"

namespace tarvel::plugin_line_element::prepare_detail {

// Rebuilds the highlight and edit handles from nothing on each call: the old records, instances
// and drawn flag are cleared first, so a selection that is empty or holds several entities leaves
// no overlay. For a single connector it works out a transform and pivot, places the ends, queues
// half-width highlight records, gathers handle positions in world space and appends one overlay
// item to items_. The upload at the end also runs when nothing was selected, which sends the
// emptied line state to the GPU.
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
      // A preview transform wins over the stored one, so the overlay follows a drag before the
      // world is updated. If neither exists, t stays empty and map_point returns points unchanged.
      std::optional<core::Transform> t = connector_preview_transform(world_, state_, n);
      if (!t) {
        if (const auto* own = world_.get<core::Transform>(n)) t = *own;
      }
      const auto* box = world_.get<core::BoundingBox>(n);
      LinePoint pivot{0.0f, 0.0f};
      // A connector with a parent keeps the zero pivot. Otherwise the pivot is the box centre, or
      // the centre of the geometry itself when there is no box; a box from (0, 0) to (100, 40)
      // gives (50, 20).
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
          // Despite the names, rs comes from the end binding and re from the start binding,
          // because each end is aimed at the opposite one. Both are taken before s and e are
          // overwritten, so moving the start cannot alter what the end aims at.
          const LinePoint rs = resolved(binding->end).value_or(e), re = resolved(binding->start).value_or(s);
          if (binding->start) {
            if (auto r = bound_end_world_point_toward(world_, state_, &*binding->start, rs)) s = r->point;
          }
          if (binding->end) {
            if (auto r = bound_end_world_point_toward(world_, state_, &*binding->end, re)) e = r->point;
          }
        }
        LineRenderRecord r;
        // This straight midpoint stands unless both control points exist; a line with only one of
        // them is drawn straight.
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
          // The cubic Bezier at its halfway parameter, with weights 1/8, 3/8, 3/8, 1/8, which puts
          // the handle on the curve. For s (0, 0), c1 (0, 80), c2 (80, 80), e (80, 0) it gives
          // (40, 60), while the plain midpoint would be (40, 0).
          middle = s * 0.125f + *c1 * 0.375f + *c2 * 0.375f + e * 0.125f;
        } else {
          r = straight_line_record(s, e, kHighlight, line->thickness * 0.5f);
        }
        // Set again for both branches, since the record made from g carries none of the
        // highlight's style.
        r.color = kHighlight;
        r.thickness = line->thickness * 0.5f;
        r.arrow = kArrowNone;
        r.pattern = kPatternSolid;
        if (p_.overlay_lines) (void)queue_line_record(*p_.overlay_lines, r);
        vertex_handles = {s, e};
        segment_handles = {middle};
      } else {
        // Points and handles are copied because the end resolution and the elbow insertion below
        // edit them in place; the stored path must stay as it is.
        std::vector<LinePoint> w = path->points;
        std::optional<HandleList> h = polyline_handles(*path);
        (void)resolve_polyline_ends(n, t, pivot, *path, w, h, false);
        if (path->orthogonal) insert_elbow_corners(w);
        // Starts from the stored path so that settings not overridden here, such as its joints and
        // orthogonal flag, still shape the highlight.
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
          // The loop overwrites pw, so neighbours are read from this untouched copy; otherwise
          // each corner would be measured from an already shifted predecessor.
          const std::vector<LinePoint> corners = pw;
          for (std::size_t i = 1; i + 1 < corners.size(); ++i) {
            const LinePoint prev = corners[i - 1], p = corners[i], next = corners[i + 1];
            const float a = std::min(0.4f * distance(p, prev), 8.0f), b = std::min(0.4f * distance(next, p), 8.0f);
            const LinePoint din = unit(p - prev), dout = unit(next - p);
            // Moves the handle from the sharp corner to the middle of a quadratic curve that has
            // the corner as its control point. With prev (0, 0), p (100, 0) and next (100, 10), a
            // is 8 and b is 4, and the handle lands at (98, 1).
            pw[i] = (p * 2.0f + (p + dout * b) + (p - din * a)) * 0.25f;
          }
        }
        // An orthogonal path gets vertex handles at its two ends only; its inner corners are
        // reached through the segment handles.
        if (path->orthogonal) {
          if (!pw.empty()) vertex_handles.push_back(pw.front());
          if (pw.size() >= 2) vertex_handles.push_back(pw.back());
        } else {
          vertex_handles = pw;
        }
        const bool start_bound = binding != nullptr && binding->start.has_value();
        const bool end_bound = binding != nullptr && binding->end.has_value();
        for (std::size_t i = 0; i + 1 < w.size(); ++i) {
          // The segment touching a bound end gets no handle. With four points the segments are 0,
          // 1 and 2, so when both ends are bound only segment 1 keeps one.
          if ((i == 0 && start_bound) || (i + 2 == w.size() && end_bound)) continue;
          LinePoint m = midpoint(w[i], w[i + 1]);
          if (h && i + 1 < h->size() && (*h)[i].out && (*h)[i + 1].in) {
            // Handles are offsets from their points, so they are added to them to form the control
            // points. The result is still in path space and is mapped with the rest below.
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
      // The connector needs its ordinary item as well as the overlay. When it has stored records
      // but items_ holds nothing for it outside the overlay batch, one is added here; the batch
      // key test keeps the overlay item from counting.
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
  // The zoom has to be set before the upload that follows it.
  p_.overlay_lines->zoom = ctx_.camera.zoom;
  upload_line_instances(*p_.overlay_lines, ctx_.gpu->device, ctx_.gpu->queue);
  if (p_.handle_instances.empty()) return;
  const gpu::Device& device = ctx_.gpu->device;
  // Capacity counts instances, not bytes. Three handles allocate room for 16 and twenty allocate
  // exactly 20; a buffer that is large enough is kept between calls.
  if (!p_.handle_instance_buffer || p_.handle_buffer_capacity < p_.handle_instances.size()) {
    const std::uint64_t capacity = std::max<std::uint64_t>(p_.handle_instances.size(), 16);
    p_.handle_instance_buffer.reset();
    if (auto b = device.create_buffer({"lines_handle_instance_buffer", capacity * sizeof(HandleInstance),
                                       gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst})) {
      // Stored only on success. After a failed creation the buffer stays empty, so the write below
      // is skipped and the next call with handles tries again.
      p_.handle_instance_buffer = *b;
      p_.handle_buffer_capacity = capacity;
    }
  }
  if (p_.handle_instance_buffer) {
    (void)ctx_.gpu->queue.write_buffer(*p_.handle_instance_buffer, 0, std::as_bytes(std::span(p_.handle_instances)));
  }
}

}  // namespace tarvel::plugin_line_element::prepare_detail
