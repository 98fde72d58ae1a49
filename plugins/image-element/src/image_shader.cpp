#include <string>

#include "tarvel/plugins/image-element/renderer.hpp"
#include "tarvel/render_api/camera_uniform.hpp"

namespace tarvel::plugin_image_element {

// The unit quad stretched to its part of the box (all of it, or one tile), turned about the
// box's centre; the rounded mask is worked out in the box's own frame, with an edge one screen
// pixel wide on each side whatever the zoom.
const char* image_shader_source() {
  static const std::string source = std::string(renderer::kCameraUniformGlsl) + R"glsl(
layout(std140, binding = BINDING(1, 0)) uniform ImageUniform {
  vec2 world_pos;
  vec2 world_size;
  float rotation;
  float corner_radius;
  vec2 pad0;
  vec4 pad1;
} image_uniform;
layout(binding = BINDING(1, 1)) uniform sampler2D image_texture;
layout(std140, binding = BINDING(1, 3)) uniform ImagePart {
  vec4 box;
  vec4 uv;
} image_part;

#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec2 v_box;
void vs_main() {
  v_box = mix(image_part.box.xy, image_part.box.zw, position);
  vec2 local = v_box * image_uniform.world_size;
  if (abs(image_uniform.rotation) > 0.0001) {
    vec2 centre = image_uniform.world_size * 0.5;
    vec2 d = local - centre;
    float c = cos(image_uniform.rotation);
    float s = sin(image_uniform.rotation);
    local = centre + vec2(d.x * c - d.y * s, d.x * s + d.y * c);
  }
  vec2 world = image_uniform.world_pos + local;
  gl_Position = camera.view_proj * vec4(world, 0.0, 1.0);
  v_uv = mix(image_part.uv.xy, image_part.uv.zw, uv);
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec2 v_box;
layout(location = 0) out vec4 out_color;
float sd_rounded_box(vec2 p, vec2 half_size, float r) {
  vec2 q = abs(p) - half_size + vec2(r);
  return min(max(q.x, q.y), 0.0) + length(max(q, vec2(0.0))) - r;
}
void fs_main() {
  vec4 colour = texture(image_texture, v_uv);
  float r = image_uniform.corner_radius;
  if (r > 0.0) {
    vec2 half_size = image_uniform.world_size * 0.5;
    vec2 p = (v_box - vec2(0.5)) * image_uniform.world_size;
    float d = sd_rounded_box(p, half_size, r);
    float aa = max(fwidth(d), 0.0001);
    colour.a *= 1.0 - smoothstep(-aa, aa, d);
  }
  out_color = colour;
}
#endif
)glsl";
  return source.c_str();
}

}  // namespace tarvel::plugin_image_element
