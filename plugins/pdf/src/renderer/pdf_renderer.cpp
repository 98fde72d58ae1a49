/*
 * Loads PDF pages, keeps their GPU data placed in the world and draws them. frame_step records
 * which URL each entity wants, takes in finished loads, starts at most one new load, then builds
 * or refits each page and emits draw items. Until a new URL has loaded, an entity keeps the page
 * built for its old one. draw relies on the page_gpu entries and page_to_world maps left by
 * frame_step, and records pictures and sheets first, then the glyphs of pages not shown as
 * pictures.
 */
#include <algorithm>
#include <cmath>

#include "page_draw.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/gpu/command.hpp"
#include "tarvel/plugins/pdf/page.hpp"
#include "tarvel/plugins/pdf/register.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"
#include "tarvel/plugins/pdf/renderer/page_picture.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/ms_since_start.hpp"

namespace tarvel::plugin_pdf {
namespace {

// A URL must stay wanted by an entity for this long before its load may start, so a quickly
// changing source does not load every value it passes through.
constexpr double kLoadDebounceMs = 150.0;
constexpr std::size_t kLoadedKeep = 8;

struct FrameRecord {
  Entity entity;
  core::Transform transform;
  PdfPageSource source;
};

bool is_loaded(const std::unordered_map<std::string, PageLoadState>& pages, const std::string& url) {
  auto it = pages.find(url);
  return it != pages.end() && std::holds_alternative<PageLoaded>(it->second);
}

// Refreshes what a new page-to-world affine changes: instances and the three kinds of uniforms.
void refit_page(PdfPageGpu& page, const Affine6& m, const PdfPasses& passes, const gpu::Device& device,
                const gpu::Queue& queue) {
  // Without an instance buffer from the page's build there is nothing to refill here; the buffer
  // is replaced below only when it is too small.
  if (passes.vector && page.instance_buffer) {
    page.world_placements.clear();
    for (const auto& p : page.page_placements) {
      const Affine6 place{p.transform[0], p.transform[1], p.transform[2], p.transform[3], p.transform[4], p.transform[5]};
      const Affine6 quad = p.glyph < page.glyph_quads.size() ? page.glyph_quads[p.glyph] : kIdentity6;
      // Reads right to left: the unit of the glyph quad goes to its place on the page, then to the
      // world. A glyph index beyond the quad table uses the identity for the quad step.
      const Affine6 w = affine_then(m, affine_then(place, quad));
      page.world_placements.push_back(
          {{w[0], w[1]}, {w[2], w[3]}, {w[4], w[5]}, p.glyph, 0, {p.color[0], p.color[1], p.color[2], p.alpha}});
    }
    page.instance_count = static_cast<std::uint32_t>(page.world_placements.size());
    if (page.instance_count > 0) {
      if (page.instance_capacity < page.instance_count) {
        // Doubling leaves room for growth without a new buffer each time: 1000 instances reserve
        // 4096 and 3000 reserve 6000. If creation fails, the count drops to 0 so that nothing
        // reads past the old buffer.
        const std::uint32_t capacity = std::max<std::uint32_t>(2 * page.instance_count, 4096);
        auto grown = device.create_buffer({"pdf-vector-instances", std::uint64_t{capacity} * sizeof(GlyphInstance),
                                           gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
        if (grown) {
          page.instance_buffer = *grown;
          page.instance_capacity = capacity;
        } else {
          page.instance_count = 0;
        }
      }
      if (page.instance_count > 0)
        (void)queue.write_buffer(page.instance_buffer, 0, std::as_bytes(std::span(page.world_placements)));
    }
    const std::array<float, 4> uniforms{1.0f, 16.0f, 1.0f, 0.0f};
    if (page.uniforms_buffer) (void)queue.write_buffer(page.uniforms_buffer, 0, std::as_bytes(std::span(uniforms)));
  }
  if (passes.image) {
    if (page.paper) write_pdf_image_uniform(queue, *page.paper, affine_then(m, page.paper->affine), std::nullopt);
    for (const auto& q : page.text_skeleton) write_pdf_image_uniform(queue, q, affine_then(m, q.affine), std::nullopt);
    // Image i and placeholder i cover the same picture, so they get the same clip and clip box.
    // Taking the smaller count keeps the index valid in both lists.
    const std::size_t n = std::min(page.page_images.size(), page.image_placeholders.size());
    for (std::size_t i = 0; i < n; ++i) {
      PdfImageGpu* both[2] = {&page.page_images[i], &page.image_placeholders[i]};
      std::optional<ClipParallelogram> clip;
      if (both[0]->page_clip.enabled) {
        std::array<std::array<float, 2>, 4> c{};
        WorldBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (int k = 0; k < 4; ++k) {
          const Point p = both[0]->page_clip.corners[static_cast<std::size_t>(k)];
          c[static_cast<std::size_t>(k)] = {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]};
          box.min_x = std::min(box.min_x, c[k][0]), box.max_x = std::max(box.max_x, c[k][0]);
          box.min_y = std::min(box.min_y, c[k][1]), box.max_y = std::max(box.max_y, c[k][1]);
        }
        // An affine keeps parallelograms, so corner 0 and the edges to corners 1 and 3 are enough.
        // Corners (0,0), (2,0), (2,1), (0,1), scaled by 3 and moved by (10, 20), give origin (10,
        // 20) and edges (6, 0) and (0, 3).
        clip = ClipParallelogram{c[0], {c[1][0] - c[0][0], c[1][1] - c[0][1]}, {c[3][0] - c[0][0], c[3][1] - c[0][1]}};
        both[0]->clip_box = both[1]->clip_box = box;
      }
      for (auto* image : both) write_pdf_image_uniform(queue, *image, affine_then(m, image->affine), clip);
    }
  }
  if (passes.mesh && page.mesh) {
    // Mesh vertices are not rewritten when the page moves; this matrix alone carries the change.
    // The two zeros pad it to 32 bytes.
    const std::array<float, 8> u{m[0], m[1], m[2], m[3], m[4], m[5], 0, 0};
    (void)queue.write_buffer(page.mesh->uniform_buffer, 0, std::as_bytes(std::span(u)));
  }
}

// Compares exactly, since any change must reach the GPU. A page not placed yet counts as
// different, and so does a NaN, which never equals itself.
bool same_affine(const std::optional<Affine6>& stored, const Affine6& m) {
  if (!stored) return false;
  for (std::size_t i = 0; i < 6; ++i)
    if (!((*stored)[i] == m[i])) return false;
  return true;
}

}  // namespace

PdfRenderer::PdfRenderer(PdfLoadContext load) : clock([] { return utils::ms_since_start(); }), load_(load) {}

std::string_view PdfRenderer::id() const { return kPluginId; }

void PdfRenderer::init_gpu(renderer::RenderTarget& target) {
  device_ = target.device;
  queue_ = target.queue;
  passes = create_pdf_passes(target.device, target.queue, target.config.format, target.sample_count,
                             target.backend_kind == renderer::kBackendWebGl2);
}

bool PdfRenderer::draws_entity(const core::World& world, Entity e) const { return is_pdf_page(world, e); }

std::vector<ecs::ComponentId> PdfRenderer::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{ecs::component_id<core::Transform>(),
                                                   ecs::component_id<PdfPageSource>(),
                                                   ecs::component_id<core::BoundingBox>(),
                                                   ecs::component_id<core::ZIndex>()};
  return types;
}

// Deferred loads count as pending because they start only in a later frame_step, once their delay
// has run out.
bool PdfRenderer::has_pending_work() const {
  return !results->borrow()->empty() || in_flight_url.has_value() || !deferred_loads.empty();
}

// Ready means that every page has reached its final look. Blank URLs are skipped and failed ones
// count as done, since neither will get page content. A loaded page must also have GPU data built
// for its current URL and no placeholder left.
bool PdfRenderer::assets_ready(const core::World& world) const {
  if (has_pending_work() || placeholders_dirty) return false;
  bool ready = true;
  world.view<PdfPageSource>().each([&](core::Entity e, const PdfPageSource& source) {
    if (!ready) return;
    const auto first = source.svg_url.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return;
    auto it = pages.find(source.svg_url);
    if (it == pages.end() || std::holds_alternative<PageLoading>(it->second)) {
      ready = false;
      return;
    }
    if (std::holds_alternative<PageFailed>(it->second)) return;
    auto gpu_it = page_gpu.find(e);
    if (gpu_it == page_gpu.end() || gpu_it->second.url != source.svg_url || placeholders.contains(e)) ready = false;
  });
  return ready;
}

void PdfRenderer::prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
                          std::vector<scene::DrawItem>& items) {
  // Placement runs over every page the renderer draws, items go out for the prepared ones.
  std::vector<Entity> all = world_entities;
  std::unordered_set<Entity> seen(all.begin(), all.end());
  for (Entity e : dirty)
    if (seen.insert(e).second) all.push_back(e);
  const std::unordered_set<Entity> emit(dirty.begin(), dirty.end());
  frame_step(world, all, ctx, &items, emit);
}

