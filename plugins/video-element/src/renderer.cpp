/*
 * Draws video cards as instanced quads, each showing its poster picture. prepare takes finished
 * loads from the shared queues, uploads them as textures and turns dirty entities into CardGpu
 * records and DrawItems; an unknown poster key starts a load instead, and the entity is requested
 * again once that settles. draw looks the records up by entity, writes their uniforms into one
 * instance buffer and issues one call per run of equal posters. posters_ holds one state per key,
 * shared by the cards with that key, and init_gpu has to run before anything can be drawn.
 */
#include "tarvel/plugins/video-element/renderer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/plugins/video-element/register.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/render_api/depth_stencil.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_video_element {
namespace {

constexpr std::string_view kLogTarget = "tarvel_plugin_video_element::renderer";

template <class T>
std::optional<T> logged(std::expected<T, gpu::Error> made) {
  if (!made) {
    utils::log(utils::LogLevel::Error, kLogTarget, made.error().to_string());
    return std::nullopt;
  }
  return std::move(*made);
}

// Level 0 sets the texture's size and the others fill its mip chain in order, so each must have
// the size its level calls for: 8×4 is followed by 4×2 and 2×1. One failed write gives up the
// whole poster. The result has no bind group or lease yet; prepare_card and take_in_loads add
// those.
std::expected<PosterReady, std::string> upload_poster(const renderer::RenderTarget& target, const LoadedPoster& poster) {
  if (poster.levels.empty()) return std::unexpected("no picture");
  const picture::Rgba8& base = poster.levels.front();
  auto texture = target.device.create_texture(
      {"video_texture", {base.width, base.height, 1}, std::uint32_t(poster.levels.size()), 1, gpu::TextureFormat::Rgba8Unorm,
       gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment, {}});
  if (!texture) return std::unexpected(texture.error().to_string());
  for (std::uint32_t level = 0; level < poster.levels.size(); ++level) {
    const picture::Rgba8& l = poster.levels[level];
    auto written = target.queue.write_texture({*texture, level}, std::as_bytes(std::span(l.pixels)),
                                              {0, l.width * 4, l.height}, {l.width, l.height, 1});
    if (!written) return std::unexpected(written.error().to_string());
  }
  return PosterReady{texture->create_view(), float(base.width), float(base.height),
                     std::uint32_t(poster.levels.size()), std::nullopt, nullptr, false};
}

}  // namespace

// The transform's position is the card's centre, while the shader wants a corner: x 100, width 200
// and scale 0.5 give a size of 100 and a corner at 50. Scale -1 gives a size of -200 with the
// corner at 200, so the quad covers the same span as with scale 1, mirrored.
VideoUniform video_uniform(float x, float y, float sx, float sy, float rotation, float w, float h) {
  VideoUniform u;
  u.world_size = {w * sx, h * sy};
  u.world_pos = {x - u.world_size[0] / 2, y - u.world_size[1] / 2};
  u.rotation = rotation;
  return u;
}

VideoRenderPlugin::VideoRenderPlugin()
    : loaded_(utils::make_shared_cell<std::vector<LoadedPoster>>()),
      failed_(utils::make_shared_cell<std::vector<FailedPoster>>()) {}

VideoRenderPlugin::~VideoRenderPlugin() = default;

std::string_view VideoRenderPlugin::id() const { return kPluginId; }

bool VideoRenderPlugin::draws_entity(const core::World& world, scene::Entity e) const {
  return world.has<core::Transform>(e) && world.has<VideoSource>(e);
}

std::vector<ecs::ComponentId> VideoRenderPlugin::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{
      ecs::component_id<core::Transform>(), ecs::component_id<VideoSource>(), ecs::component_id<core::BoundingBox>(),
      ecs::component_id<core::ZIndex>(),    ecs::component_id<core::ZOrder>(), ecs::component_id<core::Parent>()};
  return types;
}

