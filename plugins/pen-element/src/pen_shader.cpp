#include "pen_shader.hpp"

namespace tarvel::plugin_pen_element {

// Straight colour out: the pipeline blends it with ordinary alpha blending.
const char* const kPenFragmentBody = R"glsl(
layout(location = 0) out vec4 out_color;

float dist_to_segment(vec2 p, vec2 a, vec2 b) {
  vec2 pa = p - a;
  vec2 ba = b - a;
  float d = dot(ba, ba);
  if (d < 0.0001) return length(pa);
  float h = clamp(dot(pa, ba) / d, 0.0, 1.0);
  return length(pa - ba * h);
}

float distance_to_cubic(vec2 p, vec2 p0, vec2 p1, vec2 p2, vec2 p3, float max_dist) {
  vec2 lo = min(min(p0, p1), min(p2, p3)) - vec2(max_dist);
  vec2 hi = max(max(p0, p1), max(p2, p3)) + vec2(max_dist);
  if (any(lessThan(p, lo)) || any(greaterThan(p, hi))) return 1e10;
  vec2 t1 = 0.578704 * p0 + 0.347222 * p1 + 0.069444 * p2 + 0.00463 * p3;
  vec2 t2 = 0.296296 * p0 + 0.444444 * p1 + 0.222222 * p2 + 0.037037 * p3;
  vec2 t3 = 0.125 * p0 + 0.375 * p1 + 0.375 * p2 + 0.125 * p3;
  vec2 t4 = 0.037037 * p0 + 0.222222 * p1 + 0.444444 * p2 + 0.296296 * p3;
  vec2 t5 = 0.00463 * p0 + 0.069444 * p1 + 0.347222 * p2 + 0.578704 * p3;
  float d = dist_to_segment(p, p0, t1);
  d = min(d, dist_to_segment(p, t1, t2));
  d = min(d, dist_to_segment(p, t2, t3));
  d = min(d, dist_to_segment(p, t3, t4));
  d = min(d, dist_to_segment(p, t4, t5));
  return min(d, dist_to_segment(p, t5, p3));
}

void fs_main() {
  float half_width = info.thickness * 0.5;
  float aa = 1.5 / camera.zoom;
  float max_dist = half_width + aa;
  uint cx = min(uint(max(0.0, floor((world_pos.x - info.grid_origin.x) / info.cell_size))), info.grid_width - 1u);
  uint cy = min(uint(max(0.0, floor((world_pos.y - info.grid_origin.y) / info.cell_size))), info.grid_height - 1u);
  uint index = cy * info.grid_width + cx;
  uint first = load_cell_offset(index);
  uint last = load_cell_offset(index + 1u);
  float min_dist = 1e10;
  for (uint j = first; j < last; ++j) {
    uint s = load_cell_segment(j);
    vec4 a = load_segment(TEXELS_PER_SEGMENT * s);
    vec4 b = load_segment(TEXELS_PER_SEGMENT * s + 1u);
    min_dist = min(min_dist, distance_to_cubic(world_pos, a.xy, a.zw, b.xy, b.zw, max_dist));
    // Fully covered: no further segment changes the pixel, and a scribble covers most of its own.
    if (min_dist <= half_width - aa * 0.5) break;
  }
  if (min_dist > max_dist) discard;
  float alpha = 1.0 - smoothstep(-aa * 0.5, aa * 0.5, min_dist - half_width);
  if (alpha < 0.004) discard;
  out_color = vec4(info.color.rgb, info.color.a * alpha);
}
)glsl";

}  // namespace tarvel::plugin_pen_element
