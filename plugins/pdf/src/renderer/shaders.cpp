/*
 * Holds the GLSL for a page's glyph outlines, meshes and images, and puts together the complete
 * text for each. A shader is the shared camera block followed by one body, and the outline body
 * also takes in one of two sets of geometry loaders. Each body carries both stages, chosen by
 * TARVEL_VERTEX and TARVEL_FRAGMENT, with vs_main and fs_main as entry points. The vertex stages
 * work in world units and use camera.zoom to turn lengths into pixels, which is how thin shapes
 * are kept from vanishing.
 */
#include "tarvel/plugins/pdf/renderer/shaders.hpp"

#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/render_api/data_texture.hpp"

namespace tarvel::plugin_pdf {
namespace {

// Geometry loaders for storage buffers. A curve is three consecutive vec2 points, so curve 5
// occupies entries 15 to 17, and a glyph's start counts curves, not points. In a grid info, x and
// y are the glyph's first texel in gridTex and z is the number of cells along each side. The three
// function signatures must stay equal to those in kVectorTextures, because kVectorBody calls them
// without knowing which set it got.
constexpr std::string_view kVectorStorage = R"glsl(
layout(std430, binding = BINDING(1, 1)) readonly buffer Glyphs { Glyph glyphs[]; };
layout(std430, binding = BINDING(1, 2)) readonly buffer Curves { vec2 curves[]; };
layout(std430, binding = BINDING(1, 3)) readonly buffer GridInfos { uvec4 gridInfos[]; };
Glyph load_glyph(uint i) { return glyphs[i]; }
vec2 load_curve(uint i) { return curves[i]; }
uvec4 load_grid_info(uint i) { return gridInfos[i]; }
)glsl";

// The same loaders for data read from textures, on the same binding numbers. Each element is one
// texel, which data_coord finds from the flat index, and texelFetch reads it without filtering, so
// neighbouring entries never blend. The sampler types matter: glyphs are signed integers, grid
// infos unsigned and curves floats, and the textures bound here need matching formats. Glyph is
// filled field by field from x, y, z and w, so a change to its field order has to be made here as
// well.
constexpr std::string_view kVectorTextures = R"glsl(
layout(binding = BINDING(1, 1)) uniform isampler2D glyphs_tex;
layout(binding = BINDING(1, 2)) uniform sampler2D curves_tex;
layout(binding = BINDING(1, 3)) uniform usampler2D grid_infos_tex;
Glyph load_glyph(uint i) {
  ivec4 t = texelFetch(glyphs_tex, data_coord(i), 0);
  Glyph g;
  g.start = t.x;
  g.count = t.y;
  g.line_like = t.z;
  g._p1 = t.w;
  return g;
}
vec2 load_curve(uint i) { return texelFetch(curves_tex, data_coord(i), 0).xy; }
uvec4 load_grid_info(uint i) { return texelFetch(grid_infos_tex, data_coord(i), 0); }
)glsl";

// Coverage comes from curves listed per grid cell: eight texels, n columns apart, hold 32 entries,
// where values below 2 name no curve and others mean start + value - 2. In the first texel z < w
// marks the cell centre as inside, which settles cells without curves at once. Otherwise crossings
// are integrated along one to eight directions; multi_sample 16 gives four. The outline fills
// 1/1.2 of the quad, and line-like glyphs are widened to 0.75 pixels: 0.5 becomes 0.75 by a factor
// of 1.5. Quads grow to three pixels a side, and v_raster_scale undoes that growth when sampling.
constexpr std::string_view kVectorBody = R"glsl(
layout(std140, binding = BINDING(1, 0)) uniform VectorUniforms {
  float aa_window;
  float multi_sample;
  float early_exit;
  float _padding;
} uniforms;

struct Glyph {
  int start;
  int count;
  int line_like;
  int _p1;
};

layout(binding = BINDING(1, 4)) uniform usampler2D gridTex;

//__PDF_GEOM_BINDINGS__

