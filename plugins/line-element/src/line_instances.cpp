/*
 * Turns line records into GPU instances and keeps the line and arrow buffers in step with them. A
 * curve becomes several line instances, one per sub-segment, while other records give one; arrow
 * heads go into a list of their own. Each upload either rebuilds everything or rewrites just the
 * changed slots, relying on the index, count and range tables left by the last full upload.
 * Whenever a changed record no longer fits its old place, the full path takes over and renews
 * those tables.
 */
#include <algorithm>
#include <cmath>

#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/line_renderer.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line_element {

namespace {

constexpr std::uint64_t kLineStride = sizeof(LineInstance);

std::array<float, 2> arr(LinePoint p) { return {p.first, p.second}; }

std::uint32_t record_segments(const LineRenderRecord& r, std::uint32_t curve_segments) {
  return r.kind == RecordKind::curve ? curve_segments : 1u;
}

// Twice the needed count once that passes the initial size, never shrinking.
std::uint64_t grown_capacity(std::uint64_t count) {
  return 2 * count >= kInitialInstanceCapacity + 1 ? 2 * count : kInitialInstanceCapacity;
}

template <class T>
void write_all(std::optional<gpu::Buffer>& buffer, std::uint64_t& capacity, const char* label,
               const std::vector<T>& data, const gpu::Device& device, const gpu::Queue& queue,
               std::uint64_t& bytes) {
  // Capacity counts elements, not bytes. It grows even without a device, and the old buffer is
  // released before its replacement is made. If creation fails the buffer stays empty and the
  // write below is skipped.
  if (data.size() > capacity) {
    capacity = grown_capacity(data.size());
    if (device) {
      buffer.reset();
      if (auto b = device.create_buffer({label, capacity * sizeof(T), gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst})) {
        buffer = *b;
      }
    }
  }
  if (data.empty()) return;
  // Counted whether or not a buffer exists, so the report gives the size of the data rather than
  // of completed writes.
  bytes += data.size() * sizeof(T);
  if (buffer && queue) (void)queue.write_buffer(*buffer, 0, std::as_bytes(std::span(data)));
}

void rebuild_arrows(LineRenderer& r) {
  r.arrows.clear();
  // Each record gets an entry, so ranges can be looked up by record index; one without heads keeps
  // {0, 0}.
  r.arrow_ranges.assign(r.records.size(), {0, 0});
  for (std::size_t i = 0; i < r.records.size(); ++i) {
    const auto heads = record_arrows(r.records[i]);
    if (heads.empty()) continue;
    r.arrow_ranges[i] = {static_cast<std::uint32_t>(r.arrows.size()), static_cast<std::uint32_t>(heads.size())};
    r.arrows.insert(r.arrows.end(), heads.begin(), heads.end());
  }
}

}  // namespace

bool vec2_is_nonzero(LinePoint v) { return !(v.first == 0.0f && v.second == 0.0f); }

// Aims the head from a point about one head length back on the curve towards the tip p3, which
// follows a bend better than the end tangent. With length 100 and head 8 that point lies at t =
// 0.92. Swapping the four points gives the direction at the start.
LinePoint arrow_direction_on_cubic(LinePoint p0, LinePoint p1, LinePoint p2, LinePoint p3, float arrow_length) {
  const float len = cubic_arc_length(p0, p1, p2, p3);
  if (len < 0.001f) return unit(p3 - p0);
  // The limits keep the sample off the tip on long curves and in the half nearest the tip on short
  // ones.
  const float f = std::clamp(arrow_length / len, 0.01f, 0.45f);
  const LinePoint d = unit(p3 - cubic_bezier_point(1.0f - f, p0, p1, p2, p3));
  // The sampled point can fall on the tip, for instance when the curve loops back, so the last
  // control point gives the direction instead.
  if (length_sq(d) < 0.001f) return unit(p3 - p2);
  return d;
}

