#pragma once
// The flip card tool: a primary press places a card centred on the pointer, the option "spawn"
// places one at the view centre on the next frame; the new card is selected with its text open
// for typing and the tool hands back to "select".

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_flip_card {

// The one-object component list of a new card centred at (x, y).
nlohmann::json flip_card_spawn_components(bool horizontal, float x, float y);

class FlipCardTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "flip-card"; }
  std::string_view icon() const override { return "flip-card"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  bool horizontal = false;
  bool spawn_pending = false;
};

}  // namespace tarvel::plugin_flip_card