mat2 inverse2x2(mat2 m) {
  float det = m[0][0] * m[1][1] - m[1][0] * m[0][1];
  if (abs(det) < 1e-12) return mat2(1.0);
  return mat2(m[1][1], -m[0][1], -m[1][0], m[0][0]) / det;
}

#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 affine_ab;
layout(location = 1) in vec2 affine_cd;
layout(location = 2) in vec2 affine_t;
layout(location = 3) in uint glyph_index;
layout(location = 4) in vec4 color;

layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out uint v_glyph;
layout(location = 2) flat out vec4 v_color;
layout(location = 3) flat out vec2 v_basis_x;
layout(location = 4) flat out vec2 v_basis_y;
layout(location = 5) flat out vec2 v_raster_scale;

const vec2 kCorners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));

void vs_main() {
  vec2 uv = kCorners[VERTEX_INDEX % 6u];
  vec2 bx = affine_ab;
  vec2 by = affine_cd;
  float zoom = max(camera.zoom, 1e-6);
  if (load_glyph(glyph_index).line_like != 0) {
    float outline_px = length(by) * zoom / 1.2;
    by *= max(1.0, 0.75 / max(outline_px, 1e-6));
  }
  vec2 size_px = vec2(length(bx), length(by)) * zoom;
  vec2 raster = max(vec2(1.0), vec2(3.0) / max(size_px, vec2(1e-6)));
  vec2 centre = affine_t + 0.5 * affine_ab + 0.5 * affine_cd;
  vec2 world = centre + bx * raster.x * (uv.x - 0.5) + by * raster.y * (uv.y - 0.5);
  gl_Position = camera.view_proj * vec4(world, 0.0, 1.0);
  v_uv = uv;
  v_glyph = glyph_index;
  v_color = color;
  v_basis_x = bx;
  v_basis_y = by;
  v_raster_scale = raster;
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in uint v_glyph;
layout(location = 2) flat in vec4 v_color;
layout(location = 3) flat in vec2 v_basis_x;
layout(location = 4) flat in vec2 v_basis_y;
layout(location = 5) flat in vec2 v_raster_scale;

layout(location = 0) out vec4 out_color;

float positionAt(float p0, float p1, float p2, float t) {
  float u = 1.0 - t;
  return u * u * p0 + 2.0 * t * u * p1 + t * t * p2;
}

float tangentAt(float p0, float p1, float p2, float t) {
  return 2.0 * (1.0 - t) * (p1 - p0) + 2.0 * t * (p2 - p1);
}

// Roots of one coordinate; -1 marks a root that does not exist.
vec2 getAxisIntersections(float p0, float p1, float p2) {
  float a = p0 - 2.0 * p1 + p2;
  float b = 2.0 * (p1 - p0);
  float c = p0;
  const float eps = 1e-7;
  if (abs(a) < eps) {
    if (abs(b) < eps) return vec2(-1.0);
    return vec2(-c / b, -1.0);
  }
  float d = b * b - 4.0 * a * c;
  if (d < -eps) return vec2(-1.0);
  d = sqrt(max(d, 0.0));
  return vec2((-b - d) / (2.0 * a), (-b + d) / (2.0 * a));
}

float integrateWindow(float x) { return sign(x) * (0.5 * x * x * x * x - x * x) + 0.5; }

mat2 getUnitLineMatrix(vec2 b1, vec2 b2) {
  vec2 d = b2 - b1;
  float dd = dot(d, d);
  if (dd < 1e-12) return mat2(1.0);
  vec2 v = d / dd;
  return mat2(vec2(v.x, -v.y), vec2(v.y, v.x));
}

void updateClosestCrossing(vec2 p0, vec2 p1, vec2 p2, mat2 m, inout float closest) {
  p0 = m * p0;
  p1 = m * p1;
  p2 = m * p2;
  vec2 roots = getAxisIntersections(p0.y, p1.y, p2.y);
  for (int r = 0; r < 2; ++r) {
    float t = roots[r];
    if (t > 0.0 && t < 1.0) {
      float posx = positionAt(p0.x, p1.x, p2.x, t);
      if (posx > 0.0 && posx < abs(closest)) closest = tangentAt(p0.y, p1.y, p2.y, t) < 0.0 ? -posx : posx;
    }
  }
}

float computePercent(uint gi, vec2 point, mat2 pixel_basis) {
  Glyph glyph = load_glyph(gi);
  uvec4 info = load_grid_info(gi);
  vec2 vNormCoord = point * 1.2 - 0.1;
  float n = float(info.z);
  if (info.z == 0u) return 0.0;
  vec2 cell = floor(clamp(vNormCoord * n, vec2(0.5), vec2(n - 0.5)));
  vec2 cellMid = (cell + 0.5) / n;
  mat2 initrot = inverse2x2(pixel_basis * uniforms.aa_window);
  int numSS = 1;
  if (uniforms.multi_sample >= 64.0) numSS = 8;
  else if (uniforms.multi_sample >= 32.0) numSS = 6;
  else if (uniforms.multi_sample >= 16.0) numSS = 4;
  else if (uniforms.multi_sample >= 8.0) numSS = 3;
  else if (uniforms.multi_sample >= 4.0) numSS = 2;
  float theta = 3.141592653589793 / float(numSS);
  mat2 rotM = mat2(vec2(cos(theta), sin(theta)), vec2(-sin(theta), cos(theta)));

  ivec2 base = ivec2(info.xy) + ivec2(cell);
  int cells = int(info.z);
  uvec4 blocks[8];
  blocks[0] = texelFetch(gridTex, base, 0);
  bool gridInside = blocks[0].z < blocks[0].w;
  if (blocks[0].x < 2u) return gridInside ? 1.0 : 0.0;
  for (int k = 1; k < 8; ++k) blocks[k] = texelFetch(gridTex, base + ivec2(k * cells, 0), 0);
  int maxBezier = 32;
  if (uniforms.early_exit > 0.5) {
    maxBezier = 4;
    for (int k = 1; k < 8; ++k)
      if (any(greaterThanEqual(blocks[k], uvec4(2u)))) maxBezier = 4 * (k + 1);
  }
  float midClosest = gridInside ? -2.0 : 2.0;
  float firstIntersection[8] = float[8](2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0);
  float percent = 0.0;
  mat2 midTransform = getUnitLineMatrix(vNormCoord, cellMid);
  for (int i = 0; i < maxBezier; ++i) {
    uint value = blocks[i / 4][i % 4];
    if (value < 2u) continue;
    uint curve = uint(glyph.start) + value - 2u;
    vec2 p0 = load_curve(3u * curve) - vNormCoord;
    vec2 p1 = load_curve(3u * curve + 1u) - vNormCoord;
    vec2 p2 = load_curve(3u * curve + 2u) - vNormCoord;
    updateClosestCrossing(p0, p1, p2, midTransform, midClosest);
    p0 = initrot * p0;
    p1 = initrot * p1;
    p2 = initrot * p2;
    for (int s = 0; s < numSS; ++s) {
      vec2 roots = getAxisIntersections(p0.x, p1.x, p2.x);
      for (int r = 0; r < 2; ++r) {
        float t = roots[r];
        if (t > 0.0 && t <= 1.0) {
          float derivx = tangentAt(p0.x, p1.x, p2.x, t);
          float posy = positionAt(p0.y, p1.y, p2.y, t);
          if (posy > -1.0 && posy < 1.0) {
            float delta = integrateWindow(posy);
            percent += derivx < 0.0 ? delta : -delta;
            float dist = posy + 1.0;
            if (dist < abs(firstIntersection[s])) firstIntersection[s] = derivx < 0.0 ? -dist : dist;
          }
        }
      }
      if (s + 1 < numSS) {
        p0 = rotM * p0;
        p1 = rotM * p1;
        p2 = rotM * p2;
      }
    }
  }
  for (int s = 0; s < numSS; ++s)
    if ((firstIntersection[s] >= 2.0 && midClosest < 0.0) || (firstIntersection[s] > 0.0 && firstIntersection[s] < 2.0))
      percent += 1.0;
  return clamp(percent / float(numSS), 0.0, 1.0);
}

void fs_main() {
  mat2 worldToUv = inverse2x2(mat2(v_basis_x, v_basis_y));
  float worldPixel = 1.0 / max(camera.zoom, 1e-6);
  vec2 uvDx = worldToUv * vec2(worldPixel, 0.0);
  vec2 uvDy = worldToUv * vec2(0.0, worldPixel);
  mat2 pixelBasis = mat2(uvDx * 1.2, uvDy * 1.2);
  vec2 sampleUv = 0.5 + (v_uv - 0.5) * v_raster_scale;
  vec2 dx = uvDx * 0.25;
  vec2 dy = uvDy * 0.25;
  float filtered = 0.25 * (computePercent(v_glyph, sampleUv - dx - dy, pixelBasis) +
                           computePercent(v_glyph, sampleUv + dx - dy, pixelBasis) +
                           computePercent(v_glyph, sampleUv - dx + dy, pixelBasis) +
                           computePercent(v_glyph, sampleUv + dx + dy, pixelBasis));
  float coverage = clamp(filtered + 0.08 * filtered * (1.0 - filtered), 0.0, 1.0);
  float a = v_color.a * coverage;
  out_color = vec4(v_color.rgb * a, a);
}
#endif
)glsl";

