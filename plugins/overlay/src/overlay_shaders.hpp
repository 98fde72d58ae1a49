/*
 * Holds the GLSL of the overlay pipelines as string constants. Each body carries both stages
 * behind TARVEL_VERTEX and TARVEL_FRAGMENT and calls the helpers in the camera block, so that
 * block has to come first in the assembled source. Data flows from per-vertex or per-instance
 * attributes through world_to_screen, where positions are in world units, and then screen_to_clip.
 * The shape and icon fragments multiply colour by alpha themselves, while the laser passes its
 * vertex colour through and so needs it premultiplied.
 */
#pragma once
// The overlay's three shaders (GLSL 4.50 bodies for the gpu layer). Each reads
// the 32-byte overlay camera at group 0, binding 0.

namespace tarvel::plugin_overlay::shaders {

// pad0 puts centre at byte 16 and pad1 fills the block to 32, so the CPU record must keep the same
// layout. The camera centre maps to the middle of the viewport: with an 800 x 600 viewport, centre
// (0, 0) and zoom 2, world (50, 0) becomes pixel (500, 300). Clip y is negated because screen y
// grows downwards.
inline constexpr const char* kCamera = R"(
layout(std140, binding = BINDING(0, 0)) uniform OverlayCamera {
  vec2 viewport;
  float zoom;
  float pad0;
  vec2 centre;
  vec2 pad1;
} cam;
vec2 world_to_screen(vec2 w) { return (w - cam.centre) * cam.zoom + cam.viewport * 0.5; }
vec4 screen_to_clip(vec2 s, float depth) {
  return vec4(s.x / cam.viewport.x * 2.0 - 1.0, -(s.y / cam.viewport.y * 2.0 - 1.0), depth, 1.0);
}
)";

// One instanced quad serves every shape, chosen by comparing the float shape at half steps. World
// lines and circles divide pixel sizes by zoom to stay constant on screen; screen lines skip the
// camera. A segment of almost no length takes direction (1, 0) to avoid dividing by zero. Across a
// line v_local.y runs from -1 to 1, so a 4 px stroke has aa = 0.5 and fades over its outermost
// pixel on each side. The circle's quad reaches 1.3 radii, but coverage ends at 1.
inline constexpr const char* kOverlay = R"(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec2 p0;
layout(location = 3) in vec2 p1;
layout(location = 4) in vec4 fill;
layout(location = 5) in vec4 stroke;
layout(location = 6) in float stroke_width;
layout(location = 7) in float shape;
layout(location = 8) in float radius;
layout(location = 0) out vec2 v_local;
layout(location = 1) flat out vec4 v_fill;
layout(location = 2) flat out vec4 v_stroke;
layout(location = 3) flat out vec3 v_params;  // stroke width, shape, radius

// Corner of a line quad: along the segment by quad x, across it by quad y.
vec2 line_corner(vec2 a, vec2 b, float half_width) {
  vec2 delta = b - a;
  float len = length(delta);
  vec2 d = len > 0.0001 ? delta / len : vec2(1.0, 0.0);
  vec2 n = vec2(-d.y, d.x);
  return a + d * position.x * len + n * (position.y * 2.0 - 1.0) * half_width;
}

void vs_main() {
  v_fill = fill;
  v_stroke = stroke;
  v_params = vec3(stroke_width, shape, radius);
  if (shape < 0.5) {
    v_local = vec2(position.x, position.y * 2.0 - 1.0);
    vec2 w = line_corner(p0, p1, stroke_width * 0.5 / cam.zoom);
    gl_Position = screen_to_clip(world_to_screen(w), 0.001);
  } else if (shape < 1.5) {
    v_local = (position * 2.0 - 1.0) * 1.3;
    vec2 w = p0 + (position * 2.0 - 1.0) * 1.3 * radius / cam.zoom;
    gl_Position = screen_to_clip(world_to_screen(w), 0.0005);
  } else if (shape < 2.5) {
    v_local = vec2(position.x, position.y * 2.0 - 1.0);
    gl_Position = screen_to_clip(line_corner(p0, p1, stroke_width * 0.5), 0.001);
  } else {
    v_local = position;
    gl_Position = screen_to_clip(world_to_screen(p0 + (p1 - p0) * position), 0.002);
  }
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_local;
layout(location = 1) flat in vec4 v_fill;
layout(location = 2) flat in vec4 v_stroke;
layout(location = 3) flat in vec3 v_params;
layout(location = 0) out vec4 out_color;

void fs_main() {
  float shape = v_params.y;
  vec4 color = v_fill;
  float coverage = 1.0;
  if (shape < 0.5 || (shape >= 1.5 && shape < 2.5)) {
    float aa = 2.0 / v_params.x;
    coverage = 1.0 - smoothstep(1.0 - aa, 1.0, abs(v_local.y));
    if (coverage < 0.001) discard;
  } else if (shape < 1.5) {
    float r = v_params.z;
    float d = length(v_local);
    float aa = 2.0 / r;
    coverage = 1.0 - smoothstep(1.0 - aa, 1.0, d);
    if (coverage < 0.001) discard;
    float inner = 1.0 - v_params.x / r;
    color = mix(v_fill, v_stroke, smoothstep(inner - aa, inner, d));
  }
  out_color = vec4(color.rgb * color.a * coverage, color.a * coverage);
}
#endif
)";

// Colour is interpolated rather than flat, so the ribbon's fade and soft edges come from the
// vertex colours alone. Nothing here divides by zoom, so ribbon widths must be scaled to world
// units beforehand.
inline constexpr const char* kLaser = R"(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 v_color;
void vs_main() {
  v_color = color;
  gl_Position = screen_to_clip(world_to_screen(position), 0.0);
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = v_color; }
#endif
)";

// The rectangle is already in screen pixels and only the viewport size is applied, so zooming
// never scales an icon. The texture must hold straight alpha, since the fragment premultiplies
// after sampling.
inline constexpr const char* kIcon = R"(
layout(binding = BINDING(0, 1)) uniform sampler2D icon;
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec2 rect_min;
layout(location = 3) in vec2 rect_max;
layout(location = 0) out vec2 v_uv;
void vs_main() {
  v_uv = uv;
  gl_Position = screen_to_clip(rect_min + position * (rect_max - rect_min), 0.0);
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
void fs_main() {
  vec4 c = texture(icon, v_uv);
  out_color = vec4(c.rgb * c.a, c.a);
}
#endif
)";

}  // namespace tarvel::plugin_overlay::shaders
