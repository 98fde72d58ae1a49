/*
 * Draws image elements as textured quads, one uniform buffer for each entity and one texture entry
 * for each picture key, shared by the entities that use it. The prepare step drives the work: it
 * continues tile uploads, takes finished loads out of two shared cells, retries pictures the
 * budget refused, then updates the entities at hand and emits their draw items. A missing key
 * starts a load task, and its entry goes from loading to ready or failed when a later prepare
 * collects the result. Changes found that way reach the affected entities through refresh requests
 * for the next frame. Drawing only replays the bind groups stored by prepare, so init_gpu and
 * prepare must both have run before it.
 */
#include "tarvel/core/camera_bounds.hpp"
#include "tarvel/plugins/image-element/renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/gpu/command.hpp"
#include "tarvel/plugins/image-element/register.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/render_api/depth_stencil.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_image_element {
namespace {

// Wall time since the epoch, with a clock set before the epoch clamped to 0.
double system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(since).count();
  return ms > 0.0 ? ms : 0.0;
}

// Turns a failed creation into a log line and an empty optional, so init_gpu can go on with the
// rest. The members it fills must therefore be tested before use, as draw and prepare_image do.
template <class T>
std::optional<T> logged(std::expected<T, gpu::Error> made) {
  if (!made) {
    utils::log(utils::LogLevel::Error, kRendererLogTarget, made.error().to_string());
    return std::nullopt;
  }
  return std::move(*made);
}

