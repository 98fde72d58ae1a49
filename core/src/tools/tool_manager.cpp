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

bool ToolManager::set_active_tool(std::string_view id, World& world, const InputState& input, ToolHost* host,
                                  const ComponentRegistry* registry, const scene::PluginDescriptorMap* plugins) {
  ToolHandler* next = tool(id);
  if (!next) return false;
  ToolState& state = *state_;
  if (ToolHandler* current = tool(active_)) {
    ToolContext ctx{world, input, host, state, registry, plugins};
    current->deactivate(ctx);
  }
  state.reset();
  active_ = std::string(id);
  ToolContext ctx{world, input, host, state, registry, plugins};
  next->activate(ctx);
  return true;
}

ToolResponse ToolManager::handle_input(const InputEvent& event, World& world, const InputState& input,
                                       ToolHost* host, const ComponentRegistry* registry,
                                       const scene::PluginDescriptorMap* plugins) {
  if (event.is_key_press() && state_->editing.empty()) {
    std::string target;
    for (const auto& [key, handler] : tools_) {
      auto shortcut = handler->shortcut();
      if (shortcut && *shortcut == event.key && key != active_) {
        target = key;
        break;
      }
    }
    if (!target.empty()) {
      set_active_tool(target, world, input, host, registry, plugins);
      return tool_response_consumed();
    }
  }
  ToolHandler* current = tool(active_);
  if (!current) return tool_response_empty();
  ToolContext ctx{world, input, host, *state_, registry, plugins};
  ToolResponse response = current->handle_input(event, ctx);
  if (event.is_key_press() && event.key == "Escape" && active_ != "select" && !response.next_tool) {
    response.next_tool = "select";
  }
  return response;
}

ToolResponse ToolManager::update(World& world, const InputState& input, ToolHost* host,
                                 const ComponentRegistry* registry, const scene::PluginDescriptorMap* plugins) {
  ToolHandler* current = tool(active_);
  if (!current) return tool_response_empty();
  ToolContext ctx{world, input, host, *state_, registry, plugins};
  return current->update(ctx);
}

}  // namespace tarvel::core
