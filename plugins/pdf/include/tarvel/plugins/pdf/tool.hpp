#pragma once
// The "pdf" tool: options describe one page of a document; with "spawn" the page is queued and
// placed on the tool's next frame step (at the options' position, else the view centre),
// without it the next primary click places it. Either way the tool hands back to "select".

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/plugins/pdf/page.hpp"

namespace tarvel::plugin_pdf {

struct PdfSpawnRequest {
  std::string doc_id;
  std::string svg_url;
  std::string url_template;
  std::string source_object_key;
  std::string source_name;
  std::optional<std::pair<float, float>> position;
  std::uint32_t page_index = 0;
  std::uint32_t page_count = 1;
  float width = kDefaultPageWidth;
  float height = kDefaultPageHeight;
  friend bool operator==(const PdfSpawnRequest&, const PdfSpawnRequest&) = default;
};

class PdfTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "pdf"; }
  std::string_view icon() const override { return "pdf"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  // The document being inserted; kept across activations.
  std::string doc_id;
  std::string url_template;
  std::string source_object_key;
  std::string source_name;
  std::vector<PdfSpawnRequest> spawn_queue;
  // Used up by the next spawn or click.
  std::optional<std::string> pending_svg_url;
  std::optional<std::pair<float, float>> pending_position;
  std::uint32_t page_index = 0;
  std::uint32_t page_count = 1;
  float width = kDefaultPageWidth;
  float height = kDefaultPageHeight;
};

// The "pdf.page" component object of a new page at (x, y), "zIndex" 1.
nlohmann::json pdf_page_spawn_component(const PdfSpawnRequest& page, float x, float y);

}  // namespace tarvel::plugin_pdf
