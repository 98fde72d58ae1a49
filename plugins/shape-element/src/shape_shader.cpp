// The shape shader. Distances are in world units, so edges stay sharp at any
// zoom; y grows downwards, so "top" is -h.y.

#include <string>

#include "tarvel/plugins/shape-element/renderer.hpp"
#include "tarvel/render_api/camera_uniform.hpp"

namespace tarvel::plugin_shape_element {

// One text holds both stages: TARVEL_VERTEX keeps vs_main and TARVEL_FRAGMENT keeps fs_main, so
// each stage is compiled with its own define. vs_main enlarges the quad for shadow, stroke and
// edge softening, then turns it, but passes v_local unturned, so the distance functions work in
// the shape's own axes. fs_main turns a signed distance d, negative inside, into coverage: 0.5 at
// d = 0, 1 from d = -a inwards. The stroke lies inside the edge: with width 3 and a = 0.75, d = -1
// is stroke and d = -5 is fill. Output colour is premultiplied by alpha.
const char* shape_shader_source(bool plain) {
  // The host's camera block first, then this program. The plain program draws only boxes,
  // rounded boxes and ellipses without shadow: a software rasteriser runs every branch of
  // the full one for every pixel.
  static const std::string full = std::string(renderer::kCameraUniformGlsl) + R"glsl(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 quad_corner;
layout(location = 1) in vec2 i_position;
layout(location = 2) in vec2 i_scale;
layout(location = 3) in vec2 i_size;
layout(location = 4) in vec4 i_geometry_params;
layout(location = 5) in vec4 i_fill_color;
layout(location = 6) in vec4 i_stroke_color;
layout(location = 7) in vec2 i_shadow_offset;
layout(location = 8) in float i_shadow_blur_radius;
layout(location = 9) in vec4 i_shadow_color;
layout(location = 10) in vec2 i_shadow_widths;
layout(location = 11) in vec4 i_border_radius;
layout(location = 12) in vec4 i_packed_params;
#define VARYING out
#else
#define VARYING in
#endif

layout(location = 0) VARYING vec2 v_local;
layout(location = 1) flat VARYING vec2 v_size;
layout(location = 2) flat VARYING int v_kind;
layout(location = 3) flat VARYING float v_corner_radius;
layout(location = 4) flat VARYING vec4 v_fill_color;
layout(location = 5) flat VARYING vec4 v_stroke_color;
layout(location = 6) flat VARYING vec2 v_shadow_offset;
layout(location = 7) flat VARYING float v_shadow_blur;
layout(location = 8) flat VARYING vec4 v_shadow_color;
layout(location = 9) flat VARYING vec2 v_shadow_widths;
layout(location = 10) flat VARYING vec4 v_border_radius;
layout(location = 11) flat VARYING vec2 v_scale;
layout(location = 12) flat VARYING vec4 v_packed;
layout(location = 13) flat VARYING float v_stroke_width;

#ifdef TARVEL_VERTEX
void vs_main() {
  vec2 c = quad_corner * 2.0;
  vec2 s = i_size * i_scale;
  int kind = int(i_geometry_params.y + 0.5);
  float blur = 3.0 * i_shadow_blur_radius;
  float aa = 1.5 / max(camera.zoom, 0.001);
  float stroke = 0.05 * min(s.x, s.y);
  vec2 extra = abs(i_shadow_offset) + vec2(blur + aa + stroke);
  if (kind == 4) {
    extra.x = max(extra.x, 0.5 * s.x);
    extra += vec2(stroke);
  } else if (kind == 13) {
    extra.x = max(extra.x, 0.18 * s.x);
  }
  vec2 grow = vec2(1.0) + extra / max(s, vec2(0.001));
  vec2 local = c * s * grow * 0.5;
  float r = i_geometry_params.x;
  vec2 turned = vec2(cos(r) * local.x - sin(r) * local.y, sin(r) * local.x + cos(r) * local.y);
  vec2 world = turned + i_position;
  gl_Position = camera.view_proj * vec4(world, 0.0, 1.0);
  v_local = local;
  v_size = s;
  v_kind = kind;
  v_corner_radius = i_geometry_params.z;
  v_fill_color = i_fill_color;
  v_stroke_color = i_stroke_color;
  v_shadow_offset = i_shadow_offset;
  v_shadow_blur = i_shadow_blur_radius;
  v_shadow_color = i_shadow_color;
  v_shadow_widths = i_shadow_widths;
  v_border_radius = i_border_radius;
  v_scale = i_scale;
  v_packed = i_packed_params;
  v_stroke_width = i_geometry_params.w;
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) out vec4 out_color;

const float PI = 3.14159265358979;

float sd_box(vec2 p, vec2 b) {
  vec2 d = abs(p) - b;
  return length(max(d, vec2(0.0))) + min(max(d.x, d.y), 0.0);
}

float sd_rounded_box(vec2 p, vec2 b, float r) {
  r = clamp(r, 0.0, max(min(b.x, b.y), 0.0));
  vec2 q = abs(p) - b + vec2(r);
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
}

float sd_segment(vec2 p, vec2 a, vec2 b) {
  vec2 pa = p - a;
  vec2 ba = b - a;
  float h = clamp(dot(pa, ba) / max(dot(ba, ba), 1e-12), 0.0, 1.0);
  return length(pa - ba * h);
}

// Closest point on the ellipse by Newton steps on its angle parameter, in the
// first quadrant with the longer axis first.
float sd_ellipse(vec2 p, vec2 ab) {
  if (abs(ab.x - ab.y) < 0.0001) return length(p) - ab.x;
  vec2 q = abs(p);
  if (ab.y > ab.x) {
    q = q.yx;
    ab = ab.yx;
  }
  ab = max(ab, vec2(1e-6));
  float t = PI / 4.0;
  for (int i = 0; i < 4; ++i) {
    vec2 e = vec2(ab.x * cos(t), ab.y * sin(t));
    vec2 d1 = vec2(-ab.x * sin(t), ab.y * cos(t));
    vec2 d2 = vec2(-ab.x * cos(t), -ab.y * sin(t));
    float f = dot(e - q, d1);
    float fp = dot(d1, d1) + dot(e - q, d2);
    if (abs(fp) >= 0.0001) t -= f / fp;
    t = clamp(t, 0.0, PI / 2.0);
  }
  vec2 closest = vec2(ab.x * cos(t), ab.y * sin(t));
  float inside = (q.x * q.x) / (ab.x * ab.x) + (q.y * q.y) / (ab.y * ab.y) < 1.0 ? -1.0 : 1.0;
  return length(q - closest) * inside;
}

float sd_triangle_isosceles(vec2 p, vec2 q) {
  p.x = abs(p.x);
  vec2 a = p - q * clamp(dot(p, q) / max(dot(q, q), 1e-12), 0.0, 1.0);
  vec2 b = p - q * vec2(clamp(p.x / max(q.x, 1e-12), 0.0, 1.0), 1.0);
  float s = -sign(q.y);
  vec2 d = min(vec2(dot(a, a), s * (p.x * q.y - p.y * q.x)), vec2(dot(b, b), s * (p.y - q.y)));
  return -sqrt(d.x) * sign(d.y);
}

float sd_triangle(vec2 p, vec2 p0, vec2 p1, vec2 p2) {
  vec2 e0 = p1 - p0, e1 = p2 - p1, e2 = p0 - p2;
  vec2 v0 = p - p0, v1 = p - p1, v2 = p - p2;
  vec2 pq0 = v0 - e0 * clamp(dot(v0, e0) / max(dot(e0, e0), 1e-12), 0.0, 1.0);
  vec2 pq1 = v1 - e1 * clamp(dot(v1, e1) / max(dot(e1, e1), 1e-12), 0.0, 1.0);
  vec2 pq2 = v2 - e2 * clamp(dot(v2, e2) / max(dot(e2, e2), 1e-12), 0.0, 1.0);
  float s = sign(e0.x * e2.y - e0.y * e2.x);
  vec2 d = min(min(vec2(dot(pq0, pq0), s * (v0.x * e0.y - v0.y * e0.x)),
                   vec2(dot(pq1, pq1), s * (v1.x * e1.y - v1.y * e1.x))),
               vec2(dot(pq2, pq2), s * (v2.x * e2.y - v2.y * e2.x)));
  return -sqrt(d.x) * sign(d.y);
}

float ndot(vec2 a, vec2 b) { return a.x * b.x - a.y * b.y; }

float sd_rhombus(vec2 p, vec2 b) {
  p = abs(p);
  float h = clamp(ndot(b - 2.0 * p, b) / max(dot(b, b), 1e-12), -1.0, 1.0);
  float d = length(p - 0.5 * b * vec2(1.0 - h, 1.0 + h));
  return d * sign(p.x * b.y + p.y * b.x - b.x * b.y);
}

// Exact distance to a closed polygon of up to ten vertices.
float sd_polygon(vec2 v[10], int n, vec2 p) {
  float d = dot(p - v[0], p - v[0]);
  float s = 1.0;
  for (int i = 0, j = n - 1; i < n; j = i, i++) {
    vec2 e = v[j] - v[i];
    vec2 w = p - v[i];
    vec2 b = w - e * clamp(dot(w, e) / max(dot(e, e), 1e-12), 0.0, 1.0);
    d = min(d, dot(b, b));
    bvec3 c = bvec3(p.y >= v[i].y, p.y < v[j].y, e.x * w.y > e.y * w.x);
    if (all(c) || all(not(c))) s *= -1.0;
  }
  return s * sqrt(d);
}

// A polygon on the circle of radius r = min(h) at angles start + i·step
// (odd vertices at inner × r), stretched to h: evaluated at p / (h / r) and
// scaled back by min(h / r).
float sd_stretched_ring(vec2 p, vec2 h, int n, float start, float inner) {
  float r = max(min(h.x, h.y), 1e-6);
  vec2 k = h / r;
  vec2 v[10];
  for (int i = 0; i < n; ++i) {
    float a = start + float(i) * 2.0 * PI / float(n);
    float radius = (i % 2 == 1) ? inner * r : r;
    v[i] = vec2(cos(a), sin(a)) * radius;
  }
  return sd_polygon(v, n, p / k) * min(k.x, k.y);
}

float sd_document(vec2 p, vec2 h, vec2 s) {
  float box = sd_rounded_box(p, h, 0.12 * min(h.x, h.y));
  float f = 0.25 * s.y;
  vec2 corner = vec2(h.x - f, -h.y);
  return max(box, dot(p - corner, vec2(1.0, -1.0)) / sqrt(2.0));
}

float sd_database(vec2 p, vec2 h) {
  float c = clamp(0.30 * h.x, 1e-6, max(0.45 * h.y, 1e-6));
  float body = sd_box(p, vec2(h.x, h.y - c));
  float top = sd_ellipse(p - vec2(0.0, -h.y + c), vec2(h.x, c));
  float bottom = sd_ellipse(p - vec2(0.0, h.y - c), vec2(h.x, c));
  return min(body, min(top, bottom));
}

float sd_cloud(vec2 p, vec2 h) {
  vec2 q = p / max(h, vec2(1e-6));
  const vec3 circles[7] = vec3[7](vec3(-0.70, 0.13, 0.42), vec3(-0.24, -0.25, 0.40), vec3(0.21, -0.38, 0.48),
                                  vec3(0.01, 0.01, 0.16), vec3(-0.10, 0.42, 0.35), vec3(0.30, 0.38, 0.35),
                                  vec3(0.71, 0.14, 0.42));
  float d = 1e20;
  for (int i = 0; i < 7; ++i) d = min(d, length(q - circles[i].xy) - circles[i].z);
  return d * min(h.x, h.y);
}

float sd_speech_bubble(vec2 p, vec2 h) {
  float k = 0.40 * h.y;
  vec2 body_half = vec2(h.x, h.y - k / 2.0);
  float body = sd_rounded_box(p - vec2(0.0, -k / 2.0), body_half, 0.18 * min(body_half.x, body_half.y));
  vec2 tip = vec2(-0.50 * h.x, h.y);
  vec2 a = vec2(-0.50 * h.x, h.y - k);
  vec2 b = vec2(-0.17 * h.x, h.y - k);
  a = a + 0.3 * (a - tip);
  b = b + 0.3 * (b - tip);
  return min(body, sd_triangle(p, tip, a, b));
}

float shape_distance(int kind, vec2 p, vec2 h, vec2 s, float corner, vec2 scale) {
#ifdef TARVEL_PLAIN_SHAPE
  if (kind == 1) return sd_box(p, h);
  if (kind == 2) return sd_rounded_box(p, h, corner * min(scale.x, scale.y));
  return sd_ellipse(p, h);
#else
  vec2 v[10];
  switch (kind) {
    case 1: return sd_box(p, h);
    case 2: return sd_rounded_box(p, h, corner * min(scale.x, scale.y));
    case 4: return sd_document(p, h, s);
    case 5: return sd_triangle_isosceles(p + vec2(0.0, h.y), vec2(h.x, 2.0 * h.y));
    case 6: return sd_rhombus(p, h);
    case 7: {
      if (min(h.x, h.y) <= 0.0001) return 1.0;
      for (int i = 0; i < 5; ++i) {
        float a = -PI / 2.0 + float(i) * 2.0 * PI / 5.0;
        v[i] = vec2(h.x * cos(a), h.y * sin(a));
      }
      return sd_polygon(v, 5, p);
    }
    case 8: return sd_stretched_ring(p, h, 6, 0.0, 1.0);
    case 9: return sd_stretched_ring(p, h, 10, -PI / 2.0, 0.382);
    case 10: return sd_stretched_ring(p, h, 8, PI / 8.0, 1.0);
    case 11:
    case 12: {
      vec2 q = kind == 12 ? vec2(-p.x, p.y) : p;
      float t = 0.40 * h.y;
      float m = min(0.70 * h.x, 0.95 * h.y);
      float e = h.x - m;
      v[0] = vec2(-h.x, -t); v[1] = vec2(e, -t); v[2] = vec2(e, -h.y); v[3] = vec2(h.x, 0.0);
      v[4] = vec2(e, h.y); v[5] = vec2(e, t); v[6] = vec2(-h.x, t);
      return sd_polygon(v, 7, q);
    }
    case 13: return sd_cloud(p, h);
    case 14: {
      float t = 0.40 * min(h.x, h.y);
      return min(sd_box(p, vec2(h.x, t)), sd_box(p, vec2(t, h.y)));
    }
    case 15: return sd_database(p, h);
    case 16: {
      float t = 0.40 * h.y;
      float m = min(0.45 * h.x, 0.95 * h.y);
      float r = h.x - m;
      float l = -h.x + m;
      v[0] = vec2(-h.x, 0.0); v[1] = vec2(l, -h.y); v[2] = vec2(l, -t); v[3] = vec2(r, -t); v[4] = vec2(r, -h.y);
      v[5] = vec2(h.x, 0.0); v[6] = vec2(r, h.y); v[7] = vec2(r, t); v[8] = vec2(l, t); v[9] = vec2(l, h.y);
      return sd_polygon(v, 10, p);
    }
    case 17: return sd_speech_bubble(p, h);
    default: return sd_ellipse(p, h);
  }
#endif
}

float blur_g(float x) {
  if (x > 1.5) return 0.0;
  if (x < -1.5) return 1.0;
  if (x > 0.5) return 0.5625 - (x * x * x / 6.0 - 0.75 * x * x + 1.125 * x);
  if (x > -0.5) return 0.5 - (0.75 * x - x * x * x / 3.0);
  return 0.4375 + (-x * x * x / 6.0 - 0.75 * x * x - 1.125 * x);
}

float falloff(float d, float blur) {
  if (blur <= 0.0) return 0.0;
  if (d <= 0.0) return 1.0;
  float sigma = 0.4 * blur;
  return exp(-d * d / (2.0 * sigma * sigma));
}

float shadow_value(int kind, vec2 q, vec2 h, vec2 s) {
  float blur = v_shadow_blur;
  float value;
  if (kind == 1) {
    float sigma = 0.7 * blur;
    vec2 lo = -h;
    vec2 hi = h;
    float x = 1.0 - abs(blur_g((lo.x - q.x) / sigma * 1.5) - blur_g((q.x - hi.x) / sigma * 1.5));
    float y = 1.0 - abs(blur_g((lo.y - q.y) / sigma * 1.5) - blur_g((q.y - hi.y) / sigma * 1.5));
    value = x * y;
  } else if (kind == 2) {
    // Per-corner radius of q's quadrant: [top right, bottom right, top left, bottom left].
    vec4 radii = v_border_radius * min(v_scale.x, v_scale.y);
    float r = q.x > 0.0 ? (q.y > 0.0 ? radii.y : radii.x) : (q.y > 0.0 ? radii.w : radii.z);
    value = falloff(sd_rounded_box(q, h, r), blur);
  } else {
    value = falloff(shape_distance(kind, q, h, s, v_corner_radius, v_scale), blur);
  }
  if (q.y < -h.y) return 0.0;
  float v = smoothstep(-h.y, 2.0 * h.y, q.y);
  float w = h.x * mix(v_shadow_widths.x, v_shadow_widths.y, v);
  return value * (1.0 - smoothstep(w, w + 0.1 * h.x, abs(q.x)));
}

vec4 over(vec4 top, vec4 below) { return top + below * (1.0 - top.a); }

vec4 document_details(vec4 color, vec2 p, vec2 h, vec2 s, float d, float coverage) {
  float g = 0.75 * 0.5 * (fwidth(p.x) + fwidth(p.y));
  float w = 1.5 * 0.015 * min(h.x, h.y);
  float c = 0.12 * min(h.x, h.y);
  float f = 0.25 * s.y;
  // The fold.
  float fold = sd_segment(p, vec2(h.x - f, -h.y), vec2(h.x - f, -h.y + f - c));
  fold = min(fold, sd_segment(p, vec2(h.x - f + c, -h.y + f), vec2(h.x, -h.y + f)));
  vec2 centre = vec2(h.x - f + c, -h.y + f - c);
  vec2 rel = p - centre;
  if (rel.x <= g && rel.y >= -g) fold = min(fold, abs(length(rel) - c));
  fold = min(fold, sd_segment(p, vec2(h.x - f, -h.y), vec2(h.x, -h.y + f)));
  float a = 1.0 - smoothstep(-g, g, fold - w);
  color = over(vec4(0.0, 0.0, 0.0, 1.0) * a * coverage, color);
  // The label box, which reaches past the left edge.
  vec2 label_half = vec2(0.75 * h.x, 0.25 * h.y);
  float label = sd_rounded_box(p - vec2(-0.5 * h.x, -0.4 * h.y), label_half,
                               0.2 * min(2.0 * label_half.x, 2.0 * label_half.y));
  a = 1.0 - smoothstep(-g, g, abs(label) - w);
  color = over(vec4(0.0, 0.0, 0.0, 1.0) * a, color);
  // Three text lines.
  float lines = sd_segment(p, vec2(-0.6 * h.x, 0.1 * h.y), vec2(0.6 * h.x, 0.1 * h.y));
  lines = min(lines, sd_segment(p, vec2(-0.6 * h.x, 0.35 * h.y), vec2(0.6 * h.x, 0.35 * h.y)));
  lines = min(lines, sd_segment(p, vec2(-0.6 * h.x, 0.6 * h.y), vec2(0.6 * h.x, 0.6 * h.y)));
  a = 1.0 - smoothstep(-g, g, lines - w);
  color = over(vec4(0.0, 0.0, 0.0, 1.0) * a * coverage, color);
  // The page border, kept out of the label box.
  a = (1.0 - smoothstep(-g, g, abs(d) - w)) * smoothstep(-w, w, label);
  return over(vec4(0.0, 0.0, 0.0, 1.0) * a, color);
}

void fs_main() {
  vec2 p = v_local;
  vec2 s = v_size;
  vec2 h = s / 2.0;
  int kind = v_kind;
  float d = shape_distance(kind, p, h, s, v_corner_radius, v_scale);
  float a = 0.75 * fwidth(d);
  float pixel = 0.6 * (fwidth(p.x) + fwidth(p.y));
  if (kind == 15) a = max(a, pixel);
  float coverage = 1.0 - smoothstep(-a, a, d);

  vec4 color = v_fill_color;
  float gradient = v_packed.x;
  if (gradient > 0.5) {
    vec2 u = p / max(h, vec2(1e-6));
    float t = gradient < 1.5 ? dot(u, vec2(cos(v_packed.y), sin(v_packed.y))) * 0.5 + 0.5 : length(u);
    color = mix(v_fill_color, v_stroke_color, clamp(t, 0.0, 1.0));
  }
  vec4 fill = vec4(color.rgb * color.a, color.a) * coverage;
  if (v_stroke_width > 0.0 && gradient <= 0.5) {
    float band = coverage * smoothstep(-a, a, d + v_stroke_width);
    vec4 stroke = vec4(v_stroke_color.rgb * v_stroke_color.a, v_stroke_color.a) * coverage;
    fill = mix(fill, stroke, band);
  }
  vec4 shadow = vec4(0.0);
#ifndef TARVEL_PLAIN_SHAPE
  if (kind == 4) fill = document_details(fill, p, h, s, d, coverage);
  if (v_shadow_blur > 0.001 && v_shadow_color.a > 0.001) {
    float value = shadow_value(kind, p - v_shadow_offset, h, s);
    shadow = vec4(v_shadow_color.rgb * v_shadow_color.a, v_shadow_color.a) * value;
  }
#endif
  vec4 result = fill + shadow * (1.0 - fill.a);
  if (result.a < 0.001) {
    if (d > 0.0) discard;
    result = vec4(0.0);
  }
  out_color = result;
}
#endif
)glsl";
  // The define has to stand before the text, since the #ifdef tests further down read it, and its
  // newline ends the directive: without it the first line of the camera block would become part of
  // the macro's value. It acts only in the fragment stage, where shape_distance loses its switch
  // and fs_main loses the document details and the shadow. Vertex inputs and varyings stay the
  // same, so one instance layout feeds both programs. full must be declared first because this
  // copies it. Both strings are built on the first call, whichever program is asked for.
  static const std::string plain_source = "#define TARVEL_PLAIN_SHAPE 1\n" + full;
  // The pointer leads into a function-local static, so it stays valid until statics are destroyed
  // at exit, is the same for each call with the same flag, and must not be freed. Whoever draws
  // with the plain text must send it only instances that plain_shape_instance accepts: there
  // shape_distance ends in sd_ellipse for whatever kind is not 1 or 2, so kind 7, a pentagon in
  // the full program, would come out as an ellipse without an error.
  return plain ? plain_source.c_str() : full.c_str();
}

