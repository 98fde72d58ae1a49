// The badge and favicon shaders: screen-space quads from the instance rectangles, the badge's
// card, shadow, border and arrow from distances in pixels; premultiplied output.

#include <string>

#include "tarvel/plugins/link/render.hpp"

namespace tarvel::plugin_link {
namespace {

// Put in front of both shaders, which share screen_to_clip. The block has the 16-byte layout of
// LinkCameraUniform, so the two must change together; zoom is carried but not read. Screen y runs
// down and clip y up, hence the flip: in an 800 by 600 viewport (0, 0) becomes (-1, 1) and (800,
// 600) becomes (1, -1). BINDING and the stage macros have to be defined before this text is
// compiled.
constexpr const char* kLinkCamera = R"glsl(
layout(std140, binding = BINDING(0, 0)) uniform CameraUniform {
  vec2 viewport_size;
  float zoom;
  float _padding;
} camera;

vec4 screen_to_clip(vec2 s, float z) {
  return vec4(s.x / camera.viewport_size.x * 2.0 - 1.0, 1.0 - s.y / camera.viewport_size.y * 2.0, z, 1.0);
}
)glsl";

}  // namespace

// The quad reaches 6 pixels past the card on each side because the shadow, shifted down by 1
// pixel, fades out 4 pixels beyond its shape. A 24-pixel card thus gets a 36-pixel quad with v_uv
// from -0.25 to 1.25. The fragment stage turns v_uv back into pixels from the card's centre, so
// edges keep their softness at other card sizes. For that card the corner radius is 0.22 * 12 =
// 2.64 pixels.
const char* link_badge_shader_source() {
  // Layers go shadow, card, border, arrow, and the arrow is clipped to the card. Type 0 points
  // right, type 1 up and to the right, and type 2 gets no arrow, leaving the card empty for the
  // favicon. Attribute locations 2 to 7 follow the field order of LinkBadgeInstance.
  static const std::string source = std::string(kLinkCamera) + R"glsl(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv_in;
layout(location = 2) in vec2 rect_min;
layout(location = 3) in vec2 rect_max;
layout(location = 4) in float badge_type;
layout(location = 5) in float _pad1;
layout(location = 6) in float _pad2;
layout(location = 7) in float _pad3;
layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out float v_type;
layout(location = 2) flat out vec2 v_size;

void vs_main() {
  vec2 size = rect_max - rect_min;
  vec2 grown_min = rect_min - vec2(6.0);
  vec2 s = grown_min + position * (size + vec2(12.0));
  gl_Position = screen_to_clip(s, 0.0001);
  v_uv = (s - rect_min) / size;
  v_type = badge_type;
  v_size = size;
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in float v_type;
layout(location = 2) flat in vec2 v_size;
layout(location = 0) out vec4 out_color;

float rounded(vec2 q, vec2 half_size, float r) {
  vec2 a = abs(q) - half_size + vec2(r);
  return length(max(a, vec2(0.0))) + min(max(a.x, a.y), 0.0) - r;
}

float segment_distance(vec2 p, vec2 a, vec2 b) {
  vec2 pa = p - a, ba = b - a;
  float h = min(max(dot(pa, ba) / dot(ba, ba), 0.0), 1.0);
  return length(pa - ba * h);
}

// Negative inside.
float triangle_distance(vec2 p, vec2 p0, vec2 p1, vec2 p2) {
  vec2 e0 = p1 - p0, e1 = p2 - p1, e2 = p0 - p2;
  vec2 v0 = p - p0, v1 = p - p1, v2 = p - p2;
  vec2 q0 = v0 - e0 * min(max(dot(v0, e0) / dot(e0, e0), 0.0), 1.0);
  vec2 q1 = v1 - e1 * min(max(dot(v1, e1) / dot(e1, e1), 0.0), 1.0);
  vec2 q2 = v2 - e2 * min(max(dot(v2, e2) / dot(e2, e2), 0.0), 1.0);
  float s = sign(e0.x * e2.y - e0.y * e2.x);
  vec2 d = min(min(vec2(dot(q0, q0), s * (v0.x * e0.y - v0.y * e0.x)), vec2(dot(q1, q1), s * (v1.x * e1.y - v1.y * e1.x))),
               vec2(dot(q2, q2), s * (v2.x * e2.y - v2.y * e2.x)));
  return -sqrt(d.x) * sign(d.y);
}

float arrow(vec2 p, vec2 a, vec2 b, float w, vec2 t0, vec2 t1, vec2 t2) {
  float shaft = 1.0 - smoothstep(w - 0.5, w + 0.5, segment_distance(p, a, b));
  float head = 1.0 - smoothstep(-0.5, 0.5, triangle_distance(p, t0, t1, t2));
  return max(shaft, head);
}

void fs_main() {
  vec2 p = (v_uv - vec2(0.5)) * v_size;
  vec2 half_size = v_size * 0.5;
  float r = 0.22 * min(half_size.x, half_size.y);
  float d = rounded(p, half_size, r);
  float shadow = (1.0 - smoothstep(-1.5, 4.0, rounded(p - vec2(0.0, 1.0), half_size, r))) * 0.2;
  float bg = 1.0 - smoothstep(-0.5, 0.5, d);
  float border = bg * (1.0 - smoothstep(0.8, 1.3, abs(d)));
  float s = min(half_size.x, half_size.y);
  float icon = 0.0;
  if (v_type < 0.5) {
    icon = arrow(p, vec2(-0.55 * s, 0.0), vec2(0.165 * s, 0.0), 0.07 * s, vec2(0.55 * s, 0.0),
                 vec2(0.0275 * s, -0.35 * s), vec2(0.0275 * s, 0.35 * s));
  } else if (v_type < 1.5) {
    icon = arrow(p, vec2(-0.4 * s, 0.4 * s), vec2(0.35 * s, -0.35 * s), 0.07 * s, vec2(0.42 * s, -0.42 * s),
                 vec2(0.42 * s, -0.05 * s), vec2(0.05 * s, -0.42 * s));
  }
  icon *= bg;
  vec3 colour = vec3(0.0);
  float alpha = shadow;
  colour = mix(colour, vec3(1.0), bg);
  alpha = max(alpha, bg);
  colour = mix(colour, vec3(0.85), border * 0.4);
  colour = mix(colour, vec3(0.235, 0.471, 0.957), icon);
  if (alpha < 0.002) discard;
  out_color = vec4(colour * alpha, alpha);
}
#endif
)glsl";
  // The string is static, so the returned pointer stays valid after the call.
  return source.c_str();
}

// Fills the instance rectangle exactly, with no margin, and reads only the two corners of the
// instance. Its depth is 0.0 against the badge's 0.0001.
const char* link_favicon_shader_source() {
  // The texture is taken as straight alpha and multiplied here: a texel of (1, 0.5, 0) at alpha
  // 0.5 leaves as (0.5, 0.25, 0, 0.5). Pixels already premultiplied would come out too dark.
  static const std::string source = std::string(kLinkCamera) + R"glsl(
layout(binding = BINDING(0, 1)) uniform sampler2D link_favicon_texture;

#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv_in;
layout(location = 2) in vec2 rect_min;
layout(location = 3) in vec2 rect_max;
layout(location = 0) out vec2 v_uv;

void vs_main() {
  gl_Position = screen_to_clip(rect_min + position * (rect_max - rect_min), 0.0);
  v_uv = uv_in;
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void fs_main() {
  vec4 c = texture(link_favicon_texture, v_uv);
  out_color = vec4(c.rgb * c.a, c.a);
}
#endif
)glsl";
  return source.c_str();
}

}  // namespace tarvel::plugin_link
