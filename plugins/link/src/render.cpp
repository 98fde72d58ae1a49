/*
 * Draws the badges of all links in view as a single overlay item, with favicons inside them once
 * loaded. Each prepare takes in finished loads, rebuilds the badge and favicon lists, starts
 * missing loads and writes the instance buffers; draw then replays those lists. The map from
 * favicon URL to loading, loaded or failed state ties the two together and keeps a URL from being
 * loaded twice. init_gpu has to come first, and a GPU object that could not be made only leaves
 * out the parts that need it.
 */
#include "tarvel/plugins/link/render.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/link_badge.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/link/classify.hpp"
#include "tarvel/plugins/link/register.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/depth_stencil.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_link {
namespace {

constexpr std::string_view kLogTarget = "tarvel_plugin_link::render";
// Size of both instance buffers. prepare stops adding at kMaxBadges, which keeps its writes inside
// them.
constexpr std::uint64_t kInstanceBytes = kMaxBadges * sizeof(LinkBadgeInstance);

// Turns a GPU error into a log line and an empty optional, so that init_gpu can go on and the
// users of the object test for it.
template <class T>
std::optional<T> logged(std::expected<T, gpu::Error> made) {
  if (!made) {
    utils::log(utils::LogLevel::Error, kLogTarget, made.error().to_string());
    return std::nullopt;
  }
  return std::move(*made);
}

// A missing key, a value of another type and an empty string all come out as "not set".
std::optional<std::string> non_empty_string(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Maps the element's corner to the screen and rounds it to whole pixels. The badge lies left of
// and below that point, and its side stays kLinkBadgeSidePx at every zoom because the insets are
// added after scaling. With a 400×300 viewport, the camera at 0,0 and zoom 2, a corner at (50,
// -35) lands on (300, 80).
std::optional<BadgeRect> link_badge_rect(float min_x, float min_y, float max_x, float max_y, float rotation,
                                         const core::Camera& camera) {
  const auto corner = core::link_badge_corner({min_x, min_y, max_x, max_y}, rotation, camera.zoom);
  if (!corner) return std::nullopt;
  const float sx = std::round((corner->x - camera.x) * camera.zoom + camera.viewport_width / 2);
  const float sy = std::round((corner->y - camera.y) * camera.zoom + camera.viewport_height / 2);
  constexpr float in = core::kLinkBadgeInsetPx, out = core::kLinkBadgeInsetPx + core::kLinkBadgeSidePx;
  return BadgeRect{{sx - out, sy + in}, {sx - in, sy + out}};
}

// Every loader task gets a share of these two cells and leaves its result there for take_in_loads.
LinkRenderer::LinkRenderer()
    : loaded_(utils::make_shared_cell<std::vector<LoadedFavicon>>()),
      failed_(utils::make_shared_cell<std::vector<FailedFavicon>>()) {}

LinkRenderer::~LinkRenderer() = default;

std::string_view LinkRenderer::id() const { return kPluginId; }

// Both values are replaced together: one that is absent from the new setting is cleared, not kept.
void LinkRenderer::set_host_setting(const nlohmann::json& value) {
  origin_ = non_empty_string(value, "currentOrigin");
  board_id_ = non_empty_string(value, "currentBoardId");
}

// Asks for further frames while there is something only a prepare can finish: results waiting in
// the cells, refused favicons to try again, or loads still under way.
bool LinkRenderer::is_animating() const {
  if (!loaded_->borrow()->empty() || !failed_->borrow()->empty()) return true;
  // Room came back to the board's budget: the next prepare tries the favicons it refused again.
  if (budget_->returns() != budget_returns_) return true;
  return std::ranges::any_of(map_, [](const auto& e) { return std::holds_alternative<FaviconLoading>(e.second); });
}

bool LinkRenderer::draws_entity(const core::World& world, scene::Entity e) const { return world.has<core::EntityLink>(e); }

// These are the components prepare reads to place and classify a badge.
std::vector<ecs::ComponentId> LinkRenderer::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{ecs::component_id<core::EntityLink>(),
                                                   ecs::component_id<core::Transform>(),
                                                   ecs::component_id<core::BoundingBox>()};
  return types;
}

// May run again for a new device. The pipelines and the camera bind group are cleared first
// because they are assigned only under conditions below; otherwise one from the old device could
// survive a failed rebuild.
void LinkRenderer::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  device_ = device;
  badge_pipeline_.reset();
  favicon_pipeline_.reset();
  camera_bind_group_.reset();
  // Holds only until the first prepare, which writes the real camera.
  const LinkCameraUniform initial{{800.0f, 600.0f}, 1.0f, 0.0f};
  camera_buffer_ = logged(device.create_buffer_init("link_camera_buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                                    std::as_bytes(std::span(&initial, 1))));
  // Two triangles of three vertices each. A vertex is four floats, the same unit-square corner
  // twice, which gives the 16-byte stride of quad_layout.
  const std::array<float, 24> quad{0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1};
  vertex_buffer_ = logged(device.create_buffer_init("link_vertex_buffer", gpu::BufferUsage::Vertex, std::as_bytes(std::span(quad))));
  instance_buffer_ = logged(device.create_buffer(
      {"link_instance_buffer", kInstanceBytes, gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst}));
  icon_instance_buffer_ = logged(device.create_buffer(
      {"link_icon_instance_buffer", kInstanceBytes, gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst}));
  auto layout = logged(device.create_bind_group_layout(
      {"link_bind_group_layout",
       {gpu::BindGroupLayoutEntry{0, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment, gpu::BindingType::UniformBuffer}}}));
  if (layout && camera_buffer_)
    camera_bind_group_ = logged(device.create_bind_group({"link_bind_group", *layout, {{0, gpu::BufferBinding{*camera_buffer_}}}}));
  // Kept as a member, unlike the badge layout, because take_in_loads makes a bind group from it
  // for every favicon.
  icon_layout_ = logged(device.create_bind_group_layout(
      {"link_icon_bind_group_layout",
       {{.binding = 0, .visibility = gpu::ShaderStage::Vertex, .type = gpu::BindingType::UniformBuffer},
        {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Texture, .sampler_binding = 2},
        {.binding = 2, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Sampler}}}));
  const gpu::VertexBufferLayout quad_layout{
      16, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32x2, 0, 0}, {gpu::VertexFormat::Float32x2, 8, 1}}};
  // Shared by both pipelines: the quad is vertex buffer 0 with locations 0 and 1, the instances
  // are buffer 1 with locations from 2 on. Format and sample count come from the target, since a
  // pipeline must match the pass it is used in.
  const auto pipeline = [&](const char* label, const char* shader_label, const char* source, const gpu::BindGroupLayout& group,
                            gpu::VertexBufferLayout instances) -> std::optional<gpu::RenderPipeline> {
    auto module = logged(device.create_shader_module({shader_label, source}));
    auto pipeline_layout = logged(device.create_pipeline_layout({std::string(label) + "_layout", {group}}));
    if (!module || !pipeline_layout) return std::nullopt;
    gpu::RenderPipelineDescriptor d;
    d.label = label;
    d.layout = *pipeline_layout;
    d.vertex = {*module, "vs_main", {quad_layout, std::move(instances)}};
    d.depth_stencil = renderer::ignored_depth_stencil();
    d.sample_count = target.sample_count;
    d.fragment = gpu::FragmentState{
        *module, "fs_main",
        {gpu::ColorTargetState{target.config.format, gpu::BlendState::premultiplied_alpha(), gpu::ColorWrites::All}}};
    return logged(device.create_render_pipeline(d));
  };
  if (layout) {
    // The attributes fill the 32-byte stride: two pairs of floats take 16 bytes and four single
    // floats the rest. They have to follow the layout of LinkBadgeInstance.
    badge_pipeline_ = pipeline("link_badge_pipeline", "link_badge_shader", link_badge_shader_source(), *layout,
                               {32, gpu::VertexStepMode::Instance,
                                {{gpu::VertexFormat::Float32x2, 0, 2},
                                 {gpu::VertexFormat::Float32x2, 8, 3},
                                 {gpu::VertexFormat::Float32, 16, 4},
                                 {gpu::VertexFormat::Float32, 20, 5},
                                 {gpu::VertexFormat::Float32, 24, 6},
                                 {gpu::VertexFormat::Float32, 28, 7}}});
  }
  gpu::SamplerDescriptor sampler;
  sampler.label = "link_favicon_sampler";
  sampler.mag_filter = sampler.min_filter = gpu::FilterMode::Linear;
  sampler_ = logged(device.create_sampler(sampler));
  if (icon_layout_) {
    // The favicon instances are LinkBadgeInstance entries too, so the stride stays 32 although
    // only the first 16 bytes, the rectangle, are read.
    favicon_pipeline_ = pipeline("link_favicon_pipeline", "link_favicon_shader", link_favicon_shader_source(), *icon_layout_,
                                 {32, gpu::VertexStepMode::Instance,
                                  {{gpu::VertexFormat::Float32x2, 0, 2}, {gpu::VertexFormat::Float32x2, 8, 3}}});
  }
  // The favicon bind groups belong to the old device: the next badges load them again.
  std::erase_if(map_, [](const auto& e) { return std::holds_alternative<FaviconLoaded>(e.second); });
}

