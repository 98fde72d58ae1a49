#include "tarvel/scene/render_plugin.hpp"

#include <nlohmann/json.hpp>

namespace tarvel::scene {

void RenderPlugin::init_gpu(GpuContext&) {}
void RenderPlugin::begin_frame(FrameContext&) {}
void RenderPlugin::resize_targets(std::uint32_t, std::uint32_t) {}
void RenderPlugin::attach_world(core::World&) {}
void RenderPlugin::update_world(core::World&) {}
bool RenderPlugin::needs_entity_refresh(const core::World&, Entity) const { return false; }
bool RenderPlugin::set_background_color(float, float, float, float) { return false; }
void RenderPlugin::set_host_setting(std::string_view, const nlohmann::json&) {}
std::vector<std::string> RenderPlugin::asset_urls(const nlohmann::json&) const { return {}; }
void RenderPlugin::update_camera(const CameraContext&) {}
bool RenderPlugin::draws_entity(const core::World&, Entity) const { return false; }
bool RenderPlugin::draws_entity_text(const core::World&, Entity) const { return false; }
bool RenderPlugin::draws_entity_decoration(const core::World&, Entity) const { return false; }
void RenderPlugin::prepare(FrameContext&) {}
void RenderPlugin::draw(DrawContext&, std::span<const DrawItem>) {}
void RenderPlugin::draw_boxed(DrawContext&, DrawItem) {}
void RenderPlugin::draw_preview(DrawContext&) {}

std::optional<DrawItem> NextDrawItemByMembership::next() {
  while (at_ < items_.size()) {
    const DrawItem& item = items_[at_++];
    const bool accepted = item.layer == 2 ? wanted_ : set_.contains(item.entity) == wanted_;
    if (accepted) return item;
  }
  return std::nullopt;
}

std::optional<DrawItem> NextDrawItemInSet::next() {
  while (at_ < items_.size()) {
    const DrawItem& item = items_[at_++];
    if (item.layer != 2 && set_.contains(item.entity)) return item;
  }
  return std::nullopt;
}

}  // namespace tarvel::scene
