/*
 * Holds the default render plugin operations, the wrapper that turns one item into a batch, and
 * two filters over a list of draw items. The filters keep a position and copy out one accepted
 * item per call, so the item list and the entity set must outlive them.
 */
#include "tarvel/scene/render_plugin.hpp"

#include "tarvel/utils/json.hpp"

namespace tarvel::scene {

void RenderPlugin::init_gpu(renderer::RenderTarget&) {}
void RenderPlugin::attach_runtime(utils::tasks::Runtime*) {}
void RenderPlugin::attach_picture_budget(std::shared_ptr<picture::PictureBudget>) {}
void RenderPlugin::begin_frame() {}
void RenderPlugin::resize_targets(renderer::RenderTarget&, std::uint32_t, std::uint32_t) {}
void RenderPlugin::preload(core::World&, std::span<const Entity>) {}
void RenderPlugin::attach_world(core::World&) {}
void RenderPlugin::update_world(core::World&, std::span<const Entity>) {}
// A plugin with nothing to wait for reports ready, here and in assets_ready, while its load
// progress stays zero of zero.
bool RenderPlugin::world_ready(const core::World&) const { return true; }
std::pair<std::uint64_t, std::uint64_t> RenderPlugin::load_progress(const core::World&) const { return {0, 0}; }
bool RenderPlugin::assets_ready(const core::World&) const { return true; }
bool RenderPlugin::tracks_hover(const core::World&, Entity) const { return false; }
bool RenderPlugin::set_background_color(double, double, double, double) { return false; }
void RenderPlugin::set_host_setting(const nlohmann::json&) {}
void RenderPlugin::update_camera(const core::Camera&, renderer::RenderTarget&) {}
std::vector<Entity> RenderPlugin::refresh_on_zoom(const core::World&, const std::unordered_set<Entity>&,
                                                  const core::Camera&) const {
  return {};
}
bool RenderPlugin::draws_entity(const core::World&, Entity) const { return false; }
bool RenderPlugin::keeps_live(const core::World&, Entity) const { return false; }
bool RenderPlugin::breaks_drag_cache(const core::World&, Entity) const { return false; }
void RenderPlugin::prepare(core::World&, std::span<const Entity>, RenderContext&, std::vector<DrawItem>&) {}
void RenderPlugin::draw(renderer::RenderBackend&, const DrawBatch&, PassContext&) {}
void RenderPlugin::draw_boxed(renderer::RenderBackend&, const DrawItem&, PassContext&) {}
void RenderPlugin::draw_preview(renderer::RenderBackend&, PassContext&) {}

DrawBatch single_item_batch(const DrawItem& item) {
  // The values follow DrawBatch's field order, where batch_key comes before sub_order.
  return DrawBatch{{item}, item.plugin_id, item.order, item.z, item.batch_key, item.sub_order, item.layer};
}

// Two filters over the same items and set, one wanting true and one false, split the list with no
// overlap. With entity A in the set, the true one yields A's items and the overlays, the false one
// the rest.
std::optional<DrawItem> NextDrawItemByMembership::next() {
  while (at_ < items_.size()) {
    // The position moves on before the test, so a rejected item is not looked at again and the
    // next call resumes after the last one returned.
    const DrawItem& item = items_[at_++];
    const bool accepted = item.layer == 2 ? wanted_ : set_.contains(item.entity) == wanted_;
    if (accepted) return item;
  }
  return std::nullopt;
}

std::optional<DrawItem> NextDrawItemInSet::next() {
  while (at_ < items_.size()) {
    const DrawItem& item = items_[at_++];
    // Overlay items are skipped even when their entity is in the set.
    if (item.layer != 2 && set_.contains(item.entity)) return item;
  }
  return std::nullopt;
}

}  // namespace tarvel::scene
