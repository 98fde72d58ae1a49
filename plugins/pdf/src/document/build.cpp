#include "tarvel/plugins/pdf/document/build.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "document/numbers.hpp"
#include "tarvel/plugins/pdf/document/glyph_outline.hpp"

namespace tarvel::plugin_pdf {

namespace {

// Visits `root` and its descendants in document order without recursion (a page may nest
// deeper than the stack allows); enter(node) before the children, leave(node) after them.
template <class Enter, class Leave>
void preorder(const pugi::xml_node& root, Enter&& enter, Leave&& leave) {
  pugi::xml_node n = root;
  while (true) {
    if (n.type() == pugi::node_element) enter(n);
    if (n.type() == pugi::node_element && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (true) {
      if (n.type() == pugi::node_element) leave(n);
      if (n == root) return;
      if (n.next_sibling()) {
        n = n.next_sibling();
        break;
      }
      n = n.parent();
    }
  }
}

std::string_view prefix_of(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

// pugixml knows no namespaces: every prefix of an element or attribute must be declared by an
// `xmlns:` attribute in scope, as a namespace-aware parser demands. Kept through the one pass
// over the page, which also reads each element's id from the same walk over its attributes.
class PrefixScope {
 public:
  // Takes the element's declarations and checks its prefixes; false once any failed.
  bool enter(const pugi::xml_node& n, std::optional<std::string_view>& id) {
    marks_.push_back(scope_.size());
    pending_.clear();
    if (!declarable(prefix_of(n.name()))) pending_.push_back(prefix_of(n.name()));
    for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view name = a.name();
      if (name.starts_with("xmlns:")) {
        if (*a.value() == 0 || name.size() == 6) ok_ = false;
        scope_.push_back(name.substr(6));
        continue;
      }
      if (name == "xmlns") continue;
      // Checked after the loop: a declaration later on the same element counts.
      if (const auto p = prefix_of(name); !declarable(p)) pending_.push_back(p);
      if (!id && name == "id") id = std::string_view(a.value());
    }
    for (const std::string_view p : pending_)
      if (std::ranges::find(scope_, p) == scope_.end()) ok_ = false;
    return ok_;
  }
  void leave() {
    scope_.resize(marks_.back());
    marks_.pop_back();
  }
  bool ok() const { return ok_; }

 private:
  static bool declarable(std::string_view p) { return p.empty() || p == "xml"; }
  std::vector<std::string_view> scope_, pending_;
  std::vector<std::size_t> marks_;
  bool ok_ = true;
};

// One root element, no document type declaration, no text beside the root.
std::optional<pugi::xml_node> document_root(const pugi::xml_document& doc) {
  std::optional<pugi::xml_node> root;
  for (auto n = doc.first_child(); n; n = n.next_sibling()) {
    switch (n.type()) {
      case pugi::node_element:
        if (root) return std::nullopt;
        root = n;
        break;
      case pugi::node_doctype:
      case pugi::node_pcdata:
      case pugi::node_cdata:
        return std::nullopt;
      default:
        break;
    }
  }
  return root;
}

// A page box with no area (or past the floats) would place the page unscaled; such a
// viewBox counts as absent, and such a size as the default.
std::array<float, 4> page_box(const pugi::xml_node& root) {
  const auto extent = [](float v) { return std::isfinite(v) && v > 0; };
  if (auto vb = plain_attr(root, "viewBox")) {
    std::vector<float> n;
    detail::for_each_piece(*vb, [&](std::string_view piece) {
      if (auto v = detail::parse_number_exact<float>(piece)) n.push_back(*v);
    });
    if (n.size() == 4 && std::isfinite(n[0]) && std::isfinite(n[1]) && extent(n[2]) && extent(n[3]))
      return {n[0], n[1], n[2], n[3]};
  }
  const auto size = [&](const char* name, float fallback) {
    const auto v = svg_number_attr(root, name);
    return v && extent(*v) ? *v : fallback;
  };
  return {0, 0, size("width", 595.5f), size("height", 842.25f)};
}

std::string shortest(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::optional<ClipQuad> clip_quad_of(const pugi::xml_node& clip) {
  for (auto child = clip.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const auto name = svg_local_name(child);
    const Affine t = svg_element_transform(Affine{}, child);
    std::optional<ClipQuad> quad;
    if (name == "path") {
      if (auto d = plain_attr(child, "d")) quad = clip_quad_from_path(*d, t);
    } else if (name == "rect") {
      const float x = svg_number_attr(child, "x").value_or(0), y = svg_number_attr(child, "y").value_or(0);
      const float w = svg_number_attr(child, "width").value_or(0), h = svg_number_attr(child, "height").value_or(0);
      const std::string d = "M" + shortest(x) + " " + shortest(y) + " H" + shortest(x + w) + " V" + shortest(y + h) +
                            " H" + shortest(x) + " Z";
      quad = clip_quad_from_path(d, t);
    }
    if (quad) return quad;
  }
  return std::nullopt;
}

std::optional<DecodedImage> counted_decode(const pugi::xml_node& image, BuildBudget& budget) {
  auto decoded = decode_data_uri_image(image);
  if (!decoded || !budget.take_pixels(decoded->byte_size())) return std::nullopt;
  return decoded;
}

}  // namespace

std::optional<PdfPageDocument> build_pdf_document(std::string_view text, const PdfBuildLimits& limits,
                                                  PdfBuildReport* report) {
  pugi::xml_document doc;
  // parse_doctype keeps a declaration as a node so that it can be refused; only the five
  // predefined entities and character references are ever expanded. White space in attribute
  // values is left as it stands: every reader treats tabs and line ends as blanks already.
  const auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_cdata | pugi::parse_escapes | pugi::parse_doctype,
                                      pugi::encoding_utf8);
  if (!parsed) return std::nullopt;
  const auto root = document_root(doc);
  if (!root) return std::nullopt;

  BuildBudget budget(limits);
  DefinitionTables tables;
  std::vector<PdfGlyph> glyphs;
  // One pass collects the ids, glyphs, clips and images, and the masks for after it (a mask
  // may name an image defined further down).
  std::vector<pugi::xml_node> masks;
  PrefixScope prefixes;
  const auto enter = [&](const pugi::xml_node& n) {
    std::optional<std::string_view> id;
    if (!prefixes.enter(n, id) || !id) return;
    const auto name = svg_local_name(n);
    std::string key(*id);
    tables.id_nodes.emplace(key, n);
    if (name == "mask") masks.push_back(n);
    if (name == "path") {
      if (tables.glyph_indices.contains(key)) return;
      const auto d = plain_attr(n, "d");
      if (!d) return;
      if (auto outline = glyph_outline_from_path(*d)) {
        tables.glyph_indices.emplace(std::move(key), std::uint32_t(glyphs.size()));
        glyphs.push_back({std::move(outline->first), outline->second});
      }
    } else if (name == "clipPath") {
      if (auto quad = clip_quad_of(n)) tables.clip_quads.insert_or_assign(std::move(key), *quad);
    } else if (name == "image") {
      if (tables.image_defs.contains(key)) return;
      if (auto decoded = counted_decode(n, budget)) tables.image_defs.emplace(std::move(key), std::move(*decoded));
    }
  };
  preorder(*root, enter, [&](const pugi::xml_node&) { prefixes.leave(); });
  if (!prefixes.ok()) return std::nullopt;
  for (const auto& mask : masks) {
    const auto id = plain_attr(mask, "id");
    std::optional<DecodedImage> found;
    for (auto n = mask.first_child(); n && !found;) {
      if (n.type() == pugi::node_element) {
        const auto name = svg_local_name(n);
        if (name == "image") {
          found = counted_decode(n, budget);
        } else if (name == "use") {
          if (auto href = svg_href_attr(n)) {
            auto ref = *href;
            while (!ref.empty() && ref.front() == '#') ref.remove_prefix(1);
            if (auto it = tables.image_defs.find(std::string(ref));
                it != tables.image_defs.end() && budget.take_pixels(it->second.byte_size()))
              found = it->second;
          }
        }
      }
      // Next in document order within the mask.
      if (n.type() == pugi::node_element && n.first_child()) {
        n = n.first_child();
        continue;
      }
      while (n && n != mask && !n.next_sibling()) n = n.parent();
      if (!n || n == mask) break;
      n = n.next_sibling();
    }
    if (found) tables.mask_images.insert_or_assign(std::string(*id), std::move(*found));
  }

  WalkOutput out;
  walk_pdf_svg(*root, WalkState{}, tables, out, budget);
  if (report) report->exceeded_limit = budget.exceeded();

  PdfPageDocument document;
  document.glyphs = std::move(glyphs);
  document.glyph_placements = std::move(out.glyph_placements);
  document.mesh_vertices = std::move(out.mesh_vertices);
  document.images = std::move(out.images);
  document.draw_items = std::move(out.draw_items);
  document.view_box = page_box(*root);
  return document;
}

}  // namespace tarvel::plugin_pdf
