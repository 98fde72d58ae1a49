/*
 * Loads icon atlases in the background and draws svg icons from them as instanced quads.
 * request_atlas starts the load of a url; the task leaves its result in loaded_ or failed_, and
 * take_over_results moves it into atlases_ when update_world or prepare runs. prepare builds the
 * GPU data of an atlas and the instances of visible icons; icons whose atlas is still loading go
 * to waiting_ and are refreshed once it arrives. draw uploads a batch's instances by atlas,
 * appending to buffers that begin_frame rewinds. init_gpu must run before GPU data can be built.
 */
#include "tarvel/plugins/svg/plugin.hpp"

#include "renderers/stroke_gpu.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/svg/atlas_preload.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/svg/register.hpp"
#include "tarvel/plugins/svg/tool.hpp"
#include "tarvel/gpu/command.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_svg {
namespace {

constexpr float kDefaultSide = 24.0f;

bool has_icons(const core::World& world) {
  bool any = false;
  world.view<SvgIconSource>().each([&](core::Entity, const SvgIconSource&) { any = true; });
  return any;
}

// One side that is zero or negative replaces both, so 40 by 0 is drawn as 24 by 24. make_instance
// and drawn_quad both take the size from here, which keeps the quad and its bounds in step.
std::pair<float, float> icon_size(const SvgIconSource& icon) {
  if (icon.width <= 0.0f || icon.height <= 0.0f) return {kDefaultSide, kDefaultSide};
  return {icon.width, icon.height};
}

StrokeIconInstance make_instance(const SvgIconSource& icon, const core::Transform& t, std::uint32_t glyph) {
  const auto [w, h] = icon_size(icon);
  StrokeIconInstance out;
  out.size = {w * t.scale_x, h * t.scale_y};
  // The transform places the icon's centre while the offset is a corner, so half the scaled size
  // is taken off: 24 by 24 at (100, 50) with scale 2 gives size 48 and offset (76, 26).
  out.offset = {t.x - out.size[0] / 2.0f, t.y - out.size[1] / 2.0f};
  out.glyph_index = glyph;
  out.rotation = t.rotation;
  if (icon.color) {
    // Opacity multiplies the colour's own alpha: 0.5 at opacity 0.5 gives 0.25.
    out.color = {(*icon.color)[0], (*icon.color)[1], (*icon.color)[2], (*icon.color)[3] * icon.opacity};
  } else {
    out.color = {1.0f, 1.0f, 1.0f, icon.opacity};
  }
  return out;
}

// What the shader can touch: the icon's box at its scale, 2 px wider on every side (strokes
// reaching its edge and their antialiasing), turned about its centre. Without a usable zoom
// the bounds are NaN, which the host takes as "anywhere".
core::Rect drawn_quad(const SvgIconSource& icon, const core::Transform& t, float zoom) {
  const float margin = zoom > 0.0f && std::isfinite(zoom) ? 2.0f / zoom : std::numeric_limits<float>::quiet_NaN();
  const auto [w, h] = icon_size(icon);
  // The margin is added after scaling, so the icon's scale does not change it: at zoom 2 it is 1
  // world unit, and a 24 by 24 icon at scale 1 reaches 13 from its centre. abs keeps min below max
  // for an icon mirrored by a negative scale.
  const float hx = std::abs(w * t.scale_x) / 2.0f + margin, hy = std::abs(h * t.scale_y) / 2.0f + margin;
  return core::transformed_rect_bounds({-hx, -hy, hx, hy}, t.x, t.y, 1.0f, 1.0f, t.rotation);
}

}  // namespace

// Equal urls give equal keys within a run, so the icons of one atlas can share a batch. Different
// urls may share a hash too; instance_groups separates them again by url.
std::uint64_t atlas_batch_key(std::string_view url) { return std::hash<std::string_view>{}(url); }

