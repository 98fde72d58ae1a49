#pragma once
// The interface every tool implements, and the context a tool gets for one call.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/input.hpp"
#include "tarvel/core/tools/tool_response.hpp"
#include "tarvel/core/tools/tool_state.hpp"

namespace tarvel::scene {
struct PluginDescriptorMap;
}

namespace tarvel::core {

class ComponentRegistry;

// References valid for one call only.
struct ToolContext {
  World& world;
  const InputState& input;
  ElementBehaviors behaviors;  // the plugin set's element behaviours
  ToolState& state;
  const ComponentRegistry* registry = nullptr;
  const scene::PluginDescriptorMap* plugins = nullptr;
};

class ToolHandler {
 public:
  virtual ~ToolHandler() = default;

  virtual std::string_view id() const = 0;
  virtual std::string_view icon() const { return ""; }
  virtual ToolResponse handle_input(ToolContext& ctx, const ToolInputEvent& event) = 0;
  virtual ToolResponse update(ToolContext& ctx);
  virtual void activate(ToolContext& ctx);
  virtual void deactivate(ToolContext& ctx);
  virtual std::optional<std::string_view> shortcut() const { return std::nullopt; }
  virtual void apply_options(const nlohmann::json& options);
  // Typed access: callers downcast with dynamic_cast on the result.
  virtual ToolHandler& as_any_mut() { return *this; }
};

}  // namespace tarvel::core
