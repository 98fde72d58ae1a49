#include "highlighter_shader.hpp"

namespace tarvel::plugin_highlighter {

// Premultiplied colour out. A pixel nearest to a join (a segment end that is
// no stroke end) is painted fully inside the band, so joins leave no seam.
const char* const kHighlighterFragmentBody = R"glsl(
layout(location = 0) out vec4 out_color;

vec2 dist_to_segment_caps(vec2 p, vec2 a, vec2 b, bool start_cap, bool end_cap) {
  vec2 ba = b - a;
  float d = dot(ba, ba);
  if (d < 0.0001) return vec2(length(p - a), (start_cap || end_cap) ? 1.0 : 0.0);
  float t = dot(p - a, ba) / d;
  float h = clamp(t, 0.0, 1.0);
  float flag = 1.0;
  if (t < 0.0) flag = start_cap ? 1.0 : 0.0;
  if (t > 1.0) flag = end_cap ? 1.0 : 0.0;
  return vec2(length(p - a - ba * h), flag);
}

vec2 min_sample(vec2 a, vec2 b) { return b.x < a.x ? b : a; }

vec2 distance_to_cubic(vec2 p, vec2 p0, vec2 p1, vec2 p2, vec2 p3, float max_dist, bool sc, bool ec) {
  vec2 lo = min(min(p0, p1), min(p2, p3)) - vec2(max_dist);
  vec2 hi = max(max(p0, p1), max(p2, p3)) + vec2(max_dist);
  if (any(lessThan(p, lo)) || any(greaterThan(p, hi))) return vec2(1e10, 1.0);
  vec2 t1 = 0.578704 * p0 + 0.347222 * p1 + 0.069444 * p2 + 0.00463 * p3;
  vec2 t2 = 0.296296 * p0 + 0.444444 * p1 + 0.222222 * p2 + 0.037037 * p3;
  vec2 t3 = 0.125 * p0 + 0.375 * p1 + 0.375 * p2 + 0.125 * p3;
  vec2 t4 = 0.037037 * p0 + 0.222222 * p1 + 0.444444 * p2 + 0.296296 * p3;
  vec2 t5 = 0.00463 * p0 + 0.069444 * p1 + 0.347222 * p2 + 0.578704 * p3;
  vec2 s = dist_to_segment_caps(p, p0, t1, sc, true);
  s = min_sample(s, dist_to_segment_caps(p, t1, t2, true, true));
  s = min_sample(s, dist_to_segment_caps(p, t2, t3, true, true));
  s = min_sample(s, dist_to_segment_caps(p, t3, t4, true, true));
  s = min_sample(s, dist_to_segment_caps(p, t4, t5, true, true));
  return min_sample(s, dist_to_segment_caps(p, t5, p3, true, ec));
}

void fs_main() {
  float half_width = info.thickness * 0.5;
  float aa = min(1.5 / camera.zoom, half_width * 0.35);
  float max_dist = half_width + aa;
  uint cx = min(uint(max(0.0, floor((world_pos.x - info.grid_origin.x) / info.cell_size))), info.grid_width - 1u);
  uint cy = min(uint(max(0.0, floor((world_pos.y - info.grid_origin.y) / info.cell_size))), info.grid_height - 1u);
  uint index = cy * info.grid_width + cx;
  uint first = load_cell_offset(index);
  uint last = load_cell_offset(index + 1u);
  float best = 1e10;
  float cap = 1.0;
  for (uint j = first; j < last; ++j) {
    uint s = load_cell_segment(j);
    vec4 a = load_segment(TEXELS_PER_SEGMENT * s);
    vec4 b = load_segment(TEXELS_PER_SEGMENT * s + 1u);
    vec4 c = load_segment(TEXELS_PER_SEGMENT * s + 2u);
    vec2 sample_ = distance_to_cubic(world_pos, a.xy, a.zw, b.xy, b.zw, max_dist, c.x > 0.5, c.y > 0.5);
    if (sample_.x < best) {
      best = sample_.x;
      cap = sample_.y;
    }
  }
  if (best > max_dist) discard;
  float edge = best - half_width;
  float alpha = 1.0 - smoothstep(-aa * 0.5, aa * 0.5, edge);
  if (cap < 0.5) {
    if (edge > 0.0) discard;
    alpha = 1.0;
  }
  if (alpha < 0.004) discard;
  float a = info.color.a * alpha;
  out_color = vec4(info.color.rgb * a, a);
}

void fs_clear() { out_color = vec4(0.0); }
)glsl";

}  // namespace tarvel::plugin_highlighter
