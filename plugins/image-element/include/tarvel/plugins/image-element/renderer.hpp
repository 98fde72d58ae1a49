#pragma once
// The image render plugin: one textured quad per image in the board pass, with an optional
// rounded mask; pictures are loaded once per texture key and animated GIFs follow the clock.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tarvel/core/world.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/image-element/loader.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_image_element {

using ecs::Entity;

// 48 bytes at group 1, binding 0.
struct ImageUniform {
  float world_pos[2];   // top-left corner of the unrotated box
  float world_size[2];  // box size in world units
  float rotation;       // radians about the box centre
  float corner_radius;  // world units, at most half the smaller side; 0 sharp
  float pad[6];
};
static_assert(sizeof(ImageUniform) == 48);

struct ImageAnimation {
  std::vector<gpu::TextureView> later_frames;  // frames 1 … n − 1
  std::vector<std::uint32_t> frame_ends_ms;    // per frame, running sum of delays (saturating)
};

// 32 bytes at group 1, binding 3: the part of the box one draw covers, and the part of its
// texture that lands there (both 0–1, left, top, right, bottom).
struct ImagePart {
  float box[4];
  float uv[4];
};
static_assert(sizeof(ImagePart) == 32);

// A large still on its way to the device a few tiles a frame, its preview standing in for the
// tiles still missing.
struct TiledPicture {
  MipChain chain;  // what the tiles are cut from; dropped once they are all in
  picture::PictureBudget::Lease staging = nullptr;  // the board's bytes the chain holds
  std::vector<PictureTile> tiles;
  std::vector<gpu::TextureView> textures;  // of the tiles uploaded so far, in order
  std::vector<gpu::Buffer> parts;          // per tile: its place in the box and its texture
  std::vector<gpu::Buffer> preview_parts;  // per tile: its place in the preview; dropped with it
  std::optional<gpu::Texture> filling;  // the next tile's, written a few rows a frame
  std::uint32_t filling_level = 0, filling_row = 0;
  bool refused = false;  // the device refused a tile: the preview stays where tiles are missing
  bool complete() const { return textures.size() == tiles.size(); }
  bool settled() const { return refused || complete(); }
};

// Texels a frame writes into tiles (a row at least): about a third of a tile, its levels
// counted, so that no frame pays for a whole one.
inline constexpr std::uint64_t kTileTexelsPerFrame = std::uint64_t{1} << 19;

struct TextureLoading {};
struct TextureReady {
  gpu::TextureView first_frame;  // of a tiled picture: its preview, while tiles are missing
  float pixel_width = 0.0f;
  float pixel_height = 0.0f;
  std::optional<ImageAnimation> animated_frames;
  std::optional<TiledPicture> tiled;
  picture::PictureBudget::Lease lease = nullptr;  // the board's pixels and bytes the textures hold
  bool reduced = false;                           // held smaller than its file, for the budget
};
struct TextureFailed {
  std::string message;
  bool over_budget = false;  // its placeholder stands until the board's budget has room
  std::uint64_t needed = 0;  // of the budget's bytes, to be loaded again; 0 when not known
};
using TextureState = std::variant<TextureLoading, TextureReady, TextureFailed>;

struct ImageInstance {
  std::string texture_key;
  gpu::Buffer uniform_buffer;
  std::vector<gpu::BindGroup> bind_groups;  // one draw each: the picture, or its tiles
  std::size_t frame_index = 0;
  std::size_t tiles_shown = 0;  // of a tiled picture, when its groups were made
  bool placeholder = false;     // its groups draw the placeholder
};

// What a picture the board's budget refused draws as until room frees and it is in.
inline constexpr std::array<std::uint8_t, 4> kPlaceholderColour{229, 231, 235, 255};

// The key a picture is loaded and cached under: the presigned URL of its object key when the
// world's map holds a non-empty one, else its url.
std::string image_texture_key(const core::World& world, const ImageSource& source);
// The frame shown at `t_ms` of an animation whose frames end at `frame_ends_ms`.
std::size_t animation_frame_at(const std::vector<std::uint32_t>& frame_ends_ms, std::uint64_t t_ms);
// The uniform of an image whose box is (w, h) at centre (x, y) under the scale and rotation.
ImageUniform image_uniform(float x, float y, float w, float h, float sx, float sy, float rotation,
                           float corner_radius);
