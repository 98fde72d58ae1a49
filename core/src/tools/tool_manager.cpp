#include "tarvel/core/tools/tool_manager.hpp"

namespace tarvel::core {

void ToolManager::register_tool(std::unique_ptr<ToolHandler> tool) {
  if (!tool) return;
  std::string key(tool->id());
  tools_.insert_or_assign(std::move(key), std::move(tool));
}

ToolHandler* ToolManager::tool(std::string_view id) {
  auto it = tools_.find(id);
  return it == tools_.end() ? nullptr : it->second.get();
}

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
  const auto* key = std::get_if<KeyDown>(&event);
  if (key && state_->editing.empty()) {
    std::string target;
    for (const auto& [id, handler] : tools_) {
      auto shortcut = handler->shortcut();
      if (shortcut && *shortcut == key->code && id != active_) {
        target = id;
        break;
      }
    }
    if (!target.empty()) {
      set_active_tool(target, world, behaviors, registry, plugins);
      return tool_response_consumed();
    }
  }
  ToolHandler* current = tool(active_);
  if (!current) return tool_response_empty();
  ToolContext ctx{world, input_, behaviors, *state_, registry, plugins};
  ToolResponse response = current->handle_input(ctx, event);
  if (key && key->code == "Escape" && active_ != "select" && !response.next_tool) response.next_tool = "select";
  return response;
}

ToolResponse ToolManager::update(World& world, ElementBehaviors behaviors, const ComponentRegistry* registry,
                                 const scene::PluginDescriptorMap* plugins) {
  ToolHandler* current = tool(active_);
  if (!current) return tool_response_empty();
  ToolContext ctx{world, input_, behaviors, *state_, registry, plugins};
  return current->update(ctx);
}

}  // namespace tarvel::core