const VideoUniform* VideoRenderPlugin::card_uniform(scene::Entity e) const {
  auto it = cards_.find(e);
  return it == cards_.end() ? nullptr : &it->second.uniform;
}

// A poster that failed counts as settled, so a broken address does not hold readiness back, and
// blank keys are skipped as they never load. A key without an entry is not ready, since no prepare
// has started its load yet.
bool VideoRenderPlugin::assets_ready(const core::World& world) const {
  if (!loaded_->borrow()->empty()) return false;
  bool ready = true;
  world.view<VideoSource>().each([&](scene::Entity, const VideoSource& source) {
    if (!ready) return;
    const std::string key = poster_key(world, source);
    if (poster_key_blank(key)) return;
    auto it = posters_.find(key);
    if (it == posters_.end() || std::holds_alternative<PosterLoading>(it->second)) ready = false;
  });
  return ready;
}

bool VideoRenderPlugin::is_animating() const {
  // Room came back to the board's budget: the next prepare tries the posters it cut again.
  if (!loaded_->borrow()->empty() || budget_->returns() != budget_returns_) return true;
  return std::ranges::any_of(posters_, [](const auto& entry) { return std::holds_alternative<PosterLoading>(entry.second); });
}

void VideoRenderPlugin::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  device_ = device;
  if (device.limits().max_texture_dimension_2d > 0)
    max_texture_side_ = std::min(kMaxPosterSide, device.limits().max_texture_dimension_2d);
  card_layout_.reset();
  pipeline_.reset();
  camera_buffer_.reset();
  camera_bind_group_.reset();
  vertex_buffer_.reset();
  index_buffer_.reset();
  sampler_.reset();
  // The old bind groups belong to the old device: they are made again on the next prepare.
  cards_.clear();
  for (auto& [_, state] : posters_)
    if (auto* ready = std::get_if<PosterReady>(&state)) ready->group.reset();
  instances_.reset();
  capacity_ = 0;
  // The poster of a run of cards; each card's record comes with its instance.
  auto card = logged(device.create_bind_group_layout(
      {"video_bind_group_layout",
       {{.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Texture, .sampler_binding = 2},
        {.binding = 2, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Sampler}}}));
  auto module = logged(device.create_shader_module({"video_shader", video_shader_source()}));
  auto camera = logged(device.create_bind_group_layout(
      {"video_camera_bind_group_layout", {{.binding = 0, .type = gpu::BindingType::UniformBuffer}}}));
  if (!card || !module || !camera) return;
  auto layout = logged(device.create_pipeline_layout({"video_pipeline_layout", {*camera, *card}}));
  if (!layout) return;
  gpu::RenderPipelineDescriptor desc;
  desc.label = "video_pipeline";
  desc.layout = *layout;
  // Stride 16 is the quad's x, y, u, v. Offsets 0, 8 and 16 of the instance record feed shader
  // locations 2, 3 and 4, so the member order of VideoUniform, this table and the shader's inputs
  // must change together.
  desc.vertex = {*module, "vs_main",
                 {gpu::VertexBufferLayout{16, gpu::VertexStepMode::Vertex,
                                          {{gpu::VertexFormat::Float32x2, 0, 0}, {gpu::VertexFormat::Float32x2, 8, 1}}},
                  gpu::VertexBufferLayout{sizeof(VideoUniform), gpu::VertexStepMode::Instance,
                                          {{gpu::VertexFormat::Float32x2, 0, 2},
                                           {gpu::VertexFormat::Float32x2, 8, 3},
                                           {gpu::VertexFormat::Float32x2, 16, 4}}}}};
  desc.depth_stencil = renderer::ignored_depth_stencil();
  desc.sample_count = target.sample_count;
  // Straight colour with its alpha, unlike the premultiplied renderers.
  desc.fragment = gpu::FragmentState{
      *module, "fs_main",
      {gpu::ColorTargetState{target.config.format, gpu::BlendState::alpha_blending(), gpu::ColorWrites::All}}};
  pipeline_ = logged(device.create_render_pipeline(desc));
  const renderer::CameraUniform initial = renderer::camera_uniform_from_camera({800.0f, 600.0f, 0.0f, 0.0f, 1.0f});
  camera_buffer_ = logged(device.create_buffer_init("video_camera_buffer",
                                                    gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                                    std::as_bytes(std::span(&initial, 1))));
  if (camera_buffer_) {
    camera_bind_group_ = logged(
        device.create_bind_group({"video_camera_bind_group", *camera, {{0, gpu::BufferBinding{*camera_buffer_}}}}));
  }
  // Four corners, each as x, y, u, v with the position equal to the uv; the six indices make the
  // triangles 0-1-2 and 0-2-3.
  const std::array<float, 16> quad{0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1};
  const std::array<std::uint32_t, 6> indices{0, 1, 2, 0, 2, 3};
  vertex_buffer_ =
      logged(device.create_buffer_init("video_vertex_buffer", gpu::BufferUsage::Vertex, std::as_bytes(std::span(quad))));
  index_buffer_ =
      logged(device.create_buffer_init("video_index_buffer", gpu::BufferUsage::Index, std::as_bytes(std::span(indices))));
  gpu::SamplerDescriptor sampler;
  sampler.label = "video_sampler";
  sampler.mag_filter = sampler.min_filter = sampler.mipmap_filter = gpu::FilterMode::Linear;
  sampler.anisotropy_clamp = 16;
  sampler_ = logged(device.create_sampler(sampler));
  card_layout_ = *card;
  // A 1×1 picture goes through the same upload as a real poster, so cards without one need no
  // second pipeline. If it fails, blank_poster_ stays empty and those cards are not drawn.
  const LoadedPoster plain{"", {picture::Rgba8{{kBlankCardColour[0], kBlankCardColour[1], kBlankCardColour[2], 255}, 1, 1}}};
  auto blank = upload_poster(target, plain);
  blank_poster_.reset();
  if (blank) {
    blank_poster_ = std::move(*blank);
  } else {
    utils::log(utils::LogLevel::Error, kLogTarget, blank.error());
  }
}

