// The connector shaders. Coverage is analytic in world units: one screen
// pixel is 1 / zoom, strokes never get thinner than a pixel, and a curve
// arrives as one instance per sub-segment, six vertices each.

#include <string>

#include "tarvel/plugins/line-element/line_renderer.hpp"
#include "tarvel/render_api/camera_uniform.hpp"

// One float carries both the sub-segment count and index: 2060 is 2 * 1024 + 12, index 2 of 12.
// The GLSL text has 1024 written out and cannot follow the C++ constant, so a changed stride must
// stop the build here. The count has to stay below 1024, because exactly 1024 would leave a
// remainder of 0 and carry into the index.
static_assert(tarvel::plugin_line_element::kSubSegmentStride == 1024, "the line vertex shader unpacks by 1024");

namespace tarvel::plugin_line_element {

namespace {

// The varyings of both line stages; VARYING is `out` in the vertex stage, `in` in the fragment stage.
constexpr const char* kLineVaryings = R"glsl(
layout(location = 0) VARYING vec4 color_v;
layout(location = 1) VARYING float distance_from_center;
layout(location = 2) flat VARYING float thickness_v;
layout(location = 3) flat VARYING float line_pattern_v;
layout(location = 4) VARYING vec2 world_pos;
layout(location = 5) flat VARYING vec2 segment_start;
layout(location = 6) flat VARYING vec2 segment_end;
layout(location = 7) flat VARYING float segment_offset;
layout(location = 8) flat VARYING vec2 line_p0;
layout(location = 9) flat VARYING vec2 line_p3;
layout(location = 10) flat VARYING float arrow_mode;
layout(location = 11) flat VARYING float pattern_spacing_v;
layout(location = 12) flat VARYING vec2 arrow_dir_start_v;
layout(location = 13) flat VARYING vec2 arrow_dir_end_v;
layout(location = 14) flat VARYING vec2 caps_stroke_v;
layout(location = 15) flat VARYING vec4 gap_data_v;

vec2 perp(vec2 v) { return vec2(-v.y, v.x); }
)glsl";

// Each instance becomes a quad around one slice of the cubic. It is wider than the stroke to leave
// room for antialiasing: thickness 2 at zoom 1 gives a half width of 1 plus 1 pixel, so 2 per
// side; pattern 3 adds 0.4 of the thickness for its wave. Clipped joints lengthen the quad so the
// slanted cut is covered, capped at 4 thicknesses plus 2 pixels. An index at or past the count
// collapses to one point and draws nothing. Miter records return early, since their p1 and p2 are
// directions. Zoom must not be zero.
constexpr const char* kLineVertex = R"glsl(
layout(location = 0) in vec2 p0;
layout(location = 1) in vec2 p1;
layout(location = 2) in vec2 p2;
layout(location = 3) in vec2 p3;
layout(location = 4) in vec4 color;
layout(location = 5) in vec4 line_params;
layout(location = 6) in float line_pattern;
layout(location = 7) in float pattern_offset;
layout(location = 8) in float pattern_spacing;
layout(location = 9) in vec2 arrow_dir_start;
layout(location = 10) in vec2 arrow_dir_end;
layout(location = 11) in vec2 caps_stroke;
layout(location = 12) in vec4 gap_data;

vec2 bezier(float t) {
  float u = 1.0 - t;
  return u * u * u * p0 + 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t * p3;
}
vec2 bezier_d(float t) {
  float u = 1.0 - t;
  return 3.0 * u * u * (p1 - p0) + 6.0 * u * t * (p2 - p1) + 3.0 * t * t * (p3 - p2);
}
vec2 unit_or(vec2 v, vec2 fallback) { return length(v) > 0.001 ? normalize(v) : fallback; }

void emit(vec2 world) {
  vec4 clip = camera.view_proj * vec4(world, 0.0, 1.0);
  gl_Position = vec4(clip.xy, 0.0, 1.0);
  world_pos = world;
}

void vs_main() {
  float T = line_params.x;
  // The sub-segment this instance draws: its count below 1024 (kSubSegmentStride), its index above.
  uint code = uint(max(line_params.y, 1.0) + 0.5);
  uint N = max(code % 1024u, 1u);
  uint i = VERTEX_INDEX < 6u ? code / 1024u : N;
  float zoom = camera.zoom;
  float px = 1.0 / zoom;
  float h = max(T * 0.5, 0.5 / zoom);
  uint k = VERTEX_INDEX % 6u;
  color_v = color;
  thickness_v = T;
  line_pattern_v = line_pattern;
  pattern_spacing_v = pattern_spacing;
  gap_data_v = gap_data;
  arrow_mode = line_params.z;
  arrow_dir_start_v = arrow_dir_start;
  arrow_dir_end_v = arrow_dir_end;
  line_p0 = p0;
  line_p3 = p3;
  segment_offset = pattern_offset;
  distance_from_center = 0.0;
  if (i >= N) {
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
    color_v = vec4(0.0);
    thickness_v = 0.0;
    line_pattern_v = 0.0;
    pattern_spacing_v = 0.0;
    gap_data_v = vec4(0.0);
    arrow_mode = 0.0;
    arrow_dir_start_v = vec2(0.0);
    arrow_dir_end_v = vec2(0.0);
    line_p0 = vec2(0.0);
    line_p3 = vec2(0.0);
    segment_start = vec2(0.0);
    segment_end = vec2(0.0);
    caps_stroke_v = vec2(0.0);
    world_pos = vec2(0.0);
    return;
  }
  if (line_params.z < -0.5) {
    // Miter corner: p0 the corner, p1 and p2 the incoming and outgoing directions.
    vec2 c = p0, d1 = p1, d2 = p2;
    float s = (d1.x * d2.y - d1.y * d2.x) > 0.0 ? -1.0 : 1.0;
    vec2 q1 = perp(d1) * s, q2 = perp(d2) * s;
    vec2 m = unit_or(q1 + q2, d1);
    vec2 mp = perp(m);
    float cos_half = max(abs(dot(m, q1)), 0.1);
    float ml = min(h / cos_half, 4.0 * h);
    float ht = max(h - 0.75 * px, 0.25 * px);
    vec2 back = c - m * 2.0 * px;
    vec2 front = c + m * (ml + 2.0 * px);
    float w = h + 2.0 * px;
    vec2 corners[6] = vec2[6](back - mp * w, back + mp * w, front - mp * w, back + mp * w, front + mp * w,
                              front - mp * w);
    emit(corners[k]);
    segment_start = c + q1 * ht;
    segment_end = c + q2 * ht;
    line_p0 = c + m * min(ht / cos_half, 4.0 * ht);
    line_p3 = c;
    arrow_mode = -1.0;
    caps_stroke_v = vec2(0.0, caps_stroke.y);
    return;
  }
  float fn = float(N);
  float t0 = float(i) / fn, t1 = float(i + 1u) / fn;
  vec2 a = bezier(t0), b = bezier(t1);
  // pattern_offset already holds the arc length of the earlier sub-segments.
  vec2 na = unit_or(perp(bezier_d(t0)), vec2(0.0, 1.0));
  vec2 nb = unit_or(perp(bezier_d(t1)), vec2(0.0, 1.0));
  float e = h + px;
  int pattern = int(floor(line_pattern + 0.5));
  if (pattern == 3) e += 0.4 * T;
  int flags = int(floor(caps_stroke.x + 0.5));
  if (pattern_spacing < -0.5 && N > 1u) {
    if (i != 0u) flags &= ~2;
    if (i != N - 1u) flags &= ~4;
    if ((flags & 1) != 0) {
      flags &= ~1;
      if (i == 0u) flags |= 8;
      if (i == N - 1u) flags |= 16;
    }
  }
  float e0 = 0.0, e1 = 0.0;
  if ((flags & 1) != 0 || (flags & 8) != 0) e0 += e;
  if ((flags & 1) != 0 || (flags & 16) != 0) e1 += e;
  int mode = int(floor(line_params.z + 0.5));
  if (N <= 1u) {
    vec2 u = unit_or(p3 - p0, vec2(1.0, 0.0));
    float cap = 4.0 * T + 2.0 * px;
    if (mode != 2 && mode != 3 && length(arrow_dir_start) > 0.01) {
      vec2 c = arrow_dir_start;
      e0 += min(e * abs(dot(perp(u), c)) / max(abs(dot(u, c)), 0.001), cap);
    }
    if (mode != 1 && mode != 3 && length(arrow_dir_end) > 0.01) {
      vec2 c = arrow_dir_end;
      e1 += min(e * abs(dot(perp(u), c)) / max(abs(dot(u, c)), 0.001), cap);
    }
  }
  if (pattern == 2 && pattern_spacing < -0.5) e0 += h + 2.0 * px;
  vec2 g0 = unit_or(bezier_d(t0), vec2(1.0, 0.0));
  vec2 g1 = unit_or(bezier_d(t1), vec2(1.0, 0.0));
  vec2 c0 = a - na * e - g0 * e0, c1 = a + na * e - g0 * e0;
  vec2 c2 = b - nb * e + g1 * e1, c4 = b + nb * e + g1 * e1;
  vec2 corners[6] = vec2[6](c0, c1, c2, c1, c4, c2);
  float sides[6] = float[6](-1.0, 1.0, -1.0, 1.0, 1.0, -1.0);
  emit(corners[k]);
  distance_from_center = sides[k];
  segment_start = a;
  segment_end = b;
  caps_stroke_v = vec2(float(flags), caps_stroke.y);
}
)glsl";

