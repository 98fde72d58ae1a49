/*
 * Builds the GLSL source of the vector text shader for either of two ways of storing glyph data.
 * The body reads geometry only through load_glyph, load_curve and load_grid_info, and element
 * placement only through load_element_transform, so it stays the same in both modes.
 * vector_program_template joins the shared pieces around two marker lines, and
 * assemble_vector_program swaps those markers for the accessors of the chosen mode. Uniform order,
 * binding numbers and vertex locations written here must match the buffers and layouts that the
 * renderer creates.
 */
#include "tarvel/plugins/text-element/vector_program.hpp"

#include "tarvel/plugins/text-element/sdf_program.hpp"
#include "tarvel/render_api/camera_uniform.hpp"

namespace tarvel::plugin_text_element {
namespace {

// The uniform block is filled by copying the bytes of the C++ TextUniforms, so the order and
// padding must agree: 64 bytes of matrix, 16 of colour and eight floats make 112 in std140. The
// four ints of Glyph mirror the four-word glyph record. Bindings 0 and 4 are the same in both
// modes and stand here; 1 to 3 differ and come with the accessors.
constexpr std::string_view kDeclarations = R"glsl(
layout(std140, binding = BINDING(1, 0)) uniform TextUniforms {
  mat4 model;
  vec4 color;
  float antiAliasingWindowSize;
  float gamma;
  float enableSubpixel;
  float multiSampleCount;
  float enableEarlyExit;
  float italicSkew;
  float minLineThicknessWorld;
  float _pad;
} uniforms;

struct Glyph {
  int start;
  int count;
  int _padding0;
  int _padding1;
};

layout(binding = BINDING(1, 4)) uniform usampler2D gridTex;
)glsl";

// In std430 an array of vec2 is packed every 8 bytes, so the flat float list of the atlas can be
// uploaded as it is, with three consecutive points to a curve. Glyph and uvec4 records take 16
// bytes each, the size of the CPU records.
constexpr std::string_view kStorageGeometry = R"glsl(
layout(std430, binding = BINDING(1, 1)) readonly buffer Glyphs { Glyph glyphs[]; };
layout(std430, binding = BINDING(1, 2)) readonly buffer Curves { vec2 curves[]; };
layout(std430, binding = BINDING(1, 3)) readonly buffer GridInfos { uvec4 gridInfos[]; };
Glyph load_glyph(uint i) { return glyphs[i]; }
vec2 load_curve(uint i) { return curves[i]; }
uvec4 load_grid_info(uint i) { return gridInfos[i]; }
)glsl";

// The same three accessors over textures, one record per texel. Sampler types must suit the
// texture formats: isampler2D for the signed glyph records, sampler2D for the float points,
// usampler2D for the unsigned grid records. data_coord turns a record number into a texel position
// and has to be declared ahead of this text.
constexpr std::string_view kTextureGeometry = R"glsl(
layout(binding = BINDING(1, 1)) uniform isampler2D glyphs_tex;
layout(binding = BINDING(1, 2)) uniform sampler2D curves_tex;
layout(binding = BINDING(1, 3)) uniform usampler2D grid_infos_tex;
Glyph load_glyph(uint i) {
  ivec4 t = texelFetch(glyphs_tex, data_coord(i), 0);
  Glyph g;
  g.start = t.x;
  g.count = t.y;
  g._padding0 = t.z;
  g._padding1 = t.w;
  return g;
}
vec2 load_curve(uint i) { return texelFetch(curves_tex, data_coord(i), 0).xy; }
uvec4 load_grid_info(uint i) { return texelFetch(grid_infos_tex, data_coord(i), 0); }
)glsl";

// The whole part of glyphIndex picks the glyph; a fraction above 0.25 marks a line, so 7.5 is
// drawn solid. For glyphs, uv 0..1 widens to -0.1..1.1 and picks a grid cell: 0.5 with 8 cells
// gives cell 4. Its 16 slots sit in four texels, spaced one block of cells apart. Crossings of
// rays with the listed curves sum to coverage. Where a ray meets nothing, the nearest crossing
// towards the cell centre decides, or failing that z < w in the first texel, which means inside.
// Colours leave premultiplied by alpha.
constexpr std::string_view kBody = R"glsl(
//__TEXTV_GEOM_BINDINGS__
//__TEXTV_TRANSFORM_BINDING__

#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec2 glyphOffset;
layout(location = 3) in vec2 glyphSize;
layout(location = 4) in float glyphIndex;
layout(location = 5) in float rotation;
layout(location = 6) in float skew;
layout(location = 7) in vec4 color;
layout(location = 8) in uint element_id;

layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out float v_glyph_index;
layout(location = 2) out vec4 v_color;

