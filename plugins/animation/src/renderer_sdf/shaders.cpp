/*
 * Builds the GLSL text for drawing baked animation frames as quads, in two variants. In the first,
 * the fragment stage finds the paths listed for the grid cell under the pixel, works out each
 * one's coverage from its quadratic curves and blends them in list order. In the second, it
 * samples a picture. Each builder joins string pieces in dependency order: macros first, then
 * uniforms and records, then varyings, then the stage body. Both variants share one vertex body,
 * and the geometry is read through four load functions whose bodies depend on the binding kind.
 */
#include "tarvel/plugins/animation/renderer_sdf/shaders.hpp"

#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/render_api/data_texture.hpp"

namespace tarvel::plugin_animation::renderer_sdf {
namespace {

// Lets the single varyings block serve both stages: it becomes outputs when TARVEL_VERTEX is
// defined and inputs otherwise. It has to come first in every shader, because kVaryings uses
// VARYING.
constexpr std::string_view kCommon = R"glsl(
#ifdef TARVEL_VERTEX
#define VARYING out
#else
#define VARYING in
#endif
)glsl";

// The records mirror SdfUniforms, PathGpu and FrameGpu byte for byte.
constexpr std::string_view kRecords = R"glsl(
layout(std140, binding = BINDING(1, 0)) uniform Uniforms {
  float aa_width;
  float _pad0;
  vec2 composition_size;
  vec4 _pad;
} uniforms;
struct Path {
  int curve_start;
  int curve_count;
  float stroke_width;
  uint line_cap;
  uint fill_rule;
  int matte_path_start;
  int matte_path_count;
  uint flags;
  vec4 color;
};
struct Frame {
  int path_start;
  int path_count;
  int grid_offset;
  int _pad1;
};
)glsl";

// Both stages include this same text, so locations and types cannot drift apart. frame_index must
// be flat, since GLSL does not interpolate integers between vertices.
constexpr std::string_view kVaryings = R"glsl(
layout(location = 0) VARYING vec2 uv;
layout(location = 1) flat VARYING uint frame_index;
layout(location = 2) VARYING vec2 world_size;
)glsl";

// Turns the quad about its centre, while inst_offset is the low corner of the unturned quad. With
// offset (10, 20), size (100, 50) and corner (1, 1), local is (50, 25) and the centre (60, 45), so
// no rotation gives (110, 70). A quarter turn makes turned (-25, 50) and the corner (35, 95). The
// uv stays the unturned corner, so the drawing turns with the quad.
constexpr std::string_view kVertex = R"glsl(
#ifdef TARVEL_VERTEX
layout(location = 0) in float compat_position;
layout(location = 1) in vec2 inst_offset;
layout(location = 2) in vec2 inst_size;
layout(location = 3) in uint inst_frame_index;
layout(location = 4) in float inst_rotation;
const vec2 QUAD_POS[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 0.0), vec2(1.0, 1.0),
                                 vec2(0.0, 1.0));
void vs_main() {
  // compat_position is always zero; it keeps attribute 0 enabled.
  vec2 corner = QUAD_POS[VERTEX_INDEX] + vec2(compat_position, 0.0);
  vec2 local = (corner - 0.5) * inst_size;
  float c = cos(inst_rotation);
  float s = sin(inst_rotation);
  vec2 turned = vec2(local.x * c - local.y * s, local.x * s + local.y * c);
  vec2 world = inst_offset + inst_size * 0.5 + turned;
  gl_Position = camera.view_proj * vec4(world, 0.0, 1.0);
  uv = corner;
  frame_index = inst_frame_index;
  world_size = inst_size;
}
#endif
)glsl";

constexpr std::string_view kFragment = R"glsl(
#ifdef TARVEL_FRAGMENT
//__ANIM_GEOM_BINDINGS__
layout(location = 0) out vec4 out_color;
const int GRID_SIZE = 32;
const int MAX_PATHS_PER_CELL = 64;
const uint PATH_FLAG_VISIBLE = 1u;
const uint PATH_FLAG_MATTE_INVERTED = 2u;
const uint LINE_CAP_BUTT = 0u;
const uint LINE_CAP_ROUND = 1u;
const uint LINE_CAP_SQUARE = 2u;

