/*
 * Serialises a glyph set in two independent ways from the same curves, colours and gradients.
 * atlas_bytes counts first, then writes a header and flat tables for names, curves, glyphs, paths
 * and gradients; the tables must share one glyph, path and curve order, or the running indexes
 * point at the wrong entries. glyph_svg draws a single glyph as text, with path_data supplying the
 * outlines and gradient_svg the definitions. Neither changes the set.
 */
#include "atlas_writer.hpp"

#include <cmath>
#include <cstdio>

#include "face.hpp"

namespace tarvel::icon_atlas {
namespace {

using font_atlas::put_f32;
using font_atlas::put_u32;

// The atlas keeps colours as bytes r, g, b, a in this order.
std::uint32_t file_color(std::uint32_t rgba) {
  // Reverses the four bytes: 0x1E88E5FF becomes 0xFFE5881E, with red lowest and alpha highest.
  return (rgba >> 24) | ((rgba >> 8) & 0xFF00u) | ((rgba << 8) & 0xFF0000u) | (rgba << 24);
}

std::string hex(std::uint32_t rgba) {
  char out[8];
  // Seven characters and the terminator fill the buffer exactly. The shift drops alpha, so callers
  // write opacity separately.
  std::snprintf(out, sizeof out, "#%06X", rgba >> 8);
  return out;
}

std::string num(float v) { return font_atlas::number(std::round(v * 1e5f) / 1e5f); }

std::string path_data(const std::vector<Quad>& curves) {
  std::string d;
  bool open = false;
  Point at{};
  for (const Quad& q : curves) {
    // Contours carry no marker: a curve that does not start exactly where the last one ended
    // begins a new one. Neighbouring curves must therefore share identical endpoint values.
    if (!open || q.p0.x != at.x || q.p0.y != at.y) {
      if (open) d += "Z";
      d += "M" + num(q.p0.x) + " " + num(q.p0.y);
      open = true;
    }
    d += "Q" + num(q.p1.x) + " " + num(q.p1.y) + " " + num(q.p2.x) + " " + num(q.p2.y);
    at = q.p2;
  }
  if (open) d += "Z";
  return d;
}

// The SVG gradient maps gradient space into the glyph: the inverse of the atlas's matrix.
std::string gradient_svg(const Gradient& g, int id) {
  // The order is SVG's, x' = ax + cy + e and y' = bx + dy + f, and the matrix must be invertible.
  // For a = d = 2.2 and e = f = -1.1, det is 4.84, the scale becomes 0.45455 and the shift 2.42 /
  // 4.84 = 0.5, which centres the unit circle in the box.
  const auto& [a, b, c, d, e, f] = g.transform;
  const float det = a * d - b * c;
  const float ia = d / det, ib = -b / det, ic = -c / det, id_ = a / det;
  const float ie = (c * f - d * e) / det, if_ = (b * e - a * f) / det;
  std::string out = g.radial ? "<radialGradient cx=\"0\" cy=\"0\" r=\"1\"" : "<linearGradient x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\"";
  out += " id=\"g" + std::to_string(id) + "\" gradientUnits=\"userSpaceOnUse\" gradientTransform=\"matrix(" + num(ia) +
         " " + num(ib) + " " + num(ic) + " " + num(id_) + " " + num(ie) + " " + num(if_) + ")\">";
  for (const auto& [offset, color] : g.stops)
    out += "<stop offset=\"" + num(offset) + "\" stop-color=\"" + hex(color) + "\" stop-opacity=\"" +
           num(float(color & 0xFF) / 255.0f) + "\"/>";
  return out + (g.radial ? "</radialGradient>" : "</linearGradient>");
}

}  // namespace

std::vector<std::uint8_t> atlas_bytes(const GlyphSet& set) {
  std::vector<std::uint8_t> out;
  std::uint32_t curve_count = 0, path_count = 0;
  for (const Glyph& g : set.glyphs)
    for (const Path& p : g.paths) curve_count += std::uint32_t(p.curves.size()), ++path_count;
  put_u32(out, 0x49434F4E);
  put_u32(out, 4);
  put_u32(out, curve_count);
  put_u32(out, std::uint32_t(set.glyphs.size()));
  put_u32(out, 0);  // no grid: the client builds its own
  put_u32(out, 0);
  put_u32(out, path_count);
  put_u32(out, std::uint32_t(set.gradients.size()));
  for (const Glyph& g : set.glyphs) {
    // A name has no length in front, only its closing zero byte, so it must not contain one.
    out.insert(out.end(), g.name.begin(), g.name.end());
    out.push_back(0);
  }
  for (const Glyph& g : set.glyphs)
    for (const Path& p : g.paths)
      for (const Quad& q : p.curves)
        for (float v : {q.p0.x, q.p0.y, q.p1.x, q.p1.y, q.p2.x, q.p2.y}) put_f32(out, v);
  // Leaving these six words out would move the tables after them by 24 bytes a glyph.
  for (std::size_t i = 0; i < set.glyphs.size() * 6; ++i) put_u32(out, 0);
  std::uint32_t first_path = 0;
  for (const Glyph& g : set.glyphs) {
    // Paths are numbered across the whole set: glyphs with 1, 1, 1 and 3 paths start at 0, 1, 2
    // and 3, and the next at 6.
    put_u32(out, first_path);
    put_u32(out, std::uint32_t(g.paths.size()));
    first_path += std::uint32_t(g.paths.size());
  }
  std::uint32_t first_curve = 0;
  for (const Glyph& g : set.glyphs) {
    for (const Path& p : g.paths) {
      // Counts curves, not bytes, in the order written above: paths of 24, 6 and 8 curves start at
      // 0, 24 and 30.
      put_u32(out, first_curve);
      put_u32(out, std::uint32_t(p.curves.size()));
      put_u32(out, p.even_odd ? 1 : 0);
      put_u32(out, file_color(p.fill));
      put_u32(out, file_color(p.stroke));
      put_f32(out, p.stroke_width);
      put_u32(out, std::uint32_t(p.fill_gradient));
      put_u32(out, std::uint32_t(p.stroke_gradient));
      first_curve += std::uint32_t(p.curves.size());
    }
  }
  for (const Gradient& g : set.gradients) {
    put_u32(out, g.radial ? 1 : 0);
    put_u32(out, 0);
    for (float v : g.transform) put_f32(out, v);
    // The record has a fixed size and no stop count. Stops at 0.1 and 0.9 are followed by six
    // offsets of 1.0 that repeat the last colour; stops past the eighth are not written.
    for (std::size_t i = 0; i < 8; ++i) put_f32(out, i < g.stops.size() ? g.stops[i].first : 1.0f);
    for (std::size_t i = 0; i < 8; ++i)
      put_u32(out, file_color(i < g.stops.size() ? g.stops[i].second : g.stops.empty() ? 0 : g.stops.back().second));
  }
  return out;
}

// `glyph` has to come from `set`, because its gradient numbers index that set's list.
std::string glyph_svg(const GlyphSet& set, const Glyph& glyph) {
  std::string defs, body;
  for (const Path& p : glyph.paths) {
    for (int n : {p.fill_gradient, p.stroke_gradient})
      if (n > 0 && std::size_t(n) <= set.gradients.size()) defs += gradient_svg(set.gradients[std::size_t(n - 1)], n);
    // A gradient wins over a solid colour. "none" is spelled out because SVG fills a path black
    // when the attribute is absent.
    const std::string fill = p.fill_gradient > 0 ? "url(#g" + std::to_string(p.fill_gradient) + ")"
                             : (p.fill & 0xFF) ? hex(p.fill)
                                               : "none";
    body += "<path d=\"" + path_data(p.curves) + "\" fill=\"" + fill + "\"";
    // Written only for partial alpha: 0x00897B80 gives 128 / 255, or 0.50196.
    if (p.fill_gradient == 0 && (p.fill & 0xFF) != 0xFF && (p.fill & 0xFF))
      body += " fill-opacity=\"" + num(float(p.fill & 0xFF) / 255.0f) + "\"";
    if (p.even_odd) body += " fill-rule=\"evenodd\"";
    if (p.stroke_width > 0 && (p.stroke_gradient > 0 || (p.stroke & 0xFF))) {
      body += " stroke=\"" +
              (p.stroke_gradient > 0 ? "url(#g" + std::to_string(p.stroke_gradient) + ")" : hex(p.stroke)) +
              "\" stroke-width=\"" + num(p.stroke_width) + "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
      if (p.stroke_gradient == 0 && (p.stroke & 0xFF) != 0xFF)
        body += " stroke-opacity=\"" + num(float(p.stroke & 0xFF) / 255.0f) + "\"";
    }
    body += "/>";
  }
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 1 1\">" +
         (defs.empty() ? "" : "<defs>" + defs + "</defs>") + body + "</svg>\n";
}

}  // namespace tarvel::icon_atlas