// Cuts come before patterns. With an arrow, the stroke stops 3.5 thicknesses behind the tip while
// the head reaches back 4, so they overlap by half a thickness; the cut is limited to the tip's
// surroundings so that other parts of a curve survive. Dashes and dots recompute coverage from
// their own shape, which is why the gap and end fades are kept separately and multiplied in again.
// For thickness 2, offset 0 and the default period of 24, the first dash is centred at 6 and
// covers 0 to 12.
constexpr const char* kLineFragment = R"glsl(
layout(location = 0) out vec4 out_color;

float period_of(float spacing, float fallback) {
  if (spacing > 0.0) return spacing;
  if (spacing < -1.0) return -spacing;
  return fallback;
}
float segment_distance(vec2 p, vec2 a, vec2 b) {
  vec2 ab = b - a;
  float t = clamp(dot(p - a, ab) / max(dot(ab, ab), 1e-8), 0.0, 1.0);
  return length(p - (a + ab * t));
}
bool in_triangle(vec2 p, vec2 a, vec2 b, vec2 c) {
  vec2 v0 = c - a, v1 = b - a, v2 = p - a;
  float d00 = dot(v0, v0), d01 = dot(v0, v1), d02 = dot(v0, v2), d11 = dot(v1, v1), d12 = dot(v1, v2);
  float den = d00 * d11 - d01 * d01;
  if (abs(den) < 1e-12) return false;
  float u = (d11 * d02 - d01 * d12) / den;
  float v = (d00 * d12 - d01 * d02) / den;
  return u >= 0.0 && v >= 0.0 && u + v <= 1.0;
}

