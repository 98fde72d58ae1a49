#pragma once
// The board's default tool "select": its record, options, per-frame chrome
// and deactivation. What it shares with the host and other plugins lives in
// the ToolState; its own state between events it holds itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/renderer/clock.hpp"
#include "tarvel/renderer/tools/select_state.hpp"

namespace tarvel::renderer::tools {

class SelectTool : public core::ToolHandler {
 public:
  std::string author_user_id;
  std::string author_display_name;  // trimmed of white space
  // Kept for the application's copy and paste code; the tool never touches them.
  std::vector<std::vector<nlohmann::json>> copied_components;
  std::vector<nlohmann::json> copied_groups;
  std::vector<nlohmann::json> copied_links;
  std::vector<std::string> copied_ids;
  bool lasso = false;  // the option "selectionMode" is "lasso"
  // Changed in place by the handlers, so an event copies none of it.
  SelectState state;
  // Paces hover, snapping and previews; tests set their own.
  Clock now_ms = &system_now_ms;

  std::string_view id() const override { return "select"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  void activate(core::ToolContext&) override {}
  void deactivate(core::ToolContext& ctx) override;
  std::optional<std::string_view> shortcut() const override { return "KeyV"; }
  void apply_options(const nlohmann::json& options) override;
};

// The tool's handle_input: dispatches on the event, working on the tool's state.
core::ToolResponse select_input(SelectTool& tool, core::ToolContext& ctx, const core::ToolInputEvent& event);

void select_apply_options(SelectTool& tool, const nlohmann::json& options);
core::ToolResponse select_update(SelectTool& tool, core::ToolContext& ctx);
void select_deactivate(SelectTool& tool, core::ToolContext& ctx);

// The digest of one collaborator's select preview, "key:mode:t0:h0:o0".
std::string select_preview_digest(std::string_view key, const nlohmann::json& preview);

// Steps over a map of (key, preview object): the next entry's digest, none at the end.
template <class It>
std::optional<std::string> select_state_digest(It& at, It end) {
  if (at == end) return std::nullopt;
  const auto& [key, preview] = *at;
  ++at;
  return select_preview_digest(key, preview);
}

}  // namespace tarvel::renderer::tools
