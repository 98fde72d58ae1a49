#pragma once
// The media cards' draw (audio, video): one quad of six indices per card, each card with its
// own uniform bind group, under the pass's shared camera or the plugin's own.

#include <cstdint>
#include <optional>

#include "tarvel/gpu/command.hpp"
#include "tarvel/gpu/objects.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_audio_element {

// `cards` maps an item's entity to a record with its `bind_group`; items without one are skipped.
template <class Cards>
void draw_media_cards(const scene::DrawBatch& batch, scene::PassContext& pass,
                      const std::optional<gpu::RenderPipeline>& pipeline, const std::optional<gpu::BindGroup>& own_camera,
                      const std::optional<gpu::Buffer>& vertices, const std::optional<gpu::Buffer>& indices,
                      const Cards& cards) {
  if (batch.items.empty() || pass.pass == nullptr || !pipeline || !vertices || !indices) return;
  const gpu::BindGroup* camera = pass.shared_camera_bind_group;
  if (camera == nullptr && own_camera) camera = &*own_camera;
  if (camera == nullptr) return;
  gpu::RenderPass& rp = *pass.pass;
  rp.set_pipeline(*pipeline);
  rp.set_bind_group(0, *camera);
  rp.set_vertex_buffer(0, *vertices);
  rp.set_index_buffer(*indices, gpu::IndexFormat::Uint32);
  std::uint32_t drawn = 0;
  for (const scene::DrawItem& item : batch.items) {
    auto it = cards.find(item.entity);
    if (it == cards.end()) continue;
    rp.set_bind_group(1, it->second.bind_group);
    rp.draw_indexed(6, 1, 0, 0, 0);
    ++drawn;
  }
  if (pass.draw_counter) *pass.draw_counter += drawn;
}

}  // namespace tarvel::plugin_audio_element