void PdfRenderer::frame_step(core::World& world, std::span<const Entity> entities, scene::RenderContext& ctx,
                             std::vector<scene::DrawItem>* items, const std::unordered_set<Entity>& emit) {
  if (ctx.gpu == nullptr) return;
  const gpu::Device& device = ctx.gpu->device;
  const gpu::Queue& queue = ctx.gpu->queue;
  std::erase_if(ready_urls, [&](const auto& kv) { return !world.alive(kv.first); });
  std::erase_if(wanted_urls, [&](const auto& kv) { return !world.alive(kv.first); });
  std::erase_if(deferred_loads, [&](const auto& kv) { return !world.alive(kv.first); });

  std::vector<FrameRecord> records;
  for (Entity e : entities) {
    const auto* t = world.get<core::Transform>(e);
    const auto* s = world.get<PdfPageSource>(e);
    if (!t || !s) {
      ready_urls.erase(e), wanted_urls.erase(e), deferred_loads.erase(e);
      continue;
    }
    wanted_urls[e] = s->svg_url;
    // Any state counts here, including loading and failed, so a failed URL is not requested again
    // while its entry remains.
    if (pages.contains(s->svg_url)) {
      deferred_loads.erase(e);
    } else if (auto it = deferred_loads.find(e); it == deferred_loads.end() || it->second.url != s->svg_url) {
      // Reached only for a new or changed URL. Moving a page whose URL is unchanged therefore does
      // not push its due time back.
      deferred_loads[e] = {s->svg_url, clock() + kLoadDebounceMs};
    }
    records.push_back({e, *t, *s});
  }
  // The ready URLs are included because an entity may still show its old page while it wants
  // another.
  auto rebuild_referenced = [&] {
    referenced_urls.clear();
    for (const auto& [e, u] : wanted_urls) referenced_urls.insert(u);
    for (const auto& [e, u] : ready_urls) referenced_urls.insert(u);
  };
  rebuild_referenced();

  std::vector<LoadResult> drained;
  // The swap empties the shared list and ends the borrow within this statement, before any result
  // is handled.
  drained.swap(*results->borrow_mut());
  std::vector<std::string> arrived;
  for (auto& r : drained) {
    if (in_flight_url == r.url) in_flight_url.reset();
    if (referenced_urls.contains(r.url)) {
      if (r.document) {
        pages[r.url] = PageLoaded{std::make_shared<const PdfPageDocument>(std::move(*r.document))};
        arrived.push_back(r.url);
      } else {
        pages[r.url] = PageFailed{"parse/load failed"};
      }
    } else {
      // Nobody refers to this URL any more, so its entry goes and a later request can start
      // afresh.
      pages.erase(r.url);
    }
  }
  for (const auto& url : arrived) {
    auto it = url_waiters.find(url);
    if (it == url_waiters.end()) continue;
    const std::vector<Entity> waiting = std::move(it->second);
    url_waiters.erase(it);
    for (Entity e : waiting) {
      // An entity may have switched URL while it waited, so it becomes ready only if it still
      // wants this one. It is refreshed in either case.
      if (auto w = wanted_urls.find(e); w != wanted_urls.end() && w->second == url) {
        ready_urls[e] = url;
        mark_placeholder(e);
      }
      ctx.refresh_requests.push_back(e);
    }
  }
  if (!arrived.empty()) rebuild_referenced();

  if (!in_flight_url) {
    const double now = clock();
    // Drops entries that are out of date or already known, so the search below sees only loads
    // still needed. Of those whose delay is over, the earliest due wins: with due times 100, 120
    // and 140 at time 130, the first is taken.
    std::erase_if(deferred_loads, [&](const auto& kv) {
      auto w = wanted_urls.find(kv.first);
      return w == wanted_urls.end() || w->second != kv.second.url || pages.contains(kv.second.url);
    });
    auto best = deferred_loads.end();
    for (auto it = deferred_loads.begin(); it != deferred_loads.end(); ++it)
      if (it->second.due_ms <= now && (best == deferred_loads.end() || it->second.due_ms < best->second.due_ms)) best = it;
    if (best != deferred_loads.end()) {
      // The URL is copied out first because erasing the entry invalidates the iterator.
      std::string url = best->second.url;
      deferred_loads.erase(best);
      request_page_load(std::move(url));
    }
  }

  const bool passes_ready = passes.vector && passes.image && passes.mesh;
  ++frames_;
  pictures_pending_ = false;
  std::uint64_t spent = 0;  // texels of pictures drawn again this frame
  for (const FrameRecord& r : records) {
    core::Transform place = r.transform;
    if (ctx.tool_state)
      if (auto t = core::effective_world_transform(*ctx.tool_state, world, r.entity)) place = *t;
    if (is_loaded(pages, r.source.svg_url)) {
      ready_urls[r.entity] = r.source.svg_url;
      mark_placeholder(r.entity);
    }
    const auto ready = ready_urls.find(r.entity);
    if (ready != ready_urls.end() && passes_ready) {
      auto gpu_it = page_gpu.find(r.entity);
      // Builds only when the entity has no GPU data or has it for another URL. The document must
      // still be held, but data already built stays usable after its document is dropped.
      if ((gpu_it == page_gpu.end() || gpu_it->second.url != ready->second) && is_loaded(pages, ready->second)) {
        const auto& doc = std::get<PageLoaded>(pages.at(ready->second)).document;
        page_gpu.insert_or_assign(r.entity, build_page_gpu(*doc, ready->second, passes, device, queue));
        ++builds;
        mark_placeholder(r.entity);
      }
    }
    // A page new to the host (a paste, an undo) on a failed URL starts no load, so nothing else
    // would bring update_world back to give it its card.
    if (!page_gpu.contains(r.entity) && !placeholders.contains(r.entity)) placeholders_dirty = true;
    if (auto gpu_it = page_gpu.find(r.entity); gpu_it != page_gpu.end()) {
      PdfPageGpu& page = gpu_it->second;
      const auto& rect = page.page_rect;
      const float kx = rect[2] != 0 ? r.source.width / rect[2] : 1.0f;
      const float ky = rect[3] != 0 ? r.source.height / rect[3] : 1.0f;
      // The map scales and turns the page about its centre, which lands on the entity's position.
      // A 600 by 800 page at the origin, shown at 300 by 400 and placed at (100, 100) without
      // rotation, gets scale 0.5 and translation (-50, -100), so its centre (300, 400) maps to
      // (100, 100).
      const float cx = rect[0] + rect[2] / 2, cy = rect[1] + rect[3] / 2;
      const float c = std::cos(place.rotation), s = std::sin(place.rotation);
      const float sx = kx * place.scale_x, sy = ky * place.scale_y;
      // translate(x, y) ∘ rotate ∘ scale ∘ translate(−centre)
      const Affine6 m{c * sx, s * sx, -s * sy, c * sy, place.x - (c * sx * cx - s * sy * cy),
                      place.y - (s * sx * cx + c * sy * cy)};
      // A refit rewrites every instance and uniform of the page, so it is skipped while the map is
      // unchanged.
      if (!same_affine(page.page_to_world, m)) {
        page.page_to_world = m;
        refit_page(page, m, passes, device, queue);
      }
      update_pictures(r.entity, page, emit.contains(r.entity), ctx, spent);
    }
    if (ready != ready_urls.end() && is_loaded(pages, ready->second)) {
      // Removing the URL before appending it keeps the list free of duplicates, with the most
      // recently used at the back.
      std::erase(recent_urls, ready->second);
      recent_urls.push_back(ready->second);
    }
    if (!is_loaded(pages, r.source.svg_url)) {
      auto& waiters = url_waiters[r.source.svg_url];
      if (std::find(waiters.begin(), waiters.end(), r.entity) == waiters.end()) waiters.push_back(r.entity);
    }
    if (items && emit.contains(r.entity)) {
      // The default box is centred on the origin, in line with the page map above; a BoundingBox
      // component takes its place when present.
      core::Rect local{-r.source.width / 2, -r.source.height / 2, r.source.width / 2, r.source.height / 2};
      if (const auto* box = world.get<core::BoundingBox>(r.entity))
        local = {box->min_x, box->min_y, box->max_x, box->max_y};
      const core::Rect b = core::transformed_rect_bounds(local, place.x, place.y, place.scale_x, place.scale_y,
                                                         place.rotation);
      const auto* z = world.get<core::LocalZ>(r.entity);
      scene::DrawItem item;
      item.entity = r.entity;
      item.plugin_id = kPluginId;
      item.layer = 1;
      item.z = z ? z->value : 0;
      item.batch_key = {1, 0};
      item.bounds = {b.min_x, b.min_y, b.max_x, b.max_y};
      items->push_back(item);
    }
  }

  std::size_t loaded = 0;
  for (const auto& [u, st] : pages) loaded += std::holds_alternative<PageLoaded>(st) ? 1 : 0;
  // Trims the cache once more than eight documents are loaded. The load in flight takes one of the
  // eight places, leaving seven for recent URLs. Failed entries outside the kept set go too, while
  // loading ones stay.
  if (loaded >= kLoadedKeep + 1) {
    std::unordered_set<std::string> keep;
    if (in_flight_url) keep.insert(*in_flight_url);
    for (auto it = recent_urls.rbegin(); it != recent_urls.rend() && keep.size() < kLoadedKeep; ++it) keep.insert(*it);
    std::erase_if(pages, [&](const auto& kv) {
      return !std::holds_alternative<PageLoading>(kv.second) && !keep.contains(kv.first);
    });
    std::erase_if(recent_urls, [&](const std::string& u) { return !pages.contains(u); });
  }
}