// The load tasks write to the two cells and take_over_results empties them. A null runtime is
// allowed: a request for a new url then ends as a failure.
SvgRenderPlugin::SvgRenderPlugin(utils::tasks::Runtime* runtime)
    : runtime_(runtime),
      loaded_(utils::make_shared_cell<std::vector<LoadedAtlas>>()),
      failed_(utils::make_shared_cell<std::vector<std::pair<std::string, std::string>>>()) {}

std::string_view SvgRenderPlugin::id() const { return kPluginId; }

void SvgRenderPlugin::init_gpu(renderer::RenderTarget& target) {
  StrokeRenderer r;
  r.data_textures = target.backend_kind == renderer::kBackendWebGl2;
  const gpu::Device& device = target.device;
  // Without a device renderer_ is not set here, and build_svg_stroke_data cannot build anything.
  if (!device) return;
  const gpu::Limits& limits = device.limits();
  r.limits = {limits.max_texture_dimension_2d, limits.max_storage_buffer_binding_size};
  // Only the address is kept, and build_svg_stroke_data uses it later, so the target must still
  // exist then.
  target_ = &target;
  if (auto layout = device.create_bind_group_layout(
          {"svg_camera_bind_group_layout",
           {gpu::BindGroupLayoutEntry{0, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
                                      gpu::BindingType::UniformBuffer}}})) {
    camera_layout_ = *layout;
    const renderer::CameraUniform camera = renderer::camera_uniform_from_camera({800.0f, 600.0f, 0.0f, 0.0f, 1.0f});
    if (auto b = device.create_buffer_init("svg_camera_buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                           std::as_bytes(std::span(&camera, 1)))) {
      camera_buffer_ = *b;
      if (auto g = device.create_bind_group({"svg_camera_bind_group", *layout, {{0, gpu::BufferBinding{*b}}}}))
        camera_bind_group_ = *g;
    }
    create_stroke_pipeline(target, *camera_layout_, r);
  }
  // Set even when the layout or the pipeline could not be made. Atlases then get their geometry
  // but no upload, and the draws stop at the missing pipeline.
  renderer_ = std::move(r);
}

// Rewinds the write position only; buffer and capacity stay for the next frame. It has to run
// before the draws of a frame: draw_group appends, and without the rewind the buffers would grow
// from frame to frame.
void SvgRenderPlugin::begin_frame() {
  for (auto& [url, entry] : atlases_)
    if (auto* loaded = std::get_if<AtlasLoaded>(&entry); loaded && loaded->gpu) loaded->gpu->used = 0;
}

void SvgRenderPlugin::request_atlas(const std::string& url) {
  // An entry in any state ends the request, so a url that failed is not tried again from here.
  if (atlases_.contains(url)) return;
  if (runtime_ == nullptr || utils::tasks::LocalSet::current() == nullptr) {
    // Nothing could ever deliver it: settle now rather than wait for the whole session.
    failed_->borrow_mut()->emplace_back(url, "no board runtime to load on");
    // This entry stands until take_over_results replaces it with the failure queued above.
    atlases_.emplace(url, AtlasLoading{});
    return;
  }
  // Entered before the task starts, so a second request for the url finds it and starts no other
  // load.
  atlases_.emplace(url, AtlasLoading{});
  utils::tasks::spawn_local(load_icon_atlas(*runtime_, url, loaded_, failed_, budget_));
}

void SvgRenderPlugin::preload(core::World& world, std::span<const scene::Entity> entities) {
  preload_done_ = true;
  std::unordered_set<std::string> urls;
  for (const scene::Entity e : entities)
    if (const auto* icon = world.get<SvgIconSource>(e)) urls.insert(icon->atlas);
  for (const auto& url : urls) request_atlas(url);
  // Only the first recorded list decides readiness. Later calls, also those after attach_world
  // found no icons, still request their atlases but leave the list alone.
  if (preload_recorded_) return;
  preload_atlases_ = std::move(urls);
  preload_recorded_ = true;
}

void SvgRenderPlugin::attach_world(core::World& world) {
  if (world.resources().contains<EmojiAtlasWanted>()) request_atlas(kSystemEmojiAtlas);
  if (const auto* required = world.resources().get<AtlasPreloadList>())
    for (const auto& url : required->paths) request_atlas(url);
  // A world without icons has nothing to wait for: with both flags set and no list recorded,
  // world_ready gives true.
  if (!has_icons(world)) preload_recorded_ = preload_done_ = true;
}

void SvgRenderPlugin::update_world(core::World& world, std::span<const scene::Entity>) {
  // An atlas that arrived since the last frame names its icons now, before the world systems
  // run: a badge that waits for them picks its icon this frame, not after some other change.
  take_over_results();
  // Its icons are drawn again this frame, also those that never waited for it (a load that
  // replaced a failed one), so each repaints its place.
  if (!newly_loaded_.empty()) {
    // Collected first and marked afterwards, so nothing is marked while the view is being walked.
    // newly_loaded_ stays filled, since prepare still needs it to build the GPU data and refresh
    // the waiting icons.
    std::vector<scene::Entity> arrived;
    world.view<SvgIconSource>().each([&](scene::Entity e, const SvgIconSource& icon) {
      if (std::ranges::find(newly_loaded_, icon.atlas) != newly_loaded_.end()) arrived.push_back(e);
    });
    for (const scene::Entity e : arrived) world.tracker().mark_changed<SvgIconSource>(e);
  }
  // The marker can come after the world was attached (the board's first text box).
  if (world.resources().contains<EmojiAtlasWanted>()) request_atlas(kSystemEmojiAtlas);
  auto& names = world.resources().get_or_insert_with<IconAtlasNames>([] { return IconAtlasNames{}; });
  // Names are entered once per url; a url already in the map is skipped without copying its names
  // again.
  for (const auto& [url, entry] : atlases_)
    if (const auto* loaded = std::get_if<AtlasLoaded>(&entry); loaded && !names.atlases.contains(url))
      names.atlases.emplace(url, std::unordered_set<std::string>(loaded->atlas.glyph_names.begin(),
                                                                 loaded->atlas.glyph_names.end()));
  // The names are set once, when the system emoji atlas is loaded; later frames end here.
  if (world.resources().contains<SystemEmojiNames>()) return;
  const auto it = atlases_.find(kSystemEmojiAtlas);
  if (it == atlases_.end()) return;
  if (const auto* loaded = std::get_if<AtlasLoaded>(&it->second))
    world.resources().insert(SystemEmojiNames{loaded->atlas.glyph_names});
}

// Until a list is recorded, only a world without icons is ready. After that each atlas on the list
// must be loaded: one that is missing, loading or failed keeps the answer false.
bool SvgRenderPlugin::world_ready(const core::World& world) const {
  if (!preload_recorded_) return !has_icons(world);
  if (!preload_done_) return false;
  for (const auto& url : preload_atlases_) {
    const auto it = atlases_.find(url);
    if (it == atlases_.end() || !std::holds_alternative<AtlasLoaded>(it->second)) return false;
  }
  return true;
}

bool SvgRenderPlugin::tracks_hover(const core::World& world, scene::Entity e) const { return draws_entity(world, e); }

void SvgRenderPlugin::set_host_setting(const nlohmann::json& value) {
  if (!value.is_object()) return;
  const auto it = value.find("preloadAtlas");
  // Takes the same way as an icon's own request, so setting the same url again starts no second
  // load. A value that is no string is ignored.
  if (it != value.end() && it->is_string()) request_atlas(it->get<std::string>());
}

bool SvgRenderPlugin::is_animating() const {
  // True while a result waits to be taken over or a load is running. request_atlas leaves an
  // AtlasLoading entry for the urls it takes on, so a failure still waiting in failed_ is covered
  // by the loop.
  if (!loaded_->borrow()->empty()) return true;
  for (const auto& [url, entry] : atlases_)
    if (std::holds_alternative<AtlasLoading>(entry)) return true;
  return false;
}

// The margin of an icon's bounds is 2 px in world units, so a new zoom prepares the icons again.
std::vector<scene::Entity> SvgRenderPlugin::refresh_on_zoom(const core::World& world,
                                                           const std::unordered_set<scene::Entity>& visible,
                                                           const core::Camera&) const {
  std::vector<scene::Entity> out;
  for (const scene::Entity e : visible)
    if (world.has<SvgIconSource>(e)) out.push_back(e);
  return out;
}

bool SvgRenderPlugin::draws_entity(const core::World& world, scene::Entity e) const {
  return world.has<SvgIconSource>(e);
}

std::vector<ecs::ComponentId> SvgRenderPlugin::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{ecs::component_id<core::Transform>(),
                                                   ecs::component_id<SvgIconSource>(),
                                                   ecs::component_id<core::BoundingBox>(),
                                                   ecs::component_id<core::ZIndex>()};
  return types;
}

