#pragma once
// The walk of a page SVG's element tree into the drawable lists of a page vector document,
// within a work budget: a `use` re-walks what it names, so a chain of groups each holding two
// `use`s of the one before would otherwise double the work at every level.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include <pugixml.hpp>

#include "tarvel/plugins/pdf/document/records.hpp"

namespace tarvel::plugin_pdf {

// Built before the walk of one document and dropped after it, all keyed by the `id` text.
struct DefinitionTables {
  std::unordered_map<std::string, pugi::xml_node> id_nodes;
  std::unordered_map<std::string, std::uint32_t> glyph_indices;
  std::unordered_map<std::string, ClipQuad> clip_quads;
  std::unordered_map<std::string, DecodedImage> image_defs;
  std::unordered_map<std::string, DecodedImage> mask_images;
};

// The work one document build may do. Past a limit that part of the work stops and the
// document keeps what it has.
struct PdfBuildLimits {
  std::uint64_t elements = 4'000'000;             // element visits of the walk
  // Visits below `use` re-walks: the converter re-walks nothing but a page may chain them.
  std::uint64_t referenced_elements = 100'000;
  std::uint64_t glyph_placements = 1'000'000;
  std::uint64_t mesh_vertices = 4'000'000;
  std::uint64_t image_placements = 10'000;
  std::uint64_t pixel_bytes = std::uint64_t{256} << 20;  // every decode and every copy
};

// Which limit stopped work first; empty when none did.
struct PdfBuildReport {
  std::string exceeded_limit;
};

struct WalkOutput {
  std::vector<PdfGlyphPlacement> glyph_placements;
  std::vector<MeshVertex> mesh_vertices;
  std::vector<PdfImagePlacement> images;
  std::vector<PdfDrawItem> draw_items;
};

// The budget of one build, shared by the definition pass and the walk.
class BuildBudget {
 public:
  explicit BuildBudget(const PdfBuildLimits& limits) : limits_(limits) {}
  // Whether `amount` more fits beside `used`; the first refusal names its limit.
  bool allow(std::uint64_t used, std::uint64_t amount, std::uint64_t limit, std::string_view name) {
    if (used <= limit && amount <= limit - used) return true;
    if (exceeded_.empty()) exceeded_ = name;
    return false;
  }
  bool take_pixels(std::uint64_t bytes) {
    if (!allow(pixel_bytes_, bytes, limits_.pixel_bytes, "pixel bytes")) return false;
    pixel_bytes_ += bytes;
    return true;
  }
  const PdfBuildLimits& limits() const { return limits_; }
  const std::string& exceeded() const { return exceeded_; }
  std::uint64_t elements = 0, referenced_elements = 0;

 private:
  PdfBuildLimits limits_;
  std::uint64_t pixel_bytes_ = 0;
  std::string exceeded_;
};

struct WalkState {
  std::uint32_t depth = 0;
  Affine transform;
  Rgba fill{0, 0, 0, 1};
  Rgba stroke{0, 0, 0, 0};
  float stroke_width = 1;
  float opacity = 1;
  PdfClip clip;
  const DecodedImage* mask = nullptr;
  bool referenced = false;  // below a `use` re-walk
};

inline constexpr std::uint32_t kMaxWalkDepth = 256;

void walk_pdf_svg(const pugi::xml_node& node, const WalkState& state, const DefinitionTables& tables, WalkOutput& out,
                  BuildBudget& budget);

// The local name of an element or attribute (the part after its prefix).
std::string_view svg_local_name(const pugi::xml_node& node);

}  // namespace tarvel::plugin_pdf
