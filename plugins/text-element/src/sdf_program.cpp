/*
 * Supplies the GLSL for drawing text from distance-field atlases, as pieces that join into one
 * program. The head declares the transform struct, the camera and the uniforms, a binding section
 * defines load_element_transform over either a storage buffer or a texture, and the tail holds
 * both shader stages. The order is fixed, because later pieces use names declared in earlier ones.
 * Each stage takes effect only where TARVEL_VERTEX or TARVEL_FRAGMENT is defined.
 */
#include "tarvel/plugins/text-element/sdf_program.hpp"

#include "tarvel/render_api/data_texture.hpp"
#include "tarvel/render_api/camera_uniform.hpp"

namespace tarvel::plugin_text_element {
namespace {

// One record is 32 bytes, the size of two texels of four floats, with pivot at byte 24. A change
// here must be matched in the texture version of load_element_transform and in the records that
// are uploaded.
constexpr std::string_view kElementTransform = R"glsl(
struct ElementTransform {
  vec2 offset;
  vec2 scale;
  float rotation;
  float _pad1;
  vec2 pivot;
};
)glsl";

constexpr std::string_view kSdfUniforms = R"glsl(
layout(std140, binding = BINDING(1, 0)) uniform SdfUniforms {
  mat4 transform;
  vec4 font_color;
  vec2 sdf_tex_size;
  float sdf_border_size;
  float hint_amount;
  float subpixel_amount;
  float font_weight;
  float softness;
  float _pad2;
} uniforms;

layout(binding = BINDING(1, 1)) uniform sampler2D font_tex;
)glsl";

constexpr std::string_view kStorageBinding = R"glsl(
layout(std430, binding = BINDING(2, 0)) readonly buffer ElementTransforms {
  ElementTransform element_transforms[];
};
ElementTransform load_element_transform(uint i) { return element_transforms[i]; }
)glsl";

// Record i sits in texels 2i and 2i + 1, so record 3 is read from texels 6 and 7. data_coord is
// not defined here, so the data texture prelude has to come first.
constexpr std::string_view kTextureBinding = R"glsl(
layout(binding = BINDING(2, 0)) uniform sampler2D element_transforms_tex;
ElementTransform load_element_transform(uint i) {
  vec4 t0 = texelFetch(element_transforms_tex, data_coord(2u * i), 0);
  vec4 t1 = texelFetch(element_transforms_tex, data_coord(2u * i + 1u), 0);
  ElementTransform t;
  t.offset = t0.xy;
  t.scale = t0.zw;
  t.rotation = t1.x;
  t._pad1 = t1.y;
  t.pivot = t1.zw;
  return t;
}
)glsl";

constexpr std::string_view kTail = R"glsl(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 tex_coord;
layout(location = 2) in float scale;
layout(location = 3) in float sdf_border;
layout(location = 4) in vec4 color;
layout(location = 5) in uint element_id;
layout(location = 6) in float weight;

layout(location = 0) out vec2 tc0;
layout(location = 1) out float doffset;
layout(location = 2) out vec2 unused_uv;
layout(location = 3) out float subpixel_offset;
layout(location = 4) out vec4 v_color;
layout(location = 5) out float v_weight;

void vs_main() {
  ElementTransform t = load_element_transform(element_id);
  float s = max(abs(t.scale.x), abs(t.scale.y)) * camera.zoom;
  float e = scale * s;
  doffset = 1.0 / (2.0 * e * sdf_border);
  subpixel_offset = 0.3333 / e;
  tc0 = tex_coord;
  unused_uv = vec2(0.0);
  v_color = color;
  v_weight = weight;
  vec2 q = t.scale * (position - t.pivot);
  float c = cos(t.rotation);
  float sn = sin(t.rotation);
  vec2 r = vec2(q.x * c + q.y * sn, -q.x * sn + q.y * c);
  vec2 p = r + t.pivot + t.offset;
  gl_Position = camera.view_proj * (uniforms.transform * vec4(p, 0.0, 1.0));
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 tc0;
layout(location = 1) in float doffset;
layout(location = 2) in vec2 unused_uv;
layout(location = 3) in float subpixel_offset;
layout(location = 4) in vec4 v_color;
layout(location = 5) in float v_weight;

layout(location = 0) out vec4 out_color;

float sdf_coverage(float x, float r, float v, float h, float k) {
  float hr = mix(r * h, r * k, v);
  float rr = mix(r, hr, uniforms.hint_amount);
  float threshold = 0.5 - v_weight * 0.1;
  float a = smoothstep(threshold - rr, threshold + rr, x);
  return pow(a, 1.0 + 0.2 * v * uniforms.hint_amount);
}

void fs_main() {
  vec2 size = vec2(textureSize(font_tex, 0));
  vec2 texel = 1.0 / size;
  float d = texture(font_tex, tc0).r;
  float d_n = texture(font_tex, tc0 + vec2(0.0, texel.y)).r;
  float d_e = texture(font_tex, tc0 + vec2(texel.x, 0.0)).r;
  vec2 g = vec2(d_e - d, d_n - d);
  g /= max(length(g), 1.0 / 128.0);
  float v = abs(g.y);
  float f = length(dFdx(tc0) + dFdy(tc0)) * 0.5;
  float adaptive = f * size.x * 0.08;
  float r = max(doffset, adaptive * 0.5) * uniforms.softness;
  float a;
  if (uniforms.subpixel_amount > 0.0) {
    // subpixel_offset is in atlas pixels (a third of a screen pixel); tc0 is normalised.
    float d_l = texture(font_tex, tc0 - vec2(subpixel_offset * texel.x, 0.0)).r;
    float d_r = texture(font_tex, tc0 + vec2(subpixel_offset * texel.x, 0.0)).r;
    a = (sdf_coverage(d_l, r, v, 0.5, 0.6) + sdf_coverage(d, r, v, 0.5, 0.6) + sdf_coverage(d_r, r, v, 0.5, 0.6)) / 3.0;
  } else {
    a = sdf_coverage(d, r, v, 1.1, 0.6);
  }
  out_color = vec4(v_color.rgb, v_color.a * a);
}
#endif
)glsl";

}  // namespace

std::string_view text_element_transform_glsl() { return kElementTransform; }

std::string_view sdf_program_head() {
  // Built once on first use and kept until the program ends, so the returned view stays valid.
  static const std::string head =
      std::string(kElementTransform) + renderer::kCameraUniformGlsl + std::string(kSdfUniforms);
  return head;
}
std::string_view text_data_texture_prelude() { return renderer::kDataTextureGlsl; }
std::string_view sdf_program_tail() { return kTail; }

// In texture mode this leaves out the prelude, which the caller must emit first;
// sdf_transform_binding adds it itself.
std::string_view text_transform_binding_body(bool texture_mode) {
  return texture_mode ? kTextureBinding : kStorageBinding;
}

std::string_view sdf_transform_binding(bool texture_mode) {
  static const std::string texture = std::string(text_data_texture_prelude()) + std::string(kTextureBinding);
  return texture_mode ? std::string_view(texture) : kStorageBinding;
}

std::string assemble_sdf_program(bool texture_mode) {
  std::string out(sdf_program_head());
  out += sdf_transform_binding(texture_mode);
  out += kTail;
  return out;
}

}  // namespace tarvel::plugin_text_element
