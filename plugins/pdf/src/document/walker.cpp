/*
 * Flattens the SVG tree of a PDF page into the lists of WalkOutput: mesh vertices, image
 * placements and glyph placements, with draw_items recording the paint order of meshes and images.
 * walk_pdf_svg goes through a node's children and hands paths, images and uses to their helpers;
 * walk_use looks its target up in the definition tables and may call walk_pdf_svg again. Style,
 * transform, clip and mask travel down by value in WalkState, so a child's changes don't reach its
 * siblings. One BuildBudget is shared by the whole walk, and an item it refuses is dropped before
 * it reaches the output.
 */
#include "tarvel/plugins/pdf/document/walker.hpp"

#include "tarvel/plugins/pdf/document/tessellate.hpp"

namespace tarvel::plugin_pdf {

namespace {


// Returns a view into the caller's characters, so "##a" gives "a" and a lone "#" gives an empty
// key without copying.
std::string_view strip_hashes(std::string_view s) {
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  return s;
}

template <class Map>
auto find(const Map& map, std::string_view key) {
  return map.find(std::string(key));
}

// A placed image: its own copy of the pixels, masked when a mask is current.
void place_image(const DecodedImage& source, const SvgAttrs& el, const Affine& base, const WalkState& state,
                 WalkOutput& out, BuildBudget& budget, bool copy_counts) {
  const auto& limits = budget.limits();
  if (!budget.allow(out.images.size(), 1, limits.image_placements, "image placements")) return;
  // A use copies an image that stays in the tables, so the copy is charged here. walk_image has
  // already charged its decoded pixels and passes false to avoid counting them twice.
  if (copy_counts && !budget.take_pixels(source.byte_size())) return;
  // The mask is applied to this copy, because the source may be a shared definition that other
  // uses place unmasked.
  DecodedImage image = source;
  if (state.mask) apply_image_mask(image, *state.mask);
  auto number = [](std::optional<std::string_view> v) { return v ? svg_number_text(*v) : std::nullopt; };
  const float x = number(el.x).value_or(0), y = number(el.y).value_or(0);
  const Affine t = base * Affine::translate(x, y);
  PdfImagePlacement placement;
  // A missing or unreadable size falls back to the image's own pixel size, which has to be read
  // before the image is moved into the placement.
  placement.width = number(el.width).value_or(float(image.width));
  placement.height = number(el.height).value_or(float(image.height));
  placement.image = std::move(image);
  placement.transform = t.to_f32();
  placement.clip = state.clip;
  // For an image, first is its index in out.images and count stays 0. The item must be pushed
  // before the placement, while size() still equals that index.
  out.draw_items.push_back({kDrawImage, std::uint32_t(out.images.size()), 0});
  out.images.push_back(std::move(placement));
}

// Tries the key as a glyph, then as an image definition, then as a plain id; the first table that
// has it wins, and an unknown key draws nothing.
void walk_use(const pugi::xml_node& use, const WalkState& state, const DefinitionTables& tables, WalkOutput& out,
              BuildBudget& budget) {
  const SvgAttrs attrs = svg_attrs(use);
  const auto& href = attrs.href;
  if (!href) return;
  const auto key = strip_hashes(*href);
  if (auto g = find(tables.glyph_indices, key); g != tables.glyph_indices.end()) {
    const Rgba fill = parse_svg_paint(attrs.fill).value_or(state.fill);
    // The three factors multiply: a colour alpha of 0.8, an element opacity of 0.5 and an
    // inherited opacity of 0.5 give 0.2.
    const float alpha = fill.a * svg_fill_opacity(attrs) * state.opacity;
    if (alpha < kMinVisibleAlpha) return;
    if (!budget.allow(out.glyph_placements.size(), 1, budget.limits().glyph_placements, "glyph placements")) return;
    PdfGlyphPlacement p;
    p.color = {fill.r, fill.g, fill.b};
    p.alpha = alpha;
    p.transform = svg_element_transform(state.transform, attrs).to_f32();
    p.glyph = g->second;
    out.glyph_placements.push_back(p);
    return;
  }
  if (auto im = find(tables.image_defs, key); im != tables.image_defs.end()) {
    place_image(im->second, attrs, svg_element_transform(state.transform, attrs), state, out, budget, true);
    return;
  }
  auto node = find(tables.id_nodes, key);
  if (node == tables.id_nodes.end()) return;
  const Affine use_transform = svg_element_transform(state.transform, attrs);
  WalkState next = state;
  next.depth = state.depth + 1;
  if (auto m = svg_url_ref(attrs.mask)) {
    // The state borrows the mask from the tables, so they must stay alive and unchanged during the
    // walk. An id without an entry keeps the inherited mask.
    if (auto it = tables.mask_images.find(*m); it != tables.mask_images.end()) next.mask = &it->second;
  }
  if (auto c = svg_url_ref(attrs.clip_path)) {
    if (auto it = tables.clip_quads.find(*c); it != tables.clip_quads.end()) next.clip = {1, it->second};
  }
  // walk_pdf_svg visits the children of the node it is given, not the node itself, so the target's
  // own transform has to be folded in here.
  next.transform = svg_element_transform(use_transform, node->second);
  next.opacity = svg_fill_opacity(attrs) * state.opacity;
  // From here down, elements also count against the referenced limit, since a small definition can
  // be reached through many uses.
  next.referenced = true;
  walk_pdf_svg(node->second, next, tables, out, budget);
}

void walk_path(const pugi::xml_node& path, const WalkState& state, WalkOutput& out, BuildBudget& budget) {
  const SvgAttrs attrs = svg_attrs(path);
  const auto& d = attrs.d;
  if (!d) return;
  const Rgba fill = parse_svg_paint(attrs.fill).value_or(state.fill);
  const Rgba stroke = parse_svg_paint(attrs.stroke).value_or(state.stroke);
  const float fill_alpha = fill.a * svg_fill_opacity(attrs) * state.opacity;
  const float stroke_alpha = stroke.a * svg_stroke_opacity_text(attrs.stroke_opacity) * state.opacity;
  const float width = (attrs.stroke_width ? svg_number_text(*attrs.stroke_width) : std::nullopt).value_or(state.stroke_width);
  if (fill_alpha < kMinVisibleAlpha && stroke_alpha < kMinVisibleAlpha) return;
  const auto curves = path_to_quad_curves(*d);
  if (!curves) return;
  const Bounds& b = curves->second;
  // Written as "not greater" so that a NaN bound counts as degenerate too. Such a path has no area
  // to fill, and goes on only if its stroke is visible.
  const bool degenerate = !(b.max_x > b.min_x) || !(b.max_y > b.min_y);
  if (degenerate && stroke_alpha < kMinVisibleAlpha) return;
  const Affine t = svg_element_transform(state.transform, attrs);
  auto vertices = tessellate_svg_path(*d, t, Rgba{fill.r, fill.g, fill.b, fill_alpha},
                                      StrokeSpec{{stroke.r, stroke.g, stroke.b, stroke_alpha}, width});
  if (vertices.empty()) return;
  const std::size_t s = out.mesh_vertices.size(), n = vertices.size();
  if (!budget.allow(s, n, budget.limits().mesh_vertices, "mesh vertices")) return;
  out.mesh_vertices.insert(out.mesh_vertices.end(), vertices.begin(), vertices.end());
  // Extends the last item when it is a mesh that ends exactly where these vertices start: {first
  // 0, count 6} plus 9 new vertices at s = 6 becomes count 15. An image in between starts a new
  // item, which keeps the paint order.
  if (!out.draw_items.empty() && out.draw_items.back().kind == kDrawMesh &&
      std::size_t(out.draw_items.back().first) + out.draw_items.back().count == s) {
    out.draw_items.back().count += std::uint32_t(n);
  } else {
    out.draw_items.push_back({kDrawMesh, std::uint32_t(s), std::uint32_t(n)});
  }
}

void walk_image(const pugi::xml_node& image, const WalkState& state, WalkOutput& out, BuildBudget& budget) {
  const auto& limits = budget.limits();
  // Asked before decoding, so that no work is spent on an image that has no room left; the byte
  // size is known only after decoding and is charged then.
  if (!budget.allow(out.images.size(), 1, limits.image_placements, "image placements")) return;
  auto decoded = decode_data_uri_image(image);
  if (!decoded) return;
  if (!budget.take_pixels(decoded->byte_size())) return;
  const SvgAttrs attrs = svg_attrs(image);
  place_image(*decoded, attrs, svg_element_transform(state.transform, attrs), state, out, budget, false);
}

}  // namespace

// Drops the namespace prefix, so "svg:path" and "path" both give "path". The view points into the
// node's name and is valid while the document is.
std::string_view svg_local_name(const pugi::xml_node& node) {
  const std::string_view n = node.name();
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

void walk_pdf_svg(const pugi::xml_node& node, const WalkState& state, const DefinitionTables& tables, WalkOutput& out,
                  BuildBudget& budget) {
  // Each nested call adds one to the depth, which also ends a use that refers back to one of its
  // own ancestors.
  if (state.depth > kMaxWalkDepth) return;
  const auto& limits = budget.limits();
  for (auto child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (!budget.allow(budget.elements, 1, limits.elements, "elements")) return;
    // Counted before the name is looked at, so skipped elements such as defs use up the budget
    // too.
    ++budget.elements;
    if (state.referenced) {
      if (!budget.allow(budget.referenced_elements, 1, limits.referenced_elements, "referenced elements")) return;
      ++budget.referenced_elements;
    }
    const auto name = svg_local_name(child);
    // Definitions paint nothing where they stand; their content is drawn when something refers to
    // it through the tables.
    if (name == "defs" || name == "clipPath" || name == "symbol" || name == "mask") continue;
    if (name == "g" || name == "svg" || name == "a") {
      const SvgAttrs attrs = svg_attrs(child);
      WalkState next = state;
      next.depth = state.depth + 1;
      next.transform = svg_element_transform(state.transform, attrs);
      next.fill = parse_svg_paint(attrs.fill).value_or(state.fill);
      next.stroke = parse_svg_paint(attrs.stroke).value_or(state.stroke);
      if (attrs.stroke_width) next.stroke_width = svg_number_text(*attrs.stroke_width).value_or(state.stroke_width);
      next.opacity = svg_fill_opacity(attrs) * state.opacity;
      if (auto c = svg_url_ref(attrs.clip_path)) {
        // A clip found here replaces the inherited one; the two are not intersected.
        if (auto it = tables.clip_quads.find(*c); it != tables.clip_quads.end()) next.clip = {1, it->second};
      }
      if (auto m = svg_url_ref(attrs.mask)) {
        if (auto it = tables.mask_images.find(*m); it != tables.mask_images.end()) next.mask = &it->second;
      }
      walk_pdf_svg(child, next, tables, out, budget);
    } else if (name == "use") {
      walk_use(child, state, tables, out, budget);
    } else if (name == "path") {
      walk_path(child, state, out, budget);
    } else if (name == "image") {
      walk_image(child, state, out, budget);
    } else {
      // An unknown element is treated as transparent: its children are walked with the inherited
      // style and transform, and its own attributes are not read.
      WalkState next = state;
      next.depth = state.depth + 1;
      walk_pdf_svg(child, next, tables, out, budget);
    }
  }
}

}  // namespace tarvel::plugin_pdf
