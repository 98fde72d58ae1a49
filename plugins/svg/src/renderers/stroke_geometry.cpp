/*
 * Flattens an icon atlas into the plain arrays the stroke shader reads, and reports when they
 * would be too large. The build walks the glyphs in atlas order, turns each usable path into a
 * fill record, a stroke record or both, and then appends the gradients as four-float texels. The
 * reference count is shared by the build and its warning, so both refuse at the same cap. The
 * limit check runs on finished geometry and measures it in texture rows or in buffer bytes.
 */
#include <algorithm>
#include <bit>
#include <string>

#include "tarvel/plugins/svg/renderers/stroke.hpp"

namespace tarvel::plugin_svg {
namespace {

// Red sits in the lowest byte and alpha in the highest: 0x800000FF becomes {1, 0, 0, 0.502}.
std::array<float, 4> rgba(std::uint32_t packed) {
  return {static_cast<float>(packed & 0xFF) / 255.0f, static_cast<float>((packed >> 8) & 0xFF) / 255.0f,
          static_cast<float>((packed >> 16) & 0xFF) / 255.0f, static_cast<float>(packed >> 24) / 255.0f};
}

std::uint32_t alpha(std::uint32_t packed) { return packed >> 24; }

constexpr std::uint64_t kDataTexWidth = 2048;

// Rounds up, so 2048 texels take one row and 2049 take two.
std::uint64_t rows(std::uint64_t texels) { return (texels + kDataTexWidth - 1) / kDataTexWidth; }

// The path range a glyph names, cut to the paths there are; a glyph without a pair names none.
std::pair<std::uint64_t, std::uint64_t> glyph_range(const IconAtlas& atlas, std::size_t glyph) {
  if (2 * glyph + 1 >= atlas.glyph_paths.size()) return {0, 0};
  const std::uint64_t first = atlas.glyph_paths[2 * glyph];
  // The start is not cut, so it can lie past the end: start 10 and count 2 with 4 paths give {10,
  // 4}. Callers must treat that as an empty range.
  return {first, std::min<std::uint64_t>(first + atlas.glyph_paths[2 * glyph + 1], atlas.paths.size())};
}

// Counts references, not distinct paths: a path named by two glyphs counts twice, because the
// build writes its records once for each of them.
std::uint64_t path_references(const IconAtlas& atlas) {
  std::uint64_t total = 0;
  for (std::size_t glyph = 0; glyph < atlas.glyph_names.size(); ++glyph) {
    const auto [first, end] = glyph_range(atlas, glyph);
    // Without this test a range such as {10, 4} would wrap around in the unsigned subtraction and
    // add a huge number.
    if (first < end) total += end - first;
  }
  return total;
}

}  // namespace

std::optional<std::string> stroke_reference_warning(const IconAtlas& atlas) {
  const std::uint64_t references = path_references(atlas);
  if (references <= kStrokePathReferenceCap) return std::nullopt;
  return "[SVG Stroke] atlas glyphs name " + std::to_string(references) + " paths, more than the cap of " +
         std::to_string(kStrokePathReferenceCap) + "; skipping (its icons/emoji will not render). " +
         std::to_string(atlas.glyph_names.size()) + " glyphs.";
}

// Gives nothing when there is no whole curve, no glyph, too many references, or no path that would
// paint.
std::optional<StrokeGeometry> build_stroke_geometry(const IconAtlas& atlas) {
  // A curve is three x, y points, six floats. A trailing part is dropped: 20 floats give 3 curves,
  // and 18 floats are copied.
  const std::size_t curve_total = atlas.curves.size() / 6;
  if (curve_total == 0 || atlas.glyph_names.empty()) return std::nullopt;
  // Tested before the loop allocates; since a reference adds at most two records, the cap also
  // bounds the path array.
  if (path_references(atlas) > kStrokePathReferenceCap) return std::nullopt;
  StrokeGeometry out;
  out.points.assign(atlas.curves.begin(), atlas.curves.begin() + static_cast<std::ptrdiff_t>(curve_total * 6));
  // Paths number gradients from 1 and use 0 for none, so a number equal to this count still names
  // the last gradient.
  const auto gradients = static_cast<std::uint32_t>(atlas.gradients.size());
  // A number past the gradients would read past the bound data: it falls back to the colour.
  const auto gradient = [&](std::uint32_t g) { return g <= gradients ? g : 0u; };
  // A glyph with no usable path still gets a record, with count 0, so that record indices stay
  // equal to atlas glyph indices.
  for (std::size_t glyph = 0; glyph < atlas.glyph_names.size(); ++glyph) {
    GlyphGpu record;
    record.path_start = static_cast<std::int32_t>(out.paths.size());
    const auto [first, end] = glyph_range(atlas, glyph);
    for (std::uint64_t p = first; p < end; ++p) {
      const AtlasPath& path = atlas.paths[p];
      // Also keeps the subtraction below from wrapping around.
      if (path.curve_start >= curve_total) continue;
      // Curves past the section are cut; the shader indexes only what is there.
      const auto count = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(path.curve_count, curve_total - path.curve_start));
      if (count == 0) continue;
      PathGpu base;
      base.curve_start = static_cast<std::int32_t>(path.curve_start);
      base.curve_count = static_cast<std::int32_t>(count);
      base.fill_rule = path.fill_rule;
      const std::uint32_t fill_gradient = gradient(path.fill_gradient);
      if (alpha(path.fill_color) > 0 || fill_gradient != 0) {
        PathGpu fill = base;
        fill.gradient_id = fill_gradient;
        // A gradient replaces the packed colour, so white is stored, and the path is kept even if
        // its own alpha is 0.
        fill.color = fill_gradient != 0 ? std::array<float, 4>{1, 1, 1, 1} : rgba(path.fill_color);
        out.paths.push_back(fill);
      }
      const std::uint32_t stroke_gradient = gradient(path.stroke_gradient);
      // Only this record sets stroke_width. The grid builder tells strokes from fills by a width
      // above zero, so a zero width must not get here.
      if (path.stroke_width > 0.0f && (alpha(path.stroke_color) > 0 || stroke_gradient != 0)) {
        PathGpu stroke = base;
        stroke.stroke_width = path.stroke_width;
        stroke.gradient_id = stroke_gradient;
        stroke.color = stroke_gradient != 0 ? std::array<float, 4>{1, 1, 1, 1} : rgba(path.stroke_color);
        out.paths.push_back(stroke);
      }
    }
    // Counts records, not atlas paths: one path with fill and stroke plus one with a fill alone
    // gives 3.
    record.path_count = static_cast<std::int32_t>(out.paths.size()) - record.path_start;
    out.glyphs.push_back(record);
  }
  if (out.paths.empty()) return std::nullopt;
  out.atlas_gradients = gradients;
  for (const AtlasGradient& g : atlas.gradients) {
    const auto& t = g.transform;
    // The integers keep their bit patterns inside float texels; a numeric conversion would change
    // the bits.
    out.gradients.push_back({std::bit_cast<float>(g.kind), std::bit_cast<float>(g.second_word), 0, 0});
    // The transform is regrouped, with the even entries in this texel and the odd ones in the
    // next.
    out.gradients.push_back({t[0], t[2], t[4], 0});
    out.gradients.push_back({t[1], t[3], t[5], 0});
    out.gradients.push_back({g.stop_offsets[0], g.stop_offsets[1], g.stop_offsets[2], g.stop_offsets[3]});
    out.gradients.push_back({g.stop_offsets[4], g.stop_offsets[5], g.stop_offsets[6], g.stop_offsets[7]});
    for (const std::uint32_t c : g.stop_colors) out.gradients.push_back(rgba(c));
  }
  // Keeps the gradient binding from being created with no data; atlas_gradients still says 0.
  if (out.gradients.empty()) out.gradients.push_back({0, 0, 0, 0});
  return out;
}