void VideoRenderPlugin::update_camera(const core::Camera& camera, renderer::RenderTarget& target) {
  if (!camera_buffer_) return;
  const renderer::CameraUniform u = renderer::camera_uniform_from_camera(camera);
  (void)target.queue.write_buffer(*camera_buffer_, 0, std::as_bytes(std::span(&u, 1)));
}

// Empties both queues, uploads the good pictures, then records the failures. The order of the
// loops matters, because an upload that fails is appended to the failed list for the second loop
// to handle. The staging leases stay in the local list and end with it when the method returns,
// after the uploads.
void VideoRenderPlugin::take_in_loads(const core::World& world, scene::RenderContext& ctx) {
  std::vector<LoadedPoster> loaded = std::exchange(*loaded_->borrow_mut(), {});
  std::vector<FailedPoster> failed = std::exchange(*failed_->borrow_mut(), {});
  std::unordered_set<std::string> settled;
  for (LoadedPoster& poster : loaded) {
    settled.insert(poster.key);
    auto ready = upload_poster(*ctx.gpu, poster);
    if (!ready) {
      failed.push_back(FailedPoster{std::move(poster.key), std::move(ready.error())});
      continue;
    }
    // The poster's lease now lives as long as its map entry, so erasing the entry is what gives
    // the room back.
    ready->lease = std::move(poster.lease);
    ready->reduced = poster.reduced;
    posters_.insert_or_assign(std::move(poster.key), std::move(*ready));
  }
  for (FailedPoster& f : failed) {
    settled.insert(f.key);
    utils::log(utils::LogLevel::Error, kLogTarget, "Video poster load failed: " + f.key + " (" + f.message + ")");
    posters_.insert_or_assign(std::move(f.key), PosterFailed{f.over_budget});
  }
  // The cards waiting for these posters did not change: the host prepares them again next frame.
  if (!settled.empty()) {
    world.view<VideoSource>().each([&](scene::Entity e, const VideoSource& source) {
      if (settled.contains(poster_key(world, source))) ctx.refresh_requests.push_back(e);
    });
  }
}