// The negated comparison also catches a value that is not a number. The large constant rounds to
// 2^64 as a double, so whatever cannot fit is answered with the maximum before the cast, which
// would otherwise be undefined.
std::uint64_t clock_ms(double t) {
  if (!(t > 0.0)) return 0;
  if (t >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(t);
}

// min of two values of which one is not a number gives the other.
float min_number(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Makes one texture sized by level 0 and writes every level into it. The chain must hold at least
// one level. Rows are tightly packed at 4 bytes a texel, so a level 256 texels wide has 1024 bytes
// a row.
std::expected<gpu::TextureView, std::string> upload_chain(const renderer::RenderTarget& target, const MipChain& chain) {
  const picture::Rgba8& base = chain.levels.front();
  auto texture = target.device.create_texture(
      {"image_texture", {base.width, base.height, 1}, std::uint32_t(chain.levels.size()), 1, gpu::TextureFormat::Rgba8Unorm,
       gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment, {}});
  if (!texture) return std::unexpected(texture.error().to_string());
  for (std::uint32_t level = 0; level < chain.levels.size(); ++level) {
    const picture::Rgba8& l = chain.levels[level];
    auto written = target.queue.write_texture({*texture, level}, std::as_bytes(std::span(l.pixels)),
                                              {0, l.width * 4, l.height}, {l.width, l.height, 1});
    if (!written) return std::unexpected(written.error().to_string());
  }
  return texture->create_view();
}

// Tests the room left before adding, so the sum cannot wrap: with a = 4294967290 the room is 5,
// and b = 10 gives the maximum. A wrapped sum would break the rising order of the frame ends.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

std::expected<gpu::Buffer, std::string> part_buffer(const gpu::Device& device, const ImagePart& part) {
  auto made = device.create_buffer_init("image_part_buffer", gpu::BufferUsage::Uniform,
                                        std::as_bytes(std::span(&part, 1)));
  if (!made) return std::unexpected(made.error().to_string());
  return std::move(*made);
}

// The preview drawn at once; the tiles' places in the box, their texture and the preview.
std::expected<TextureReady, std::string> begin_tiles(const renderer::RenderTarget& target, LoadedImage& image) {
  TextureReady ready;
  auto preview = upload_chain(target, *image.preview);
  if (!preview) return std::unexpected(preview.error());
  ready.first_frame = std::move(*preview);
  MipChain& chain = image.frames.front();
  // The drawn size comes from the chain's own pixel size, while the boxes below are fractions of
  // the top level, so the two need not agree.
  ready.pixel_width = float(chain.pixel_width);
  ready.pixel_height = float(chain.pixel_height);
  TiledPicture tiled;
  const picture::Rgba8& top = chain.levels.front();
  tiled.tiles = picture_tiles(top.width, top.height);
  const float w = float(top.width), h = float(top.height);
  // Each tile gets two uniforms with the same box: one reads its own texture, the other the same
  // area of the preview. In a top level 4096 wide, a tile at x = 1024 of width 1024 covers 0.25 to
  // 0.5. If its texture is 1032 wide with left = 4, it reads from 4/1032 to 1028/1032, which
  // leaves the border texels outside the tile's own area.
  for (const PictureTile& t : tiled.tiles) {
    const float box[4] = {float(t.x) / w, float(t.y) / h, float(t.x + t.width) / w, float(t.y + t.height) / h};
    ImagePart part{{box[0], box[1], box[2], box[3]},
                   {float(t.left) / float(t.texture_width), float(t.top) / float(t.texture_height),
                    float(t.left + t.width) / float(t.texture_width), float(t.top + t.height) / float(t.texture_height)}};
    auto own = part_buffer(target.device, part);
    if (!own) return std::unexpected(own.error());
    tiled.parts.push_back(std::move(*own));
    auto in_preview = part_buffer(target.device, ImagePart{{box[0], box[1], box[2], box[3]}, {box[0], box[1], box[2], box[3]}});
    if (!in_preview) return std::unexpected(in_preview.error());
    tiled.preview_parts.push_back(std::move(*in_preview));
  }
  // The pixels move out of image.frames because fill_tile reads them over the coming frames, while
  // take_in_loads clears image.frames right after the upload.
  tiled.chain = std::move(chain);
  tiled.staging = std::move(image.staging);
  ready.tiled = std::move(tiled);
  return ready;
}

// The next rows of the tile being filled, at most about `budget` texels (one row at least),
// read in place from the chain's level; the tile's texture joins the others with its last row.
// Answers the texels written.
std::expected<std::uint64_t, std::string> fill_tile(const renderer::RenderTarget& target, TiledPicture& tiled,
                                                    std::uint64_t budget) {
  // Textures are added in tile order, so their count is the index of the tile at work. Calling
  // this with every tile already in would read past the end.
  const PictureTile& t = tiled.tiles[tiled.textures.size()];
  const auto levels = std::uint32_t(tiled.chain.levels.size());
  if (!tiled.filling) {
    auto texture = target.device.create_texture(
        {"image_tile_texture", {t.texture_width, t.texture_height, 1}, levels, 1, gpu::TextureFormat::Rgba8Unorm,
         gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding, {}});
    if (!texture) return std::unexpected(texture.error().to_string());
    tiled.filling = std::move(*texture);
    // The texture, level and row are kept between calls, which lets one tile spread over several
    // frames.
    tiled.filling_level = tiled.filling_row = 0;
  }
  const std::uint32_t level = tiled.filling_level;
  const picture::Rgba8& l = tiled.chain.levels[level];
  // The texture starts at the tile's corner less its border, and each level halves that position
  // and size. With t.x - t.left = 1020 and a texture 1032 wide, level 2 starts at 255 and is 258
  // wide. The lower bound of 1 covers the last levels of a narrow texture.
  const std::uint32_t x = (t.x - t.left) >> level, y = (t.y - t.top) >> level;
  const std::uint32_t w = std::max(t.texture_width >> level, 1u), h = std::max(t.texture_height >> level, 1u);
  // Tiles start on multiples of 4 texels and levels halve rounding down: each part fits.
  if (std::uint64_t(x) + w > l.width || std::uint64_t(y) + h > l.height) return std::unexpected("tile outside its level");
  const std::uint32_t row = tiled.filling_row;
  // A budget of 10000 with w = 1032 gives 9 rows; a budget below one row gives 1, so each call
  // makes progress. The upper bound is at least 1, because the row goes back to 0 as soon as it
  // reaches h.
  const auto rows = std::uint32_t(std::clamp<std::uint64_t>(budget / w, 1, h - row));
  // Bytes to the first texel inside the full level, whose width is also the stride. For y + row =
  // 10, a level 2048 wide and x = 255 this is (20480 + 255) * 4 = 82940.
  const std::uint64_t offset = (std::uint64_t(y + row) * l.width + x) * 4;
  auto written = target.queue.write_texture({*tiled.filling, level, 0, row}, std::as_bytes(std::span(l.pixels)),
                                            {offset, l.width * 4, rows}, {w, rows, 1});
  if (!written) return std::unexpected(written.error().to_string());
  tiled.filling_row += rows;
  // A finished level starts the next one at row 0. The view is pushed only after the last level,
  // so a half-filled texture is never drawn, and the reset makes the next call begin a new tile.
  if (tiled.filling_row == h) {
    tiled.filling_row = 0;
    if (++tiled.filling_level == levels) {
      tiled.textures.push_back(tiled.filling->create_view());
      tiled.filling.reset();
    }
  }
  return std::uint64_t(w) * rows;
}

std::expected<TextureReady, std::string> upload_loaded(const renderer::RenderTarget& target, LoadedImage& image) {
  if (image.frames.empty()) return std::unexpected("no frames");
  // Only a single frame that came with a preview is tiled; everything else is uploaded whole
  // within this call.
  if (image.preview && image.frames.size() == 1 && !image.frames.front().levels.empty())
    return begin_tiles(target, image);
  TextureReady ready;
  auto first = upload_chain(target, image.frames.front());
  if (!first) return std::unexpected(first.error());
  ready.first_frame = std::move(*first);
  ready.pixel_width = float(image.frames.front().pixel_width);
  ready.pixel_height = float(image.frames.front().pixel_height);
  // Without delays the picture is still, and frames after the first are not uploaded.
  if (image.delays_ms.empty()) return ready;
  ImageAnimation animation;
  for (std::size_t i = 1; i < image.frames.size(); ++i) {
    auto view = upload_chain(target, image.frames[i]);
    if (!view) return std::unexpected(view.error());
    animation.later_frames.push_back(std::move(*view));
  }
  std::uint32_t end = 0;
  // Running sums of the delays: 100, 50 and 100 become 100, 150 and 250. The last one is the
  // length of the loop, as animation_frame_at expects.
  for (const std::uint32_t d : image.delays_ms) animation.frame_ends_ms.push_back(end = saturating_add(end, d));
  ready.animated_frames = std::move(animation);
  return ready;
}

// The chain is taken by value so that the coroutine owns it after the caller has gone on. It then
// moves into the blocking job, where the assignment frees the pixels.
utils::tasks::Task<void> drop_on_pool(utils::tasks::Runtime* runtime, MipChain chain) {
  // A named job: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
  auto job = runtime->spawn_blocking([chain = std::move(chain)]() mutable { chain = {}; });
  co_await std::move(job);
}

// Edges that only touch count as meeting.
bool boxes_meet(const ImageUniform& u, const core::Rect& view) {
  const float left = u.world_pos[0], top = u.world_pos[1];
  return left + u.world_size[0] >= view.min_x && view.max_x >= left && top + u.world_size[1] >= view.min_y &&
         view.max_y >= top;
}

}  // namespace

// A non-empty presigned URL for the object key wins over the source's own URL. The result is both
// the key in textures_ and what the load task is given, so a changed URL counts as a new picture
// and prepare_image drops the old instance. The answer may be empty, which the callers that
// collect keys skip.
std::string image_texture_key(const core::World& world, const ImageSource& source) {
  if (const auto* urls = world.resources().get<core::PresignedUrlMap>()) {
    if (auto url = core::string_map_get_nonempty(*urls, source.object_key)) return std::move(*url);
  }
  return source.url;
}

// Picks the first frame that ends after the time within the loop. With ends 100, 150 and 250, t =
// 620 leaves 120 and gives frame 1. A frame with no delay shares its end with the one before and
// is not picked. A loop of length 0 answers 0 before the remainder would divide by zero.
std::size_t animation_frame_at(const std::vector<std::uint32_t>& frame_ends_ms, std::uint64_t t_ms) {
  if (frame_ends_ms.empty() || frame_ends_ms.back() == 0) return 0;
  const std::uint64_t r = t_ms % frame_ends_ms.back();
  for (std::size_t i = 0; i < frame_ends_ms.size(); ++i) {
    if (frame_ends_ms[i] > r) return i;
  }
  return 0;
}

// The point x, y is the centre and world_pos the corner: w = 200 with sx = 2 gives a width of 400
// and a left edge at x - 200.
ImageUniform image_uniform(float x, float y, float w, float h, float sx, float sy, float rotation,
                           float corner_radius) {
  const float W = w * sx, H = h * sy;
  ImageUniform u{};
  u.world_pos[0] = x - W * 0.5f;
  u.world_pos[1] = y - H * 0.5f;
  u.world_size[0] = W;
  u.world_size[1] = H;
  u.rotation = rotation;
  // The radius grows with the mean of the two scales and stops at half the shorter side. Radius 10
  // with scales 2 and 1 becomes 15; if the scaled height is 20, it is cut to 10.
  u.corner_radius = min_number(corner_radius * (std::fabs(sx) + std::fabs(sy)) * 0.5f, min_number(W, H) * 0.5f);
  return u;
}

// An empty clock falls back to the system clock. The two cells are handed to each load task, and
// take_in_loads empties them.
ImageRenderPlugin::ImageRenderPlugin(Clock now_ms)
    : now_ms_(now_ms ? std::move(now_ms) : Clock(&system_now_ms)),
      loaded_images_(utils::make_shared_cell<std::vector<LoadedImage>>()),
      failed_images_(utils::make_shared_cell<std::vector<FailedImage>>()) {}

ImageRenderPlugin::~ImageRenderPlugin() = default;

std::string_view ImageRenderPlugin::id() const { return kPluginId; }

// Most creations may fail on their own and leave an empty member; only the layouts and the shader
// module stop the setup, since the pipeline cannot be described without them.
void ImageRenderPlugin::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  device_ = device;
  // A reported limit of 0 leaves the present value, which is later passed to the load tasks.
  if (device.limits().max_texture_dimension_2d > 0) max_texture_side_ = device.limits().max_texture_dimension_2d;
  // These binding numbers must agree with the shader and with the entries in image_bind_group.
  // Change all three together.
  auto image_layout = logged(device.create_bind_group_layout(
      {"image_bind_group_layout",
       {{.binding = 0, .type = gpu::BindingType::UniformBuffer},
        {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Texture, .sampler_binding = 2},
        {.binding = 2, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Sampler},
        {.binding = 3, .visibility = gpu::ShaderStage::Vertex, .type = gpu::BindingType::UniformBuffer}}}));
  auto module = logged(device.create_shader_module({"image_shader", image_shader_source()}));
  const gpu::BindGroupLayoutDescriptor camera_desc{"image_camera_bind_group_layout",
                                                   {{.binding = 0, .type = gpu::BindingType::UniformBuffer}}};
  auto camera_layout = logged(device.create_bind_group_layout(camera_desc));
  if (!image_layout || !module || !camera_layout) return;
  // The order here fixes the group numbers used in draw: the camera is group 0, the image group 1.
  auto pipeline_layout = logged(device.create_pipeline_layout({"image_pipeline_layout", {*camera_layout, *image_layout}}));
  if (!pipeline_layout) return;
  gpu::RenderPipelineDescriptor d;
  d.label = "image_pipeline";
  d.layout = *pipeline_layout;
  d.vertex = {*module,
              "vs_main",
              {gpu::VertexBufferLayout{16,
                                       gpu::VertexStepMode::Vertex,
                                       {{gpu::VertexFormat::Float32x2, 0, 0}, {gpu::VertexFormat::Float32x2, 8, 1}}}}};
  d.depth_stencil = renderer::ignored_depth_stencil();
  d.sample_count = target.sample_count;
  d.fragment = gpu::FragmentState{
      *module, "fs_main", {gpu::ColorTargetState{target.config.format, gpu::BlendState::alpha_blending(), gpu::ColorWrites::All}}};
  pipeline_ = logged(device.create_render_pipeline(d));
  // Start values only: prepare and update_camera overwrite this buffer in place, which is why it
  // needs CopyDst.
  const renderer::CameraUniform camera = renderer::camera_uniform_from_camera({800.0f, 600.0f, 0.0f, 0.0f, 1.0f});
  camera_buffer_ = logged(device.create_buffer_init("image_camera_buffer",
                                                    gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                                    std::as_bytes(std::span(&camera, 1))));
  // Cleared first, so a failed buffer does not leave a group that still refers to the one before.
  camera_bind_group_.reset();
  if (camera_buffer_) {
    camera_bind_group_ = logged(device.create_bind_group(
        {"image_camera_bind_group", *camera_layout, {{0, gpu::BufferBinding{*camera_buffer_}}}}));
  }
  // Four corners of four floats each, which makes the 16-byte stride declared in the pipeline. The
  // two triangles share corners 0 and 2, hence the six indices that draw asks for.
  const std::array<float, 16> quad{0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1};
  const std::array<std::uint32_t, 6> indices{0, 1, 2, 0, 2, 3};
  vertex_buffer_ = logged(device.create_buffer_init("image_vertex_buffer", gpu::BufferUsage::Vertex,
                                                    std::as_bytes(std::span(quad))));
  index_buffer_ = logged(device.create_buffer_init("image_index_buffer", gpu::BufferUsage::Index,
                                                   std::as_bytes(std::span(indices))));
  gpu::SamplerDescriptor sampler;
  sampler.label = "image_sampler";
  sampler.mag_filter = sampler.min_filter = sampler.mipmap_filter = gpu::FilterMode::Linear;
  sampler.anisotropy_clamp = 16;
  sampler_ = logged(device.create_sampler(sampler));
  // Box and texture area both span 0 to 1. Untiled pictures, animation frames and the placeholder
  // share this one buffer.
  const ImagePart whole{{0, 0, 1, 1}, {0, 0, 1, 1}};
  whole_part_ = logged(device.create_buffer_init("image_whole_part_buffer", gpu::BufferUsage::Uniform,
                                                 std::as_bytes(std::span(&whole, 1))));
  placeholder_.reset();
  // A single texel is enough, as the quad stretches it over the whole image. If its upload fails,
  // prepare_image draws nothing for a refused picture.
  const MipChain plain{{picture::Rgba8{{kPlaceholderColour.begin(), kPlaceholderColour.end()}, 1, 1}}, 1, 1};
  if (auto view = upload_chain(target, plain)) {
    placeholder_ = std::move(*view);
  } else {
    utils::log(utils::LogLevel::Error, kRendererLogTarget, view.error());
  }
  // Set last: prepare_image tests it before making bind groups, so after an early return above in
  // a first setup no instance is made.
  bind_group_layout_ = *image_layout;
}