const AtlasEntry* SvgRenderPlugin::atlas_entry(const std::string& url) const {
  const auto it = atlases_.find(url);
  return it == atlases_.end() ? nullptr : &it->second;
}

const std::pair<std::string, StrokeIconInstance>* SvgRenderPlugin::instance_of(scene::Entity e) const {
  const auto it = instances_.find(e);
  return it == instances_.end() ? nullptr : &it->second;
}

void SvgRenderPlugin::take_over_results() {
  std::vector<LoadedAtlas> loaded;
  // The swap empties the cell and ends the borrow in one statement, so the cell is not borrowed
  // while its results are worked through.
  std::swap(loaded, *loaded_->borrow_mut());
  for (auto& [url, atlas, lease] : loaded) {
    newly_loaded_.push_back(url);
    // Replaces the whole entry: GPU data and the skip mark of an earlier load under this url are
    // dropped, and the build runs anew. The lease moves in with the atlas, so both are held for
    // the same time.
    atlases_.insert_or_assign(url, AtlasLoaded{std::move(atlas), std::nullopt, false, std::move(lease)});
  }
  std::vector<std::pair<std::string, std::string>> failed;
  std::swap(failed, *failed_->borrow_mut());
  for (auto& [url, error] : failed) {
    utils::log(utils::LogLevel::Warn, kPluginLogTarget, "SVG atlas load failed for " + url + ": " + error);
    atlases_.insert_or_assign(url, AtlasFailed{std::move(error)});
  }
}