void VideoRenderPlugin::attach_picture_budget(std::shared_ptr<picture::PictureBudget> budget) {
  if (budget) budget_ = std::move(budget);
}

// A lease went back to the board's budget: the posters it refused are loaded again; those it
// made smaller stay so.
void VideoRenderPlugin::retry_cut_posters(const core::World& world, scene::RenderContext& ctx) {
  // The counter is only compared for a difference, and noted before the posters are looked at, so
  // the same return does not lead to a second retry.
  const std::uint64_t returns = budget_->returns();
  if (returns == budget_returns_) return;
  budget_returns_ = returns;
  std::unordered_set<std::string> again;
  for (const auto& [key, state] : posters_) {
    const auto* failed = std::get_if<PosterFailed>(&state);
    if (failed && failed->over_budget) again.insert(key);
  }
  if (again.empty()) return;
  // With the entry gone, the next prepare_card for that key finds nothing and starts a new load;
  // the requests below bring those entities back although they did not change.
  std::erase_if(posters_, [&](const auto& entry) { return again.contains(entry.first); });
  std::erase_if(cards_, [&](const auto& entry) { return again.contains(entry.second.key); });
  world.view<VideoSource>().each([&](scene::Entity e, const VideoSource& source) {
    if (again.contains(poster_key(world, source))) ctx.refresh_requests.push_back(e);
  });
}

// Order matters: finished loads go in first so that dirty cards find them in this frame, dead
// entities lose their records, and unused posters are swept before cards ask for new ones. Only
// dirty entities get a DrawItem here.
void VideoRenderPlugin::prepare(core::World& world, std::span<const scene::Entity> dirty, scene::RenderContext& ctx,
                                std::vector<scene::DrawItem>& items) {
  if (ctx.gpu == nullptr) return;
  if (ctx.camera_changed && camera_buffer_) {
    const renderer::CameraUniform u = renderer::camera_uniform_from_camera(ctx.camera);
    (void)ctx.gpu->queue.write_buffer(*camera_buffer_, 0, std::as_bytes(std::span(&u, 1)));
  }
  take_in_loads(world, ctx);
  retry_cut_posters(world, ctx);
  std::erase_if(cards_, [&](const auto& entry) { return !world.alive(entry.first); });
  // The sweep walks the video sources, so it runs only when the camera changed, on a full pass or
  // after a despawn. A source that merely switched posters leaves the old one in the map until
  // then.
  if (!posters_.empty() && (ctx.camera_changed || ctx.full_pass || !world.tracker().despawned.empty())) {
    std::unordered_set<std::string> in_use;
    world.view<VideoSource>().each([&](scene::Entity, const VideoSource& source) {
      std::string key = poster_key(world, source);
      if (!poster_key_blank(key)) in_use.insert(std::move(key));
    });
    std::erase_if(posters_, [&](const auto& entry) { return !in_use.contains(entry.first); });
    // Posters just swept gave their leases back, so those the budget had refused are requested
    // again now rather than a frame later.
    retry_cut_posters(world, ctx);
  }
  for (const scene::Entity e : dirty) prepare_card(world, e, ctx, items);
}