void vs_main() {
  ElementTransform t = load_element_transform(element_id);
  vec2 size = glyphSize;
  vec2 centre = glyphOffset;
  if (fract(glyphIndex) > 0.25 && uniforms.minLineThicknessWorld > 0.0 && size.y < uniforms.minLineThicknessWorld) {
    float grow = uniforms.minLineThicknessWorld - size.y;
    size.y = uniforms.minLineThicknessWorld;
    centre.y -= grow * 0.5;
  }
  vec2 l = (position - 0.5) * size;
  l = vec2(l.x - l.y * skew, l.y);
  float gc = cos(rotation);
  float gs = sin(rotation);
  l = vec2(l.x * gc - l.y * gs, l.x * gs + l.y * gc);
  vec2 p = centre + l;
  vec2 q = t.scale * (p - t.pivot);
  float c = cos(t.rotation);
  float s = sin(t.rotation);
  p = vec2(q.x * c + q.y * s, -q.x * s + q.y * c) + t.pivot + t.offset;
  gl_Position = camera.view_proj * (uniforms.model * vec4(p, 0.0, 1.0));
  v_uv = uv;
  v_glyph_index = glyphIndex;
  v_color = color;
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in float v_glyph_index;
layout(location = 2) in vec4 v_color;

layout(location = 0) out vec4 out_color;

float curve_position(float p0, float p1, float p2, float t) {
  float u = 1.0 - t;
  return u * u * p0 + 2.0 * t * u * p1 + t * t * p2;
}

float curve_tangent(float p0, float p1, float p2, float t) {
  return 2.0 * (1.0 - t) * (p1 - p0) + 2.0 * t * (p2 - p1);
}

// Where one coordinate of the curve crosses 0; roots that do not exist are -1 (never in range).
vec2 curve_roots(float p0, float p1, float p2) {
  if (abs(p0 - (2.0 * p1 - p2)) < 1e-5) {
    // Control point midway between the end points: a line with one root.
    return vec2(0.5 * (p2 - 2.0 * p1) / (p2 - p1), -1.0);
  }
  float d = p1 * p1 - p0 * p2;
  if (d < 0.0) return vec2(-1.0);
  float r = sqrt(d);
  float a = p0 - 2.0 * p1 + p2;
  return vec2((p0 - p1 + r) / a, (p0 - p1 - r) / a);
}

// The smooth pixel window integrated from a crossing at x to the pixel's edge.
float window_integral(float x) {
  return sign(x) * (0.5 * x * x * x * x - x * x) + 0.5;
}

vec2 rotate_point(vec2 p, float c, float s) { return vec2(p.x * c - p.y * s, p.x * s + p.y * c); }

// Coverage of glyph i at normalised coordinate u; dx, dy are the screen derivatives of the
// expanded coordinate.
float compute_percent(uint i, vec2 u, vec2 dx, vec2 dy) {
  Glyph glyph = load_glyph(i);
  uvec4 info = load_grid_info(i);
  vec2 n = u * 1.2 - 0.1;
  float cells = float(info.z);
  if (info.z == 0u) return 0.0;
  vec2 cell = floor(clamp(n * cells, vec2(0.5), vec2(cells - 0.5)));
  vec2 m = (cell + 0.5) / cells;

  float w = uniforms.antiAliasingWindowSize;
  mat2 j = mat2(dx * w, dy * w);
  mat2 a = inverse(j);

  int samples = 1;
  if (uniforms.multiSampleCount >= 16.0) samples = 4;
  else if (uniforms.multiSampleCount >= 8.0) samples = 3;
  else if (uniforms.multiSampleCount >= 4.0) samples = 2;
  float step_angle = 3.14159265 / float(samples);
  float rc = cos(step_angle);
  float rs = sin(step_angle);

  ivec2 base = ivec2(int(info.x) + int(cell.x), int(info.y) + int(cell.y));
  int cells_i = int(info.z);
  uvec4 texels[4];
  for (int k = 0; k < 4; ++k) texels[k] = texelFetch(gridTex, base + ivec2(k * cells_i, 0), 0);

  int examined = 16;
  if (uniforms.enableEarlyExit > 0.5) {
    examined = 4;
    for (int k = 1; k < 4; ++k)
      if (any(greaterThanEqual(texels[k], uvec4(2u)))) examined = 4 * (k + 1);
  }

  float closest = texels[0].z < texels[0].w ? -2.0 : 2.0;
  float first[4] = float[4](2.0, 2.0, 2.0, 2.0);
  float coverage = 0.0;

  vec2 towards = m - n;
  vec2 v = towards / max(dot(towards, towards), 1e-12);

  for (int slot = 0; slot < examined; ++slot) {
    uint value = texels[slot / 4][slot % 4];
    if (value < 2u) continue;
    uint curve = uint(glyph.start) + value - 2u;
    // The atlas keeps the font's contour direction with y turned downwards, which reverses
    // every contour: walked from its last point, a curve gives the crossing signs below.
    vec2 p0 = load_curve(3u * curve + 2u) - n;
    vec2 p1 = load_curve(3u * curve + 1u) - n;
    vec2 p2 = load_curve(3u * curve) - n;

    // Closest crossing on the way to the cell centre decides pixels no ray decides.
    vec2 q0 = vec2(v.x * p0.x + v.y * p0.y, -v.y * p0.x + v.x * p0.y);
    vec2 q1 = vec2(v.x * p1.x + v.y * p1.y, -v.y * p1.x + v.x * p1.y);
    vec2 q2 = vec2(v.x * p2.x + v.y * p2.y, -v.y * p2.x + v.x * p2.y);
    vec2 roots = curve_roots(q0.y, q1.y, q2.y);
    for (int r = 0; r < 2; ++r) {
      float t = roots[r];
      if (t > 0.0 && t < 1.0) {
        float x = curve_position(q0.x, q1.x, q2.x, t);
        if (x > 0.0 && x < abs(closest)) closest = curve_tangent(q0.y, q1.y, q2.y, t) < 0.0 ? -x : x;
      }
    }

    p0 = a * p0;
    p1 = a * p1;
    p2 = a * p2;
    for (int s = 0; s < samples; ++s) {
      vec2 xr = curve_roots(p0.x, p1.x, p2.x);
      for (int r = 0; r < 2; ++r) {
        float t = xr[r];
        if (t > 0.0 && t <= 1.0) {
          float y = curve_position(p0.y, p1.y, p2.y, t);
          if (y > -1.0 && y < 1.0) {
            bool down = curve_tangent(p0.x, p1.x, p2.x, t) < 0.0;
            coverage += down ? window_integral(y) : -window_integral(y);
            float d = y + 1.0;
            if (d < abs(first[s])) first[s] = down ? -d : d;
          }
        }
      }
      if (s + 1 < samples) {
        p0 = rotate_point(p0, rc, rs);
        p1 = rotate_point(p1, rc, rs);
        p2 = rotate_point(p2, rc, rs);
      }
    }
  }

  for (int s = 0; s < samples; ++s)
    if ((first[s] >= 2.0 && closest < 0.0) || (first[s] > 0.0 && first[s] < 2.0)) coverage += 1.0;
  return clamp(coverage / float(samples), 0.0, 1.0);
}

void fs_main() {
  uint i = uint(floor(v_glyph_index));
  float line = clamp((fract(v_glyph_index) - 0.25) * 10.0, 0.0, 1.0);
  vec2 dx = dFdx(v_uv) * 1.2;
  vec2 dy = dFdy(v_uv) * 1.2;
  float c = mix(compute_percent(i, v_uv, dx, dy), 1.0, line);
  if (uniforms.enableSubpixel > 0.5) {
    vec2 shift = vec2(dFdx(v_uv).x / 3.0, 0.0);
    float cl = mix(compute_percent(i, v_uv - shift, dx, dy), 1.0, line);
    float cr = mix(compute_percent(i, v_uv + shift, dx, dy), 1.0, line);
    out_color = vec4(v_color.rgb * v_color.a * vec3(cl, c, cr), v_color.a * max(c, max(cl, cr)));
  } else {
    out_color = vec4(v_color.rgb * v_color.a * c, v_color.a * c);
  }
}
#endif
)glsl";

