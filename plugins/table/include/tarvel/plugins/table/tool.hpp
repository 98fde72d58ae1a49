#pragma once
// The table tool: a click places a table of the chosen size centred on it, then the board goes
// back to the select tool.

#include <cstdint>
#include <vector>

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"

namespace tarvel::plugin_table {

inline constexpr float kNewColumnWidth = 220.0f;
inline constexpr float kNewRowHeight = 120.0f;
inline constexpr std::uint64_t kToolMaxTracks = 12;
inline constexpr std::uint64_t kToolDefaultTracks = 3;

class TableTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "table"; }
  std::optional<std::string_view> shortcut() const override { return "KeyB"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  // Both sizes on every call: 1 to 12 each, 3 where the options give no positive integer.
  void apply_options(const nlohmann::json& options) override;

  std::uint64_t rows = kToolDefaultTracks;
  std::uint64_t cols = kToolDefaultTracks;
};

// The spawns of a rows × cols table centred on (x, y): the table, then its cells row by row.
std::vector<core::WorldCommand> table_tool_input(std::uint64_t rows, std::uint64_t cols, float x, float y,
                                                 core::World& world);

}  // namespace tarvel::plugin_table