std::optional<std::string> stroke_limit_warning(const StrokeGeometry& geometry, bool data_textures,
                                                StrokeLimits limits) {
  const std::uint64_t points = geometry.points.size() / 2;
  const std::uint64_t glyphs = geometry.glyphs.size();
  if (data_textures) {
    const std::uint64_t max = limits.max_texture_dimension_2d;
    // Each array gets its own texture, so the tallest one decides, not the sum. A path counts
    // three times because its 48 bytes fill three 16-byte texels.
    const std::uint64_t needed = std::max({rows(points), rows(3 * geometry.paths.size()), rows(glyphs),
                                           rows(kGridHeaderWords), rows(geometry.gradients.size())});
    // The row count assumes the fixed width, so a device that cannot make textures that wide fails
    // whatever the height.
    if (max >= kDataTexWidth && needed <= max) return std::nullopt;
    return "[SVG Stroke] atlas geometry exceeds the WebGL2 max texture dimension (" + std::to_string(max) +
           "); skipping (its icons/emoji will not render in compatibility mode). " + std::to_string(glyphs) +
           " glyphs.";
  }
  // Sizes in bytes: 1000 curves have 3000 points and need 24000. The grid counts with its empty
  // header here; built grids are checked by grid_limit_warning.
  const std::uint64_t grid = 4ull * kGridHeaderWords, curves = 8 * points, paths = 48 * geometry.paths.size(),
                      glyph_bytes = 16 * glyphs, gradients = 16 * geometry.gradients.size();
  const std::uint64_t largest = std::max({grid, curves, paths, glyph_bytes, gradients});
  if (largest <= limits.max_storage_buffer_binding_size) return std::nullopt;
  using std::to_string;
  return "[SVG Stroke] atlas needs a " + to_string(largest) + "-byte storage binding exceeding device limit " +
         to_string(limits.max_storage_buffer_binding_size) + "; skipping (its icons/emoji will not render). " +
         to_string(glyphs) + " glyphs, byte sizes: grid=" + to_string(grid) + ", curves=" + to_string(curves) +
         ", paths=" + to_string(paths) + ", glyphs=" + to_string(glyph_bytes) + ", gradients=" + to_string(gradients);
}

}  // namespace tarvel::plugin_svg
