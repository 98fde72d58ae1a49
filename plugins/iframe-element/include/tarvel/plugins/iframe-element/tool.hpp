#pragma once
// The "iframe" tool: the application hands it an embed description (from the address the
// user entered) as options; with "spawn" the embed is placed at the view centre on the next
// frame, else at the next primary press. The description stays for a later placement.

#include <optional>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_iframe_element {

class IframeTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "iframe"; }
  std::string_view icon() const override { return "iframe"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  std::optional<nlohmann::json> pending;  // the "iframe.source" component to place
  bool spawn = false;
};

}  // namespace tarvel::plugin_iframe_element