// Answers whether every picture wanted by an image that is not preload-only has come to rest. A
// failed picture counts as ready, since waiting would not bring it. A result still in the cell, a
// key that was never prepared and unfinished tiles all count as not ready.
bool ImageRenderPlugin::assets_ready(const core::World& world) const {
  std::unordered_set<std::string> keys;
  world.view<ImageSource>().each([&](Entity e, const ImageSource& source) {
    if (world.has<ImagePreloadOnly>(e)) return;
    std::string key = image_texture_key(world, source);
    if (!key.empty()) keys.insert(std::move(key));
  });
  {
    auto waiting = loaded_images_->borrow();
    for (const LoadedImage& image : *waiting)
      if (keys.contains(image.source)) return false;
  }
  for (const std::string& key : keys) {
    auto it = textures_.find(key);
    if (it == textures_.end() || std::holds_alternative<TextureLoading>(it->second)) return false;
    const auto* ready = std::get_if<TextureReady>(&it->second);
    if (ready && ready->tiled && !ready->tiled->settled()) return false;
  }
  return true;
}

// True while another prepare has work to do. Waiting failures need no test of their own: a key in
// textures_ stays TextureLoading until take_in_loads replaces it, and the loop finds it there.
bool ImageRenderPlugin::is_animating() const {
  // Room came back to the board's budget: the next prepare tries the pictures it cut again.
  const bool waiting = !loaded_images_->borrow()->empty() || budget_->returns() != budget_returns_;
  for (const auto& [key, state] : textures_) {
    if (std::holds_alternative<TextureLoading>(state)) return true;
    const auto* ready = std::get_if<TextureReady>(&state);
    if (ready && ready->tiled && !ready->tiled->settled()) return true;
  }
  return waiting || animating_;
}