// Turns finished loads into textures and settles their map entries. While the layout, sampler or
// camera buffer is missing it returns at once and leaves the results in the cells.
void LinkRenderer::take_in_loads(renderer::RenderTarget& target) {
  if (!icon_layout_ || !sampler_ || !camera_buffer_) return;
  const auto started = std::chrono::steady_clock::now();
  // The exchange empties the cell in one statement, so the borrow is over before the uploads
  // begin.
  std::vector<LoadedFavicon> loaded = std::exchange(*loaded_->borrow_mut(), {});
  for (LoadedFavicon& f : loaded) {
    const picture::Rgba8& img = f.image;
    auto texture = logged(target.device.create_texture(
        // Stored as the bytes are, as the pictures of the image renderer: the board pass writes
        // them unconverted, and an sRGB view would darken every favicon.
        {"link_favicon_texture", {img.width, img.height, 1}, 1, 1, gpu::TextureFormat::Rgba8Unorm,
         gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding, {}}));
    std::optional<gpu::BindGroup> group;
    // Four bytes per pixel and no row padding: a picture 32 wide has rows of 128 bytes.
    if (texture && target.queue.write_texture({*texture, 0}, std::as_bytes(std::span(img.pixels)),
                                              {0, img.width * 4, img.height}, {img.width, img.height, 1})) {
      group = logged(target.device.create_bind_group({"link_favicon_bind_group",
                                                      *icon_layout_,
                                                      {{0, gpu::BufferBinding{*camera_buffer_}},
                                                       {1, texture->create_view()},
                                                       {2, *sampler_}}}));
    }
    if (group) {
      // Stamped with the current frame, so keep_favicon_cap does not drop it before a badge could
      // show it. The lease moves into the entry, and erasing the entry is what gives its room
      // back.
      map_.insert_or_assign(std::move(f.url), FaviconLoaded{std::move(*group), frame_, std::move(f.lease)});
    } else {
      // Not marked as over budget, so returning room does not bring this one back.
      map_.insert_or_assign(std::move(f.url), FaviconFailed{"upload failed", false});
    }
  }
  std::vector<FailedFavicon> failed = std::exchange(*failed_->borrow_mut(), {});
  for (FailedFavicon& f : failed) {
    utils::log(utils::LogLevel::Warn, kLogTarget, "Favicon load failed for " + f.url + ": " + f.message);
    map_.insert_or_assign(std::move(f.url), FaviconFailed{std::move(f.message), f.over_budget});
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (ms >= 4.0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "perf link.process_pending_uploads took %.2fms uploads=%zu", ms, loaded.size());
    utils::log(utils::LogLevel::Debug, kLogTarget, buf);
  }
}