// Brings one entity's record up to date and adds a DrawItem only if its poster is on the GPU. An
// empty key stands for the plain card.
void VideoRenderPlugin::prepare_card(core::World& world, scene::Entity e, scene::RenderContext& ctx,
                                     std::vector<scene::DrawItem>& items) {
  const auto* own = world.get<core::Transform>(e);
  const auto* source = world.get<VideoSource>(e);
  if (!own || !source) {
    cards_.erase(e);
    return;
  }
  std::string key = poster_key(world, *source);
  // A card without a poster is drawn as one whose poster is the plain card colour.
  const bool blank = poster_key_blank(key);
  if (blank) key.clear();
  // A poster the board's budget has no room for: the plain card stands in until it has.
  if (auto found = posters_.find(key); !blank && found != posters_.end())
    if (const auto* failed = std::get_if<PosterFailed>(&found->second); failed && failed->over_budget) key.clear();
  // A record holds the bind group of its old poster, and the update further down changes only the
  // uniform, so a record under another key must go.
  if (auto it = cards_.find(e); it != cards_.end() && it->second.key != key) cards_.erase(it);
  std::optional<core::Transform> placed;
  if (ctx.tool_state) placed = core::effective_world_transform(*ctx.tool_state, world, e);
  if (!placed) placed = core::world_transform(world, e);
  const core::Transform t = placed.value_or(*own);

  PosterReady* ready = key.empty() && blank_poster_ ? &*blank_poster_ : nullptr;
  if (!key.empty()) {
    auto found = posters_.find(key);
    if (found == posters_.end()) {
      // Entered before the load starts, so that other cards with the same key in this pass find
      // PosterLoading and do not start a second load.
      posters_.emplace(key, PosterLoading{});
      if (runtime_ != nullptr) {
        (void)utils::tasks::spawn_local(video_poster_loader(runtime_, key, loaded_, failed_, max_texture_side_, budget_));
      }
      return;
    }
    ready = std::get_if<PosterReady>(&found->second);
  }
  // Null while the poster loads, after a failure that was not the budget's, and for an empty key
  // when the plain poster could not be made.
  if (ready == nullptr) return;
  const float w = source->width, h = source->height;
  const VideoUniform u = video_uniform(t.x, t.y, t.scale_x, t.scale_y, t.rotation, w, h);
  if (!card_layout_ || !sampler_) return;
  // Made once per poster and handed to the records of its cards, so they share one group state,
  // which is what draw compares to join them into a run.
  if (!ready->group) {
    ready->group = logged(
        device_.create_bind_group({"video_bind_group", *card_layout_, {{1, ready->view}, {2, *sampler_}}}));
    if (!ready->group) return;
  }
  if (auto it = cards_.find(e); it != cards_.end()) {
    it->second.uniform = u;
  } else {
    cards_.emplace(e, CardGpu{std::move(key), *ready->group, u});
  }
  // Centred on the origin: 200 by 100 gives -100, -50, 100, 50. A BoundingBox replaces it, and the
  // transformed result is what poster_order tests for overlap.
  core::Rect local{-w / 2, -h / 2, w / 2, h / 2};
  if (const auto* box = world.get<core::BoundingBox>(e)) local = {box->min_x, box->min_y, box->max_x, box->max_y};
  const core::Rect r = core::transformed_rect_bounds(local, t.x, t.y, t.scale_x, t.scale_y, t.rotation);
  scene::DrawItem item;
  item.entity = e;
  item.plugin_id = kPluginId;
  item.bounds = {r.min_x, r.min_y, r.max_x, r.max_y};
  item.layer = core::kNormalLayer;
  items.push_back(item);
}

namespace {

bool meet(const scene::DrawBounds& a, const scene::DrawBounds& b) {
  return a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y;
}

// The batch's items grouped by poster where no two cards of different posters overlap (then
// their order cannot show), else in their own order.
std::vector<std::size_t> poster_order(const std::vector<const void*>& posters, const scene::DrawBatch& batch) {
  std::vector<std::size_t> order(posters.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A sweep along x: each card meets only those whose x range it shares.
  std::vector<std::size_t> by_x = order;
  std::ranges::sort(by_x, {}, [&](std::size_t i) { return batch.items[i].bounds.min_x; });
  std::vector<std::size_t> open;
  for (const std::size_t i : by_x) {
    const scene::DrawBounds& b = batch.items[i].bounds;
    // The cards come sorted by min_x, so no later one starts left of this one, and what has ended
    // by here can leave the list for good.
    std::erase_if(open, [&](std::size_t j) { return batch.items[j].bounds.max_x <= b.min_x; });
    for (const std::size_t j : open)
      if (posters[j] != posters[i] && meet(b, batch.items[j].bounds)) return order;
    open.push_back(i);
  }
  // Posters A, B, A become A, A, B or B, A, A, depending on their addresses: two draws instead of
  // three. Being stable, the sort keeps overlapping cards of one poster in batch order.
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return posters[i]; });
  return order;
}

}  // namespace