// Resumes the search behind the inserted text, so a marker inside the replacement is not expanded
// again. The marker must not be empty, since an empty one is found at every position and the loop
// would not end.
void replace_all(std::string& text, std::string_view marker, std::string_view with) {
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size()))
    text.replace(at, marker.size(), with);
}

}  // namespace

// The text still holds both markers, so it does not compile as it stands.
std::string_view vector_program_template() {
  // Built on the first call and kept until the program ends, which keeps the returned view valid.
  // The order matters because GLSL wants names declared before use: the Glyph struct has to
  // precede the accessors that later replace a marker in kBody.
  static const std::string program = std::string(text_element_transform_glsl()) + renderer::kCameraUniformGlsl +
                                     std::string(kDeclarations) + std::string(kBody);
  return program;
}

// The mode must be the one used for the renderer's bind group layouts, as it decides whether
// bindings 1 to 3 are buffers or textures.
std::string vector_geometry_binding(bool texture_mode) {
  if (!texture_mode) return std::string(kStorageGeometry);
  // The prelude goes first, because the accessors after it call data_coord.
  return std::string(text_data_texture_prelude()) + std::string(kTextureGeometry);
}

// Takes the same flag as the geometry, so one program never mixes the two modes.
std::string_view vector_transform_binding(bool texture_mode) { return text_transform_binding_body(texture_mode); }

std::string assemble_vector_program(bool texture_mode) {
  // Works on a copy, leaving the cached template ready for a call with the other mode.
  std::string out(vector_program_template());
  // The string returned here is a temporary that lives until the call ends, long enough for the
  // view replace_all takes. The markers are GLSL comments, so one left in place would show up only
  // as undeclared load functions when the shader is compiled.
  replace_all(out, kVectorGeomMarker, vector_geometry_binding(texture_mode));
  replace_all(out, kVectorTransformMarker, vector_transform_binding(texture_mode));
  return out;
}

}  // namespace tarvel::plugin_text_element