// The map's favicon textures grow with the favicon URLs a board or a peer shows: past the cap,
// the ones shown longest ago that this frame does not show go, and load again from the cache
// when a badge needs them.
void LinkRenderer::keep_favicon_cap() {
  // Pairs of last drawn frame and key sort with the oldest first. The pointers refer to keys
  // inside map_, so nothing may be erased while they are in use.
  std::vector<std::pair<std::uint64_t, const std::string*>> loaded;
  for (const auto& [url, state] : map_)
    if (const auto* l = std::get_if<FaviconLoaded>(&state)) loaded.emplace_back(l->last_drawn, &url);
  if (loaded.size() <= kMaxFaviconTextures) return;
  std::ranges::sort(loaded);
  // Holds copies, because erasing an entry destroys the key the pointer refers to.
  std::vector<std::string> drop;
  for (const auto& [drawn, url] : loaded) {
    // With two textures over the cap the loop stops after two drops. If the second oldest was
    // drawn in this frame it stops after one, and the map stays over the cap for now; all later
    // entries are from this frame as well.
    if (loaded.size() - drop.size() <= kMaxFaviconTextures || drawn == frame_) break;
    drop.push_back(*url);
  }
  for (const auto& url : drop) map_.erase(url);
}

// Null keeps the present budget, since is_animating and prepare use budget_ without a test.
void LinkRenderer::attach_picture_budget(std::shared_ptr<picture::PictureBudget> budget) {
  if (budget) budget_ = std::move(budget);
}