// Lets the camera move without preparing any entity. It matters only to passes without a shared
// camera group, because draw prefers that one.
void ImageRenderPlugin::update_camera(const core::Camera& camera, renderer::RenderTarget& target) {
  if (!camera_buffer_) return;
  const renderer::CameraUniform uniform = renderer::camera_uniform_from_camera(camera);
  (void)target.queue.write_buffer(*camera_buffer_, 0, std::as_bytes(std::span(&uniform, 1)));
}

bool ImageRenderPlugin::draws_entity(const core::World& world, Entity e) const {
  return world.has<core::Transform>(e) && world.has<ImageSource>(e);
}

std::vector<ecs::ComponentId> ImageRenderPlugin::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{
      ecs::component_id<core::Transform>(), ecs::component_id<ImageSource>(), ecs::component_id<core::BoundingBox>(),
      ecs::component_id<core::ZIndex>(),    ecs::component_id<core::ZOrder>(), ecs::component_id<core::Parent>(),
      ecs::component_id<ImagePreloadOnly>()};
  return types;
}

// Answers a copy of the uniform last prepared, or nothing for an entity without one.
std::optional<ImageUniform> ImageRenderPlugin::uniform_of(Entity e) const {
  if (auto it = uniforms_.find(e); it != uniforms_.end()) return it->second;
  return std::nullopt;
}