// Tells whether the plain program gives this instance the same picture as the full one. Stroke,
// gradient and corner radius are not looked at, because both programs handle them: a box with a
// stroke of width 2 still counts as plain. A shape kind added to the switch in shape_distance
// needs a number above 3, or a branch in the plain part as well, or this function would pass it to
// a program that has no outline for it. A false answer costs only speed, as the full program draws
// kinds 0 to 3 too.
bool plain_shape_instance(const ShapeElementInstance& i) {
  // Slot 1 is what vs_main reads as i_geometry_params.y and rounds with int(y + 0.5). Here it
  // stays an unrounded float, which errs towards the full program: 2.6 passes and is drawn as kind
  // 3, while 3.2 is refused though it would also round to 3. No value from 0 to 3 can round to a
  // kind outside that range. NaN fails the comparisons below, so it is refused too.
  const float kind = i.geometry_params[1];
  // Kinds 1 and 2 are the box and the rounded box; 0 and 3 have no case in the full program's
  // switch and reach its default, the ellipse, just as in the plain one. The shadow test mirrors
  // the condition in fs_main, both limits of 0.001 included, and the two must change together: a
  // higher limit here would drop shadows that the full program draws. Blur and alpha must both
  // pass: blur 4 with alpha 0 is plain, blur 4 with alpha 0.5 is not, and blur 0 is plain whatever
  // the alpha or offset.
  return kind >= 0.0f && kind <= 3.0f && !(i.shadow_blur_radius > 0.001f && i.shadow_color[3] > 0.001f);
}

}  // namespace tarvel::plugin_shape_element
