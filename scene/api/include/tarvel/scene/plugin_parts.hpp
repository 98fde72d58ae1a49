#pragma once
// Small building blocks for plugins whose behaviour is not written yet: a
// descriptor that is only an id, a tool with its id, icon, shortcut and
// options, a render plugin with its fixed flags and the host settings it
// keeps, and a world system that does nothing. A plugin swaps a block for its
// own class when its behaviour arrives; the registration stays the same.

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/scene/edit_preview_hook.hpp"
#include "tarvel/scene/plugin_descriptor.hpp"
#include "tarvel/scene/render_plugin.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::scene {

class IdDescriptor : public PluginDescriptor {
 public:
  explicit IdDescriptor(std::string_view id) : id_(id) {}
  std::string_view id() const override { return id_; }

 private:
  std::string_view id_;
};

struct ToolSpec {
  std::string_view id;
  std::string_view icon;
  std::optional<std::string_view> shortcut;
  std::vector<std::string_view> options;  // option keys apply_options takes
};

// A tool that takes no input yet. apply_options keeps the values of its
// option keys, on top of the values it was created with.
class OptionTool : public core::ToolHandler {
 public:
  // `initial` is a JSON object text.
  explicit OptionTool(ToolSpec spec, std::string_view initial = "{}");

  std::string_view id() const override { return spec_.id; }
  std::string_view icon() const override { return spec_.icon; }
  std::optional<std::string_view> shortcut() const override { return spec_.shortcut; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  void apply_options(const nlohmann::json& options) override;

  // The tool's current settings (an object).
  const nlohmann::json& settings() const { return settings_.get(); }
  const std::vector<std::string_view>& option_keys() const { return spec_.options; }

 private:
  ToolSpec spec_;
  utils::JsonBox settings_;
};

// The fixed answers of a render plugin that draws nothing yet, under the
// names of the operations they answer.
struct RenderFlags {
  bool redraw_on_camera_change = false;
  bool redraw_on_tool_state = true;
  bool items_need_order_keys = true;
  bool clear_when_idle = false;
  bool prepare_on_pan = true;
  bool contributes_to_bounds = true;
  bool redraw_on_setting = false;
};

// Draws nothing yet; keeps the keys it listens to of the host setting routed to it.
class EmptyRenderPlugin : public RenderPlugin {
 public:
  EmptyRenderPlugin(std::string_view id, RenderFlags flags = {}, std::vector<std::string_view> settings = {});

  std::string_view id() const override { return id_; }
  std::vector<ecs::ComponentId> watched_component_types() const override { return {}; }
  void set_host_setting(const nlohmann::json& value) override;
  bool redraw_on_setting() const override { return flags_.redraw_on_setting; }
  bool redraw_on_camera_change() const override { return flags_.redraw_on_camera_change; }
  bool redraw_on_tool_state() const override { return flags_.redraw_on_tool_state; }
  bool items_need_order_keys() const override { return flags_.items_need_order_keys; }
  bool clear_when_idle() const override { return flags_.clear_when_idle; }
  bool prepare_on_pan() const override { return flags_.prepare_on_pan; }
  bool contributes_to_bounds() const override { return flags_.contributes_to_bounds; }

  // The last value of a key it listens to; null when none came.
  const nlohmann::json& host_setting(std::string_view key) const;
  const std::vector<std::string_view>& listened_settings() const { return settings_; }

 private:
  std::string_view id_;
  RenderFlags flags_;
  std::vector<std::string_view> settings_;
  utils::JsonBox values_;
};

class EmptyWorldSystem : public core::systems::WorldSystem {
 public:
  explicit EmptyWorldSystem(std::string_view name) : name_(name) {}
  void run(core::World&, core::ToolState&) override {}
  std::string_view name() const override { return name_; }

 private:
  std::string_view name_;
};

}  // namespace tarvel::scene