LineInstance line_record_to_gpu_instance(const LineRenderRecord& r, std::uint32_t segment_count) {
  const float a = 4.0f * r.thickness;
  LinePoint end_dir = arrow_direction_on_cubic(r.p0, r.p1, r.p2, r.p3, a);
  LinePoint start_dir = arrow_direction_on_cubic(r.p3, r.p2, r.p1, r.p0, a);
  // Style 1 clears the directions for the line body only; record_arrows still works out real ones
  // for the heads.
  if (r.arrow_style == 1) end_dir = start_dir = {0.0f, 0.0f};
  LineInstance out;
  out.p0 = arr(r.p0);
  out.p1 = arr(r.p1);
  out.p2 = arr(r.p2);
  out.p3 = arr(r.p3);
  out.color = r.color;
  // One slot serves two uses: the arrow direction if this end has a head, otherwise the clip
  // vector, or zero if there is none.
  out.arrow_dir_start = arr(arrow_at_start(r.arrow) ? start_dir : vec2_is_nonzero(r.start_clip) ? r.start_clip
                                                                                              : LinePoint{0, 0});
  out.arrow_dir_end = arr(arrow_at_end(r.arrow) ? end_dir : vec2_is_nonzero(r.end_clip) ? r.end_clip : LinePoint{0, 0});
  // Minus 1 marks a curve without spacing, which sets it apart from other kinds of record that
  // also have spacing 0.
  out.pattern_spacing = r.kind == RecordKind::curve && r.spacing == 0.0f ? -1.0f : r.spacing;
  float caps = 0.0f;
  // Round caps win over the cap mode. Among the other codes, 6 for both ends is the sum of 2 for
  // the start and 4 for the end.
  if (r.round_caps) {
    caps = 1.0f;
  } else {
    switch (r.cap_mode) {
      case kCapBoth: caps = 6.0f; break;
      case kCapStart: caps = 2.0f; break;
      case kCapEnd: caps = 4.0f; break;
      default: caps = 0.0f; break;
    }
  }
  out.caps_stroke = {caps, r.gap_rotation};
  // Slot two holds the segment count, which append_record_instances overwrites for curves. Slot
  // three holds the arrow mode, or -1 for a miter record.
  out.line_params = {r.thickness, static_cast<float>(segment_count),
                     r.kind == RecordKind::miter ? -1.0f : static_cast<float>(r.arrow),
                     static_cast<float>(r.arrow_style)};
  out.line_pattern = static_cast<float>(r.pattern);
  out.pattern_offset = r.pattern_offset;
  out.gap_data = r.gap;
  return out;
}

std::vector<ArrowInstance> record_arrows(const LineRenderRecord& r) {
  std::vector<ArrowInstance> out;
  const float a = 4.0f * r.thickness;
  auto head = [&](LinePoint tip, LinePoint dir) {
    out.push_back({arr(tip), arr(dir), r.color, r.thickness, static_cast<float>(r.arrow_style)});
  };
  // The end head comes before the start head. Full and incremental uploads both take their heads
  // from here, so the order stays the same in the buffer.
  if (arrow_at_end(r.arrow)) head(r.p3, arrow_direction_on_cubic(r.p0, r.p1, r.p2, r.p3, a));
  if (arrow_at_start(r.arrow)) head(r.p0, arrow_direction_on_cubic(r.p3, r.p2, r.p1, r.p0, a));
  return out;
}

