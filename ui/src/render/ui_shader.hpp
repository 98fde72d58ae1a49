/*
 * Holds the GLSL that turns the renderer's instances into pixels. The vertex stage builds a box of
 * two triangles from an instance's rectangle, without a vertex buffer, and passes the instance
 * index on unchanged. The fragment stage reads the same instance again, discards pixels outside
 * its clip, and gets coverage from a rounded-box distance for quads and shadows or from a texture
 * for glyphs and pictures. The text needs UI_KIND, which the renderer puts in front, and also
 * BINDING, INSTANCE_INDEX, VERTEX_INDEX and a stage define, TARVEL_VERTEX or TARVEL_FRAGMENT,
 * before it can compile.
 */
#pragma once
// The one shader of the 2D renderer. Everything is in device pixels with the
// origin top left; colours arrive sRGB-encoded with straight alpha and are
// blended premultiplied, in linear light when the target encodes sRGB.
// It is built once per kind of instance (UI_KIND: 0 quad, 1 shadow, 2 mask glyph, 3 colour
// glyph, 4 picture, 5 quad with a gradient): a software device runs every branch of a shader
// for every pixel, so each pipeline holds only its own kind's work.

namespace tarvel::ui::detail {

// Instance must match GpuInstance in the renderer, and the growth in vs_main must match painted().
// Offsets are packed four to a vec4, so stop 5 is stop_offsets[1][1]. Edges fade over one pixel: a
// centre 0.25 inside has d = -0.25 and coverage 0.75. A shadow with blur 8 has sigma 4 and a
// margin of 13 pixels, past which little of it is left. Along a gradient at angle 0 with half
// width 50, a point 25 right of the centre gives t = (0.5 + 1) / 2 = 0.75. The small max() limits
// avoid division by zero for empty boxes and equal stops.
inline constexpr const char* kUiShader = R"(
struct Instance {
  vec4 rect;
  vec4 radii;        // top-left, top-right, bottom-right, bottom-left
  vec4 color;
  vec4 border_color;
  vec4 params;       // kind, border width, blur radius, gradient stop count
  vec4 uv;           // u0, v0, u1, v1
  vec4 clip;         // x0, y0, x1, y1
  vec4 extra;        // gradient angle, opacity, tinted, unused
  vec4 stop_colors[8];
  vec4 stop_offsets[2];
};

layout(std140, binding = BINDING(0, 0)) uniform Globals { vec4 target; } globals; // width, height, srgb
layout(std430, binding = BINDING(0, 1)) readonly buffer Instances { Instance instances[]; };
layout(binding = BINDING(1, 0)) uniform sampler2D mask_atlas;
layout(binding = BINDING(1, 2)) uniform sampler2D color_atlas;
layout(binding = BINDING(1, 4)) uniform sampler2D picture;

#ifdef TARVEL_VERTEX
layout(location = 0) out vec2 v_pos;
layout(location = 1) flat out uint v_index;
void vs_main() {
  const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
  Instance inst = instances[INSTANCE_INDEX];
  vec2 c = corners[VERTEX_INDEX % 6];
  vec4 r = inst.rect;
  if (inst.params.x == 1.0) { // shadow: room for the blur
    float grow = inst.params.z * 1.5 + 1.0;
    r = vec4(r.xy - grow, r.zw + 2.0 * grow);
  } else if (inst.params.x == 0.0) {
    r = vec4(r.xy - 1.0, r.zw + 2.0);
  }
  vec2 p = r.xy + c * r.zw;
  v_pos = p;
  v_index = INSTANCE_INDEX;
  vec2 ndc = vec2(p.x / globals.target.x * 2.0 - 1.0, 1.0 - p.y / globals.target.y * 2.0);
  gl_Position = vec4(ndc, 0.0, 1.0);
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_pos;
layout(location = 1) flat in uint v_index;
layout(location = 0) out vec4 out_color;

vec3 to_linear(vec3 c) {
  if (globals.target.z == 0.0) return c;
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}
vec4 premultiplied(vec4 c) { return vec4(to_linear(c.rgb) * c.a, c.a); }

float rounded_box(vec2 p, vec2 half_size, vec4 radii) {
  // y grows downwards: p.y > 0 is the bottom half.
  float r = p.x > 0.0 ? (p.y > 0.0 ? radii.z : radii.y) : (p.y > 0.0 ? radii.w : radii.x);
  r = min(r, min(half_size.x, half_size.y));
  vec2 q = abs(p) - half_size + r;
  return min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - r;
}

float erf_approx(float x) {
  float s = sign(x), a = abs(x);
  x = 1.0 + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
  x *= x;
  return s - s / (x * x);
}

vec4 fill_color(Instance inst, vec2 p, vec2 half_size) {
  int stops = int(inst.params.w);
  if (stops == 0) return inst.color;
  float angle = inst.extra.x;
  vec2 dir = vec2(cos(angle), sin(angle));
  float extent = abs(half_size.x * dir.x) + abs(half_size.y * dir.y);
  float t = clamp((dot(p, dir) / max(extent, 1e-4) + 1.0) * 0.5, 0.0, 1.0);
  vec4 c = inst.stop_colors[0];
  for (int i = 1; i < stops; ++i) {
    float o0 = inst.stop_offsets[(i - 1) / 4][(i - 1) % 4];
    float o1 = inst.stop_offsets[i / 4][i % 4];
    if (t >= o0) c = mix(inst.stop_colors[i - 1], inst.stop_colors[i], clamp((t - o0) / max(o1 - o0, 1e-5), 0.0, 1.0));
  }
  return c;
}

void fs_main() {
  Instance inst = instances[v_index];
  vec2 frag = gl_FragCoord.xy;
  if (frag.x < inst.clip.x || frag.y < inst.clip.y || frag.x >= inst.clip.z || frag.y >= inst.clip.w) discard;
  vec2 half_size = inst.rect.zw * 0.5;
  vec2 p = frag - (inst.rect.xy + half_size);
#if UI_KIND == 0 || UI_KIND == 5
  float bw = inst.params.y;
  float d = rounded_box(p, half_size, inst.radii);
  float outer = clamp(0.5 - d, 0.0, 1.0);
#if UI_KIND == 5
  vec4 fill = premultiplied(fill_color(inst, p, half_size));
#else
  vec4 fill = premultiplied(inst.color);
#endif
  vec4 c = fill;
  if (bw > 0.0) {
    vec2 inner_half = max(half_size - bw, vec2(0.0));
    float di = rounded_box(p, inner_half, max(inst.radii - bw, vec4(0.0)));
    float inside = clamp(0.5 - di, 0.0, 1.0);
    c = mix(premultiplied(inst.border_color), fill, inside);
  }
  out_color = c * outer;
#elif UI_KIND == 1
  float sigma = max(inst.params.z * 0.5, 0.5);
  float d = rounded_box(p, half_size, inst.radii);
  float cover = 0.5 - 0.5 * erf_approx(d / (sigma * 1.41421356));
  out_color = premultiplied(inst.color) * cover;
#else
  vec2 t = (frag - inst.rect.xy) / inst.rect.zw;
  vec2 uv = mix(inst.uv.xy, inst.uv.zw, t);
#if UI_KIND == 2
  float a = texture(mask_atlas, uv).r;
  out_color = premultiplied(inst.color) * a;
#elif UI_KIND == 3
  vec4 s = texture(color_atlas, uv); // premultiplied sRGB
  vec3 straight = s.a > 0.0 ? s.rgb / s.a : vec3(0.0);
  out_color = vec4(to_linear(straight) * s.a, s.a) * inst.color.a;
#else
  vec4 s = texture(picture, uv); // straight sRGB
  if (inst.extra.z > 0.0) s = vec4(inst.color.rgb, s.a * inst.color.a);
  out_color = premultiplied(s) * inst.extra.y;
#endif
#endif
}
#endif
)";

} // namespace tarvel::ui::detail