bool SvgRenderPlugin::build_svg_stroke_data(const std::string& url) {
  const auto it = atlases_.find(url);
  if (it == atlases_.end()) return false;
  auto* loaded = std::get_if<AtlasLoaded>(&it->second);
  if (loaded == nullptr) return false;
  // Finished GPU data gives true at once, and a build that failed is marked below and not tried
  // again for this load. A missing renderer leaves no mark, so the build can still happen after
  // init_gpu.
  if (loaded->gpu) return true;
  if (loaded->stroke_build_skipped || !renderer_) return false;
  if (auto warning = stroke_reference_warning(loaded->atlas))
    utils::log(utils::LogLevel::Warn, "tarvel_plugin_svg::renderers::stroke", *warning);
  auto geometry = build_stroke_geometry(loaded->atlas);
  if (geometry) {
    if (auto warning = stroke_limit_warning(*geometry, renderer_->data_textures, renderer_->limits)) {
      utils::log(utils::LogLevel::Warn, "tarvel_plugin_svg::renderers::stroke", *warning);
      geometry.reset();
    }
  }
  if (!geometry) {
    loaded->stroke_build_skipped = true;
    utils::log(utils::LogLevel::Warn, kPluginLogTarget, "[SVG Stroke] stroke GPU build skipped for atlas " + url);
    return false;
  }
  StrokeAtlasGpu gpu;
  // Must be read before the next line moves the geometry away.
  gpu.glyph_count = static_cast<std::uint32_t>(geometry->glyphs.size());
  gpu.geometry = std::move(*geometry);
  // Without a pipeline or target the upload is left out, yet the geometry is kept and the result
  // is true. The draws therefore check the pipeline and the bind group themselves.
  if (renderer_->pipeline && target_ != nullptr && !upload_stroke_atlas(target_->device, target_->queue, *renderer_, gpu)) {
    loaded->stroke_build_skipped = true;
    utils::log(utils::LogLevel::Warn, kPluginLogTarget, "[SVG Stroke] stroke GPU build skipped for atlas " + url);
    return false;
  }
  loaded->gpu = std::move(gpu);
  return true;
}