void PdfRenderer::draw(renderer::RenderBackend&, const scene::DrawBatch& batch, scene::PassContext& ctx) {
  if (batch.items.empty() || ctx.pass == nullptr) return;
  const core::Camera& camera = ctx.camera;
  const CameraKey now{camera.x, camera.y, camera.zoom};
  const bool steady = last_camera && *last_camera == now;
  if (!steady) last_camera = now;
  for (const auto& item : batch.items) {
    auto it = page_gpu.find(item.entity);
    if (it == page_gpu.end() || !it->second.page_to_world) continue;
    PdfPageGpu& page = it->second;
    const Affine6& m = *page.page_to_world;
    // Page height on screen: the length of the map's second column is its vertical scale, which
    // holds under rotation as well.
    const float h = std::sqrt(m[2] * m[2] + m[3] * m[3]) * page.page_rect[3] * camera.zoom;
    // Two thresholds stop a page near the limit from flickering. It turns low below 42 and leaves
    // again at 50, so at 45 it stays as it was.
    const bool low = page.low_detail ? h < 50.0f : h < 42.0f;
    // While the camera moves, a page may drop to low detail, but it regains full detail only when
    // the camera equals that of the previous draw.
    if (!low_detail_allowed) page.low_detail = false;
    else if (steady || low) page.low_detail = low;
  }
  const gpu::BindGroup* camera_group = ctx.shared_camera_bind_group;
  if (!camera_group && passes.camera_bind_group) camera_group = &passes.camera_bind_group;
  if (!camera_group || !passes.vector) return;
  gpu::RenderPass& pass = *ctx.pass;
  const float scale = ctx.scale_factor;
  const TargetMap view = board_view_map(camera, scale);
  const Scissor whole = view.whole();
  // Pages shown by their pictures are whole after the first phase.
  std::vector<bool> pictured(batch.items.size(), false);

  if (passes.image && passes.mesh) {
    // The first phase completes pages shown by pictures and lays down the sheets of the others,
    // whose glyphs follow in the second loop.
    for (std::size_t i = 0; i < batch.items.size(); ++i) {
      auto it = page_gpu.find(batch.items[i].entity);
      if (it == page_gpu.end()) continue;
      PdfPageGpu& page = it->second;
      const auto on_screen = page_scissor(page, view);
      // Also evaluated for pages off the target, with the flag saying so, and the answer is kept
      // for the second loop.
      pictured[i] = shows_pictures(page, camera, on_screen.has_value());
      // A page with no box on the target draws nothing: no scissor would hold its fills.
      if (!on_screen) continue;
      const Scissor cut = *on_screen;
      if (pictured[i]) {
        set_scissor(pass, cut);
        draw_pictures(pass, page, *camera_group, camera, scale, ctx.draw_counter);
      } else {
        record_page_sheet(pass, page, passes, *camera_group, view, cut, ctx.draw_counter);
      }
      // The scissor persists in the pass, so it is widened again for whatever is recorded next.
      set_scissor(pass, whole);
    }
  }
  for (std::size_t i = 0; i < batch.items.size(); ++i) {
    auto it = page_gpu.find(batch.items[i].entity);
    if (it == page_gpu.end() || pictured[i]) continue;
    const PdfPageGpu& page = it->second;
    const auto cut = page_scissor(page, view);
    if (!cut) continue;
    set_scissor(pass, *cut);
    record_page_glyphs(pass, page, passes, *camera_group, ctx.draw_counter);
    set_scissor(pass, whole);
  }
}

void PdfRenderer::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) {
  draw(backend, scene::single_item_batch(item), pass);
}

}  // namespace tarvel::plugin_pdf