void fs_main() {
  vec2 p = world_pos;
  float zoom = camera.zoom;
  float px = length(vec2(dFdx(p.x), dFdy(p.y)));
  float aa = 0.75 * px;
  float T = thickness_v;
  float h = max(T * 0.5, 0.5 / zoom);
  float thin_fade = clamp(T * zoom, 0.3, 1.0);
  int pattern = int(floor(line_pattern_v + 0.5));

  if (arrow_mode < -0.5) {
    vec2 c = line_p3, o1 = segment_start, o2 = segment_end, tip = line_p0;
    if (pattern == 1) {
      float period = period_of(pattern_spacing_v, 12.0 * T);
      if (fract(segment_offset / max(period, 0.0001)) > 0.5) discard;
    }
    bool inside = in_triangle(p, c, o1, tip) || in_triangle(p, c, tip, o2);
    float cov = inside ? 1.0
                       : 1.0 - smoothstep(0.0, 1.5 / zoom, min(segment_distance(p, o1, tip), segment_distance(p, tip, o2)));
    vec2 q1 = perp(arrow_dir_start_v), q2 = perp(arrow_dir_end_v);
    float d = min(abs(dot(p - c, q1)), abs(dot(p - c, q2))) - h;
    cov = min(cov, 1.0 - smoothstep(-aa, aa, d));
    if (cov < 0.01) discard;
    out_color = vec4(color_v.rgb, color_v.a * cov * thin_fade);
    return;
  }

  int mode = int(floor(arrow_mode + 0.5));
  if (mode > 0) {
    float A = 4.0 * T;
    if (mode == 1 || mode == 3) {
      vec2 base = line_p3 - arrow_dir_end_v * (A - 0.5 * T);
      if (dot(p - base, arrow_dir_end_v) > 0.0 && length(p - line_p3) < 1.5 * A) discard;
    }
    if (mode == 2 || mode == 3) {
      vec2 base = line_p0 - arrow_dir_start_v * (A - 0.5 * T);
      if (dot(p - base, arrow_dir_start_v) > 0.0 && length(p - line_p0) < 1.5 * A) discard;
    }
  }

  vec2 s = segment_start, e = segment_end;
  float len = length(e - s);
  vec2 dir = (e - s) / max(len, 0.0001);
  float proj = dot(p - s, dir);
  int flags = int(floor(caps_stroke_v.x + 0.5));
  bool start_clip = mode != 2 && mode != 3 && length(arrow_dir_start_v) > 0.01;
  bool end_clip = mode != 1 && mode != 3 && length(arrow_dir_end_v) > 0.01;
  // Pixels on the bisector itself belong to the incoming segment: the split is moved a hair
  // forward, so neighbours neither leave a crack nor blend a pixel twice.
  float seam = 0.001 * px;
  if (start_clip && dot(p - s, arrow_dir_start_v) < seam) discard;
  if (end_clip && dot(p - e, arrow_dir_end_v) < -seam) discard;
  bool round_start = (flags & 1) != 0 || (flags & 8) != 0;
  bool round_end = (flags & 1) != 0 || (flags & 16) != 0;
  float dist;
  if (round_start && proj < 0.0) {
    dist = length(p - s);
  } else if (round_end && proj > len) {
    dist = length(p - e);
  } else {
    float along = proj;
    if (!start_clip) along = max(along, 0.0);
    if (!end_clip) along = min(along, len);
    dist = length(p - (s + dir * along));
  }
  float cov = 1.0 - smoothstep(-aa, aa, dist - h);
  // Flat ends fade inside the line, so the stroke keeps its length.
  float ends = 1.0;
  if ((flags & 2) != 0 && length(s - line_p0) < 0.1) {
    float along = dot(p - s, dir);
    if (along < 2.0 * aa) ends *= smoothstep(0.0, 2.0 * aa, along);
  }
  if ((flags & 4) != 0 && length(e - line_p3) < 0.1) {
    float along = dot(e - p, dir);
    if (along < 2.0 * aa) ends *= smoothstep(0.0, 2.0 * aa, along);
  }
  cov *= ends;
  if (pattern != 3 && cov <= 0.01) discard;

  float gap = 1.0;
  if (gap_data_v.z > 0.0 && gap_data_v.w > 0.0 && len * len > 0.001) {
    vec2 rel = s + dir * proj - gap_data_v.xy;
    float r = -caps_stroke_v.y;
    vec2 q = vec2(rel.x * cos(r) - rel.y * sin(r), rel.x * sin(r) + rel.y * cos(r));
    float dx = gap_data_v.z - abs(q.x), dy = gap_data_v.w - abs(q.y);
    if (dx > 0.0 && dy > 0.0) {
      float edge = min(dx, dy);
      float g = 0.25 * px;
      if (edge > g) discard;
      gap = 1.0 - smoothstep(0.0, g, edge);
      cov *= gap;
    }
  }

  float t = clamp(proj, 0.0, len);
  float G = segment_offset + t;
  if (pattern == 2) {
    float P = period_of(pattern_spacing_v, 3.0 * T);
    float ct = floor(G / P) * P - segment_offset + P * 0.5;
    if (pattern_spacing_v < 0.0) {
      if (ct > len - 0.1 * P) discard;
    } else if (ct - h < 0.0 || ct + h > len) {
      if (min(ct + h, len) - max(ct - h, 0.0) < T) discard;
    }
    cov = (1.0 - smoothstep(-aa, aa, length(p - (s + dir * ct)) - h)) * gap * ends;
    if (cov <= 0.01) discard;
  } else if (pattern == 1) {
    float P = period_of(pattern_spacing_v, 12.0 * T);
    float quarter = P * 0.25;
    float ct = floor(G / P) * P - segment_offset + quarter;
    if (pattern_spacing_v >= 0.0 && (ct - quarter < 0.0 || ct + quarter > len)) {
      if (min(ct + quarter, len) - max(ct - quarter, 0.0) < T) discard;
    }
    vec2 rel = p - (s + dir * ct);
    float x = dot(rel, dir), y = dot(rel, perp(dir));
    float box = max(abs(x) - quarter, abs(y) - h);
    cov = 1.0 - smoothstep(-aa, aa, box);
    if (quarter - abs(x) < aa) cov *= smoothstep(0.0, aa, quarter - abs(x));
    cov *= gap * ends;
    if (cov <= 0.01) discard;
  } else if (pattern == 3) {
    float Gw = segment_offset + dot(p - s, dir);
    float yw = sin(Gw * 2.0 * 3.14159265359 / (4.0 * T)) * 0.4 * T;
    cov = (1.0 - smoothstep(-aa, aa, abs(dot(p - s, perp(dir)) - yw) - 0.7 * h)) * gap * ends;
    if (cov <= 0.01) discard;
  }
  out_color = vec4(color_v.rgb, color_v.a * cov * thin_fade);
}
)glsl";

