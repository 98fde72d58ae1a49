/*
 * Turns the JSON of a PDF page into components on an entity and back, and applies property patches
 * to pages that already exist. PdfPageFactory sends both insert and set through
 * read_pdf_page_source, while write_pdf_page builds the JSON from the page source, the transform
 * and the z index. The free functions at the end expose the factory, the behavior entry, the
 * properties and the patching to the plugin's descriptor. PdfPageSource is the component that
 * makes an entity a page, and changes to it are reported to the world's tracker.
 */
#include "tarvel/plugins/pdf/page.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/utils/json_access.hpp"
#include "page_fields.hpp"

namespace tarvel::plugin_pdf {
namespace {

using nlohmann::json;

// The first key holding a string, else the fallback key's string, else empty.
std::string page_text(const json& j, const char* key, const char* fallback = nullptr) {
  if (auto s = utils::json_string_member(j, key)) return std::move(*s);
  if (fallback) return utils::json_string_member(j, fallback).value_or("");
  return {};
}

// A missing key and a value that json_unsigned does not accept both give nullopt, so the caller
// picks the default or treats the field as not given.
std::optional<std::uint32_t> page_u32(const json& j, const char* key) {
  const json* v = utils::json_member(j, key);
  if (!v) return std::nullopt;
  if (auto n = utils::json_unsigned(*v)) return static_cast<std::uint32_t>(*n);
  return std::nullopt;
}

// Within the element side; one past an f32 is no number.
float page_extent(const json& j, const char* key, float fallback) {
  // A missing or non-numeric value returns the fallback directly; a number goes through
  // bounded_side, with the same fallback for one that does not fit an f32.
  const json* v = utils::json_member(j, key);
  if (!v || !v->is_number()) return fallback;
  return core::bounded_side(utils::json_f32_number(*v, key).value_or(fallback), fallback);
}

// The low 32 bits of a signed or unsigned JSON integer; 0 for anything else.
std::int32_t page_z(const json& j) {
  const json* v = utils::json_member(j, "zIndex");
  if (!v || !v->is_number_integer()) return 0;
  // Going through 64 unsigned bits keeps the low bits of negative numbers: -1 stays -1, 4294967295
  // also becomes -1, and 4294967296 becomes 0. A float such as 2.0 is not an integer and has
  // already given 0.
  const std::uint64_t bits = v->is_number_unsigned() ? v->get<std::uint64_t>() : std::uint64_t(v->get<std::int64_t>());
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

core::ApplyResult insert_failed(const char* what, const core::WorldError& error) {
  return std::unexpected(core::ApplyError::parse_error(std::string("Failed to insert ") + what + ": " +
                                                       error.debug_string()));
}

// Builds a whole new PdfPageSource, so a field missing from an update goes back to its default
// instead of keeping the old value. The address is checked first, and a page without one fails
// before the entity is touched.
core::ApplyResult read_pdf_page_source(core::World& world, core::Entity e, const json& j) {
  PdfPageSource page;
  if (auto url = utils::json_string_member(j, "svgUrl")) {
    page.svg_url = std::move(*url);
  } else if (auto snake = utils::json_string_member(j, "svg_url")) {
    page.svg_url = std::move(*snake);
  } else {
    return std::unexpected(core::ApplyError::parse_error("Missing svgUrl"));
  }
  page.doc_id = page_text(j, "docId", "doc_id");
  page.url_template = page_text(j, "urlTemplate");
  page.page_index = page_u32(j, "pageIndex").value_or(0);
  page.page_count = page_u32(j, "pageCount").value_or(1);
  page.width = page_extent(j, "width", kDefaultPageWidth);
  page.height = page_extent(j, "height", kDefaultPageHeight);
  page.source_object_key = page_text(j, "sourceObjectKey", "source_object_key");
  page.source_name = page_text(j, "sourceName", "source_name");

  // A page that already stands somewhere keeps its place: an update re-reads the whole object.
  if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, core::element_placement_from_json(j)); !r) return insert_failed("transform", r.error());
  }
  // Copied out because page is moved into the world on the next line, and the bounding box still
  // needs its size.
  const float w = page.width, h = page.height;
  if (auto r = world.insert(e, std::move(page)); !r) return insert_failed("pdf page source", r.error());
  world.tracker().mark_changed<PdfPageSource>(e);
  // A page with a parent does not get the marker, and an entity that already has the marker or a
  // type keeps it.
  if (!world.has<core::ElementMarker>(e) && !world.has<core::Parent>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{"pdf"});
  // The box is centred on the entity's origin: a page of 600 by 800 gets -300, -400, 300, 400. It
  // is set again on each read, so it follows a new size.
  if (auto r = world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2}); !r) return insert_failed("bounds", r.error());
  if (auto r = world.insert(e, core::ZIndex{page_z(j), core::kNormalLayer}); !r) return insert_failed("zIndex", r.error());
  return {};
}