void SvgRenderPlugin::prepare(core::World& world, std::span<const scene::Entity> visible, scene::RenderContext& ctx,
                              std::vector<scene::DrawItem>& items) {
  // Returning here leaves newly_loaded_ and waiting_ untouched, so a later call with a device
  // still handles them.
  if (ctx.gpu == nullptr || !ctx.gpu->device || !ctx.gpu->queue) return;
  take_over_results();
  for (const auto& url : newly_loaded_) (void)build_svg_stroke_data(url);
  for (const auto& url : newly_loaded_) {
    const auto it = waiting_.find(url);
    if (it == waiting_.end()) continue;
    for (const scene::Entity e : it->second) {
      // The icon may have been destroyed while it waited. For a child the parent is asked to
      // refresh as well.
      if (!world.alive(e)) continue;
      ctx.refresh_requests.push_back(e);
      if (const auto* parent = world.get<core::Parent>(e)) ctx.refresh_requests.push_back(parent->entity);
    }
    waiting_.erase(it);
  }
  newly_loaded_.clear();
  std::erase_if(instances_, [&](const auto& entry) { return !world.alive(entry.first); });

  // One grid update per atlas and frame, whatever the number of icons.
  std::unordered_map<std::string, std::vector<std::uint32_t>> grid_glyphs;
  for (const scene::Entity e : visible) {
    const auto* transform = world.get<core::Transform>(e);
    const auto* icon = world.get<SvgIconSource>(e);
    if (transform == nullptr || icon == nullptr) {
      instances_.erase(e);
      continue;
    }
    // Three sources in order: the transform under the current tool state, the world transform, and
    // the entity's own when neither of them gives one.
    std::optional<core::Transform> placed;
    if (ctx.tool_state) placed = core::effective_world_transform(*ctx.tool_state, world, e);
    if (!placed) placed = core::world_transform(world, e);
    const core::Transform t = placed.value_or(*transform);

    bool placed_now = false;
    const auto found = atlases_.find(icon->atlas);
    if (found == atlases_.end()) {
      request_atlas(icon->atlas);
      waiting_[icon->atlas].insert(e);
    } else if (std::holds_alternative<AtlasLoading>(found->second)) {
      waiting_[icon->atlas].insert(e);
    } else if (const auto* loaded = std::get_if<AtlasLoaded>(&found->second)) {
      // An unknown glyph or an unusable atlas keeps the instance made earlier.
      const auto glyph = find_glyph(loaded->atlas, icon->icon);
      if (glyph && build_svg_stroke_data(icon->atlas)) {
        grid_glyphs[icon->atlas].push_back(*glyph);
        instances_.insert_or_assign(e, std::pair{icon->atlas, make_instance(*icon, t, *glyph)});
        placed_now = true;
      }
    }
    // A kept instance still goes where the icon is now, inside the bounds its item states.
    if (!placed_now) {
      // Only the glyph index and the atlas url are kept; size, colour and place follow the icon.
      // The url can thus differ from the atlas the icon names now, for example while the new one
      // is loading.
      if (const auto kept = instances_.find(e); kept != instances_.end())
        kept->second.second = make_instance(*icon, t, kept->second.second.glyph_index);
    }

    core::Rect local;
    // Without a box the icon's size is used, centred on the origin like the box the JSON insert
    // makes.
    if (const auto* box = world.get<core::BoundingBox>(e)) {
      local = {box->min_x, box->min_y, box->max_x, box->max_y};
    } else {
      const auto [w, h] = icon_size(*icon);
      local = {-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f};
    }
    const core::Rect r = core::transformed_rect_bounds(local, t.x, t.y, t.scale_x, t.scale_y, t.rotation);
    const core::Rect q = drawn_quad(*icon, t, ctx.camera.zoom);
    scene::DrawItem item;
    item.entity = e;
    item.plugin_id = kPluginId;
    item.layer = 1;
    item.batch_key = {atlas_batch_key(icon->atlas), 0};
    item.bounds = {std::min(r.min_x, q.min_x), std::min(r.min_y, q.min_y), std::max(r.max_x, q.max_x),
                   std::max(r.max_y, q.max_y)};
    const auto* local_z = world.get<core::LocalZ>(e);
    item.z = local_z ? local_z->value : 0;
    items.push_back(item);
  }
  for (const auto& [url, glyphs] : grid_glyphs) {
    // A url gets into grid_glyphs only after build_svg_stroke_data gave true for it, so the entry
    // is loaded and has GPU data. Two icons with the same glyph list it twice.
    auto& gpu = std::get<AtlasLoaded>(atlases_.at(url)).gpu;
    update_lazy_grid(ctx.gpu->device, ctx.gpu->queue, *renderer_, *gpu, glyphs);
  }
}