// The same text is pasted into both arrow stages, so locations and types agree by construction; a
// field added here must also be written by the vertex stage. Only color_v and world_pos are
// interpolated. The flat values are identical for all six vertices, and the fragment stage needs
// them exact to rebuild the head's outline around the tip.
constexpr const char* kArrowVaryings = R"glsl(
layout(location = 0) VARYING vec4 color_v;
layout(location = 1) VARYING vec2 world_pos;
layout(location = 2) flat VARYING vec2 tip_v;
layout(location = 3) flat VARYING vec2 direction_v;
layout(location = 4) flat VARYING float thickness_v;
layout(location = 5) flat VARYING float style_v;

vec2 perp(vec2 v) { return vec2(-v.y, v.x); }
)glsl";

// Builds a quad large enough for the head shapes of the fragment stage plus a margin. The
// direction must be a unit vector pointing towards the tip, because it is scaled directly.
// Thickness 2 at zoom 1 reaches 9 units behind the tip, 3 in front and 6 to each side, while the
// shapes extend 8 back and 4 sideways. A larger shape in the fragment stage needs a larger quad
// here, otherwise it is cut off at the edge.
constexpr const char* kArrowVertex = R"glsl(
layout(location = 0) in vec2 tip;
layout(location = 1) in vec2 direction;
layout(location = 2) in vec4 color;
layout(location = 3) in float thickness;
layout(location = 4) in float style;

