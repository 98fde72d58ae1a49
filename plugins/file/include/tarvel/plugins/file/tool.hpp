#pragma once
// The "file" tool: places one file card, at the next primary press (centred on the pointer)
// or, after options with "spawn": true, at the next frame in the middle of the view.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_file {

class FileTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "file"; }
  std::string_view icon() const override { return "file"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  // Kept across placements; only new options replace them.
  std::string label = "DOC";
  std::string object_key;
  std::string file_name;
  std::optional<std::string> url;
  std::uint64_t size_bytes = 0;
  float width = 120.0f;
  float height = 140.0f;
  bool pending_spawn = false;
};

// The "file" object of a new card centred on (x, y).
nlohmann::json file_spawn_component(const FileTool& tool, float x, float y);

}  // namespace tarvel::plugin_file
