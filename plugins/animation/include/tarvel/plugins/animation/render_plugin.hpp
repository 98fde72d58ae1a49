#pragma once
// The render plugin of animation elements: loads each Lottie file once, runs each visible
// element's playback clock and draws one quad per element. On a software device each element
// shows its frame drawn on the CPU at the size it is shown at, drawn again only when the frame
// or that size changes; on a GPU every frame is baked up front for the shader.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/animation/lottie/layers.hpp"
#include "tarvel/plugins/animation/picture/frame_raster.hpp"
#include "tarvel/plugins/animation/renderer_sdf/gpu.hpp"
#include "tarvel/utils/shared_cell.hpp"
#include "tarvel/scene/render_plugin.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_animation {

// What a load task hands back on the frame's thread: the text, or none when the load failed.
struct LoadedDocument {
  std::string path;
  std::optional<std::string> text;
};
using LoadedQueue = std::vector<LoadedDocument>;
using SharedLoadedQueue = utils::Shared<LoadedQueue>;

using lottie::PreparedAnimation;
using renderer_sdf::CompositionGpu;

struct AnimationPlayback {
  std::string file_path;
  float frame = 0.0f;
  float speed = 1.0f;
  float fps = 1.0f;
  float accumulator = 0.0f;
  bool playing = true;
  bool looping = true;
};

struct InstanceBatch {
  std::string file_path;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// How the frames are drawn: Auto takes pictures on a software device and the shader elsewhere.
enum class FrameDrawing : std::uint8_t { Auto, Pictures, Shader };

// How long an element's shown size must stay unchanged before a paused frame is drawn again at
// it; until then the picture is shown scaled.
inline constexpr double kPictureSettleMs = 200.0;

// One element's frame drawn on the CPU, `width` × `height` texels.
struct ElementPicture {
  std::string file_path;
  std::uint32_t frame_index = 0;
  std::uint32_t width = 0, height = 0;
  std::optional<gpu::Texture> texture;
  std::optional<gpu::BindGroup> bind_group;
  bool nearest = false;  // the bind group samples without filtering
  std::array<std::uint32_t, 2> wanted{};  // the size it is shown at, since wanted_since_ms
  double wanted_since_ms = 0.0;
  // The texture's pixels, kept while at most kKeptPictureBytes, so that a new frame uploads and
  // repaints only the texels that differ.
  std::vector<std::uint8_t> shown_rgba;
  // This frame's upload: none, texels [x0, x1) × [y0, y1) (empty when equal), or every texel.
  enum class Upload : std::uint8_t { None, Texels, Whole } upload = Upload::None;
  std::array<std::uint32_t, 4> changed{};
  // The quad the last frame drew it in (corner, size, turn) and with which sampling.
  std::optional<std::array<float, 5>> drawn_quad;
  bool drawn_nearest = false;
};

// The largest picture whose pixels are kept to compare the next frame with.
inline constexpr std::size_t kKeptPictureBytes = std::size_t{1} << 20;

// The texels that differ between two pictures of `width` × `height` RGBA: [x0, x1) × [y0, y1),
// empty (x0 == x1) when none does.
std::array<std::uint32_t, 4> changed_texels(std::span<const std::uint8_t> before, std::span<const std::uint8_t> now,
                                            std::uint32_t width, std::uint32_t height);

// The picture size for a quad of `size` world units at `pixels_per_unit`: whole texels, at
// least 1, the longer side at most kMaxPictureSide; none when it is not finite.
std::optional<std::array<std::uint32_t, 2>> picture_size(std::array<float, 2> size, float pixels_per_unit);

// Runs a picture's drawing once, on any thread, now or later; the frame goes on meanwhile and
// shows the element's last picture until the drawing is handed back. None: the frame draws it.
using PictureExecutor = std::function<void(std::function<void()>)>;

// How often a frame looks for drawings handed back while some are out, in milliseconds.
inline constexpr double kPictureCheckMs = 4.0;

struct PictureDesk;

// Wall-clock milliseconds; tests set their own.
using AnimationClock = std::function<double()>;
double animation_system_now_ms();

class AnimationRenderPlugin final : public scene::RenderPlugin {
 public:
  explicit AnimationRenderPlugin(AnimationClock now_ms = &animation_system_now_ms);
  ~AnimationRenderPlugin() override;

