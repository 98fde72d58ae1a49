#pragma once
// The link badges: a 24-pixel white card in the top-right corner of every linked element on
// screen, with an arrow (internal or external) or the target site's favicon, drawn above every
// element in screen space.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/link/loader.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_link {

inline constexpr std::size_t kMaxBadges = 256;

// One instance of either pass, in screen pixels (y down).
struct LinkBadgeInstance {
  std::array<float, 2> rect_min{};
  std::array<float, 2> rect_max{};
  float badge_type = 0.0f;  // 0 internal, 1 external, 2 favicon card
  float _pad1 = 0.0f, _pad2 = 0.0f, _pad3 = 0.0f;
  friend bool operator==(const LinkBadgeInstance&, const LinkBadgeInstance&) = default;
};
static_assert(sizeof(LinkBadgeInstance) == 32);

struct LinkCameraUniform {
  std::array<float, 2> viewport_size{};
  float zoom = 1.0f;
  float _padding = 0.0f;
};
static_assert(sizeof(LinkCameraUniform) == 16);

// The badge's screen rectangle for an element whose world box (unrotated, scaled) is `box`
// under rotation `rotation`; none when the box is under 32 pixels on a side on screen.
struct BadgeRect {
  std::array<float, 2> min{}, max{};
};
std::optional<BadgeRect> link_badge_rect(float min_x, float min_y, float max_x, float max_y, float rotation,
                                         const core::Camera& camera);

struct FaviconLoading {};
struct FaviconLoaded {
  gpu::BindGroup bind_group;
  std::uint64_t last_drawn = 0;  // the frame that last showed it
  picture::PictureBudget::Lease lease = nullptr;  // the board's pixels and bytes its texture holds
};
struct FaviconFailed {
  std::string message;
  bool over_budget = false;  // loaded again when the board's picture budget has room
};
using FaviconState = std::variant<FaviconLoading, FaviconLoaded, FaviconFailed>;

// At most this many favicon textures are kept: past it the one shown longest ago goes.
inline constexpr std::size_t kMaxFaviconTextures = 512;

class LinkRenderer final : public scene::RenderPlugin {
 public:
  LinkRenderer();
  ~LinkRenderer() override;

  std::string_view id() const override;
  void init_gpu(renderer::RenderTarget& target) override;
  void attach_runtime(utils::tasks::Runtime* runtime) override { runtime_ = runtime; }
  void attach_picture_budget(std::shared_ptr<picture::PictureBudget> budget) override;
  void set_host_setting(const nlohmann::json& value) override;
  bool redraw_on_camera_change() const override { return true; }
  bool is_animating() const override;
  // Its item covers every badge it draws; while favicons load, frames draw whole.
  bool item_bounds_hold_pixels() const override { return !is_animating(); }
  bool draws_entity(const core::World& world, scene::Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  void prepare(core::World& world, std::span<const scene::Entity> entities, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;

  // What the tests look at.
  const std::vector<LinkBadgeInstance>& badges() const { return badges_; }
  const std::vector<LinkBadgeInstance>& favicon_instances() const { return favicons_; }
  const std::unordered_map<std::string, FaviconState>& favicon_map() const { return map_; }
  const LoadedFavicons& loaded_favicons() const { return loaded_; }
  const FailedFavicons& failed_favicons() const { return failed_; }
  const std::optional<std::string>& current_origin() const { return origin_; }
  const std::optional<std::string>& current_board_id() const { return board_id_; }
  const picture::PictureBudget& picture_budget() const { return *budget_; }

 private:
  void take_in_loads(renderer::RenderTarget& target);
  void keep_favicon_cap();

  utils::tasks::Runtime* runtime_ = nullptr;
  std::shared_ptr<picture::PictureBudget> budget_ = std::make_shared<picture::PictureBudget>();
  std::uint64_t budget_returns_ = 0;  // of the budget, when refused favicons were last tried again
  std::optional<std::string> origin_, board_id_;
  std::vector<LinkBadgeInstance> badges_, favicons_;
  std::vector<std::string> favicon_urls_;
  std::unordered_map<std::string, FaviconState> map_;
  LoadedFavicons loaded_;
  FailedFavicons failed_;
  std::uint64_t frame_ = 0;
  scene::Entity item_entity_;  // the entity the item is under
  gpu::Device device_;
  std::optional<gpu::Buffer> camera_buffer_, vertex_buffer_, instance_buffer_, icon_instance_buffer_;
  std::optional<gpu::BindGroup> camera_bind_group_;
  std::optional<gpu::BindGroupLayout> icon_layout_;
  std::optional<gpu::Sampler> sampler_;
  std::optional<gpu::RenderPipeline> badge_pipeline_, favicon_pipeline_;
};

// The GLSL of "link_badge_shader" and "link_favicon_shader".
const char* link_badge_shader_source();
const char* link_favicon_shader_source();

}  // namespace tarvel::plugin_link