// Moves finished loads and failures into textures_ and asks for a refresh of the entities that
// show them.
void ImageRenderPlugin::take_in_loads(const core::World& world, scene::RenderContext& ctx) {
  renderer::RenderTarget& target = *ctx.gpu;
  // The exchange empties the cell in one statement, so the borrow is over before the uploads
  // begin.
  std::vector<LoadedImage> loaded = std::exchange(*loaded_images_->borrow_mut(), {});
  // The keys are collected before the loops below move the source strings away.
  std::unordered_set<std::string> settled;
  for (const LoadedImage& image : loaded) settled.insert(image.source);
  for (LoadedImage& image : loaded) {
    auto ready = upload_loaded(target, image);
    if (!ready) {
      // A picture the device refuses is settled, not tried again.
      utils::log(utils::LogLevel::Error, kRendererLogTarget, "Image load failed: " + image.source + " (" + ready.error() + ")");
      refused_.erase(image.source);
      textures_.insert_or_assign(std::move(image.source), TextureFailed{std::move(ready.error())});
      continue;
    }
    // Frees the decoded frames as soon as they are uploaded. A tiled picture's chain has already
    // moved into its entry.
    image.frames.clear();
    refused_.erase(image.source);
    // The lease stays with the textures_ entry, so it is held until that entry is erased or
    // replaced.
    ready->lease = std::move(image.lease);
    ready->reduced = image.reduced;
    textures_.insert_or_assign(std::move(image.source), std::move(*ready));
  }
  std::vector<FailedImage> failed = std::exchange(*failed_images_->borrow_mut(), {});
  for (const FailedImage& f : failed) settled.insert(f.source);
  // The images waiting for these pictures did not change themselves: the host prepares them
  // again in the next frame, with their area repainted.
  if (!settled.empty()) {
    world.view<ImageSource>().each([&](Entity e, const ImageSource& source) {
      if (settled.contains(image_texture_key(world, source))) ctx.refresh_requests.push_back(e);
    });
  }
  for (FailedImage& f : failed) {
    // A refusal of the budget is told once for the board, by the budget.
    if (f.over_budget) {
      // Membership here is what lets prepare_image draw the placeholder. It outlasts the textures_
      // entry, so the placeholder also stays during a retry.
      refused_.insert(f.source);
    } else {
      refused_.erase(f.source);
      utils::log(utils::LogLevel::Error, kRendererLogTarget, "Image load failed: " + f.source + " (" + f.message + ")");
    }
    textures_.insert_or_assign(std::move(f.source), TextureFailed{std::move(f.message), f.over_budget, f.needed});
  }
}

// Null keeps the present budget, because is_animating and retry_cut_pictures use it without a
// test. Loads already started were handed the budget of their time.
void ImageRenderPlugin::attach_picture_budget(std::shared_ptr<picture::PictureBudget> budget) {
  if (budget) budget_ = std::move(budget);
}

// A lease went back to the board's budget: the pictures it refused are loaded again, as many
// as the room now holds what they needed (each load downloads its file before it knows its
// size, so a load that cannot fit would hold its bytes outside the budget for nothing). Those
// it made smaller stay so (loaded again, they would race the refused ones for the same room).
void ImageRenderPlugin::retry_cut_pictures(const core::World& world, scene::RenderContext& ctx) {
  // The count serves as a change stamp: unless it has moved since the last look, the pictures are
  // not searched.
  const std::uint64_t returns = budget_->returns();
  if (returns == budget_returns_) return;
  budget_returns_ = returns;
  std::vector<std::pair<std::uint64_t, std::string>> refused;
  for (const auto& [key, state] : textures_) {
    const auto* failed = std::get_if<TextureFailed>(&state);
    if (failed && failed->over_budget) refused.emplace_back(failed->needed, key);
  }
  if (refused.empty()) return;
  // Smallest need first, so the loop may stop at the first that does not fit. With room for 100
  // and needs of 30, 50 and 60, the first two leave 20 and the third waits for another return.
  std::sort(refused.begin(), refused.end());
  std::uint64_t room = budget_->room().bytes;
  // These entries are erased rather than marked as loading, because prepare_image starts a load
  // only for a missing key. The refresh requests then bring their entities there.
  std::unordered_set<std::string> again;
  for (auto& [needed, key] : refused) {
    if (needed > room) break;
    room -= std::min(room, needed);
    again.insert(std::move(key));
  }
  // Their images keep the placeholder while they load again.
  std::erase_if(textures_, [&](const auto& entry) { return again.contains(entry.first); });
  world.view<ImageSource>().each([&](Entity e, const ImageSource& source) {
    if (again.contains(image_texture_key(world, source))) ctx.refresh_requests.push_back(e);
  });
}