// Draws coloured triangles whose vertices are a centre point plus an offset, both taken through
// the mesh affine. An offset shorter than 0.6 pixels on screen is lengthened to 0.6 and the alpha
// is lowered by the same ratio, so a hairline keeps its overall weight: at 0.3 pixels the offset
// doubles and the alpha halves. Offsets of practically zero skip this, which leaves plain fill
// vertices in place and avoids a division by zero. Colour leaves the vertex stage multiplied by
// alpha, so blending must expect premultiplied input. The padding brings the uniform block to 32
// bytes.
constexpr std::string_view kMeshBody = R"glsl(
layout(std140, binding = BINDING(1, 0)) uniform MeshUniform {
  vec2 affine_ab;
  vec2 affine_cd;
  vec2 affine_t;
  vec2 _padding;
} mesh;

#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 local;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 offset;
layout(location = 0) out vec4 v_color;

const float MIN_HALF_PX = 0.6;

void vs_main() {
  vec2 centre = mesh.affine_ab * local.x + mesh.affine_cd * local.y + mesh.affine_t;
  vec2 off_world = mesh.affine_ab * offset.x + mesh.affine_cd * offset.y;
  float off_px = length(off_world) * max(camera.zoom, 1e-6);
  float scale = 1.0;
  float alpha = color.a;
  if (off_px > 1e-6 && off_px < MIN_HALF_PX) {
    scale = MIN_HALF_PX / off_px;
    alpha = color.a * off_px / MIN_HALF_PX;
  }
  vec2 world = centre + off_world * scale;
  gl_Position = camera.view_proj * vec4(world, 0.0, 1.0);
  v_color = vec4(color.rgb * alpha, alpha);
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = v_color; }
#endif
)glsl";

