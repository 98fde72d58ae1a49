/*
 * Builds the GLSL source that draws vector icons as quads. The vertex stage pads and turns a quad
 * around the icon's box; the fragment stage undoes the rotation, maps the point into the unit box
 * and blends the glyph's paths in order, later ones on top. Small icons walk their whole path
 * list, larger ones just the entries of one grid cell. The shading code reaches geometry through
 * five load functions, so both storage variants must declare the same five and return the same
 * values.
 */
#include "stroke_program.hpp"

#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/render_api/data_texture.hpp"

namespace tarvel::plugin_svg {
namespace {

// Must match the line at the top of kBody character for character. The search is exact, so a
// changed spelling on one side leaves the load functions undeclared and the shader does not
// compile.
constexpr std::string_view kMarker = "//__SVG_STROKE_GEOM__";

// The field order is a memory layout shared with the data that fills it. In std430 a Path takes 48
// bytes: eight 4-byte fields, then color at offset 32, where the two pads keep the vec4 on a
// 16-byte boundary. A Glyph takes 16. gradient_id counts from 1 and 0 means the plain color; id 2
// starts at vec4 index 13, since each gradient takes 13 entries: kind, two transform rows, two of
// stop offsets and eight colours.
constexpr std::string_view kDeclarations = R"glsl(
layout(std140, binding = BINDING(1, 0)) uniform StrokeUniforms {
  float aa_width;
  float _pad0;
  float _pad1;
  float _pad2;
} uniforms;

struct Path {
  int curve_start;
  int curve_count;
  float stroke_width;
  uint line_cap;
  uint fill_rule;
  uint gradient_id;
  uint _pad0;
  uint _pad1;
  vec4 color;
};

struct Glyph {
  int path_start;
  int path_count;
  int grid_offset;
  int _pad1;
};
)glsl";

// Curves hold three points each, so curve 5 starts at index 15. A glyph's grid block opens with a
// start and count pair for each of 64 x 64 cells: the point (0.5, 0.25) falls in cell 16 * 64 + 32
// = 1056, whose pair is at grid_offset + 2112 and + 2113. The start also counts from grid_offset.
// In each entry the top bit marks a path that covers the cell as a solid fill, and the other bits
// are the path's index within the glyph.
constexpr std::string_view kStorageGeometry = R"glsl(
layout(std430, binding = BINDING(1, 1)) readonly buffer Curves { vec2 curves[]; };
layout(std430, binding = BINDING(1, 2)) readonly buffer Paths { Path paths[]; };
layout(std430, binding = BINDING(1, 3)) readonly buffer Glyphs { Glyph glyphs[]; };
layout(std430, binding = BINDING(1, 4)) readonly buffer Grid { uint grid[]; };
layout(std430, binding = BINDING(1, 5)) readonly buffer Gradients { vec4 gradient_data[]; };
vec2 load_curve(int i) { return curves[i]; }
Path load_path(int i) { return paths[i]; }
Glyph load_glyph(uint i) { return glyphs[i]; }
uint load_grid(int i) { return grid[i]; }
vec4 load_gradient(int i) { return gradient_data[i]; }
)glsl";