void vs_main() {
  float T = thickness;
  float px = 1.0 / camera.zoom;
  vec2 n = perp(direction);
  vec2 back = tip - direction * (4.0 * T + px);
  vec2 front = tip + direction * (T + px);
  float w = 2.0 * T + 0.5 * T + px;
  vec2 corners[6] = vec2[6](back - n * w, back + n * w, front - n * w, back + n * w, front + n * w, front - n * w);
  vec2 world = corners[VERTEX_INDEX % 6u];
  vec4 clip = camera.view_proj * vec4(world, 0.0, 1.0);
  gl_Position = vec4(clip.xy, 0.0, 1.0);
  world_pos = world;
  color_v = color;
  tip_v = tip;
  direction_v = direction;
  thickness_v = T;
  style_v = style;
}
)glsl";

// Each head is a signed distance turned into coverage, combined with min for a union and max with
// a negated distance for a cut-out. Length is 4 thicknesses and half width 2. Style 0 is a filled
// triangle, 1 an open chevron with a short filled tail, 2 a triangle with a notch in its back, 3 a
// diamond, 4 a disc and 5 a triangle of half the width; other values draw nothing. With thickness
// 2, the disc is centred 4 behind the tip with radius 4, so it spans the same 8 units as the
// triangle.
constexpr const char* kArrowFragment = R"glsl(
layout(location = 0) out vec4 out_color;

// Signed distance to a triangle, negative inside.
float sd_triangle(vec2 p, vec2 a, vec2 b, vec2 c) {
  vec2 e0 = b - a, e1 = c - b, e2 = a - c;
  vec2 v0 = p - a, v1 = p - b, v2 = p - c;
  vec2 pq0 = v0 - e0 * clamp(dot(v0, e0) / max(dot(e0, e0), 1e-12), 0.0, 1.0);
  vec2 pq1 = v1 - e1 * clamp(dot(v1, e1) / max(dot(e1, e1), 1e-12), 0.0, 1.0);
  vec2 pq2 = v2 - e2 * clamp(dot(v2, e2) / max(dot(e2, e2), 1e-12), 0.0, 1.0);
  float s = sign(e0.x * e2.y - e0.y * e2.x);
  vec2 d = min(min(vec2(dot(pq0, pq0), s * (v0.x * e0.y - v0.y * e0.x)),
                   vec2(dot(pq1, pq1), s * (v1.x * e1.y - v1.y * e1.x))),
               vec2(dot(pq2, pq2), s * (v2.x * e2.y - v2.y * e2.x)));
  return -sqrt(d.x) * sign(d.y);
}
float segment_distance(vec2 p, vec2 a, vec2 b) {
  vec2 ab = b - a;
  float t = clamp(dot(p - a, ab) / max(dot(ab, ab), 1e-12), 0.0, 1.0);
  return length(p - (a + ab * t));
}