// Groups by the url stored with each instance, not by the batch key, because a kept instance or a
// shared hash can bring several atlases into one batch. Icons without an instance are left out, so
// no group is empty. Within a group the order of the batch is kept.
std::vector<InstanceGroup> SvgRenderPlugin::instance_groups(const scene::DrawBatch& batch) const {
  std::vector<InstanceGroup> groups;
  for (const scene::DrawItem& item : batch.items) {
    const auto* found = instance_of(item.entity);
    if (found == nullptr) continue;
    auto group = std::ranges::find(groups, found->first, &InstanceGroup::atlas);
    if (group == groups.end()) group = groups.insert(groups.end(), InstanceGroup{found->first, {}});
    group->instances.push_back(found->second);
  }
  return groups;
}

// The pass's shared camera goes first, then the one made in init_gpu. The result is null when
// there is neither, and the callers then draw nothing.
const gpu::BindGroup* SvgRenderPlugin::camera_for(const scene::PassContext& pass) const {
  if (pass.shared_camera_bind_group) return pass.shared_camera_bind_group;
  return camera_bind_group_ ? &*camera_bind_group_ : nullptr;
}

// One draw call, counted even when the atlas has no glyph to draw.
void SvgRenderPlugin::record_draw(const StrokeAtlasGpu& atlas, const gpu::Buffer& instances, std::uint64_t offset,
                                  std::uint32_t count, const gpu::BindGroup& camera, scene::PassContext& pass) const {
  if (atlas.glyph_count > 0) {
    gpu::RenderPass& rp = *pass.pass;
    // The pipeline, the quad and the atlas bind group are used unchecked here; draw_group and
    // draw_preview test them before the call.
    rp.set_pipeline(*renderer_->pipeline);
    rp.set_bind_group(0, camera);
    rp.set_bind_group(1, *atlas.bind_group);
    rp.set_vertex_buffer(0, *renderer_->quad);
    rp.set_vertex_buffer(1, instances, offset);
    rp.draw(6, count);
  }
  if (pass.draw_counter) ++*pass.draw_counter;
}

void SvgRenderPlugin::draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) {
  const renderer::RenderTarget* target = backend.target();
  const gpu::BindGroup* camera = camera_for(pass);
  if (batch.items.empty() || camera == nullptr || target == nullptr || !target->device || pass.pass == nullptr) return;
  for (const InstanceGroup& group : instance_groups(batch)) draw_group(*target, group, *camera, pass);
}

