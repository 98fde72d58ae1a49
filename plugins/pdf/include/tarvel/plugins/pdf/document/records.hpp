#pragma once
// The page vector document: what reading one page SVG yields and the renderer draws. It holds
// no GPU objects and never changes after its build.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tarvel/plugins/pdf/document/paint.hpp"
#include "tarvel/plugins/pdf/document/path_data.hpp"

namespace tarvel::plugin_pdf {

// Anything fainter than one step of an 8-bit channel is not drawn.
inline constexpr float kMinVisibleAlpha = 1.0f / 255.0f;

struct Bounds {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// p0 and p2 lie on the outline, p1 is the control; a line is (start, end, end). Coordinates are
// those of the path data itself.
struct QuadCurve {
  Point p0, p1, p2;
  friend bool operator==(const QuadCurve&, const QuadCurve&) = default;
};

struct GlyphOutline {
  std::vector<QuadCurve> curves;  // never empty
  Bounds bounds;                  // over every point, controls included
};

struct PdfGlyph {
  std::shared_ptr<const GlyphOutline> outline;  // shared with other glyphs and pages
  Bounds bounds;
};

struct PdfGlyphPlacement {
  std::array<float, 3> color{};  // straight
  float alpha = 1;               // paint alpha × fill-opacity × inherited opacity
  std::array<float, 6> transform{1, 0, 0, 1, 0, 0};  // glyph path coordinates → page space
  std::uint32_t glyph = 0;
};

// Fill vertices have offset (0, 0); stroke and thin-bar vertices sit on the centre line and
// offset points to the outline, so hairlines can keep a minimum on-screen width.
struct MeshVertex {
  Point local;
  Point offset;
  std::array<float, 4> color{};  // straight alpha
};

struct PdfClip {
  std::uint32_t enabled = 0;
  ClipQuad corners{};  // page space; meaningful when enabled
};

struct PdfImagePlacement {
  DecodedImage image;  // this placement's own pixels, already masked
  float width = 0, height = 0;
  std::array<float, 6> transform{1, 0, 0, 1, 0, 0};  // from the image's top-left local rectangle
  PdfClip clip;
};

inline constexpr std::uint32_t kDrawImage = 0;
inline constexpr std::uint32_t kDrawMesh = 1;

// kind 0: first = index into images; kind 1: a run of mesh_vertices (first, count).
struct PdfDrawItem {
  std::uint32_t kind = kDrawMesh;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  friend bool operator==(const PdfDrawItem&, const PdfDrawItem&) = default;
};

struct PdfPageDocument {
  std::vector<PdfGlyph> glyphs;
  std::vector<PdfGlyphPlacement> glyph_placements;
  std::vector<MeshVertex> mesh_vertices;  // triangle list, no index list
  std::vector<PdfImagePlacement> images;
  std::vector<PdfDrawItem> draw_items;   // painter's order of images and meshes
  std::array<float, 4> view_box{0, 0, 0, 0};  // min x, min y, width, height
};

}  // namespace tarvel::plugin_pdf