void fs_main() {
  vec2 p = world_pos;
  float aa = 1.5 / camera.zoom;
  float T = thickness_v;
  float A = 4.0 * T, W = 2.0 * T;
  vec2 dir = direction_v, n = perp(dir), tip = tip_v;
  vec2 b = tip - dir * A;
  int style = int(floor(style_v + 0.5));
  float cov;
  if (style == 0) {
    cov = 1.0 - smoothstep(-aa, aa, sd_triangle(p, tip, b - n * W, b + n * W));
  } else if (style == 1) {
    float hw = 0.85 * T * 0.5;
    float d = min(segment_distance(p, tip, b - n * 0.85 * W), segment_distance(p, tip, b + n * 0.85 * W)) - hw;
    vec2 t = tip - dir * 0.55 * A;
    float tail = sd_triangle(p, tip, t + n * hw, t - n * hw);
    cov = max(1.0 - smoothstep(-aa, aa, d), 1.0 - smoothstep(-aa, aa, tail));
  } else if (style == 2) {
    vec2 notch = b + dir * 0.4 * A;
    float sd = max(sd_triangle(p, tip, b - n * W, b + n * W), -sd_triangle(p, b - n * W, b + n * W, notch));
    cov = 1.0 - smoothstep(-aa, aa, sd);
  } else if (style == 3) {
    vec2 centre = tip - dir * W, back = tip - dir * 2.0 * W;
    vec2 left = centre + n * W, right = centre - n * W;
    float sd = min(sd_triangle(p, tip, left, right), sd_triangle(p, back, right, left));
    cov = 1.0 - smoothstep(-aa, aa, sd);
  } else if (style == 4) {
    cov = 1.0 - smoothstep(-aa, aa, length(p - (tip - dir * W)) - W);
  } else if (style == 5) {
    cov = 1.0 - smoothstep(-aa, aa, sd_triangle(p, tip, b - n * 0.5 * W, b + n * 0.5 * W));
  } else {
    discard;
  }
  if (cov <= 0.01) discard;
  out_color = vec4(color_v.rgb, color_v.a * cov);
}
)glsl";

// Assembles the source of one stage: camera block, then varyings, then body, with the last two
// guarded by the stage macro. Whoever compiles the text must define that macro, or the guarded
// part vanishes and no entry point remains. The camera block stands first because the bodies read
// camera.zoom and camera.view_proj.
std::string stage(const char* stage_macro, const char* varyings, const char* body) {
  // Compares the text through string_view; comparing two const char pointers would test addresses.
  // Any name other than TARVEL_VERTEX is treated as the receiving side.
  const bool vertex = std::string_view(stage_macro) == "TARVEL_VERTEX";
  // VARYING has to be defined before the varyings that use it: `layout(location = 0) VARYING vec4
  // color_v` becomes an `out` in the vertex stage and an `in` in the fragment stage. The newlines
  // are needed, since a preprocessor directive ends only at the end of its line.
  return std::string(renderer::kCameraUniformGlsl) + "#ifdef " + stage_macro + "\n#define VARYING " +
         (vertex ? "out" : "in") + "\n" + varyings + body + "#endif\n";
}

}  // namespace

// The pointer refers to a static string, so it stays valid across calls and must not be freed by
// the caller.
const char* line_vertex_shader_source() {
  // Assembled on the first call and reused afterwards. Initialization of a local static runs once,
  // even if several threads arrive together.
  static const std::string s = stage("TARVEL_VERTEX", kLineVaryings, kLineVertex);
  return s.c_str();
}
// Uses the same varyings block as the line vertex stage. Pairing it with the arrow stage would not
// link, as the two families give locations different meanings.
const char* line_fragment_shader_source() {
  static const std::string s = stage("TARVEL_FRAGMENT", kLineVaryings, kLineFragment);
  return s.c_str();
}
// Its inputs at locations 0 to 4 have to agree with arrow_instance_layout, which supplies tip,
// direction, color, thickness and style in that order.
const char* arrow_vertex_shader_source() {
  static const std::string s = stage("TARVEL_VERTEX", kArrowVaryings, kArrowVertex);
  return s.c_str();
}
// Draws from what the arrow vertex stage passes on; the style travels as a float and is rounded
// back to an integer before the shape is chosen.
const char* arrow_fragment_shader_source() {
  static const std::string s = stage("TARVEL_FRAGMENT", kArrowVaryings, kArrowFragment);
  return s.c_str();
}

}  // namespace tarvel::plugin_line_element
