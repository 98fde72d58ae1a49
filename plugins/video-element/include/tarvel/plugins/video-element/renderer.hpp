#pragma once
// The video card's render plugin: each frame it keeps the cards' texts and play actions, loads
// each poster once, and draws every card in one textured quad with the pill and play button.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/plugins/video-element/loader.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_video_element {

// One card's record for the shader, byte for byte its uniform block.
struct VideoUniform {
  std::array<float, 2> world_pos{};   // top left of the unrotated card
  std::array<float, 2> world_size{};  // negative for a mirrored card
  float rotation = 0.0f;
  float is_playing = 0.0f;  // always 0: the card always shows its pill and button
  std::array<float, 2> _pad{};
  friend bool operator==(const VideoUniform&, const VideoUniform&) = default;
};
static_assert(sizeof(VideoUniform) == 32);
static_assert(offsetof(VideoUniform, rotation) == 16 && offsetof(VideoUniform, is_playing) == 20);

// What a card without a poster shows under its pill and play button.
inline constexpr std::array<std::uint8_t, 3> kBlankCardColour{46, 46, 51};

// The record of a card of box w × h at its world transform (x, y, sx, sy, θ).
VideoUniform video_uniform(float x, float y, float sx, float sy, float rotation, float w, float h);

// What the poster table knows of a key.
struct PosterLoading {};
struct PosterReady {
  gpu::TextureView view;
  float width = 0.0f;
  float height = 0.0f;
  std::uint32_t levels = 0;
  std::optional<gpu::BindGroup> group;  // the poster and the sampler, shared by its cards
  picture::PictureBudget::Lease lease = nullptr;  // the board's pixels and bytes its texture holds
  bool reduced = false;                           // held smaller than its file, for the budget
};
struct PosterFailed {
  bool over_budget = false;  // drawn as the plain card until the board's budget has room
};
using PosterState = std::variant<PosterLoading, PosterReady, PosterFailed>;

class VideoRenderPlugin final : public scene::RenderPlugin {
 public:
  VideoRenderPlugin();
  ~VideoRenderPlugin() override;

  std::string_view id() const override;
  void init_gpu(renderer::RenderTarget& target) override;
  void attach_runtime(utils::tasks::Runtime* runtime) override { runtime_ = runtime; }
  void attach_picture_budget(std::shared_ptr<picture::PictureBudget> budget) override;
  void update_world(core::World& world, std::span<const scene::Entity> entities) override;
  bool assets_ready(const core::World& world) const override;
  bool is_animating() const override;
  void update_camera(const core::Camera& camera, renderer::RenderTarget& target) override;
  bool draws_entity(const core::World& world, scene::Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  bool item_bounds_hold_pixels() const override { return true; }
  void begin_frame() override { written_ = 0; }
  void prepare(core::World& world, std::span<const scene::Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;

  // What the tests look at.
  const std::unordered_map<std::string, PosterState>& posters() const { return posters_; }
  const VideoUniform* card_uniform(scene::Entity e) const;
  std::size_t card_count() const { return cards_.size(); }
  const LoadedPosters& loaded_posters() const { return loaded_; }
  const FailedPosters& failed_posters() const { return failed_; }
  const picture::PictureBudget& picture_budget() const { return *budget_; }

 private:
  // A card's record: the poster it shows (its shared bind group) and its instance record.
  struct CardGpu {
    std::string key;
    gpu::BindGroup poster;
    VideoUniform uniform;
  };
  void take_in_loads(const core::World& world, scene::RenderContext& ctx);
  void retry_cut_posters(const core::World& world, scene::RenderContext& ctx);
  void prepare_card(core::World& world, scene::Entity e, scene::RenderContext& ctx, std::vector<scene::DrawItem>& items);

  utils::tasks::Runtime* runtime_ = nullptr;
  std::uint32_t max_texture_side_ = kMaxPosterSide;
  std::shared_ptr<picture::PictureBudget> budget_ = std::make_shared<picture::PictureBudget>();
  std::uint64_t budget_returns_ = 0;  // of the budget, when cut posters were last tried again
  std::unordered_map<std::string, PosterState> posters_;
  std::unordered_map<scene::Entity, CardGpu> cards_;
  std::unordered_set<scene::Entity> acted_;  // cards the last update gave a play action
  // What a card's play action and texts were last built from: a card that reads the same again,
  // with its texts in place and unchanged, is left as it is (no payload made and compared).
  struct CardInputs {
    VideoSource source;
    core::ZIndex z;
    std::uint64_t id = 0;
    core::Transform world;
    std::optional<scene::Entity> title, duration;
    friend bool operator==(const CardInputs&, const CardInputs&) = default;
  };
  std::unordered_map<scene::Entity, CardInputs> built_;
  std::unordered_set<scene::Entity> reach_;  // the frames the cards sit in, up their chains
  LoadedPosters loaded_;
  FailedPosters failed_;
  gpu::Device device_;
  std::optional<gpu::BindGroupLayout> card_layout_;
  std::optional<gpu::RenderPipeline> pipeline_;
  std::optional<gpu::Buffer> camera_buffer_;
  std::optional<gpu::BindGroup> camera_bind_group_;
  std::optional<gpu::Buffer> vertex_buffer_;
  std::optional<gpu::Buffer> index_buffer_;
  std::optional<gpu::Sampler> sampler_;
  std::optional<PosterReady> blank_poster_;  // the plain card of a card without a poster
  // Every card drawn this frame has its record here, in draw order: one draw per run of cards
  // that show the same poster.
  std::optional<gpu::Buffer> instances_;
  std::uint32_t capacity_ = 0;
  std::uint32_t written_ = 0;
  std::vector<VideoUniform> staged_;
};

// The GLSL of "video_shader": entries vs_main and fs_main.
const char* video_shader_source();

}  // namespace tarvel::plugin_video_element