void append_record_instances(const LineRenderRecord& r, std::uint32_t curve_segments, std::vector<LineInstance>& out) {
  const std::uint32_t n = record_segments(r, curve_segments);
  const LineInstance base = line_record_to_gpu_instance(r, n);
  if (n <= 1) {
    out.push_back(base);
    return;
  }
  // The arc length before each sub-segment, Simpson's rule with 6 intervals each, as the
  // shader measured it when it drew every sub-segment of one instance.
  auto speed = [&](float t) {
    const float u = 1.0f - t;
    const LinePoint d = (r.p1 - r.p0) * (3.0f * u * u) + (r.p2 - r.p1) * (6.0f * u * t) + (r.p3 - r.p2) * (3.0f * t * t);
    return length(d);
  };
  const float fn = static_cast<float>(n);
  // With 8 segments a step is 1/48 of the curve, six steps to a segment.
  const float step = 1.0f / (fn * 6.0f);
  float arc = 0.0f;
  for (std::uint32_t i = 0; i < n; ++i) {
    LineInstance sub = base;
    // Packs count and position into one float: segment 3 of 8 becomes 8 + 3 * kSubSegmentStride.
    // The two can be told apart only while n is below the stride.
    sub.line_params[1] = static_cast<float>(n + kSubSegmentStride * i);
    // Adding the length already covered lets a dash pattern run on across sub-segments instead of
    // starting again at each.
    sub.pattern_offset = arc + r.pattern_offset;
    out.push_back(sub);
    const float t = static_cast<float>(i) / fn;
    float sum = speed(t) + speed(t + 6.0f * step);
    // Inner samples weigh 4, 2, 4, 2, 4 and the two outer ones 1 each. The arc grows after the
    // push, so each instance carries the length before it.
    for (int q = 1; q < 6; ++q) sum += ((q % 2) == 1 ? 4.0f : 2.0f) * speed(t + static_cast<float>(q) * step);
    arc += sum * step / 3.0f;
  }
}

namespace {

void full_upload(LineRenderer& r, std::uint32_t curve_segments, const gpu::Device& device, const gpu::Queue& queue) {
  const std::size_t count = r.records.size();
  r.last_upload.kind = LineUploadReport::Kind::full;
  r.instances.clear();
  r.instances.reserve(count);
  r.instance_index.resize(count);
  r.instance_counts.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& rec = r.records[i];
    const std::size_t first = r.instances.size();
    append_record_instances(rec, curve_segments, r.instances);
    // First instance and count per record are what later incremental uploads use to find a
    // record's place.
    r.instance_index[i] = static_cast<std::uint32_t>(first);
    r.instance_counts[i] = static_cast<std::uint32_t>(r.instances.size() - first);
    rec.changed = false;
  }
  // Must run after the records are final and before the writes, since it fills both the arrow list
  // and its ranges.
  rebuild_arrows(r);
  write_all(r.line_instance_buffer, r.line_capacity, "line-instance-buffer", r.instances, device, queue,
            r.last_upload.line_bytes);
  write_all(r.arrow_instance_buffer, r.arrow_capacity, "arrow-instance-buffer", r.arrows, device, queue,
            r.last_upload.arrow_bytes);
  r.last_upload.runs = 1;
  r.full_rebuild = false;
  r.changed_slots.clear();
}

}  // namespace