vec2 closest_on_bezier(vec2 p, vec2 p0, vec2 p1, vec2 p2) {
  vec2 a = p1 - p0;
  vec2 b = p0 - 2.0 * p1 + p2;
  vec2 c = p0 - p;
  float A = dot(b, b);
  float B = 3.0 * dot(a, b);
  float C = 2.0 * dot(a, a) + dot(c, b);
  float D = dot(c, a);
  vec2 e = p2 - p;
  vec2 nearest = dot(c, c) < dot(e, e) ? p0 : p2;
  float best = min(dot(c, c), dot(e, e));
  for (int k = 0; k < 5; k++) {
    float t = float(k) * 0.25;
    for (int i = 0; i < 4; i++) {
      float f = ((A * t + B) * t + C) * t + D;
      float df = (3.0 * A * t + 2.0 * B) * t + C;
      if (abs(df) > 1e-8) t = t - f / df;
    }
    t = clamp(t, 0.0, 1.0);
    float r = 1.0 - t;
    vec2 q = r * r * p0 + 2.0 * r * t * p1 + t * t * p2;
    if (dot(q - p, q - p) < best) {
      best = dot(q - p, q - p);
      nearest = q;
    }
  }
  return nearest;
}

float distance_to_bezier(vec2 p, vec2 p0, vec2 p1, vec2 p2) {
  return distance(p, closest_on_bezier(p, p0, p1, p2));
}

float segment_winding(vec2 q, vec2 a, vec2 b) {
  vec2 u = a - q;
  vec2 v = b - q;
  float det = u.x * v.y - u.y * v.x;
  if (u.y <= 0.0 && v.y > 0.0 && det > 0.0) return 1.0;
  if (u.y > 0.0 && v.y <= 0.0 && det < 0.0) return -1.0;
  return 0.0;
}

float curve_winding(vec2 q, vec2 p0, vec2 p1, vec2 p2) {
  float lo_y = min(p0.y, min(p1.y, p2.y));
  float hi_y = max(p0.y, max(p1.y, p2.y));
  if (q.y < lo_y || q.y > hi_y) return 0.0;
  if (q.x < min(p0.x, min(p1.x, p2.x))) return segment_winding(q, p0, p2);
  float w = 0.0;
  vec2 prev = p0;
  for (int i = 1; i <= 8; i++) {
    float t = float(i) / 8.0;
    float r = 1.0 - t;
    vec2 next = r * r * p0 + 2.0 * r * t * p1 + t * t * p2;
    w += segment_winding(q, prev, next);
    prev = next;
  }
  return w;
}

vec2 bezier_tangent_start(vec2 p0, vec2 p1) {
  vec2 d = p1 - p0;
  float l = length(d);
  return l < 1e-6 ? vec2(1.0, 0.0) : d / l;
}

vec2 bezier_tangent_end(vec2 p1, vec2 p2) {
  vec2 d = p2 - p1;
  float l = length(d);
  return l < 1e-6 ? vec2(1.0, 0.0) : d / l;
}

// The returned value less half the width is the signed distance to the cap rectangle, which
// reaches half the width past the end: the caller's band then ends at the rectangle's edge.
float distance_to_cap(vec2 p, vec2 end_point, vec2 direction, float stroke_width) {
  vec2 dir = normalize(direction);
  vec2 rel = p - end_point;
  float along = dot(rel, dir);
  float across = abs(dot(rel, vec2(-dir.y, dir.x)));
  float ext = stroke_width * 0.5;
  float half_w = stroke_width * 0.5;
  if (along <= 0.0) return 1e10;
  float dx = along - ext;
  float dy = across - half_w;
  if (dx <= 0.0 && dy <= 0.0) return half_w + max(dx, dy);
  return half_w + length(vec2(max(dx, 0.0), max(dy, 0.0)));
}

bool near_curve(vec2 p, vec2 p0, vec2 p1, vec2 p2, float pad) {
  vec2 lo = min(p0, min(p1, p2)) - vec2(pad);
  vec2 hi = max(p0, max(p1, p2)) + vec2(pad);
  return all(greaterThanEqual(p, lo)) && all(lessThanEqual(p, hi));
}

bool filled_at(vec2 p, Path path) {
  vec2 q = p + vec2(0.0, 0.00001);
  float winding = 0.0;
  for (int k = 0; k < path.curve_count; k++) {
    int base = (path.curve_start + k) * 3;
    winding += curve_winding(q, load_curve(base), load_curve(base + 1), load_curve(base + 2));
  }
  float w = abs(winding);
  return path.fill_rule == 1u ? (w - 2.0 * floor(w / 2.0)) > 0.5 : w > 0.5;
}