// The layout and the sampler must exist; prepare_image returns early when either is missing.
std::optional<gpu::BindGroup> ImageRenderPlugin::image_bind_group(const gpu::Buffer& uniform,
                                                                  const gpu::TextureView& view,
                                                                  const gpu::Buffer& part) const {
  return logged(device_.create_bind_group({"image_bind_group",
                                           *bind_group_layout_,
                                           {{0, gpu::BufferBinding{uniform}},
                                            {1, view},
                                            {2, *sampler_},
                                            {3, gpu::BufferBinding{part}}}}));
}

// The whole picture in one draw, or one draw a tile: its own texture once in, else the preview.
std::vector<gpu::BindGroup> ImageRenderPlugin::picture_bind_groups(const gpu::Buffer& uniform,
                                                                   const TextureReady& ready) const {
  std::vector<gpu::BindGroup> groups;
  // An untiled picture gives one group, or none if its creation failed.
  if (!ready.tiled) {
    if (auto group = image_bind_group(uniform, ready.first_frame, *whole_part_)) groups.push_back(std::move(*group));
    return groups;
  }
  const TiledPicture& tiled = *ready.tiled;
  for (std::size_t i = 0; i < tiled.tiles.size(); ++i) {
    auto group = i < tiled.textures.size() ? image_bind_group(uniform, tiled.textures[i], tiled.parts[i])
                                           : image_bind_group(uniform, ready.first_frame, tiled.preview_parts[i]);
    // One failed tile empties the whole answer, so no picture is shown with a hole; prepare_image
    // then keeps the groups it already has.
    if (!group) return {};
    groups.push_back(std::move(*group));
  }
  return groups;
}

// Spends one texel budget for the frame across all unfinished pictures. A picture is filled until
// it settles or the budget runs out, and the next call resumes where this one stopped.
void ImageRenderPlugin::upload_tiles(scene::RenderContext& ctx) {
  std::uint64_t texels = 0;
  std::unordered_set<std::string> grown;
  for (auto& [key, state] : textures_) {
    auto* ready = std::get_if<TextureReady>(&state);
    if (ready == nullptr || !ready->tiled || ready->tiled->settled()) continue;
    TiledPicture& tiled = *ready->tiled;
    // The last call may go over the budget by less than one row, since fill_tile writes at least
    // one.
    while (!tiled.complete() && texels < kTileTexelsPerFrame) {
      const std::size_t before = tiled.textures.size();
      auto wrote = fill_tile(*ctx.gpu, tiled, kTileTexelsPerFrame - texels);
      if (!wrote) {
        // The preview stays where the device refused the tile.
        utils::log(utils::LogLevel::Error, kRendererLogTarget, "Image tile failed: " + key + " (" + wrote.error() + ")");
        // Tiles already in keep their own textures, because picture_bind_groups chooses between
        // tile and preview one by one.
        tiled.refused = true;
        tiled.filling.reset();
        break;
      }
      texels += *wrote;
      if (tiled.textures.size() > before) grown.insert(key);
    }
    if (tiled.settled()) {
      // A large picture's pages go back to the system off the frame thread.
      MipChain chain = std::exchange(tiled.chain, {});
      if (runtime_ != nullptr) runtime_->spawn(drop_on_pool(runtime_, std::move(chain)));
      tiled.staging.reset();
    }
    // Only a complete picture can give up its preview. With a refused tile, first_frame and
    // preview_parts are still needed for the tiles that never came.
    if (tiled.complete()) {
      tiled.preview_parts.clear();
      ready->first_frame = {};
    }
    if (texels >= kTileTexelsPerFrame) break;
  }
  // Their images are prepared again next frame, their area repainted, with the new tiles.
  for (const auto& [e, instance] : instances_)
    if (grown.contains(instance.texture_key)) ctx.refresh_requests.push_back(e);
}

