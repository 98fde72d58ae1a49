/*
 * Owns the tools by id and routes input and updates to the active one. Each call builds a fresh
 * ToolContext around the caller's world and the manager's shared input and state; with no active
 * tool the response is empty.
 */
#include "tarvel/core/tools/tool_manager.hpp"

namespace tarvel::core {

// A null tool is ignored, and a tool with an id already in use replaces the earlier one.
void ToolManager::register_tool(std::unique_ptr<ToolHandler> tool) {
  if (!tool) return;
  std::string key(tool->id());
  tools_.insert_or_assign(std::move(key), std::move(tool));
}

ToolHandler* ToolManager::tool(std::string_view id) {
  auto it = tools_.find(id);
  return it == tools_.end() ? nullptr : it->second.get();
}

// The order matters: the old tool is deactivated while its state still exists, the state is then
// reset, and the new tool activates on a clean slate. An unknown id returns false before anything
// is touched. Choosing the active tool again runs the whole sequence.
bool ToolManager::set_active_tool(std::string_view id, World& world, ElementBehaviors behaviors,
                                  const ComponentRegistry* registry, const scene::PluginDescriptorMap* plugins) {
  ToolHandler* next = tool(id);
  if (!next) return false;
  ToolState& state = *state_;
  if (ToolHandler* current = tool(active_)) {
    ToolContext ctx{world, input_, behaviors, state, registry, plugins};
    current->deactivate(ctx);
  }
  state.reset();
  active_ = std::string(id);
  ToolContext ctx{world, input_, behaviors, state, registry, plugins};
  next->activate(ctx);
  return true;
}

ToolResponse ToolManager::handle_input(const ToolInputEvent& event, World& world, ElementBehaviors behaviors,
                                       const ComponentRegistry* registry,
                                       const scene::PluginDescriptorMap* plugins) {
  ToolHandler* current = tool(active_);
  if (!current) return tool_response_empty();
  ToolContext ctx{world, input_, behaviors, *state_, registry, plugins};
  return current->handle_input(ctx, event);
}

ToolResponse ToolManager::update(World& world, ElementBehaviors behaviors, const ComponentRegistry* registry,
                                 const scene::PluginDescriptorMap* plugins) {
  ToolHandler* current = tool(active_);
  if (!current) return tool_response_empty();
  ToolContext ctx{world, input_, behaviors, *state_, registry, plugins};
  return current->update(ctx);
}

}  // namespace tarvel::core