void SvgRenderPlugin::draw_group(const renderer::RenderTarget& target, const InstanceGroup& group,
                                 const gpu::BindGroup& camera, scene::PassContext& pass) {
  if (!renderer_ || !renderer_->pipeline || !renderer_->quad) return;
  const auto it = atlases_.find(group.atlas);
  if (it == atlases_.end()) return;
  auto* loaded = std::get_if<AtlasLoaded>(&it->second);
  if (loaded == nullptr || !loaded->gpu || !loaded->gpu->bind_group) return;
  StrokeAtlasGpu& atlas = *loaded->gpu;
  const auto n = static_cast<std::uint32_t>(group.instances.size());
  // A new buffer has twice the room needed, at least 256 instances. With 200 used, 100 to add and
  // a capacity of 256, 300 do not fit, so it gets 600 and this group starts at 0.
  if (!atlas.instance_buffer || atlas.used + n > atlas.capacity) {
    const std::uint32_t capacity = std::max<std::uint32_t>(2 * (atlas.used + n), 256);
    auto b = target.device.create_buffer({"svg-stroke-instance-buffer", std::uint64_t{capacity} * sizeof(StrokeIconInstance),
                                          gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
    if (!b) return;
    atlas.instance_buffer = *b;
    atlas.capacity = capacity;
    atlas.used = 0;
  }
  // Written behind what this frame has already used, so the group does not overwrite instances
  // that an earlier draw of the frame reads.
  const std::uint64_t offset = std::uint64_t{atlas.used} * sizeof(StrokeIconInstance);
  // A failed write returns before used grows, so the group is not drawn and the next one takes its
  // place in the buffer.
  if (!target.queue.write_buffer(*atlas.instance_buffer, offset, std::as_bytes(std::span(group.instances)))) return;
  atlas.draw_offset = offset;
  atlas.draw_count = n;
  atlas.used += n;
  record_draw(atlas, *atlas.instance_buffer, offset, n, camera, pass);
}

}  // namespace tarvel::plugin_svg

namespace tarvel::plugin_svg {

void SvgRenderPlugin::draw_preview(renderer::RenderBackend& backend, scene::PassContext& pass) {
  const renderer::RenderTarget* target = backend.target();
  if (pass.tool_state == nullptr || pass.pass == nullptr || target == nullptr || !target->device) return;
  const auto* preview = pass.tool_state->named<SvgPreview>("svg.preview");
  if (preview == nullptr) return;
  const auto it = atlases_.find(preview->atlas);
  if (it == atlases_.end()) return;
  const auto* loaded = std::get_if<AtlasLoaded>(&it->second);
  if (loaded == nullptr) return;
  const auto glyph = find_glyph(loaded->atlas, preview->icon);
  // The glyph is looked up first, so an unknown icon name starts no build.
  if (!glyph || !build_svg_stroke_data(preview->atlas)) return;
  const gpu::BindGroup* camera = camera_for(pass);
  if (camera == nullptr || !renderer_ || !renderer_->pipeline || !renderer_->quad) return;
  StrokeIconInstance instance;
  // The preview's x and y are its centre, as for placed icons, while the instance takes the
  // corner.
  instance.offset = {preview->x - preview->width / 2.0f, preview->y - preview->height / 2.0f};
  instance.size = {preview->width, preview->height};
  instance.glyph_index = *glyph;
  const auto bytes = std::as_bytes(std::span(&instance, 1));
  // The first preview creates the buffer with its data already inside; later ones overwrite the
  // same single instance. It is separate from the atlas buffer, so a preview leaves used alone.
  if (!preview_buffer_) {
    auto b = target->device.create_buffer_init("svg-stroke-preview-instance",
                                               gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst, bytes);
    if (!b) return;
    preview_buffer_ = *b;
  } else if (!target->queue.write_buffer(*preview_buffer_, 0, bytes)) {
    return;
  }
  // build_svg_stroke_data gave true above, so gpu is set, and it adds no entry to atlases_, so the
  // iterator still holds.
  StrokeAtlasGpu& atlas = *std::get<AtlasLoaded>(it->second).gpu;
  const std::uint32_t glyphs[] = {*glyph};
  // prepare updates the grid only for visible icons, so the preview's glyph has to be passed in
  // here before it is drawn.
  update_lazy_grid(target->device, target->queue, *renderer_, atlas, glyphs);
  if (!atlas.bind_group) return;
  record_draw(atlas, *preview_buffer_, 0, 1, *camera, pass);
}

}  // namespace tarvel::plugin_svg
