#pragma once
// Keeps every tool under its id, switches the active tool, hands input to the
// active tool and runs its per-frame step. Shortcuts and Escape are the canvas
// host's input handling.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::core {

class ToolManager {
 public:
  ToolManager() : state_(std::make_shared<ToolState>()) {}
  explicit ToolManager(std::shared_ptr<ToolState> state) : state_(std::move(state)) {}

  // An older tool under the same id is replaced.
  void register_tool(std::unique_ptr<ToolHandler> tool);

  // False (and nothing changes) for an unknown id.
  // The manager's own input state is what the tools read.
  bool set_active_tool(std::string_view id, World& world, ElementBehaviors behaviors,
                       const ComponentRegistry* registry, const scene::PluginDescriptorMap* plugins);
  bool set_active_tool_default(std::string_view id, World& world, ElementBehaviors behaviors) {
    return set_active_tool(id, world, behaviors, nullptr, nullptr);
  }

  // The active tool's answer; empty without an active tool.
  ToolResponse handle_input(const ToolInputEvent& event, World& world, ElementBehaviors behaviors,
                            const ComponentRegistry* registry = nullptr,
                            const scene::PluginDescriptorMap* plugins = nullptr);
  ToolResponse update(World& world, ElementBehaviors behaviors, const ComponentRegistry* registry = nullptr,
                      const scene::PluginDescriptorMap* plugins = nullptr);

  const std::string& active() const { return active_; }
  ToolHandler* tool(std::string_view id);
  std::size_t tool_count() const { return tools_.size(); }
  ToolState& state() { return *state_; }
  InputState& input() { return input_; }
  const InputState& input() const { return input_; }
  // The tools by id; visited in the map's own order.
  template <class F>
  void for_each_tool(F&& f) const {
    for (const auto& [id, tool] : tools_) f(id, *tool);
  }
  const std::shared_ptr<ToolState>& shared_state() const { return state_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::string active_;
  std::unordered_map<std::string, std::unique_ptr<ToolHandler>, Hash, std::equal_to<>> tools_;
  std::shared_ptr<ToolState> state_;
  InputState input_;
};

inline void register_tool(ToolManager& m, std::unique_ptr<ToolHandler> tool) { m.register_tool(std::move(tool)); }

}  // namespace tarvel::core