// The same records as texels. A Path's 48 bytes become three RGBA texels, so path 2 is read from
// texels 6, 7 and 8, and a Glyph fits in one. The path texture is an integer one, so stroke_width
// and color travel as raw bits and uintBitsToFloat restores them unchanged.
constexpr std::string_view kTextureGeometry = R"glsl(
layout(binding = BINDING(1, 1)) uniform sampler2D curves_tex;
layout(binding = BINDING(1, 2)) uniform usampler2D paths_tex;
layout(binding = BINDING(1, 3)) uniform isampler2D glyphs_tex;
layout(binding = BINDING(1, 4)) uniform usampler2D grid_tex;
layout(binding = BINDING(1, 5)) uniform sampler2D gradient_tex;
vec2 load_curve(int i) { return texelFetch(curves_tex, data_coord(uint(i)), 0).xy; }
Path load_path(int i) {
  uvec4 a = texelFetch(paths_tex, data_coord(uint(3 * i)), 0);
  uvec4 b = texelFetch(paths_tex, data_coord(uint(3 * i + 1)), 0);
  uvec4 c = texelFetch(paths_tex, data_coord(uint(3 * i + 2)), 0);
  Path p;
  p.curve_start = int(a.x);
  p.curve_count = int(a.y);
  p.stroke_width = uintBitsToFloat(a.z);
  p.line_cap = a.w;
  p.fill_rule = b.x;
  p.gradient_id = b.y;
  p._pad0 = b.z;
  p._pad1 = b.w;
  p.color = uintBitsToFloat(c);
  return p;
}
Glyph load_glyph(uint i) {
  ivec4 t = texelFetch(glyphs_tex, data_coord(i), 0);
  Glyph g;
  g.path_start = t.x;
  g.path_count = t.y;
  g.grid_offset = t.z;
  g._pad1 = t.w;
  return g;
}
uint load_grid(int i) { return texelFetch(grid_tex, data_coord(uint(i)), 0).x; }
vec4 load_gradient(int i) { return texelFetch(gradient_tex, data_coord(uint(i)), 0); }
)glsl";

// Colours are premultiplied from render_path on, which the blend k + result * (1 - k.a) relies on.
// A fill takes its sign from the winding sum over all curves and its soft edge from the distance;
// far from every curve d stays 1e10 and coverage is exactly 0 or 1. With fill_rule 1 a winding of
// 2 is outside and 3 inside. A 24-unit icon at zoom 3 measures 72 and reads every path; at zoom 4
// it reaches 96 and may use the grid. A tint other than white replaces the path colours: (1, 0, 0,
// 0.5) over alpha 0.8 gives (0.4, 0, 0, 0.4).
constexpr std::string_view kBody = R"glsl(
//__SVG_STROKE_GEOM__

#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 quad;
layout(location = 1) in vec2 offset;
layout(location = 2) in vec2 size;
layout(location = 3) in uint glyph_index;
layout(location = 4) in float rotation;
layout(location = 5) in vec4 color;

layout(location = 0) out vec2 v_world;
layout(location = 1) out vec4 v_color;
layout(location = 2) flat out uint v_glyph;
layout(location = 3) flat out vec2 v_offset;
layout(location = 4) flat out vec2 v_size;
layout(location = 5) flat out float v_screen_size;
layout(location = 6) flat out float v_rotation;

