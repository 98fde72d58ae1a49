#pragma once
// The audio card's render plugin: each frame it lays the cards out, keeps their texts and
// click areas, and draws every card in one procedural quad.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/audio-element/components.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_audio_element {

// One card's record for the shader, byte for byte its uniform block.
struct AudioUniform {
  std::array<float, 2> world_pos{};   // top left of the unrotated card
  std::array<float, 2> world_size{};  // may be negative for a mirrored card
  float rotation = 0.0f;
  float is_playing = 0.0f;
  float progress = 0.0f;
  float _pad0 = 0.0f;
  std::array<float, 4> accent{};
  std::array<float, 4> bg{};
  friend bool operator==(const AudioUniform&, const AudioUniform&) = default;
};
static_assert(sizeof(AudioUniform) == 64);
static_assert(offsetof(AudioUniform, rotation) == 16 && offsetof(AudioUniform, progress) == 24);
static_assert(offsetof(AudioUniform, accent) == 32 && offsetof(AudioUniform, bg) == 48);

// The record of a card at its world transform (x, y, sx, sy, θ).
AudioUniform audio_uniform(float x, float y, float sx, float sy, float rotation, float width, float height,
                           bool playing, float position, float duration);

class AudioRenderPlugin final : public scene::RenderPlugin {
 public:
  std::string_view id() const override;
  void init_gpu(renderer::RenderTarget& target) override;
  void update_world(core::World& world, std::span<const scene::Entity> entities) override;
  bool is_animating() const override { return any_playing_; }
  void update_camera(const core::Camera& camera, renderer::RenderTarget& target) override;
  bool draws_entity(const core::World& world, scene::Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  bool item_bounds_hold_pixels() const override { return true; }
  void prepare(core::World& world, std::span<const scene::Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;

  // What the tests look at.
  const AudioUniform* cached(scene::Entity e) const;
  std::size_t cache_size() const { return cache_.size(); }

 private:
  struct CardGpu {
    gpu::Buffer buffer;
    gpu::BindGroup bind_group;
    AudioUniform uniform;
  };
  std::unordered_map<scene::Entity, CardGpu> cache_;
  // What a card's children were last built from: a card that reads the same again, with its
  // four children in place and unchanged, is left as it is (no payloads made, no title wrapped).
  struct CardInputs {
    AudioSource source;
    float position = 0.0f;
    core::ZIndex z;
    std::uint64_t id = 0;
    core::Transform world;
    std::array<std::optional<scene::Entity>, 4> children;
    friend bool operator==(const CardInputs&, const CardInputs&) = default;
  };
  std::unordered_map<scene::Entity, CardInputs> built_;
  std::optional<gpu::BindGroupLayout> card_layout_;
  std::optional<gpu::RenderPipeline> pipeline_;
  std::optional<gpu::Buffer> camera_buffer_;
  std::optional<gpu::BindGroup> camera_bind_group_;
  std::optional<gpu::Buffer> vertex_buffer_;
  std::optional<gpu::Buffer> index_buffer_;
  bool any_playing_ = false;
};

// The GLSL of "audio_shader": entries vs_main and fs_main.
const char* audio_shader_source();

}  // namespace tarvel::plugin_audio_element