const char* image_shader_source();

class ImageRenderPlugin final : public scene::RenderPlugin {
 public:
  using Clock = std::function<double()>;  // wall clock, milliseconds since the epoch
  explicit ImageRenderPlugin(Clock now_ms = {});
  ~ImageRenderPlugin() override;

  std::string_view id() const override;
  void init_gpu(renderer::RenderTarget& target) override;
  void attach_runtime(utils::tasks::Runtime* runtime) override { runtime_ = runtime; }
  void attach_picture_budget(std::shared_ptr<picture::PictureBudget> budget) override;
  bool assets_ready(const core::World& world) const override;
  std::pair<std::uint32_t, std::uint32_t> instance_counts() const override {
    return {visible_instance_count_, instance_count_};
  }
  bool is_animating() const override;
  std::vector<Entity> active_entities() const override { return animated_entities_; }
  void update_camera(const core::Camera& camera, renderer::RenderTarget& target) override;
  bool draws_entity(const core::World& world, Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  void prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;
  // An animation changes its pixels on the clock, without its entity changing.
  bool item_bounds_hold_pixels() const override { return !animating_; }

  void set_clock(Clock now_ms) { now_ms_ = std::move(now_ms); }
  const std::unordered_map<std::string, TextureState>& textures() const { return textures_; }
  const std::unordered_map<Entity, ImageInstance>& instances() const { return instances_; }
  const LoadedImages& loaded_images() const { return loaded_images_; }
  const FailedImages& failed_images() const { return failed_images_; }
  const picture::PictureBudget& picture_budget() const { return *budget_; }
  bool draws_placeholder(const std::string& key) const { return refused_.contains(key); }
  bool animating() const { return animating_; }
  // The uniform last written for an entity (for checks of what is drawn).
  std::optional<ImageUniform> uniform_of(Entity e) const;

 private:
  void take_in_loads(const core::World& world, scene::RenderContext& ctx);
  void retry_cut_pictures(const core::World& world, scene::RenderContext& ctx);
  void upload_tiles(scene::RenderContext& ctx);
  std::vector<gpu::BindGroup> picture_bind_groups(const gpu::Buffer& uniform, const TextureReady& ready) const;
  void prepare_image(core::World& world, Entity e, scene::RenderContext& ctx, const core::Rect& view,
                     std::uint64_t t_ms, std::vector<scene::DrawItem>& items);
  std::optional<gpu::BindGroup> image_bind_group(const gpu::Buffer& uniform, const gpu::TextureView& view,
                                                 const gpu::Buffer& part) const;

  Clock now_ms_;
  utils::tasks::Runtime* runtime_ = nullptr;
  std::uint32_t max_texture_side_ = 8192;
  std::shared_ptr<picture::PictureBudget> budget_ = std::make_shared<picture::PictureBudget>();
  std::uint64_t budget_returns_ = 0;  // of the budget, when cut pictures were last tried again
  gpu::Device device_;
  std::optional<gpu::RenderPipeline> pipeline_;
  std::optional<gpu::Buffer> camera_buffer_;
  std::optional<gpu::BindGroup> camera_bind_group_;
  std::optional<gpu::BindGroupLayout> bind_group_layout_;
  std::optional<gpu::Sampler> sampler_;
  std::optional<gpu::Buffer> vertex_buffer_;
  std::optional<gpu::Buffer> index_buffer_;
  std::optional<gpu::Buffer> whole_part_;
  std::optional<gpu::TextureView> placeholder_;
  std::unordered_map<std::string, TextureState> textures_;
  // Keys the budget refused: their images draw the placeholder, loading again too, until in.
  std::unordered_set<std::string> refused_;
  std::unordered_map<Entity, ImageInstance> instances_;
  std::unordered_map<Entity, ImageUniform> uniforms_;
  LoadedImages loaded_images_;
  FailedImages failed_images_;
  std::vector<Entity> animated_entities_;
  std::uint32_t instance_count_ = 0;
  std::uint32_t visible_instance_count_ = 0;
  bool animating_ = false;
};

}  // namespace tarvel::plugin_image_element