float path_coverage(vec2 p, Path path, float aa) {
  float pad = 2.0 * aa + path.stroke_width;
  if (path.stroke_width > 0.001) {
    float d = 1e10;
    for (int k = 0; k < path.curve_count; k++) {
      int base = (path.curve_start + k) * 3;
      vec2 p0 = load_curve(base);
      vec2 p1 = load_curve(base + 1);
      vec2 p2 = load_curve(base + 2);
      if (near_curve(p, p0, p1, p2, pad)) d = min(d, distance_to_bezier(p, p0, p1, p2));
    }
    if (path.curve_count > 0) {
      int first = path.curve_start * 3;
      int last = (path.curve_start + path.curve_count - 1) * 3;
      vec2 s0 = load_curve(first);
      vec2 s1 = load_curve(first + 1);
      vec2 e1 = load_curve(last + 1);
      vec2 e2 = load_curve(last + 2);
      bool closed = distance(s0, e2) < 0.001;
      if (!closed) {
        if (path.line_cap == LINE_CAP_ROUND) {
          d = min(d, min(distance(p, s0), distance(p, e2)));
        } else if (path.line_cap == LINE_CAP_SQUARE) {
          d = min(d, distance_to_cap(p, s0, -bezier_tangent_start(s0, s1), path.stroke_width));
          d = min(d, distance_to_cap(p, e2, bezier_tangent_end(e1, e2), path.stroke_width));
        }
      }
    }
    if (d > path.stroke_width * 0.5 + 2.0 * aa) return 0.0;
    return 1.0 - smoothstep(-aa, aa, d - path.stroke_width * 0.5);
  }
  float d = 1e10;
  vec2 nearest = p;
  for (int k = 0; k < path.curve_count; k++) {
    int base = (path.curve_start + k) * 3;
    vec2 p0 = load_curve(base);
    vec2 p1 = load_curve(base + 1);
    vec2 p2 = load_curve(base + 2);
    if (near_curve(p, p0, p1, p2, pad)) {
      vec2 c = closest_on_bezier(p, p0, p1, p2);
      if (distance(p, c) < d) {
        d = distance(p, c);
        nearest = c;
      }
    }
  }
  bool inside = filled_at(p, path);
  // A contour inside another one that fills on both of its sides is no edge: without this the
  // nested contours of one fill would show a seam.
  if (inside && d < aa && d > 1e-7) {
    vec2 across = nearest + normalize(nearest - p) * max(d, 0.25 * aa);
    if (filled_at(across, path)) return 1.0;
  }
  float s = inside ? -d : d;
  return 1.0 - smoothstep(-aa, aa, s);
}

vec4 render_path(vec2 p, Path path, float aa) {
  float coverage = path_coverage(p, path, aa);
  float alpha = coverage * path.color.a;
  float matte = 1.0;
  if (path.matte_path_count > 0) {
    matte = 0.0;
    for (int j = path.matte_path_start; j < path.matte_path_start + path.matte_path_count; j++) {
      Path m = load_path(j);
      matte = max(matte, path_coverage(p, m, aa) * m.color.a);
    }
    if ((path.flags & PATH_FLAG_MATTE_INVERTED) != 0u) matte = 1.0 - matte;
    matte = clamp(matte, 0.0, 1.0);
    alpha = alpha * matte;
  }
  return vec4(path.color.rgb * coverage * matte, alpha);
}

int get_grid_cell(vec2 p) {
  int gx = int(floor(clamp(p.x, 0.0, 0.999) * float(GRID_SIZE)));
  int gy = int(floor(clamp(p.y, 0.0, 0.999) * float(GRID_SIZE)));
  return gy * GRID_SIZE + gx;
}

void fs_main() {
  Frame frame = load_frame(int(frame_index));
  vec2 p = uv;
  float pixel = (fwidth(p.x) + fwidth(p.y)) * 0.5;
  float aa = uniforms.aa_width * pixel;
  int base = frame.grid_offset;
  int cell = get_grid_cell(p);
  int list = base + GRID_SIZE * GRID_SIZE + int(load_grid(base + cell));
  int n = int(load_grid(list));
  vec4 result = vec4(0.0);
  for (int i = 0; i < n && i < MAX_PATHS_PER_CELL; i++) {
    int index = frame.path_start + int(load_grid(list + 1 + i));
    Path path = load_path(index);
    if ((path.flags & PATH_FLAG_VISIBLE) == 0u) continue;
    vec4 c = render_path(p, path, aa);
    result = c + result * (1.0 - c.a);
  }
  if (result.a < 0.001) discard;
  out_color = result;
}
#endif
)glsl";

// The frame drawn on the CPU, premultiplied, rows from the top as the UV runs.
constexpr std::string_view kPictureFragment = R"glsl(
#ifdef TARVEL_FRAGMENT
layout(binding = BINDING(1, 0)) uniform sampler2D picture_texture;
layout(location = 0) out vec4 out_color;
void fs_main() {
  vec4 c = texture(picture_texture, uv);
  if (c.a < 0.001) discard;
  out_color = c;
}
#endif
)glsl";

