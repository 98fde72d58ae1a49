#pragma once
// A PDF page element: the page's server-rendered SVG and the facts about its source document
// that paging and laying out the other pages need, under the component key "pdf.page". The
// page's size is its box in board units, centred on the Transform's position.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_pdf {

inline constexpr float kDefaultPageWidth = 595.5f;
inline constexpr float kDefaultPageHeight = 842.25f;

struct PdfPageSource {
  static constexpr const char* component_name = "tarvel_plugin_pdf::components::PdfPageSource";
  std::string doc_id;
  std::uint32_t page_index = 0;
  std::uint32_t page_count = 1;
  std::string svg_url;
  std::string url_template;  // "{n}" stands for the page number
  std::string source_object_key;
  std::string source_name;
  float width = kDefaultPageWidth;    // never below 1
  float height = kDefaultPageHeight;  // never below 1
  friend bool operator==(const PdfPageSource&, const PdfPageSource&) = default;
};

bool is_pdf_page(const core::World& world, core::Entity e);

std::unique_ptr<core::ComponentFactory> make_pdf_page_factory();
// The pdf element behaviour: the shared defaults with the component keys ["pdf.page"].
core::ElementBehaviorEntry pdf_page_behavior_entry();

// {"pdf": {"docId", "pageIndex", "pageCount", "svgUrl", "urlTemplate", "sourceObjectKey",
// "sourceName", "width", "height"}}; none for an entity that is no pdf page.
std::optional<nlohmann::json> pdf_page_element_props(const core::World& world, core::Entity e);
// A page switch: "pageIndex" and "svgUrl" over every pdf page of the list, others skipped.
void pdf_page_apply_props(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch);

}  // namespace tarvel::plugin_pdf