void upload_line_instances(LineRenderer& r, const gpu::Device& device, const gpu::Queue& queue) {
  // Reset before the early returns, so a call that uploads nothing also reports nothing.
  r.last_upload = {};
  const std::size_t count = r.records.size();
  if (count == 0) return;
  if (!r.full_rebuild &&
      std::none_of(r.records.begin(), r.records.end(), [](const LineRenderRecord& rec) { return rec.changed; })) {
    return;
  }
  const std::uint32_t curve_segments = curve_segment_count(r.zoom);
  // The incremental path needs fewer than a fifth of the records: at most 19 of 100, and none when
  // there are fewer than 5, since the division gives 0. The tables must also match the present
  // record count.
  const bool incremental = !r.full_rebuild && !r.changed_slots.empty() && r.changed_slots.size() < count / 5 &&
                           r.instance_index.size() == count && r.instance_counts.size() == count;
  if (!incremental) return full_upload(r, curve_segments, device, queue);
  std::vector<std::uint64_t> touched = r.changed_slots;
  // Sorted so that neighbouring slots follow each other and can share one write, with duplicates
  // dropped. A record flagged as changed but missing from changed_slots is not written by this
  // path.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  std::erase_if(touched, [&](std::uint64_t i) { return i >= count || !r.records[i].changed; });
  // A slot whose instance or arrow count changed shifts every later one: that is a full upload.
  std::vector<LineInstance> fresh;
  std::vector<std::size_t> fresh_first;
  std::vector<std::vector<ArrowInstance>> heads;
  // Builds all new instances and heads before touching the stored ones, so a mismatch can still
  // switch to the full upload with flags and lists unaltered.
  for (const std::uint64_t i : touched) {
    const std::size_t first = fresh.size();
    append_record_instances(r.records[i], curve_segments, fresh);
    if (fresh.size() - first != r.instance_counts[i]) return full_upload(r, curve_segments, device, queue);
    fresh_first.push_back(first);
    heads.push_back(record_arrows(r.records[i]));
    if (i >= r.arrow_ranges.size() || heads.back().size() != r.arrow_ranges[i].second) {
      return full_upload(r, curve_segments, device, queue);
    }
  }
  r.last_upload.kind = LineUploadReport::Kind::incremental;
  std::size_t run_first = 0, run_end = 0;  // instance range of the open run
  auto end_run = [&] {
    // Nothing is open before the first slot or just after a flush.
    if (run_end == run_first) return;
    const std::uint64_t n = run_end - run_first;
    ++r.last_upload.runs;
    r.last_upload.line_bytes += n * kLineStride;
    if (r.line_instance_buffer && queue) {
      (void)queue.write_buffer(*r.line_instance_buffer, run_first * kLineStride,
                               std::as_bytes(std::span(r.instances).subspan(run_first, n)));
    }
    run_first = run_end = 0;
  };
  for (std::size_t k = 0; k < touched.size(); ++k) {
    const std::uint64_t i = touched[k];
    auto& rec = r.records[i];
    const std::size_t first = r.instance_index[i], n = r.instance_counts[i];
    // The stored copy must be updated before its run ends, because end_run uploads from
    // r.instances and not from fresh.
    std::copy_n(fresh.begin() + static_cast<std::ptrdiff_t>(fresh_first[k]), n,
                r.instances.begin() + static_cast<std::ptrdiff_t>(first));
    rec.changed = false;
    // A gap closes the open run. With one instance each, slots 3, 4 and 9 give two writes, 3 to 4
    // and then 9. The starting range 0 to 0 also suits a slot that begins at instance 0.
    if (run_end != first) {
      end_run();
      run_first = first;
    }
    run_end = first + n;
    const auto [arrow_first, arrow_count] = r.arrow_ranges[i];
    if (arrow_count == 0) continue;
    // Heads keep their old place because the count was checked above. They are written record by
    // record, without joining neighbours.
    std::copy(heads[k].begin(), heads[k].end(), r.arrows.begin() + arrow_first);
    r.last_upload.arrow_bytes += arrow_count * sizeof(ArrowInstance);
    if (r.arrow_instance_buffer && queue) {
      (void)queue.write_buffer(*r.arrow_instance_buffer, std::uint64_t{arrow_first} * sizeof(ArrowInstance),
                               std::as_bytes(std::span(r.arrows).subspan(arrow_first, arrow_count)));
    }
  }
  // The loop ends a run only at a gap, so the last one is still open here.
  end_run();
  r.changed_slots.clear();
}

// Turns indices into pairs of start and count: 5, 3, 4, 4, 9 gives {3, 3} and {9, 1}. The argument
// is a copy, so sorting it does not affect the caller.
std::vector<std::pair<std::uint32_t, std::uint32_t>> index_runs(std::vector<std::uint32_t> indices) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  if (indices.size() > 1) {
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  }
  for (const std::uint32_t i : indices) {
    if (!runs.empty() && runs.back().first + runs.back().second == i) {
      ++runs.back().second;
    } else {
      runs.push_back({i, 1});
    }
  }
  return runs;
}

// Joins ranges of start and count that overlap or touch: {0, 3}, {3, 2} and {10, 1} become {0, 5}
// and {10, 1}.
std::vector<std::pair<std::uint32_t, std::uint32_t>> merge_ranges(
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges) {
  if (ranges.size() < 2) return ranges;
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out{ranges.front()};
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    auto& cur = out.back();
    const std::uint32_t end = cur.first + cur.second;
    if (ranges[i].first <= end) {
      // Takes the larger end, since a range may lie wholly inside the current one: {2, 3} must not
      // shorten {0, 10}.
      cur.second = std::max(end, ranges[i].first + ranges[i].second) - cur.first;
    } else {
      out.push_back(ranges[i]);
    }
  }
  return out;
}

}  // namespace tarvel::plugin_line_element