// Runs the shared upkeep first and then prepares the dirty entities plus the animated ones. The
// order of the steps matters, because each works on the textures_ left by the one before.
void ImageRenderPlugin::prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
                                std::vector<scene::DrawItem>& items) {
  if (ctx.gpu == nullptr || !ctx.gpu->device) return;
  if (camera_buffer_) {
    const renderer::CameraUniform camera = renderer::camera_uniform_from_camera(ctx.camera);
    (void)ctx.gpu->queue.write_buffer(*camera_buffer_, 0, std::as_bytes(std::span(&camera, 1)));
  }
  // Tiles first: a picture taken in now shows its preview alone this frame.
  upload_tiles(ctx);
  take_in_loads(world, ctx);
  // Comes after the loads are taken in, so refusals that arrived just now are candidates too.
  retry_cut_pictures(world, ctx);
  const double now = now_ms_();
  animating_ = false;
  animated_entities_.clear();
  // Dead entities leave instances_ first, since the next line keeps only the uniforms that still
  // have an instance.
  std::erase_if(instances_, [&](const auto& entry) { return !world.alive(entry.first); });
  std::erase_if(uniforms_, [&](const auto& entry) { return !instances_.contains(entry.first); });
  // Drops pictures that no entity names any more, looking only on a full pass or after a despawn.
  // Preload-only images count as users here, which keeps their pictures loaded.
  if (!textures_.empty() && (ctx.full_pass || !world.tracker().despawned.empty())) {
    std::unordered_set<std::string> in_use;
    world.view<ImageSource>().each([&](Entity, const ImageSource& source) {
      std::string key = image_texture_key(world, source);
      if (!key.empty()) in_use.insert(std::move(key));
    });
    std::erase_if(textures_, [&](const auto& entry) { return !in_use.contains(entry.first); });
    std::erase_if(refused_, [&](const std::string& key) { return !in_use.contains(key); });
    // Erasing entries may have returned leases, so the refused pictures get another chance in the
    // same frame. If the count has not moved, this returns at once.
    retry_cut_pictures(world, ctx);
  }
  const core::Rect view = core::camera_visible_bounds(ctx.camera);
  std::vector<Entity> work(dirty.begin(), dirty.end());
  // Animated images are prepared every frame; without an animated picture no instance is.
  const bool any_animated = std::ranges::any_of(textures_, [](const auto& entry) {
    const auto* ready = std::get_if<TextureReady>(&entry.second);
    return ready && ready->animated_frames;
  });
  if (any_animated) {
    // An entity already in the dirty list is not added again; it would otherwise push two draw
    // items.
    const std::unordered_set<Entity> listed(dirty.begin(), dirty.end());
    for (const auto& [e, instance] : instances_) {
      if (listed.contains(e)) continue;
      auto it = textures_.find(instance.texture_key);
      if (it == textures_.end()) continue;
      const auto* ready = std::get_if<TextureReady>(&it->second);
      if (ready && ready->animated_frames) work.push_back(e);
    }
  }
  // Read once for the whole frame, so entities that show the same animation get the same frame.
  const std::uint64_t t_ms = clock_ms(now);
  for (const Entity e : work) prepare_image(world, e, ctx, view, t_ms, items);
  instance_count_ = static_cast<std::uint32_t>(instances_.size());
  // Stays 0 when the context has no list of visible entities.
  visible_instance_count_ = 0;
  if (ctx.visible) {
    for (const Entity e : *ctx.visible) visible_instance_count_ += instances_.contains(e) ? 1 : 0;
  }
}