void vs_main() {
  vec2 centre = offset + size * 0.5;
  float px = 1.0 / camera.zoom;
  vec2 padded = size + vec2(4.0 * px);
  vec2 l = (quad - 0.5) * padded;
  float c = cos(rotation);
  float s = sin(rotation);
  vec2 world = centre + vec2(l.x * c - l.y * s, l.x * s + l.y * c);
  gl_Position = camera.view_proj * vec4(world, 0.0, 1.0);
  v_world = world;
  v_color = color;
  v_glyph = glyph_index;
  v_offset = offset;
  v_size = size;
  v_screen_size = max(size.x, size.y) * camera.zoom;
  v_rotation = rotation;
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_world;
layout(location = 1) in vec4 v_color;
layout(location = 2) flat in uint v_glyph;
layout(location = 3) flat in vec2 v_offset;
layout(location = 4) flat in vec2 v_size;
layout(location = 5) flat in float v_screen_size;
layout(location = 6) flat in float v_rotation;

layout(location = 0) out vec4 out_color;

const float SMALL_ICON_THRESHOLD = 96.0;
const uint GRID_SOLID_FILL_FLAG = 0x80000000u;
const int GRADIENT_STRIDE = 13;

vec2 bezier(vec2 p0, vec2 p1, vec2 p2, float t) {
  float u = 1.0 - t;
  return u * u * p0 + 2.0 * u * t * p1 + t * t * p2;
}

float distance_to_bezier(vec2 p, vec2 p0, vec2 p1, vec2 p2) {
  vec2 a = p1 - p0;
  vec2 b = p0 - 2.0 * p1 + p2;
  vec2 c = p0 - p;
  float A = dot(b, b);
  float B = 3.0 * dot(a, b);
  float C = 2.0 * dot(a, a) + dot(c, b);
  float D = dot(c, a);
  float best = min(dot(p0 - p, p0 - p), dot(p2 - p, p2 - p));
  for (int s = 0; s < 5; ++s) {
    float t = float(s) * 0.25;
    for (int k = 0; k < 4; ++k) {
      float f = ((A * t + B) * t + C) * t + D;
      float df = (3.0 * A * t + 2.0 * B) * t + C;
      if (abs(df) > 1e-8) t = t - f / df;
    }
    t = clamp(t, 0.0, 1.0);
    vec2 d = bezier(p0, p1, p2, t) - p;
    best = min(best, dot(d, d));
  }
  return sqrt(best);
}

float segment_winding(vec2 p, vec2 a, vec2 b) {
  vec2 q = a - p;
  vec2 r = b - p;
  float det = q.x * r.y - q.y * r.x;
  if (q.y <= 0.0) return (r.y > 0.0 && det > 0.0) ? 1.0 : 0.0;
  return (r.y <= 0.0 && det < 0.0) ? -1.0 : 0.0;
}

float curve_winding(vec2 p, vec2 p0, vec2 p1, vec2 p2) {
  if (p.y < min(p0.y, min(p1.y, p2.y)) || p.y > max(p0.y, max(p1.y, p2.y))) return 0.0;
  if (p.x < min(p0.x, min(p1.x, p2.x))) return segment_winding(p, p0, p2);
  if (p.x > max(p0.x, max(p1.x, p2.x))) return 0.0;
  float w = 0.0;
  vec2 prev = p0;
  for (int i = 1; i <= 8; ++i) {
    vec2 next = bezier(p0, p1, p2, float(i) / 8.0);
    w += segment_winding(p, prev, next);
    prev = next;
  }
  return w;
}

vec4 sample_gradient(uint g, vec2 p) {
  int base = GRADIENT_STRIDE * (int(g) - 1);
  uint kind = floatBitsToUint(load_gradient(base).x);
  vec3 row0 = load_gradient(base + 1).xyz;
  vec3 row1 = load_gradient(base + 2).xyz;
  vec2 q = vec2(dot(row0, vec3(p, 1.0)), dot(row1, vec3(p, 1.0)));
  float t = clamp(kind == 0u ? q.x : length(q), 0.0, 1.0);
  vec4 o0 = load_gradient(base + 3);
  vec4 o1 = load_gradient(base + 4);
  float offsets[8] = float[8](o0.x, o0.y, o0.z, o0.w, o1.x, o1.y, o1.z, o1.w);
  vec4 colour = load_gradient(base + 5);
  for (int i = 1; i < 8; ++i) {
    float f = clamp((t - offsets[i - 1]) / max(offsets[i] - offsets[i - 1], 0.0001), 0.0, 1.0);
    colour = mix(colour, load_gradient(base + 5 + i), f);
  }
  return colour;
}

vec4 path_colour(Path path, vec2 p) {
  return path.gradient_id > 0u ? sample_gradient(path.gradient_id, p) : path.color;
}

vec4 render_path(vec2 p, Path path, float aa) {
  vec4 colour = path_colour(path, p);
  float pad = 2.0 * aa + path.stroke_width;
  float d = 1e10;
  float w = 0.0;
  bool stroke = path.stroke_width > 0.001;
  vec2 pw = p + vec2(0.0, 0.00001);
  for (int i = 0; i < path.curve_count; ++i) {
    int c = 3 * (path.curve_start + i);
    vec2 p0 = load_curve(c);
    vec2 p1 = load_curve(c + 1);
    vec2 p2 = load_curve(c + 2);
    vec2 lo = min(p0, min(p1, p2)) - vec2(pad);
    vec2 hi = max(p0, max(p1, p2)) + vec2(pad);
    if (all(greaterThanEqual(p, lo)) && all(lessThanEqual(p, hi))) d = min(d, distance_to_bezier(p, p0, p1, p2));
    if (!stroke) w += curve_winding(pw, p0, p1, p2);
  }
  float coverage;
  if (stroke) {
    if (d > path.stroke_width * 0.5 + 2.0 * aa) return vec4(0.0);
    coverage = 1.0 - smoothstep(-aa, aa, d - path.stroke_width * 0.5);
  } else {
    float aw = abs(w);
    bool inside = path.fill_rule == 1u ? (aw - 2.0 * floor(aw / 2.0)) > 0.5 : aw > 0.5;
    coverage = 1.0 - smoothstep(-aa, aa, inside ? -d : d);
  }
  float a = colour.a * coverage;
  return vec4(colour.rgb * a, a);
}

vec4 render_solid_fill(vec2 p, Path path) {
  vec4 colour = path_colour(path, p);
  return vec4(colour.rgb * colour.a, colour.a);
}

void fs_main() {
  vec2 centre = v_offset + v_size * 0.5;
  vec2 rel = v_world - centre;
  float c = cos(-v_rotation);
  float s = sin(-v_rotation);
  rel = vec2(rel.x * c - rel.y * s, rel.x * s + rel.y * c);
  vec2 u = (centre + rel - v_offset) / v_size;
  // Curve space is y down like the board: the unit box maps straight onto the icon's box.
  vec2 p = u;
  float aa = uniforms.aa_width * (fwidth(p.x) + fwidth(p.y)) * 0.5;
  Glyph glyph = load_glyph(v_glyph);
  vec4 result = vec4(0.0);
  // A glyph whose grid block is not on the GPU reads every path at any size.
  if (v_screen_size < SMALL_ICON_THRESHOLD || glyph._pad1 == 0) {
    for (int i = 0; i < glyph.path_count; ++i) {
      vec4 k = render_path(p, load_path(glyph.path_start + i), aa);
      result = k + result * (1.0 - k.a);
    }
  } else {
    int cell = int(floor(clamp(p.y, 0.0, 0.999) * 64.0)) * 64 + int(floor(clamp(p.x, 0.0, 0.999) * 64.0));
    uint start = load_grid(glyph.grid_offset + 2 * cell);
    uint count = load_grid(glyph.grid_offset + 2 * cell + 1);
    for (uint i = 0u; i < count; ++i) {
      uint e = load_grid(glyph.grid_offset + int(start + i));
      Path path = load_path(glyph.path_start + int(e & ~GRID_SOLID_FILL_FLAG));
      vec4 k = (e & GRID_SOLID_FILL_FLAG) != 0u ? render_solid_fill(p, path) : render_path(p, path, aa);
      result = k + result * (1.0 - k.a);
    }
  }
  vec4 tint = v_color;
  if (tint.r + tint.g + tint.b < 2.999) {
    result = vec4(tint.rgb * result.a * tint.a, result.a * tint.a);
  } else {
    result = vec4(result.rgb * tint.rgb * tint.a, result.a * tint.a);
  }
  if (result.a < 0.001) discard;
  out_color = result;
}
#endif
)glsl";

}  // namespace

std::string stroke_shader_source(bool data_textures) {
  // The shared data-texture GLSL goes ahead of the load functions, because GLSL needs a name
  // declared before its first use.
  const std::string geometry = data_textures ? std::string(renderer::kDataTextureGlsl) + std::string(kTextureGeometry)
                                             : std::string(kStorageGeometry);
  // The order matters for the same reason: the marker stands at the top of kBody, so the load
  // functions land after the Path and Glyph structs they return and before the stages that call
  // them.
  std::string out = std::string(renderer::kCameraUniformGlsl) + std::string(kDeclarations) + std::string(kBody);
  // Each search resumes behind the text just inserted, so the loop ends even if that text were to
  // contain the marker itself.
  for (std::size_t at = out.find(kMarker); at != std::string::npos; at = out.find(kMarker, at + geometry.size()))
    out.replace(at, kMarker.size(), geometry);
  return out;
}

}  // namespace tarvel::plugin_svg