// Draws a texture on a quad of quad_size under the image affine. With aa_edges on, a side below
// 1.25 pixels is enlarged to that and v_ink dims it to match: 0.5 pixels wide gives raster 2.5 and
// ink 0.4. Edge coverage then rises from one half at the border to full half a pixel inside. All
// four channels are scaled together, which suits premultiplied texels. The clip measures each
// point along clip_e1 and clip_e2 separately, so the two must be perpendicular; without a clip,
// 0.5 passes the test. A non-zero compat would shift the corners sideways.
constexpr std::string_view kImageBody = R"glsl(
layout(std140, binding = BINDING(1, 0)) uniform ImageUniform {
  vec2 affine_ab;
  vec2 affine_cd;
  vec2 affine_t;
  vec2 quad_size;
  vec2 clip_o;
  vec2 clip_e1;
  vec2 clip_e2;
  float clip_on;
  float aa_edges;
} image;
layout(binding = BINDING(1, 1)) uniform sampler2D image_texture;

#ifdef TARVEL_VERTEX
layout(location = 0) in float compat;
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec2 v_clip;
layout(location = 2) flat out float v_ink;

const vec2 kCorners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));

void vs_main() {
  vec2 c = kCorners[VERTEX_INDEX % 6u] + vec2(compat, 0.0);
  vec2 bx = image.affine_ab * image.quad_size.x;
  vec2 by = image.affine_cd * image.quad_size.y;
  vec2 raster = vec2(1.0);
  float ink = 1.0;
  if (image.aa_edges > 0.5) {
    vec2 source_px = vec2(length(bx), length(by)) * max(camera.zoom, 1e-6);
    raster = max(vec2(1.0), vec2(1.25) / max(source_px, vec2(1e-6)));
    ink = 1.0 / (raster.x * raster.y);
  }
  vec2 world = image.affine_t + 0.5 * (bx + by) + bx * raster.x * (c.x - 0.5) + by * raster.y * (c.y - 0.5);
  gl_Position = camera.view_proj * vec4(world, 0.0, 1.0);
  v_uv = c;
  v_ink = ink;
  if (image.clip_on > 0.5) {
    vec2 v = world - image.clip_o;
    v_clip = vec2(dot(v, image.clip_e1) / max(dot(image.clip_e1, image.clip_e1), 1e-6),
                  dot(v, image.clip_e2) / max(dot(image.clip_e2, image.clip_e2), 1e-6));
  } else {
    v_clip = vec2(0.5);
  }
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec2 v_clip;
layout(location = 2) flat in float v_ink;
layout(location = 0) out vec4 out_color;

void fs_main() {
  if (v_clip.x < 0.0 || v_clip.x > 1.0 || v_clip.y < 0.0 || v_clip.y > 1.0) discard;
  vec4 colour = texture(image_texture, v_uv);
  if (image.aa_edges > 0.5) {
    vec2 fw = max(fwidth(v_uv), vec2(1e-5));
    vec2 edge = min(v_uv, 1.0 - v_uv);
    vec2 coverage = clamp(edge / fw + 0.5, 0.0, 1.0);
    colour *= coverage.x * coverage.y * v_ink;
  }
  out_color = colour;
}
#endif
)glsl";