  std::string_view id() const override { return "animation"; }
  // With the board's runtime the pictures are drawn off the frame, in bands on every core.
  void attach_runtime(utils::tasks::Runtime* r) override;
  void init_gpu(renderer::RenderTarget& target) override;
  void set_host_setting(const nlohmann::json& value) override;
  bool is_animating() const override;
  bool uses_pictures() const;
  // A picture fills its element's turned quad and changes only in a prepare, which hands the
  // element's item again; the shader's frames run on a clock of their own.
  bool item_bounds_hold_pixels() const override { return uses_pictures(); }
  // A document that can be shown: baked for the shader, or read with a size and frames.
  bool playable(const std::string& path) const;
  std::vector<ecs::Entity> active_entities() const override { return advanced_entities; }
  std::pair<bool, double> redraw_interval() const override;
  // The culling of the view needs a prepare whenever the view moves.
  bool redraw_on_camera_change() const override { return true; }
  bool draws_entity(const core::World& world, ecs::Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  void prepare(core::World& world, std::span<const ecs::Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;

  void set_clock(AnimationClock now_ms) { now_ms_ = std::move(now_ms); }
  // In flight, or delivered and not taken yet.
  bool loads_pending() const { return !loaded->borrow()->empty() || !loading.empty(); }

  // Drains `loaded`: parses, prepares, records sizes and bakes each delivered document.
  void take_loaded_documents(const renderer::RenderTarget* target);
  // Starts a load for each path neither parsed nor ever requested.
  void start_missing_loads(const std::vector<std::string>& paths);

  // Runs the downloads off the frame's thread; without one they run where the task runs.
  // The board's runtime, handed over by the board (attach_runtime); none: nothing is fetched.
  utils::tasks::Runtime* runtime = nullptr;
  bool tab_visible = true;
  bool window_focused = true;
  std::vector<ecs::Entity> advanced_entities;
  std::uint32_t advanced_count = 0;
  std::optional<double> next_wake_ms;
  SharedLoadedQueue loaded = utils::make_shared_cell<LoadedQueue>();
  std::unordered_set<std::string> loading;    // loads in flight
  std::unordered_set<std::string> requested;  // every path ever requested; failed ones stay
  std::unordered_map<std::string, PreparedAnimation> models;
  std::unordered_map<std::string, CompositionGpu> compositions;
  std::unordered_map<ecs::Entity, AnimationPlayback> playback;

  FrameDrawing drawing = FrameDrawing::Auto;
  bool software_device = false;
  std::unordered_map<ecs::Entity, ElementPicture> pictures;
  std::unordered_set<std::string> unplayable;  // a frame could not be drawn; told once
  std::uint32_t pictures_drawn = 0;            // frames drawn on the CPU, for tests
  PictureExecutor picture_executor;            // where drawings run; none: in the frame
  // With an executor, a playing element's next frame is drawn once it shows its frame, by
  // this executor (none: by picture_executor).
  bool draw_ahead = true;
  PictureExecutor ahead_executor;
  utils::tasks::Runtime* picture_helpers = nullptr;  // whose workers take bands of a drawing
  // Drawings out on the executor, not handed back yet.
  std::size_t pictures_out() const;
  bool settling = false;                       // a picture waits for its size to rest

  double last_prepare_ms = 0.0;
  std::uint32_t visible_count = 0;
  std::uint32_t instance_total = 0;
  std::map<std::string, std::vector<renderer_sdf::SdfAnimationInstance>> instances_by_path;
  std::map<std::string, std::vector<ecs::Entity>> entities_by_path;
  std::uint64_t instances_digest = 0;
  bool instances_dirty = false;
  std::vector<renderer_sdf::SdfAnimationInstance> instance_staging;
  std::vector<InstanceBatch> batches;
  std::unordered_map<ecs::Entity, std::pair<std::uint32_t, std::uint32_t>> instance_slots;
  std::uint32_t uploads = 0;      // instance buffer writes, for tests
  std::uint32_t instanced_draws = 0;

  std::optional<renderer_sdf::AnimationGpu> gpu_state;
  std::optional<gpu::BindGroupLayout> camera_layout;
  std::optional<gpu::Buffer> camera_buffer;
  std::optional<gpu::BindGroup> camera_bind_group;

 private:
  struct InstanceRecord {
    ecs::Entity entity;
    float x, y, frame, w, h, rotation;
  };
  void run_clock(ecs::Entity e, AnimationPlayback& s, float dt, float cap, bool allowed, bool& stepped,
                 std::optional<double>& wake);
  void build_instances(std::map<std::string, std::vector<InstanceRecord>>& groups, bool stepped,
                       std::optional<double> wake);
  void update_pictures(const renderer::RenderTarget& target, float pixels_per_unit, double now);
  // The elements drawn in the quad and with the sampling of the last frame, and the parts of
  // them this frame's uploads changed.
  void note_changed_parts(scene::RenderContext& ctx);
  void show_picture(const renderer::RenderTarget& target, ElementPicture& p, const picture::FramePixels& pixels,
                    const std::string& path, std::uint32_t frame_index, bool fits);
  // The frame index a playing element shows after its clock's next step, unless it is `shown`.
  std::optional<std::uint32_t> next_frame_index(ecs::Entity e, const PreparedAnimation& d, std::uint32_t shown) const;
  bool upload_instances(const renderer::RenderTarget& target);
  std::optional<gpu::BindGroup> bind_picture(const renderer::RenderTarget& target, const gpu::Texture& texture,
                                             bool nearest) const;

  std::shared_ptr<PictureDesk> desk_;
  // Drawings run on the process's picture workers, started by the first of them.
  bool shared_workers_ = false;
  AnimationClock now_ms_;
  // From the last prepare until a playing element's frame next changes, in milliseconds.
  std::optional<double> next_change_ms_;
  float last_dt_ = 0.0f;             // seconds between the last two prepares
  float fps_cap_ = std::numeric_limits<float>::infinity();  // the clocks' frame rate at most
  bool awaiting_pictures_ = false;   // an element waits for a drawing out
};

}  // namespace tarvel::plugin_animation
