#include "tarvel/plugins/sticker/descriptor.hpp"

#include <nlohmann/json.hpp>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/sticker/behavior.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/sticker/register.hpp"
#include "tarvel/plugins/text/behavior.hpp"

namespace tarvel::plugin_sticker {

namespace {

class StickerDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return is_sticker_entity(world, e); }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_sticker_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override {
    register_sticker_behaviors(set, &plugin_text::text_system_now_ms);
  }
};

}  // namespace

bool is_sticker_entity(const core::World& world, core::Entity e) {
  return world.has<StickerMarker>(e) || world.has<StickerStackMarker>(e);
}

std::unique_ptr<scene::PluginDescriptor> make_sticker_descriptor() { return std::make_unique<StickerDescriptor>(); }

}  // namespace tarvel::plugin_sticker