void VideoRenderPlugin::draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) {
  const renderer::RenderTarget* target = backend.target();
  if (batch.items.empty() || target == nullptr || pass.pass == nullptr || !pipeline_ || !vertex_buffer_ || !index_buffer_)
    return;
  const gpu::BindGroup* camera = pass.shared_camera_bind_group;
  if (camera == nullptr && camera_bind_group_) camera = &*camera_bind_group_;
  if (camera == nullptr) return;
  std::vector<const CardGpu*> cards;
  std::vector<const void*> posters;
  scene::DrawBatch drawn{{}, batch.plugin_id, batch.order, batch.z, batch.batch_key, batch.sub_order, batch.layer};
  // cards, posters and drawn.items grow together, so one index means the same card in all three;
  // an item without a record, such as one whose poster is still loading, is left out of each.
  for (const scene::DrawItem& item : batch.items) {
    auto it = cards_.find(item.entity);
    if (it == cards_.end()) continue;
    cards.push_back(&it->second);
    posters.push_back(it->second.poster.state().get());
    drawn.items.push_back(item);
  }
  if (cards.empty()) return;
  const std::vector<std::size_t> order = poster_order(posters, drawn);
  staged_.clear();
  for (const std::size_t i : order) staged_.push_back(cards[i]->uniform);
  const auto n = static_cast<std::uint32_t>(staged_.size());
  // With 5 written and 6 to come the capacity becomes 16, the next power of two. The old contents
  // are not copied: earlier draws bound the buffer they wrote to, and this one binds the new
  // buffer from its own offset.
  if (written_ + n > capacity_) {
    capacity_ = std::bit_ceil(written_ + n);
    instances_ = logged(device_.create_buffer(
        {"video_instance_buffer", std::uint64_t{capacity_} * sizeof(VideoUniform), gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst}));
    if (!instances_) {
      capacity_ = 0;
      return;
    }
  }
  const std::uint64_t offset = std::uint64_t{written_} * sizeof(VideoUniform);
  // A failed write returns before anything is recorded and leaves written_ as it was, so the next
  // call reuses the same place.
  if (!target->queue.write_buffer(*instances_, offset, std::as_bytes(std::span(staged_)))) return;
  gpu::RenderPass& rp = *pass.pass;
  rp.set_pipeline(*pipeline_);
  rp.set_bind_group(0, *camera);
  rp.set_vertex_buffer(0, *vertex_buffer_);
  rp.set_vertex_buffer(1, *instances_, offset);
  rp.set_index_buffer(*index_buffer_, gpu::IndexFormat::Uint32);
  std::uint32_t draws = 0;
  // For the order A, A, B this draws instances 0 and 1 in one call, then instance 2. k counts from
  // the offset bound above, not from the start of the buffer.
  for (std::uint32_t k = 0; k < n;) {
    std::uint32_t end = k + 1;
    while (end < n && posters[order[end]] == posters[order[k]]) ++end;
    rp.set_bind_group(1, cards[order[k]]->poster);
    rp.draw_indexed(6, end - k, 0, 0, k);
    ++draws;
    k = end;
  }
  written_ += n;
  if (pass.draw_counter) *pass.draw_counter += draws;
}

void VideoRenderPlugin::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) {
  draw(backend, scene::single_item_batch(item), pass);
}

}  // namespace tarvel::plugin_video_element