// Needs Path and Frame from kRecords to be declared earlier. The std430 layout packs vec2 and uint
// arrays tightly, where std140 would pad each element to 16 bytes; a Path takes 48 bytes and a
// Frame 16. Slot 0 of the group is left to the uniform block.
constexpr std::string_view kStorageBindings = R"glsl(
layout(std430, binding = BINDING(1, 1)) readonly buffer Curves { vec2 curves[]; };
layout(std430, binding = BINDING(1, 2)) readonly buffer Paths { Path paths[]; };
layout(std430, binding = BINDING(1, 3)) readonly buffer Frames { Frame frames[]; };
layout(std430, binding = BINDING(1, 4)) readonly buffer Grid { uint grid[]; };
vec2 load_curve(int i) { return curves[i]; }
Path load_path(int i) { return paths[i]; }
Frame load_frame(int i) { return frames[i]; }
uint load_grid(int i) { return grid[i]; }
)glsl";

// Offers the same four load functions as kStorageBindings, so the fragment body does not change. A
// path fills three texels, so path 2 is read from texels 6, 7 and 8: curve range, width and cap,
// then fill rule, matte range and flags, then colour. The texture holds unsigned integers, so
// width and colour travel as raw float bits and come back through uintBitsToFloat. A change to the
// Path fields must be made here too, in the same order.
constexpr std::string_view kTextureBindings = R"glsl(
layout(binding = BINDING(1, 1)) uniform sampler2D curves_tex;
layout(binding = BINDING(1, 2)) uniform usampler2D paths_tex;
layout(binding = BINDING(1, 3)) uniform isampler2D frames_tex;
layout(binding = BINDING(1, 4)) uniform usampler2D grid_tex;
vec2 load_curve(int i) { return texelFetch(curves_tex, data_coord(uint(i)), 0).xy; }
Path load_path(int i) {
  uvec4 a = texelFetch(paths_tex, data_coord(uint(i * 3)), 0);
  uvec4 b = texelFetch(paths_tex, data_coord(uint(i * 3 + 1)), 0);
  uvec4 c = texelFetch(paths_tex, data_coord(uint(i * 3 + 2)), 0);
  return Path(int(a.x), int(a.y), uintBitsToFloat(a.z), a.w, b.x, int(b.y), int(b.z), b.w, uintBitsToFloat(c));
}
Frame load_frame(int i) {
  ivec4 f = texelFetch(frames_tex, data_coord(uint(i)), 0);
  return Frame(f.x, f.y, f.z, f.w);
}
uint load_grid(int i) { return texelFetch(grid_tex, data_coord(uint(i)), 0).x; }
)glsl";

// Works on its own copy of the text and returns it. The marker must not be empty, because an empty
// one matches at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view marker, std::string_view with) {
  // The search goes on behind the inserted text, so a replacement that contains the marker is not
  // expanded again. Replacing "a" by "aa" in "a-a" edits position 0, resumes at 2, edits position
  // 3 and stops with "aa-aa".
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size())) {
    text.replace(at, marker.size(), with);
  }
  return text;
}

}  // namespace

// Pairs with fragment_shader. The camera block comes before kVertex, which reads camera.view_proj.
std::string vertex_shader() {
  std::string out(kCommon);
  out += renderer::kCameraUniformGlsl;
  out += kRecords;
  out += kVaryings;
  out += kVertex;
  return out;
}

// Same vertex body as vertex_shader, but without kRecords: its uniform block sits at BINDING(1,
// 0), the slot that picture_texture takes in the picture's fragment stage.
std::string picture_vertex_shader() {
  std::string out(kCommon);
  out += renderer::kCameraUniformGlsl;
  out += kVaryings;
  out += kVertex;
  return out;
}

// Needs neither camera nor records, since the body reads only uv and the texture. The whole
// varyings block is still included, so the inputs match what the shared vertex stage writes.
std::string picture_fragment_shader() {
  std::string out(kCommon);
  out += kVaryings;
  out += kPictureFragment;
  return out;
}

// The flag must agree with how the caller binds the geometry: true reads it from data textures,
// false from storage buffers. The drawing code is the same either way.
std::string fragment_shader(bool data_textures) {
  std::string out(kCommon);
  out += renderer::kCameraUniformGlsl;
  out += kRecords;
  out += kVaryings;
  std::string bindings;
  if (data_textures) {
    // The helper text goes ahead of kTextureBindings, which calls data_coord without declaring it.
    bindings = renderer::kDataTextureGlsl;
    bindings += kTextureBindings;
  } else {
    bindings = kStorageBindings;
  }
  // The bindings are put in at the marker inside kFragment, after the records they use and ahead
  // of the functions that call them. The marker line in the GLSL is itself a comment, so if its
  // text stopped matching kGeometryBindingsMarker nothing would fail here; the shader would fail
  // to compile later, with load_curve and the others undeclared.
  out += replace_all(std::string(kFragment), kGeometryBindingsMarker, bindings);
  return out;
}

}  // namespace tarvel::plugin_animation::renderer_sdf
