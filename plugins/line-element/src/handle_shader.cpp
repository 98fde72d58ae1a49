// Round edit handles: a disc of `radius` screen pixels with a border ring,
// growing a little when zoomed in and shrinking when zoomed out.

#include <string>

#include "tarvel/plugins/line-element/render_plugin.hpp"
#include "tarvel/render_api/camera_uniform.hpp"

namespace tarvel::plugin_line_element {

// The text is built once, on the first call, and lives in a static string, so the returned pointer
// stays valid and must not be freed by the caller.
const char* lines_handle_shader_source() {
  // The camera block comes first because the code below reads its zoom and matrix. At zoom 2 the
  // scale is 1.2, so radius 6 becomes 3.6 world units, or 7.2 pixels; from zoom 3 on the scale
  // stays at 1.4. The quad is 1.3 times the disc to leave room around the edge, which lies at
  // distance 1 in local_pos. The radius and border varyings hold world units, hence the
  // multiplication by zoom before the two-pixel smoothing width is found. Colour is written
  // premultiplied by alpha.
  static const std::string source = std::string(renderer::kCameraUniformGlsl) + R"glsl(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 center;
layout(location = 1) in float radius;
layout(location = 2) in vec4 fill_color;
layout(location = 3) in vec4 border_color;
layout(location = 4) in float border_width;
#define VARYING out
#else
#define VARYING in
#endif

layout(location = 0) VARYING vec2 local_pos;
layout(location = 1) flat VARYING vec4 fill_color_v;
layout(location = 2) flat VARYING vec4 border_color_v;
layout(location = 3) flat VARYING float radius_pixels;
layout(location = 4) flat VARYING float border_width_pixels;

#ifdef TARVEL_VERTEX
const vec2 QUAD_VERTICES[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, -1.0),
                                      vec2(1.0, 1.0), vec2(-1.0, 1.0));
void vs_main() {
  vec2 v = QUAD_VERTICES[VERTEX_INDEX % 6u];
  float zoom = camera.zoom;
  float screen_scale = clamp(1.0 + 0.2 * (zoom - 1.0), 0.7, 1.4);
  float world_radius = radius * screen_scale / zoom;
  vec2 world = center + v * world_radius * 1.3;
  vec4 clip = camera.view_proj * vec4(world, 0.0, 1.0);
  gl_Position = vec4(clip.xy, 0.0005, 1.0);
  local_pos = v * 1.3;
  fill_color_v = fill_color;
  border_color_v = border_color;
  radius_pixels = world_radius;
  border_width_pixels = border_width * screen_scale / zoom;
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) out vec4 out_color;
void fs_main() {
  float dist = length(local_pos);
  float radius_screen = radius_pixels * camera.zoom;
  float aa = 2.0 / radius_screen;
  float outer_alpha = 1.0 - smoothstep(1.0 - aa, 1.0, dist);
  float inner = 1.0 - border_width_pixels / radius_pixels;
  float border_alpha = smoothstep(inner - aa, inner, dist);
  vec4 colour = mix(fill_color_v, border_color_v, border_alpha);
  if (outer_alpha < 0.001) discard;
  out_color = vec4(colour.rgb * colour.a * outer_alpha, colour.a * outer_alpha);
}
#endif
)glsl";
  return source.c_str();
}

}  // namespace tarvel::plugin_line_element
