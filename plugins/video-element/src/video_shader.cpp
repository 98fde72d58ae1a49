// The video card shader, one instance per card: the poster stretched over the card, a dark pill in its bottom-right
// corner and a play disc with its triangle in the middle, anti-aliased over about one screen
// pixel at any zoom.

#include <string>

#include "tarvel/plugins/video-element/renderer.hpp"
#include "tarvel/render_api/camera_uniform.hpp"

namespace tarvel::plugin_video_element {

// Gives one GLSL text for both stages: TARVEL_VERTEX and TARVEL_FRAGMENT select the half, and
// init_gpu names the entry points vs_main and fs_main. The camera block comes from the prefix.
// Locations 0 and 1 are the quad, 2 to 4 the instance record laid out in init_gpu, and group 1
// holds the poster, so a change here needs the same change there. Vertices turn about the card's
// centre. A second value above 0.5 at location 4 shows the bare poster, without pill or disc.
const char* video_shader_source() {
  // For a 200 by 100 card at zoom 2 the soft edge aa is 100 / 200 = 0.5 units. The pill is 11 high
  // and 25.3 wide with a margin of 5, so its centre lies at (82.35, 39.5) from the card's middle;
  // the disc has radius 14, and the triangle runs from x -5.6 to 7.7.
  static const std::string source = std::string(renderer::kCameraUniformGlsl) + R"glsl(
layout(binding = BINDING(1, 1)) uniform sampler2D video_texture;

#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv_in;
// The card's record, one per instance.
layout(location = 2) in vec2 world_pos;
layout(location = 3) in vec2 world_size;
layout(location = 4) in vec2 rotation_playing;
layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out vec2 v_size;
layout(location = 2) flat out float v_playing;

void vs_main() {
  vec2 local = position * world_size;
  float rotation = rotation_playing.x;
  if (abs(rotation) > 0.0001) {
    vec2 c = world_size * 0.5;
    vec2 d = local - c;
    float cs = cos(rotation), sn = sin(rotation);
    local = c + vec2(d.x * cs - d.y * sn, d.x * sn + d.y * cs);
  }
  vec2 world = world_pos + local;
  gl_Position = camera.view_proj * vec4(world, 0.0, 1.0);
  v_uv = uv_in;
  v_size = world_size;
  v_playing = rotation_playing.y;
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in vec2 v_size;
layout(location = 2) flat in float v_playing;
layout(location = 0) out vec4 out_color;

float sd_round_rect(vec2 p, vec2 b, float r) {
  vec2 q = abs(p) - b + vec2(r, r);
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
}

vec4 over(vec4 dst, vec4 src) {
  float a = src.a + dst.a * (1.0 - src.a);
  if (a <= 0.0) return vec4(0.0);
  return vec4((src.rgb * src.a + dst.rgb * dst.a * (1.0 - src.a)) / a, a);
}

void fs_main() {
  vec4 colour = vec4(texture(video_texture, v_uv).rgb, 1.0);
  if (v_playing > 0.5) {
    out_color = colour;
    return;
  }
  // The card's own frame: a mirrored card (negative size) mirrors its pill and button with the
  // poster instead of losing them off its edge.
  vec2 S = abs(v_size);
  vec2 rel = (v_uv - vec2(0.5)) * S;
  float minside = min(S.x, S.y);
  float aa = max(minside, 1.0) / max(camera.zoom * minside, 1.0);

  // GLSL's clamp is undefined when the bounds cross (a card under one unit high).
  float badge_h = min(max(S.y * 0.11, 1.0), S.y);
  float badge_w = 2.3 * badge_h;
  float margin = 0.05 * S.y;
  vec2 centre = vec2(S.x * 0.5 - margin - badge_w * 0.5, S.y * 0.5 - margin - badge_h * 0.5);
  float d = sd_round_rect(rel - centre, vec2(badge_w, badge_h) * 0.5, 0.32 * badge_h);
  colour = over(colour, vec4(0.0, 0.0, 0.0, 0.55 * (1.0 - smoothstep(-aa, aa, d))));

  float r = 0.14 * minside;
  d = length(rel) - r;
  colour = over(colour, vec4(0.0, 0.0, 0.0, 0.45 * (1.0 - smoothstep(-aa, aa, d))));

  float base_x = -0.40 * r, tip_x = 0.55 * r;
  float t = min(max((rel.x - base_x) / (tip_x - base_x), 0.0), 1.0);
  float edge = 0.50 * r * (1.0 - t);
  float x_cov = (1.0 - smoothstep(-aa, aa, rel.x - tip_x)) * smoothstep(-aa, aa, rel.x - base_x);
  float y_cov = 1.0 - smoothstep(edge - aa, edge + aa, abs(rel.y));
  colour = over(colour, vec4(1.0, 1.0, 1.0, x_cov * y_cov));
  out_color = colour;
}
#endif
)glsl";
  // The string is static and built on the first call, so the pointer stays valid after the return
  // and later calls give the same text.
  return source.c_str();
}

}  // namespace tarvel::plugin_video_element