// The order matters: finished loads come in first so that they show in this same frame, unused
// entries go before the badges are built, and the texture cap is applied last, when the badges
// have stamped the favicons they show.
void LinkRenderer::prepare(core::World& world, std::span<const scene::Entity> entities, scene::RenderContext& ctx,
                           std::vector<scene::DrawItem>& items) {
  if (ctx.gpu == nullptr) return;
  // Raised before the loads are taken in, as they and the badges below are stamped with this
  // number.
  ++frame_;
  take_in_loads(*ctx.gpu);
  // A texture's lease went back to the board's budget: the favicons it refused load again.
  if (const std::uint64_t returns = budget_->returns(); returns != budget_returns_) {
    budget_returns_ = returns;
    // Erasing the entry is what starts the retry: the badge loop finds none and spawns a new load.
    // Failures of another kind keep their entry and are not asked for again while it exists.
    std::erase_if(map_, [](const auto& e) {
      const auto* failed = std::get_if<FaviconFailed>(&e.second);
      return failed && failed->over_budget;
    });
  }
  const core::Camera& camera = ctx.camera;
  if (camera_buffer_) {
    const LinkCameraUniform u{{camera.viewport_width, camera.viewport_height}, camera.zoom, 0.0f};
    (void)ctx.gpu->queue.write_buffer(*camera_buffer_, 0, std::as_bytes(std::span(&u, 1)));
  }
  // Cleared before any early return below, so a frame without badges leaves draw nothing to do.
  badges_.clear();
  favicons_.clear();
  favicon_urls_.clear();
  // Drops the state of favicons that no link on the whole board uses, in view or not. Going
  // through every link is kept to full passes and frames with despawned entities.
  if (!map_.empty() && (ctx.full_pass || !world.tracker().despawned.empty())) {
    std::unordered_set<std::string> in_use;
    world.view<core::EntityLink>().each([&](scene::Entity, const core::EntityLink& link) {
      if (auto f = link_favicon_source(link, origin_, board_id_)) in_use.insert(std::move(*f));
    });
    std::erase_if(map_, [&](const auto& e) { return !in_use.contains(e.first); });
  }
  // The one item draws every badge in view: a frame that prepares some links makes them all
  // again, so the badges of the others stay.
  std::vector<scene::Entity> shown(entities.begin(), entities.end());
  if (!ctx.full_pass && ctx.visible != nullptr) {
    for (const scene::Entity e : *ctx.visible)
      if (world.has<core::EntityLink>(e)) shown.push_back(e);
    // An entity can be both in the prepared list and in the visible one; without removing
    // duplicates it would get two badges.
    std::ranges::sort(shown);
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
  }
  std::optional<scene::Entity> first;
  core::Rect covered{};
  for (const scene::Entity e : shown) {
    const auto* link = world.get<core::EntityLink>(e);
    if (!link) continue;
    std::optional<core::Transform> t;
    // The transform under the current tool state comes first, and the stored one is used when
    // there is none.
    if (ctx.tool_state) t = core::effective_world_transform(*ctx.tool_state, world, e);
    if (!t) t = core::world_transform(world, e);
    const auto* box = world.get<core::BoundingBox>(e);
    if (!t || !box) continue;
    const core::Rect r = core::link_badge_element_box(*t, *box);
    const auto rect = link_badge_rect(r.min_x, r.min_y, r.max_x, r.max_y, t->rotation, camera);
    if (!rect) continue;
    // Links past the limit get no badge and start no favicon load.
    if (badges_.size() >= kMaxBadges) continue;
    // The type is 0 for an inner link and 1 for an external one; it becomes 2 below when a loaded
    // favicon is shown.
    LinkBadgeInstance badge{rect->min, rect->max, is_external_link(link->url) ? 1.0f : 0.0f};
    if (auto f = link_favicon_source(*link, origin_, board_id_)) {
      auto it = map_.find(*f);
      if (it == map_.end()) {
        // Entered before the load is spawned, so another link with the same favicon, or the next
        // frame, finds it and does not start a second one.
        map_.emplace(*f, FaviconLoading{});
        if (runtime_ != nullptr)
          (void)utils::tasks::spawn_local(link_favicon_loader(runtime_, *f, loaded_, failed_, budget_));
      } else if (auto* l = std::get_if<FaviconLoaded>(&it->second)) {
        l->last_drawn = frame_;
        // The icon sits five pixels inside the badge on each side. This list and favicon_urls_
        // grow together, because draw uses one index for both.
        favicons_.push_back({{rect->min[0] + 5, rect->min[1] + 5}, {rect->max[0] - 5, rect->max[1] - 5}});
        favicon_urls_.push_back(*f);
        badge.badge_type = 2.0f;
      }
    }
    badges_.push_back(badge);
    // The world rectangle the badges cover, so that a partial repaint of it draws them.
    const float z = std::max(camera.zoom, 1e-4f);
    // Undoes the screen mapping of link_badge_rect, with a margin of six pixels. At zoom 2, a
    // viewport 400 wide and the camera at 0, a left edge at 280 gives (280 - 6 - 200) / 2 = 37.
    // The lower limit on z keeps the division away from zero.
    const core::Rect world_rect{(rect->min[0] - 6 - camera.viewport_width / 2) / z + camera.x,
                                (rect->min[1] - 6 - camera.viewport_height / 2) / z + camera.y,
                                (rect->max[0] + 6 - camera.viewport_width / 2) / z + camera.x,
                                (rect->max[1] + 6 - camera.viewport_height / 2) / z + camera.y};
    // Has to be computed before `first` is set below, since an empty `first` means there is no
    // rectangle to join with yet.
    covered = first ? core::Rect{std::min(covered.min_x, world_rect.min_x), std::min(covered.min_y, world_rect.min_y),
                                 std::max(covered.max_x, world_rect.max_x), std::max(covered.max_y, world_rect.max_y)}
                    : world_rect;
    // Ends as the previous item entity if that one has a badge, else as the first with a badge.
    // For badges on 3, 5 and 8 with 5 before, it goes from 3 to 5 and stays there.
    if (!first || e == item_entity_) first = e;
  }
  // Runs even when no badge is left, so textures over the cap go in that case too.
  keep_favicon_cap();
  if (badges_.empty()) return;
  if (instance_buffer_)
    (void)ctx.gpu->queue.write_buffer(*instance_buffer_, 0, std::as_bytes(std::span(badges_)));
  if (icon_instance_buffer_ && !favicons_.empty())
    (void)ctx.gpu->queue.write_buffer(*icon_instance_buffer_, 0, std::as_bytes(std::span(favicons_)));
  // Under the entity it was under while that one shows a badge: an item left under another
  // would draw the badges twice.
  item_entity_ = *first;
  scene::DrawItem item;
  item.entity = *first;
  item.plugin_id = kPluginId;
  item.layer = 2;
  // Above every other item of the overlay layer.
  item.z = std::numeric_limits<std::int32_t>::max();
  item.order = 4294967294u;
  item.bounds = {covered.min_x, covered.min_y, covered.max_x, covered.max_y};
  items.push_back(item);
}