// Brings one entity's uniform, bind groups and draw item up to date. Every early return leaves
// without pushing an item, so the entity adds nothing to this call's list.
void ImageRenderPlugin::prepare_image(core::World& world, Entity e, scene::RenderContext& ctx, const core::Rect& view,
                                      std::uint64_t t_ms, std::vector<scene::DrawItem>& items) {
  const auto* own = world.get<core::Transform>(e);
  const auto* source = world.get<ImageSource>(e);
  if (own == nullptr || source == nullptr) {
    instances_.erase(e);
    uniforms_.erase(e);
    return;
  }
  std::string key = image_texture_key(world, *source);
  // The stored bind groups refer to the former picture, so the instance is dropped instead of
  // being shown under the new key.
  if (auto it = instances_.find(e); it != instances_.end() && it->second.texture_key != key) {
    instances_.erase(it);
    uniforms_.erase(e);
  }
  std::optional<core::Transform> placed;
  // A transform from the tool state goes before the stored world transform; the entity's own one
  // is the last resort.
  if (ctx.tool_state) placed = core::effective_world_transform(*ctx.tool_state, world, e);
  if (!placed) placed = core::world_transform(world, e);
  const core::Transform t = placed.value_or(*own);

  auto found = textures_.find(key);
  // The entry goes in before the load starts, so other entities with the same key find it and
  // start no second load.
  if (found == textures_.end()) {
    found = textures_.emplace(key, TextureLoading{}).first;
    if (runtime_ != nullptr) {
      (void)utils::tasks::spawn_local(
          image_load_task(runtime_, key, loaded_images_, failed_images_, max_texture_side_, budget_));
    }
  }
  const auto* ready = std::get_if<TextureReady>(&found->second);
  const auto* box = world.get<core::BoundingBox>(e);
  const bool own_size = source->width > 0.0f && source->height > 0.0f;
  // Refused by the budget: the placeholder in the image's own box, or its bounds.
  const bool stand_in = ready == nullptr && placeholder_ && refused_.contains(key) && (own_size || box != nullptr);
  if (ready == nullptr && !stand_in) return;
  // Tested after the lookup above, so a preload-only image still gets its picture loaded but is
  // never drawn.
  if (world.has<ImagePreloadOnly>(e)) {
    instances_.erase(e);
    uniforms_.erase(e);
    return;
  }
  const float w = own_size ? source->width : ready ? ready->pixel_width : box->max_x - box->min_x;
  const float h = own_size ? source->height : ready ? ready->pixel_height : box->max_y - box->min_y;
  const ImageUniform uniform = image_uniform(t.x, t.y, w, h, t.scale_x, t.scale_y, t.rotation, source->corner_radius);
  if (!bind_group_layout_ || !sampler_) return;
  if (!whole_part_) return;
  const auto bytes = std::as_bytes(std::span(&uniform, 1));
  // Compared with tiles_shown below to tell whether new tiles have come in; 0 for an untiled
  // picture.
  const std::size_t tiles_in = ready && ready->tiled ? ready->tiled->textures.size() : 0;
  const auto groups_of = [&](const gpu::Buffer& buffer) {
    if (ready) return picture_bind_groups(buffer, *ready);
    std::vector<gpu::BindGroup> one;
    if (auto group = image_bind_group(buffer, *placeholder_, *whole_part_)) one.push_back(std::move(*group));
    return one;
  };
  auto inst = instances_.find(e);
  if (inst != instances_.end()) {
    (void)ctx.gpu->queue.write_buffer(inst->second.uniform_buffer, 0, bytes);
    // When neither the tiles nor the placeholder state changed, rewriting the uniform buffer is
    // enough, so a moved image needs no new bind groups.
    if (inst->second.tiles_shown != tiles_in || inst->second.placeholder != stand_in) {
      auto groups = groups_of(inst->second.uniform_buffer);
      // On failure the old groups stay and tiles_shown keeps its old value, so the next prepare of
      // this entity tries again.
      if (!groups.empty()) {
        inst->second.bind_groups = std::move(groups);
        inst->second.tiles_shown = tiles_in;
        inst->second.placeholder = stand_in;
        // The new groups start from the first frame, and the animation step below moves on from
        // there if needed.
        inst->second.frame_index = 0;
      }
    }
  } else {
    auto buffer = logged(
        device_.create_buffer_init("image_uniform_buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst, bytes));
    if (!buffer) return;
    auto groups = groups_of(*buffer);
    if (groups.empty()) return;
    inst = instances_.insert_or_assign(e, ImageInstance{key, std::move(*buffer), std::move(groups), 0, tiles_in, stand_in})
               .first;
  }
  uniforms_[e] = uniform;
  // Only an animation that meets the view asks for further frames. One that comes back into view
  // continues at the frame the clock gives, not where it left off.
  if (ready && ready->animated_frames && boxes_meet(uniform, view)) {
    animating_ = true;
    animated_entities_.push_back(e);
    const std::size_t f = animation_frame_at(ready->animated_frames->frame_ends_ms, t_ms);
    if (inst->second.frame_index != f) {
      const auto& later = ready->animated_frames->later_frames;
      // Frame 0 is kept apart from the others, so frame 2 is later[1]. More delays than frames
      // fall back to the first frame.
      const gpu::TextureView& frame_view = f == 0 || f - 1 >= later.size() ? ready->first_frame : later[f - 1];
      if (auto group = image_bind_group(inst->second.uniform_buffer, frame_view, *whole_part_)) {
        // One group is enough, because begin_tiles never sets animated_frames and a tiled picture
        // so never gets here. The index changes only on success, which leaves a failed swap to be
        // tried again.
        inst->second.bind_groups = {std::move(*group)};
        inst->second.frame_index = f;
      }
    }
  }
  // Without a bounding box the rectangle is centred on the origin, as image_uniform centres the
  // quad: 200 by 100 gives -100, -50, 100, 50.
  const core::Rect local = box ? core::Rect{box->min_x, box->min_y, box->max_x, box->max_y}
                               : core::Rect{-w / 2, -h / 2, w / 2, h / 2};
  const core::Rect bounds = core::transformed_rect_bounds(local, t.x, t.y, t.scale_x, t.scale_y, t.rotation);
  scene::DrawItem item;
  item.entity = e;
  item.plugin_id = kPluginId;
  item.layer = core::kNormalLayer;
  const auto* lz = world.get<core::LocalZ>(e);
  item.z = lz ? lz->value : 0;
  item.bounds = {bounds.min_x, bounds.min_y, bounds.max_x, bounds.max_y};
  items.push_back(item);
}

// Changes no instance: it binds the shared state once and then replays each item's stored groups.
// Items without an instance are passed over.
void ImageRenderPlugin::draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) {
  if (batch.items.empty() || backend.target() == nullptr || pass.pass == nullptr) return;
  if (!pipeline_ || !vertex_buffer_ || !index_buffer_) return;
  // A camera group shared by the pass wins over the plugin's own; with neither, nothing is drawn.
  const gpu::BindGroup* camera = pass.shared_camera_bind_group ? pass.shared_camera_bind_group
                                 : camera_bind_group_         ? &*camera_bind_group_
                                                              : nullptr;
  if (camera == nullptr) return;
  pass.pass->set_pipeline(*pipeline_);
  pass.pass->set_bind_group(0, *camera);
  pass.pass->set_vertex_buffer(0, *vertex_buffer_);
  pass.pass->set_index_buffer(*index_buffer_, gpu::IndexFormat::Uint32);
  std::uint32_t draws = 0;
  for (const scene::DrawItem& item : batch.items) {
    auto it = instances_.find(item.entity);
    if (it == instances_.end()) continue;
    // A tiled picture has one group for each tile, so the draws can outnumber the items.
    for (const gpu::BindGroup& group : it->second.bind_groups) {
      pass.pass->set_bind_group(1, group);
      pass.pass->draw_indexed(6, 1, 0, 0, 0);
      ++draws;
    }
  }
  // Added to the counter rather than stored, so several batches can share it.
  if (pass.draw_counter) *pass.draw_counter += draws;
}

void ImageRenderPlugin::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item,
                                   scene::PassContext& pass) {
  // Goes through the full draw, so the pipeline and buffers are bound again for each boxed item.
  draw(backend, scene::single_item_batch(item), pass);
}

}  // namespace tarvel::plugin_image_element
