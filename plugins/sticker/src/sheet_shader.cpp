/*
 * Supplies the GLSL for the stack's card. The vertex stage scales, rotates and moves a unit quad
 * into the world, and also hands on the position before rotation, so the fragment stage works
 * along the card's own axes. There a signed distance gives the soft outline, and three layers are
 * mixed in order: gradient, underside band, flap. The curl value drives the bottom curve and,
 * above 0.90, the hover amount that opens the flap.
 */
#include <string>

#include "tarvel/plugins/sticker/render_plugin.hpp"
#include "tarvel/render_api/camera_uniform.hpp"

namespace tarvel::plugin_sticker {

// A card with a curved edge on its positive-y side, a diagonal gradient, a
// darker underside band and, while hovered, a flap peeling at the corner of
// positive x and y. Output is premultiplied.
const char* sticker_sheet_shader_source() {
  // The camera block is put first because vs_main reads camera.zoom and camera.view_proj. Both
  // stages share this text and are split by TARVEL_VERTEX and TARVEL_FRAGMENT, so the out and in
  // locations must be changed together. fs_main has to set h, curl and hover before calling the
  // curve helpers, which read them as globals. For curl 0.82, curve_main falls from 0.865 of the
  // half height at the left edge to about 0.756 at the right. At hover 0, flap_y equals
  // curve_main, which lies beyond the fold, so the flap has no area.
  static const std::string source = std::string(renderer::kCameraUniformGlsl) + R"glsl(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 quad_position;
layout(location = 1) in vec2 i_position;
layout(location = 2) in vec2 i_scale;
layout(location = 3) in vec2 i_size;
layout(location = 4) in float i_rotation;
layout(location = 5) in float i_curl;
layout(location = 6) in vec4 i_color_start;
layout(location = 7) in vec4 i_color_end;
layout(location = 0) out vec2 v_local;
layout(location = 1) out vec2 v_size;
layout(location = 2) out float v_curl;
layout(location = 3) out vec4 v_color_start;
layout(location = 4) out vec4 v_color_end;
void vs_main() {
  vec2 corner = quad_position * 2.0;
  vec2 scaled = i_size * i_scale;
  // About 1.5 screen pixels more on every side, so the soft edge is never cut.
  float margin = 1.5 / max(camera.zoom, 0.001);
  vec2 extend = 1.0 + margin / max(scaled, vec2(0.001));
  vec2 local = corner * scaled * extend * 0.5;
  float c = cos(i_rotation);
  float s = sin(i_rotation);
  vec2 world = vec2(local.x * c - local.y * s, local.x * s + local.y * c) + i_position;
  gl_Position = camera.view_proj * vec4(world, 0.0, 1.0);
  v_local = local;
  v_size = scaled;
  v_curl = i_curl;
  v_color_start = i_color_start;
  v_color_end = i_color_end;
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_local;
layout(location = 1) in vec2 v_size;
layout(location = 2) in float v_curl;
layout(location = 3) in vec4 v_color_start;
layout(location = 4) in vec4 v_color_end;
layout(location = 0) out vec4 out_color;

const float HALF_PI = 1.5707963;
vec2 h;
float curl;
float hover;

float across(float x) { return clamp((x + h.x) / max(2.0 * h.x, 0.001), 0.0, 1.0); }

float curve_main(float x) {
  float t = across(x);
  return h.y - 0.135 * h.y - h.y * (0.110 + 0.035 * curl) * pow(t, 1.16) + h.y * (0.018 + 0.014 * curl) * sin(t * HALF_PI);
}

float fold_y(float x) {
  float t = across(x);
  return curve_main(x) - h.y * (0.160 - 0.026 * t) - h.y * (0.012 + 0.095 * hover) * pow(smoothstep(0.0, 1.0, t), 1.08) -
         h.y * 0.010 * hover * smoothstep(0.72, 1.0, t) + h.y * 0.008 * hover * sin(t * HALF_PI);
}

float flap_y(float x) {
  float anchor_x = mix(-h.x, h.x, 0.57);
  float apex_x = mix(-h.x, h.x, mix(0.985, 0.95, hover));
  float edge_x = h.x;
  float anchor_y = fold_y(anchor_x);
  float apex_y = fold_y(apex_x) - hover * 0.22 * h.y;
  float edge_y = fold_y(edge_x) - hover * 0.010 * h.y;
  float main_y = curve_main(x);
  float line_y = main_y;
  if (x >= anchor_x && x <= apex_x) {
    line_y = mix(anchor_y, apex_y, clamp((x - anchor_x) / max(apex_x - anchor_x, 0.001), 0.0, 1.0));
  } else if (x > apex_x) {
    line_y = mix(apex_y, edge_y, clamp((x - apex_x) / max(edge_x - apex_x, 0.001), 0.0, 1.0));
  }
  float mask = hover * smoothstep(0.567, 0.578, across(x));
  return mix(main_y, line_y, mask);
}

float sdf_box(vec2 p, vec2 b) {
  vec2 d = abs(p) - b;
  return length(max(d, vec2(0.0))) + min(max(d.x, d.y), 0.0);
}

float sdf_sheet(vec2 p) {
  float vt = clamp((p.y + h.y) / max(2.0 * h.y, 0.001), 0.0, 1.0);
  vec2 b = vec2(h.x + h.x * 0.010 * pow(vt, 2.10), h.y);
  return max(sdf_box(p, b), p.y - curve_main(p.x));
}

vec4 premul(vec4 c) { return vec4(c.rgb * c.a, c.a); }

void fs_main() {
  h = v_size * 0.5;
  curl = v_curl;
  hover = smoothstep(0.90, 1.0, curl);
  vec2 p = v_local;
  float d = sdf_sheet(p);
  float aa = max(fwidth(d) * 0.75, 0.0005);
  float coverage = 1.0 - smoothstep(-aa, aa, d);

  vec2 dir = vec2(cos(1.05), sin(1.05));
  float g = clamp(dot(p / max(h, vec2(0.001)), dir) * 0.5 + 0.5, 0.0, 1.0);
  vec4 base = mix(v_color_start, v_color_end, g);
  vec4 color = premul(base) * coverage;

  float main_y = curve_main(p.x);
  float fold = fold_y(p.x);
  float t = across(p.x);
  float under = smoothstep(-aa, aa, p.y - fold) * (1.0 - smoothstep(-aa, aa, p.y - (main_y + 0.012 * h.y))) * coverage;
  float u = clamp((p.y - fold) / max(main_y - fold, 0.001), 0.0, 1.0);
  float near_u = pow(1.0 - u, 0.72);
  vec4 u1 = mix(base, vec4(0.84 * base.r, 0.74 * base.g, 0.34 * base.b, base.a), 0.24 + 0.12 * t);
  vec4 u2 = mix(u1, vec4(0.78 * u1.r, 0.72 * u1.g, 0.50 * u1.b, u1.a), 0.42 * near_u);
  color = mix(color, premul(u2) * under * (0.38 + 0.20 * near_u), under);

  float edge = flap_y(p.x);
  float flap = smoothstep(-aa, aa, p.y - edge) * (1.0 - smoothstep(-aa, aa, p.y - (fold + 0.008 * h.y))) * coverage;
  float f = clamp((p.y - edge) / max(fold - edge, 0.001), 0.0, 1.0);
  float near_f = pow(f, 0.72);
  vec4 f1 = mix(base, vec4(0.88 * base.r, 0.78 * base.g, 0.38 * base.b, base.a), 0.34 + 0.10 * t);
  vec4 f2 = mix(f1, vec4(0.82 * f1.r, 0.76 * f1.g, 0.54 * f1.b, f1.a), 0.22 * near_f);
  color = mix(color, premul(f2) * flap * (0.86 + 0.14 * near_f), flap);

  if (color.a < 0.001) discard;
  out_color = color;
}
#endif
)glsl";
  // The pointer stays valid after return because the string is static: it is built on the first
  // call and kept until the program ends. With an ordinary local string, callers would hold a
  // dangling pointer.
  return source.c_str();
}

}  // namespace tarvel::plugin_sticker