// Ignores the batch and draws what the last prepare collected. All badges take one instanced call
// of six vertices, while each favicon needs its own call because its texture sits in its own bind
// group.
void LinkRenderer::draw(renderer::RenderBackend&, const scene::DrawBatch&, scene::PassContext& pass) {
  if (badges_.empty() || pass.pass == nullptr || !badge_pipeline_ || !camera_bind_group_ || !vertex_buffer_ ||
      !instance_buffer_)
    return;
  gpu::RenderPass& rp = *pass.pass;
  rp.set_pipeline(*badge_pipeline_);
  rp.set_bind_group(0, *camera_bind_group_);
  rp.set_vertex_buffer(0, *vertex_buffer_);
  rp.set_vertex_buffer(1, *instance_buffer_);
  rp.draw(6, std::uint32_t(badges_.size()), 0, 0);
  if (!favicon_urls_.empty() && favicon_pipeline_ && icon_instance_buffer_) {
    rp.set_pipeline(*favicon_pipeline_);
    rp.set_vertex_buffer(0, *vertex_buffer_);
    for (std::size_t i = 0; i < favicon_urls_.size(); ++i) {
      auto it = map_.find(favicon_urls_[i]);
      // Looked up again by URL, and skipped if the entry is no longer a loaded one.
      const auto* l = it == map_.end() ? nullptr : std::get_if<FaviconLoaded>(&it->second);
      if (!l) continue;
      rp.set_bind_group(0, l->bind_group);
      // Binding the buffer at an offset makes entry i the first instance: with the 32-byte stride,
      // i = 3 starts at byte 96.
      rp.set_vertex_buffer(1, *icon_instance_buffer_, i * sizeof(LinkBadgeInstance));
      rp.draw(6, 1, 0, 0);
    }
  }
  // Counts as one draw however many favicon calls were made.
  if (pass.draw_counter) *pass.draw_counter += 1;
}

void LinkRenderer::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) {
  draw(backend, scene::single_item_batch(item), pass);
}

}  // namespace tarvel::plugin_link
