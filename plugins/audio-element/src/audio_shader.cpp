// The audio card shader: the whole card in one quad, from distance fields in card units, so
// its edges stay about one pixel soft at any zoom without multisampling.

#include <string>

#include "tarvel/plugins/audio-element/renderer.hpp"
#include "tarvel/render_api/camera_uniform.hpp"

namespace tarvel::plugin_audio_element {

// vs_main sizes the quad by world_size, turns it about the card's centre and applies the camera;
// angles within 0.0001 skip the turn. fs_main then stacks its layers from back to front with
// over(): background, faint dark border, accent disc, white icon, track, fill, thumb. Reordering
// those calls changes what covers what. over() returns straight, not premultiplied, alpha, and its
// early return keeps it from dividing by an alpha near zero. The disc's centre follows the same
// sums as cx and cy in audio_card_layout, so a change to one side has to be made on the other, or
// the play area leaves the disc.
const char* audio_shader_source() {
  // The camera block goes first because vs_main reads camera.view_proj. Pad, disc and bar scale
  // with the width alone: 300 gives a pad of 18, a radius of 17.4 and a bar 8.4 high. With
  // progress 0.5 the fill then runs from 18 to 18 + 264 × 0.5 = 150; progress is held to 0..1, so
  // the thumb cannot leave the track, and a fill of half a unit or less is not drawn. cov() gives
  // 0.5 on an edge and fades over about 0.7 of fwidth, which ties the softness to screen pixels
  // instead of card units.
  static const std::string source = std::string(renderer::kCameraUniformGlsl) + R"glsl(
layout(std140, binding = BINDING(1, 0)) uniform AudioUniform {
  vec2 world_pos;
  vec2 world_size;
  float rotation;
  float is_playing;
  float progress;
  float _pad0;
  vec4 accent;
  vec4 bg;
} card;

// Must match the renderer's card layout.
const float PAD = 0.06;
const float R_RATIO = 0.058;
const float BAR_HALF = 0.014;
const float GAP_BAR = 0.05;

#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv_in;
layout(location = 0) out vec2 v_uv;

void vs_main() {
  vec2 local = position * card.world_size;
  if (abs(card.rotation) > 0.0001) {
    vec2 c = card.world_size * 0.5;
    vec2 d = local - c;
    float cs = cos(card.rotation), sn = sin(card.rotation);
    local = c + vec2(d.x * cs - d.y * sn, d.x * sn + d.y * cs);
  }
  vec2 world = card.world_pos + local;
  gl_Position = camera.view_proj * vec4(world, 0.0, 1.0);
  v_uv = uv_in;
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

// GLSL's clamp is undefined when lo > hi (a mirrored card): min(max()) as in the original.
float clamp_ordered(float x, float lo, float hi) { return min(max(x, lo), hi); }

float sd_round_box(vec2 p, vec2 b, float r) {
  vec2 q = abs(p) - b + vec2(r, r);
  return min(max(q.x, q.y), 0.0) + length(max(q, vec2(0.0))) - r;
}

float sd_triangle(vec2 p, vec2 p0, vec2 p1, vec2 p2) {
  vec2 e0 = p1 - p0, e1 = p2 - p1, e2 = p0 - p2;
  vec2 v0 = p - p0, v1 = p - p1, v2 = p - p2;
  vec2 pq0 = v0 - e0 * clamp_ordered(dot(v0, e0) / dot(e0, e0), 0.0, 1.0);
  vec2 pq1 = v1 - e1 * clamp_ordered(dot(v1, e1) / dot(e1, e1), 0.0, 1.0);
  vec2 pq2 = v2 - e2 * clamp_ordered(dot(v2, e2) / dot(e2, e2), 0.0, 1.0);
  float s = sign(e0.x * e2.y - e0.y * e2.x);
  vec2 d = min(min(vec2(dot(pq0, pq0), s * (v0.x * e0.y - v0.y * e0.x)),
                   vec2(dot(pq1, pq1), s * (v1.x * e1.y - v1.y * e1.x))),
               vec2(dot(pq2, pq2), s * (v2.x * e2.y - v2.y * e2.x)));
  return -sqrt(d.x) * sign(d.y);
}

float cov(float d) { return clamp_ordered(0.5 - d / (fwidth(d) * 0.7 + 0.0001), 0.0, 1.0); }

vec4 over(vec4 dst, vec4 src) {
  float a = src.a + dst.a * (1.0 - src.a);
  if (a <= 0.0001) return vec4(0.0);
  return vec4((src.rgb * src.a + dst.rgb * dst.a * (1.0 - src.a)) / a, a);
}

vec4 layer(vec4 color, float d) { return vec4(color.rgb, color.a * cov(d)); }

void fs_main() {
  vec2 size = card.world_size;
  float w = size.x, h = size.y;
  vec2 p = v_uv * size;
  float pad = PAD * w;
  float r = R_RATIO * w;
  float bar_half = BAR_HALF * w;
  float by = h - pad - bar_half;
  float content_top = pad;
  float content_bottom = by - bar_half - GAP_BAR * w;
  vec2 centre = vec2(pad + r, content_top + (content_bottom - content_top) * 0.5);

  vec4 col = vec4(0.0);
  float card_d = sd_round_box(p - size * 0.5, size * 0.5, 0.05 * w);
  col = over(col, layer(card.bg, card_d));
  float bt = max(0.005 * w, 0.75);
  col = over(col, layer(vec4(0.0, 0.0, 0.0, 0.08), max(card_d, -bt - card_d)));
  col = over(col, layer(card.accent, length(p - centre) - r));

  vec2 ip = (p - centre) / r;
  float icon;
  if (card.is_playing > 0.5) {
    icon = min(sd_round_box(ip - vec2(-0.26, 0.0), vec2(0.16, 0.42), 0.05),
               sd_round_box(ip - vec2(0.26, 0.0), vec2(0.16, 0.42), 0.05)) * r;
  } else {
    icon = sd_triangle(ip, vec2(-0.30, -0.46), vec2(-0.30, 0.46), vec2(0.52, 0.0)) * r;
  }
  col = over(col, vec4(1.0, 1.0, 1.0, cov(icon)));

  if (w - pad > pad) {
    float x0 = pad, x1 = w - pad;
    float track = sd_round_box(p - vec2((x0 + x1) * 0.5, by), vec2((x1 - x0) * 0.5, bar_half), bar_half);
    col = over(col, layer(vec4(0.86, 0.87, 0.92, 1.0), track));
    float fill_x1 = pad + (w - 2.0 * pad) * clamp_ordered(card.progress, 0.0, 1.0);
    if (fill_x1 > pad + 0.5) {
      float fill = sd_round_box(p - vec2((x0 + fill_x1) * 0.5, by), vec2((fill_x1 - x0) * 0.5, bar_half), bar_half);
      col = over(col, layer(card.accent, fill));
    }
    float thumb_r = 1.35 * bar_half;
    float thumb = length(p - vec2(fill_x1, by)) - thumb_r;
    col = over(col, layer(vec4(1.0), thumb));
    col = over(col, layer(card.accent, abs(thumb) - 0.42 * thumb_r));
  }
  out_color = col;
}
#endif
)glsl";
  // The static string is built on the first call and not changed afterwards, so the pointer stays
  // valid and the caller must not free it.
  return source.c_str();
}

}  // namespace tarvel::plugin_audio_element