// Replaces each occurrence of marker in place; a text without the marker is left as it was.
void replace_marker(std::string& text, std::string_view marker, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement that itself contains the marker
  // cannot make the loop run forever.
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size()))
    text.replace(at, marker.size(), with);
}

}  // namespace

// Builds the outline shader for one of the two ways of storing geometry. The caller's flag has to
// agree with the resources it binds at 1 to 3 of group 1, since the two variants declare different
// kinds there.
std::string pdf_vector_shader(bool uses_data_textures) {
  std::string out = std::string(renderer::kCameraUniformGlsl) + std::string(kVectorBody);
  // kDataTextureGlsl comes before the texture loaders because they call data_coord, and GLSL needs
  // a function declared before its use.
  const std::string geometry = uses_data_textures
                                   ? std::string(renderer::kDataTextureGlsl) + std::string(kVectorTextures)
                                   : std::string(kVectorStorage);
  // The marker stands below struct Glyph and above the stage code in kVectorBody. The loaders
  // return a Glyph and both stages call them, so the inserted text would not compile if the marker
  // moved to either side of that span.
  replace_marker(out, kPdfGeomMarker, geometry);
  return out;
}

// No marker here: the mesh takes its geometry from vertex attributes, so one text serves both
// storage variants. The camera block goes first because the body reads camera without declaring
// it.
std::string pdf_mesh_shader() { return std::string(renderer::kCameraUniformGlsl) + std::string(kMeshBody); }
std::string pdf_image_shader() { return std::string(renderer::kCameraUniformGlsl) + std::string(kImageBody); }

}  // namespace tarvel::plugin_pdf