// Needs both the page source and the transform; without either there is nothing to write. The
// fields are written in camelCase, whichever spelling they were read from.
std::optional<json> write_pdf_page(const core::World& world, core::Entity e) {
  const auto* page = world.get<PdfPageSource>(e);
  const auto* t = world.get<core::Transform>(e);
  if (!page || !t) return std::nullopt;
  json out = page_fields(*page);
  out["type"] = "pdf.page";
  out["x"] = utils::json_f32(t->x);
  out["y"] = utils::json_f32(t->y);
  // Written as "not equal" so that a NaN counts as a change too.
  if (!(t->rotation == 0.0f)) out["rotation"] = utils::json_f32(t->rotation);
  // Both factors are written as soon as one differs from 1, so scales of 1 and 2 give [1, 2].
  if (!(t->scale_x == 1.0f) || !(t->scale_y == 1.0f))
    out["scale"] = json::array({utils::json_f32(t->scale_x), utils::json_f32(t->scale_y)});
  // Zero is left out, which is also what page_z returns for a missing key, so the value survives a
  // round trip.
  if (const auto* z = world.get<core::ZIndex>(e); z && z->z != 0) out["zIndex"] = z->z;
  return out;
}

class PdfPageFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return "pdf.page"; }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return read_pdf_page_source(world, e, j);
  }
  // The same path as an insert: the JSON has to describe the full page, not just the changed
  // fields.
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    return read_pdf_page_source(world, e, j);
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override {
    // The change is reported only if there was a page source to remove; calling this on an entity
    // without one still succeeds.
    if (world.remove<PdfPageSource>(e)) world.tracker().mark_changed<PdfPageSource>(e);
    (void)world.remove<core::ElementMarker>(e);
    (void)world.remove<core::Transform>(e);
    (void)world.remove<core::BoundingBox>(e);
    (void)world.remove<core::ZIndex>(e);
    return {};
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override { return write_pdf_page(world, e); }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return write_pdf_page(world, e);
  }
  std::optional<std::string_view> element_type() const override { return "pdf"; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{"pdf.page"};
  }
};

class PdfPageBehavior final : public core::ElementBehavior {
 public:
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{"pdf.page"};
  }
};

}  // namespace

bool is_pdf_page(const core::World& world, core::Entity e) { return world.has<PdfPageSource>(e); }

std::unique_ptr<core::ComponentFactory> make_pdf_page_factory() { return std::make_unique<PdfPageFactory>(); }

// Pairs the test for a page with the behavior to use when it holds. The behavior has no state, so
// one shared const object will do.
core::ElementBehaviorEntry pdf_page_behavior_entry() {
  return core::ElementBehaviorEntry{&is_pdf_page, std::make_shared<const PdfPageBehavior>()};
}

std::optional<json> pdf_page_element_props(const core::World& world, core::Entity e) {
  const auto* page = world.get<PdfPageSource>(e);
  if (!page) return std::nullopt;
  // The fields sit under a "pdf" key, which keeps them apart from the properties of other plugins.
  return json{{"pdf", page_fields(*page)}};
}

// Changes the page index and the address and leaves the size, bounds and placement alone. The
// patch is read once, before the loop; if neither field is usable, no entity is touched or marked.
void pdf_page_apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) {
  const std::optional<std::uint32_t> index = page_u32(patch, "pageIndex");
  const std::optional<std::string> url = utils::json_string_member(patch, "svgUrl");
  if (!index && !url) return;
  for (core::Entity e : entities) {
    PdfPageSource* page = world.get_mut<PdfPageSource>(e);
    // A mixed selection is fine: entities without a page source are skipped and the rest are still
    // patched.
    if (!page) continue;
    if (index) page->page_index = *index;
    // Copied, not moved, since the same address may go to several pages.
    if (url) page->svg_url = *url;
    world.tracker().mark_changed<PdfPageSource>(e);
  }
}

}  // namespace tarvel::plugin_pdf
