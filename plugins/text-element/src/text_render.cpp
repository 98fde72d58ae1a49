// The text element plugin's GPU side: initialisation, the per-frame preparation and the draw.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/easing.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/gpu/command.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text-element/register.hpp"
#include "tarvel/plugins/text-element/text_element.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/siphash.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_text_element {
namespace {

constexpr std::string_view kLogTarget = "tarvel_plugin_text_element::text_plugin";
constexpr std::string_view kSdfLogTarget = "tarvel_plugin_text_element::sdf_renderer";
constexpr int kMaxAncestorSteps = 32;

void report(const gpu::Error& e) { utils::log(utils::LogLevel::Error, kLogTarget, e.to_string()); }

template <class T>
void append_bits(std::string& out, const T& value) {
  const auto bits = std::bit_cast<std::array<char, sizeof(T)>>(value);
  out.append(bits.data(), bits.size());
}

// SipHash-1-3 (keys 0) of what changes the layout of a text.
std::uint64_t content_hash(const TextContent& c, std::string& bytes) {
  bytes.clear();
  bytes += c.text;
  bytes += '\xFF';
  bytes += c.font_family;
  bytes += '\xFF';
  append_bits(bytes, c.font_size);
  bytes += static_cast<char>(c.bold);
  bytes += static_cast<char>(c.italic);
  for (float v : c.color) append_bits(bytes, v);
  append_bits(bytes, c.line_spacing);
  // An absent numeric_field adds no bytes, so gaining or losing one changes the length of the
  // hashed data.
  if (c.numeric_field) append_bits(bytes, *c.numeric_field);
  return utils::siphash<1, 3>(bytes);
}

// The keys of atlases that have no batch yet, sorted so batches are made in a stable order.
template <class Atlases, class Batches>
std::vector<FontKey> keys_without_batch(const Atlases& atlases, const Batches& batches) {
  std::vector<FontKey> keys;
  for (const auto& [key, atlas] : atlases)
    if (!batches.contains(key)) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TextRun run_of(Entity e, const TextContent& c) {
  TextRun run;
  run.has_entity = true;
  run.entity = e;
  run.text = c.text;
  run.family = c.font_family;
  run.color = c.color;
  run.font_size = c.font_size;
  run.line_spacing = c.line_spacing;
  run.bold = c.bold;
  run.italic = c.italic;
  return run;
}

template <class Renderer>
void forget_in(Renderer& r, Entity e) {
  r.glyph_ranges.erase(e);
  if (r.runs.erase(e) > 0) r.layout_dirty = true;
}

void append_unique(std::vector<FontKey>& list, const FontKey& key) {
  if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
}

// True when a fetch would be pointless: the variant is present or its load is under way. A key
// with no status, or with a failed one, gives false and so may be requested again.
bool loaded_or_loading(const std::unordered_map<FontKey, LoadStatus, FontKeyHash>& status, bool loaded,
                       const FontKey& key) {
  if (loaded) return true;
  auto it = status.find(key);
  return it != status.end() && std::holds_alternative<LoadingStatus>(it->second);
}

bool failed(const std::unordered_map<FontKey, LoadStatus, FontKeyHash>& status, const FontKey& key) {
  auto it = status.find(key);
  return it != status.end() && std::holds_alternative<FailedStatus>(it->second);
}

// The world-space rectangle the camera shows, centred on the camera. An 800 x 600 viewport at zoom
// 2 around (0, 0) gives half sizes 200 and 150, so (-200, -150) to (200, 150).
core::Rect visible_rect(const core::Camera& c) {
  const float hw = c.viewport_width * 0.5f / c.zoom, hh = c.viewport_height * 0.5f / c.zoom;
  return {c.x - hw, c.y - hh, c.x + hw, c.y + hh};
}

// Builds the record the shaders read for one text. The pivot is the anchor brought into local
// space, else the middle of the bounding box; a text with a parent, or with neither of these,
// keeps pivot (0, 0). `t` must be the effective world transform, since the anchor is converted
// through it.
ElementTransform element_transform_of(const core::World& world, Entity e, const TextContent& c,
                                      const core::Transform& t) {
  float px = 0.0f, py = 0.0f;
  if (!world.has<core::Parent>(e)) {
    if (c.anchor) {
      const core::Vec2 local = core::transform_point_world_to_local(t, {(*c.anchor)[0], (*c.anchor)[1]});
      px = local.x;
      py = local.y;
    } else if (const auto* box = world.get<core::BoundingBox>(e)) {
      px = (box->min_x + box->max_x) / 2;
      py = (box->min_y + box->max_y) / 2;
    }
  }
  const auto [sx, sy] = text_scale(world, e, t.scale_x, t.scale_y);
  // The position shifts by pivot * (scale - 1): with t.x = 100, a pivot of 20 and a scale of 2 it
  // becomes 120, and at scale 1 it stays 100. The rotation is stored negated.
  return {{t.x + px * (sx - 1), t.y + py * (sy - 1)}, {sx, sy}, -t.rotation, 0.0f, {px, py}};
}

}  // namespace

// Builds the GPU objects in order of dependency: camera buffer and layout, then the bind group,
// then both renderers on that layout. A failure is reported and leaves the optional concerned
// empty, which prepare and draw test for, so one renderer can work without the other.
void TextElementPlugin::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  // Camera objects of our own serve draws that are given no shared camera.
  const renderer::CameraUniform initial = renderer::camera_uniform_from_camera({800.0f, 600.0f, 0.0f, 0.0f, 1.0f});
  // Emptied before anything is created, so a failure further down cannot leave objects of an
  // earlier device in use.
  camera_objects.reset();
  sdf_renderer.reset();
  vector_renderer.reset();
  auto buffer = device.create_buffer_init("text_camera_buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                          std::as_bytes(std::span(&initial, 1)));
  auto layout = device.create_bind_group_layout(
      {"text_camera_bind_group_layout",
       {{0, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment, gpu::BindingType::UniformBuffer}}});
  if (buffer && layout) {
    auto group = device.create_bind_group(
        {"text_camera_bind_group", *layout, {{0, gpu::BufferBinding{*buffer, 0, std::nullopt}}}});
    if (group) {
      camera_objects = CameraObjects{*buffer, *layout, *group};
    } else {
      report(group.error());
    }
  } else {
    report(buffer ? layout.error() : buffer.error());
  }
  if (camera_objects) {
    const TextGpuContext context{device, target.queue, target.config.format, target.sample_count, target.backend_kind};
    if (auto sdf = create_sdf_renderer(context, camera_objects->layout)) {
      sdf_renderer = std::move(*sdf);
    } else {
      report(sdf.error());
    }
    if (auto vec = create_vector_renderer(context, camera_objects->layout)) {
      vector_renderer = std::move(*vec);
    } else {
      report(vec.error());
    }
  }
  // Runs even if the GPU objects above failed. The task shares the store and the fonts_changed_
  // flag with the plugin; without a runtime no configuration load is started here.
  if (loading_.runtime) utils::tasks::spawn_local(load_font_config(loading_, store_, fonts_changed_));
}

// Clears the per-entity layout state, but not `waiting` or requested_keys: prepare_candidate
// relies on this when it registers a text as waiting and then forgets its layout.
void TextElementPlugin::forget(Entity e) {
  if (sdf_renderer) forget_in(*sdf_renderer, e);
  if (vector_renderer) forget_in(*vector_renderer, e);
  content_hashes.erase(e);
  element_transforms.erase(e);
  laid_out.erase(e);
  render_paths.erase(e);
  clipped.erase(e);
}

// One frame's work, in an order that matters: batches for arrived atlases, clearing of stale
// state, choice of candidates, prepare_candidate for each, font loads, layout rebuilds, and last
// the transform upload, which needs the slots the rebuild hands out. Draw items are appended to
// `items`; errors are logged and the frame goes on.
void TextElementPlugin::prepare(core::World& world, std::span<const Entity> visible, scene::RenderContext& ctx,
                                std::vector<scene::DrawItem>& items) {
  if (!ctx.gpu) return;
  const gpu::Device& device = ctx.gpu->device;
  const gpu::Queue& queue = ctx.gpu->queue;

  // Batches of atlases that arrived.
  bool arrived = false;
  {
    // The borrow is confined to this block, so it has ended before the calls below that receive
    // the whole plugin.
    auto s = store_->borrow();
    if (sdf_renderer) {
      for (const auto& key : keys_without_batch(s->sdf_atlases, sdf_renderer->batches)) {
        if (auto made = make_sdf_batch(*sdf_renderer, device, queue, key, s->sdf_atlases.at(key)); !made) {
          report(made.error());
          // A key still without a batch on the next frame is listed by keys_without_batch again,
          // so the attempt is repeated.
          continue;
        }
        utils::log(utils::LogLevel::Info, kSdfLogTarget,
                   "SdfTextRenderer - font loaded: " + key.family + " " + std::string(variant_word(key.variant)));
        apply_sdf_size_factor(*sdf_renderer, *s, key);
        arrived = true;
      }
    }
    if (vector_renderer) {
      for (const auto& key : keys_without_batch(s->vector_atlases, vector_renderer->batches)) {
        if (auto made = make_vector_batch(*vector_renderer, device, queue, key, s->vector_atlases.at(key)); !made) {
          report(made.error());
          continue;
        }
        // The size factor is applied from both loops, so it is brought up to date whichever of a
        // key's two atlases arrives last.
        if (sdf_renderer) apply_sdf_size_factor(*sdf_renderer, *s, key);
        arrived = true;
      }
    }
  }
  if (arrived) *fonts_changed_->borrow_mut() = false;
  drain_font_requests(*this);
  // prepare_candidate fills `waiting` with texts whose font was not settled; this call comes after
  // the arrivals are handled, so that texts whose wait is over can be asked for again through
  // refresh_requests.
  take_entities_with_settled_fonts(world, ctx.refresh_requests);
  last_zoom = ctx.camera.zoom;

  // A new font lays every text out again.
  const bool full = arrived || ctx.full_pass;
  if (full) {
    if (sdf_renderer) {
      sdf_renderer->runs.clear();
      sdf_renderer->glyph_ranges.clear();
      for (auto& [_, b] : sdf_renderer->batches) b.vertices.clear();
      // The flag can be cleared because the batches were emptied just above: if no run is added
      // below, draw skips them and no rebuild is needed. Any new run sets it again in
      // prepare_candidate.
      sdf_renderer->layout_dirty = false;
    }
    if (vector_renderer) {
      vector_renderer->runs.clear();
      vector_renderer->glyph_ranges.clear();
      for (auto& [_, b] : vector_renderer->batches) b.instances.clear();
      vector_renderer->layout_dirty = false;
    }
    content_hashes.clear();
    element_transforms.clear();
    laid_out.clear();
    render_paths.clear();
    clipped.clear();
  }

  for (Entity e : world.tracker().despawned) forget(e);
  // Texts whose content went away.
  {
    // Collected first and erased afterwards, because erasing from a container while a range-for
    // walks it would invalidate the iterator. An entity may be listed twice; the second erase
    // finds nothing.
    std::vector<Entity> gone;
    for (const auto& [e, _] : content_hashes)
      if (!world.has<TextContent>(e)) gone.push_back(e);
    for (Entity e : laid_out)
      if (!world.has<TextContent>(e)) gone.push_back(e);
    for (Entity e : gone) {
      content_hashes.erase(e);
      element_transforms.erase(e);
      laid_out.erase(e);
      if (sdf_renderer) forget_in(*sdf_renderer, e);
      if (vector_renderer) forget_in(*vector_renderer, e);
    }
  }

  // Candidates.
  std::vector<Entity> candidates;
  if (full) {
    world.view<TextContent>().each([&](Entity e, TextContent&) { candidates.push_back(e); });
  } else {
    for (Entity e : visible) candidates.push_back(e);
    // Texts inside a routed element, through the world's child index: a walk over every text
    // would be most of a one-key frame on a board of thousands.
    for (Entity parent : visible)
      for (Entity child : world.children_of(parent))
        if (world.has<TextContent>(child)) candidates.push_back(child);
    const ecs::ComponentId transform_type[] = {ecs::component_id<core::Transform>()};
    const auto moved = world.tracker().changed_entities_for_types(transform_type);
    const auto* previews = ctx.tool_state ? &ctx.tool_state->preview_transforms : nullptr;
    // The walk over the laid-out texts is paid for only when some transform changed or a tool is
    // previewing one.
    if (!moved.empty() || (previews && !previews->empty())) {
      for (Entity e : laid_out) {
        bool hit = moved.contains(e);
        Entity at = e;
        // Climbs from the text towards the root, so that moving a distant ancestor also reaches
        // it. The step limit bounds the cost and ends the climb even if parent links form a loop.
        for (int step = 0; !hit && step < kMaxAncestorSteps; ++step) {
          const auto* p = world.get<core::Parent>(at);
          if (!p) break;
          at = p->entity;
          hit = moved.contains(at) || (previews && previews->contains(at));
        }
        if (hit) candidates.push_back(e);
      }
    }
    if (ctx.camera_changed) {
      world.view<TextContent>().each([&](Entity e, TextContent& c) {
        if (c.screen_size) candidates.push_back(e);
      });
    }
  }
  std::sort(candidates.begin(), candidates.end());
  // The same entity can come in by several routes, for example as visible itself and as the child
  // of a visible parent. Left in twice, it would push two draw items. Sorting is needed for unique
  // and also fixes the order of processing.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  candidate_count = static_cast<std::uint32_t>(candidates.size());
  visible_count = 0;

  frame_missing_sdf_.clear();
  frame_missing_vector_.clear();
  std::vector<std::pair<Entity, ElementTransform>> queue_updates;
  for (Entity e : candidates) prepare_candidate(world, e, ctx, full, items, queue_updates);

  // Font readiness: once every requested key is ready, the other variants are fetched ahead.
  {
    auto s = store_->borrow();
    // With no requested keys all_of is true, but the family list is then empty and nothing is
    // fetched. One key that is not ready holds back the fetching ahead for all families, so fonts
    // in use come first.
    const bool all_ready = std::all_of(requested_keys.begin(), requested_keys.end(),
                                       [&](const FontKey& k) { return s->font_variant_ready(k.family, k.variant); });
    if (all_ready) {
      std::vector<std::string> families;
      for (const auto& k : requested_keys)
        if (std::find(families.begin(), families.end(), k.family) == families.end()) families.push_back(k.family);
      std::sort(families.begin(), families.end());
      for (const auto& family : families) {
        for (std::uint8_t v = 0; v < 4; ++v) {
          // Variant 0 is tried without asking the family; variants 1 to 3 are skipped if the
          // family does not have them.
          if (v > 0 && !s->family_has_variant(family, v)) continue;
          const FontKey key{family, v};
          if (requested_keys.contains(key)) continue;
          if (!loaded_or_loading(s->sdf_status, s->font_variant_loaded(family, v), key))
            append_unique(frame_missing_sdf_, key);
          if (!loaded_or_loading(s->vector_status, s->vector_variant_loaded(family, v), key))
            append_unique(frame_missing_vector_, key);
        }
      }
    }
  }
  // Published after both sources have added to the frame lists, the candidates' own fonts and the
  // variants fetched ahead, and before spawn_font_loads acts on the plugin.
  missing_sdf_fonts = frame_missing_sdf_;
  missing_vector_fonts = frame_missing_vector_;
  spawn_font_loads(*this);

  // Rebuilds come before the transform writes below, which look up each text's slot in
  // element_slots. `rebuilt` is also set when a step reported an error, so the records are then
  // written again too.
  bool rebuilt = false;
  if (vector_renderer && vector_renderer->layout_dirty) {
    if (auto u = write_vector_uniforms(*vector_renderer, queue); !u) report(u.error());
    if (auto b = rebuild_vector_batches(*vector_renderer, device, queue); !b) report(b.error());
    rebuilt = true;
  }
  if (sdf_renderer && sdf_renderer->layout_dirty) {
    if (auto u = write_sdf_uniforms(*sdf_renderer, queue); !u) report(u.error());
    if (auto b = rebuild_sdf_batches(*sdf_renderer, device, queue); !b) report(b.error());
    rebuilt = true;
  }

  // Element transforms: after a rebuild the slots moved, so every laid-out text is written. Outside
  // a full pass a text keeps the record its item was made from: one whose place changed unseen (its
  // parent gone, say) would otherwise draw where its item's bounds do not reach, and a repaint of
  // those bounds would leave its glyphs behind.
  if (rebuilt || full) {
    // The updates queued by the candidates can be dropped: prepare_candidate stored each of those
    // records in element_transforms as well, and the loop below queues them again from there.
    queue_updates.clear();
    std::vector<Entity> all(laid_out.begin(), laid_out.end());
    std::sort(all.begin(), all.end());
    for (Entity e : all) {
      if (auto kept = element_transforms.find(e); !full && kept != element_transforms.end()) {
        queue_updates.emplace_back(e, kept->second);
        continue;
      }
      const auto* t = world.get<core::Transform>(e);
      const auto* c = world.get<TextContent>(e);
      if (!t || !c) continue;
      std::optional<core::Transform> wt;
      // A transform previewed by the active tool wins over the stored one; the last resort, in
      // value_or below, is the entity's own local transform.
      if (ctx.tool_state) wt = core::effective_world_transform(*ctx.tool_state, world, e);
      if (!wt) wt = core::world_transform(world, e);
      const ElementTransform record = element_transform_of(world, e, *c, wt.value_or(*t));
      element_transforms[e] = record;
      queue_updates.emplace_back(e, record);
    }
  }
  bool sdf_written = false, vector_written = false;
  for (const auto& [e, record] : queue_updates) {
    auto path = render_paths.find(e);
    if (path == render_paths.end()) continue;
    auto write = [&](auto& r, bool& flag) {
      auto slot = r.element_slots.find(e);
      // A text may have no slot, for instance when its run is not part of the layout, and a slot
      // past the end of the array is ignored instead of written.
      if (slot == r.element_slots.end() || slot->second >= r.transforms.transforms.size()) return;
      r.transforms.transforms[slot->second] = record;
      r.transforms_dirty = true;
      flag = true;
    };
    if (path->second == kVectorPath && vector_renderer) write(*vector_renderer, vector_written);
    if (path->second == kSdfPath && sdf_renderer) write(*sdf_renderer, sdf_written);
  }
  // The renderer can be dereferenced without a test: the flag is set only by a write through that
  // same renderer. All records go up in one upload per renderer, however many texts changed.
  if (sdf_written && sdf_renderer->transforms_dirty) {
    if (auto u = upload_sdf_transforms(sdf_renderer->transforms, device, queue); !u) report(u.error());
    sdf_renderer->transforms_dirty = false;
  }
  if (vector_written && vector_renderer->transforms_dirty) {
    if (auto u = upload_vector_transforms(vector_renderer->transforms, device, queue); !u) report(u.error());
    vector_renderer->transforms_dirty = false;
  }
}

// Handles one candidate: bounds, culling, draw item, then either a cheap transform update or a new
// run. A text that is not laid out because its font is pending still gets its item; draw skips it,
// as render_paths has no entry for it.
void TextElementPlugin::prepare_candidate(core::World& world, Entity e, const scene::RenderContext& ctx, bool full,
                                          std::vector<scene::DrawItem>& items,
                                          std::vector<std::pair<Entity, ElementTransform>>& queue_updates) {
  const auto* t = world.get<core::Transform>(e);
  const auto* c = world.get<TextContent>(e);
  if (!t || !c) {
    forget(e);
    return;
  }
  std::optional<core::Transform> wt;
  if (ctx.tool_state) wt = core::effective_world_transform(*ctx.tool_state, world, e);
  if (!wt) wt = core::world_transform(world, e);
  const core::Transform T = wt.value_or(*t);

  core::Rect b;
  if (world.has<core::BoundingBox>(e)) {
    // An element laid out after this frame's measuring (a text box's new run) is measured now:
    // its box, and so its item, holds its glyphs from its first frame on.
    const TextMeasureEntry* measured = measure_entity(world, e);
    // Copied only after measure_entity, so that a box it has just updated is the one used; the
    // copy can be enlarged below without touching the component.
    core::BoundingBox box = *world.get<core::BoundingBox>(e);
    // The box keeps one line's height; the renderers start a line below it at every break.
    const auto breaks = std::ranges::count(c->text, '\n');
    // A text of three lines has two breaks, so with a line_step of 20 the box grows by 40. A step
    // that is not finite would spoil the bounds and is left out.
    if (measured && breaks > 0 && std::isfinite(measured->line_step))
      box.max_y += static_cast<float>(breaks) * measured->line_step;
    b = TextElementBehavior(world.has<PreserveNonUniformTextScale>(e)).world_bounds(T, box);
    // Glyphs reach past the measured box (side bearings, italic slant, bold weight, the SDF's
    // soft edge): the item's bounds hold them, so that repainting the bounds repaints the text.
    const float reach = 0.5f * c->font_size * std::max(std::abs(T.scale_x), std::abs(T.scale_y));
    if (std::isfinite(reach)) b = {b.min_x - reach, b.min_y - reach, b.max_x + reach, b.max_y + reach};
  } else {
    // Without a box the bounds are estimated from the byte count. At scale 1, five bytes at font
    // size 10 give a width of 30, from 8 above T.y to 3 below. Multi-byte characters count once
    // per byte, which makes the estimate wider.
    const float s = c->font_size * T.scale_y;
    const auto n = static_cast<float>(c->text.size());
    b = {T.x, T.y - 0.8f * s, T.x + 0.6f * s * n * T.scale_x, T.y + 0.3f * s};
  }
  const core::Rect v = visible_rect(ctx.camera);
  // Touching edges count as visible. The test is negated as a whole so that NaN bounds, for which
  // every comparison is false, are culled. A culled text keeps the run it has; after a full pass
  // it has none until it is a candidate in view.
  if (!(b.max_x >= v.min_x && v.max_x >= b.min_x && b.max_y >= v.min_y && v.max_y >= b.min_y)) return;

  ++visible_count;
  scene::DrawItem item;
  item.entity = e;
  item.plugin_id = kPluginId;
  item.bounds = {b.min_x, b.min_y, b.max_x, b.max_y};
  const auto* local_z = world.get<core::LocalZ>(e);
  item.z = local_z ? local_z->value : 0;
  item.layer = 1;
  items.push_back(item);

  const auto* parent = world.get<core::Parent>(e);
  // Only the direct parent is asked. The set is refreshed before the early return below, so a
  // parent that starts or stops clipping takes effect without a new layout.
  if (parent && world.has<core::ClipChildren>(parent->entity)) {
    clipped.insert(e);
  } else {
    clipped.erase(e);
  }

  const std::uint64_t hash = content_hash(*c, hash_bytes_);
  // The height in screen pixels decides the renderer: font size 16 at scale 1.5 and zoom 2 gives
  // 48, which is compared with kVectorTextMinScreenSize. Zooming alone can therefore move a text
  // from one renderer to the other.
  const float screen = c->font_size * std::abs(T.scale_y) * ctx.camera.zoom;
  const std::uint8_t choice = screen >= kVectorTextMinScreenSize ? kVectorPath : kSdfPath;
  const auto recorded = render_paths.find(e);
  const bool choice_changed = recorded == render_paths.end() || recorded->second != choice;

  // The cheap path: same content, same renderer, already laid out. Only the transform record can
  // differ, so dragging a text queues one record and leaves the glyph layout alone. An unchanged
  // record queues nothing.
  if (!full && laid_out.contains(e) && !choice_changed) {
    if (auto h = content_hashes.find(e); h != content_hashes.end() && h->second == hash) {
      const ElementTransform record = element_transform_of(world, e, *c, T);
      auto& old = element_transforms[e];
      if (!(old == record)) {
        old = record;
        queue_updates.emplace_back(e, record);
      }
      return;
    }
  }

  // A new run. Once the configuration is final a family it lacks is drawn in the default family.
  FontKey key{c->font_family, wanted_variant(c->bold, c->italic)};
  bool settled = false;
  {
    auto s = store_->borrow();
    // Until the configuration is loaded an unknown family is kept as it is, since it may still
    // turn out to exist.
    if (s->config_loaded && !find_font_family(s->config, key.family)) key.family = s->config.default_font;
    // The two atlases are asked for separately, whichever path was chosen, so a later change of
    // zoom can find the other one loaded already.
    if (!s->font_variant_loaded(key.family, key.variant)) append_unique(frame_missing_sdf_, key);
    if (!s->vector_variant_loaded(key.family, key.variant)) append_unique(frame_missing_vector_, key);
    // A key whose atlas failed is drawn through the batch fallbacks instead of waiting forever.
    settled = s->font_variant_ready(key.family, key.variant) || failed(s->sdf_status, key) ||
              failed(s->vector_status, key);
  }
  requested_keys.insert(key);
  if (!settled) {
    // Registered before forget, which does not touch `waiting`. Since forget also drops laid_out
    // and the hash, the text takes the full path when it next becomes a candidate.
    waiting[key].insert(e);
    forget(e);
    return;
  }
  // Removed from both renderers, or a text that changed path would keep its old run and slot in
  // the one it left. For a text seen for the first time this changes nothing.
  if (choice_changed) {
    if (sdf_renderer) forget_in(*sdf_renderer, e);
    if (vector_renderer) forget_in(*vector_renderer, e);
  }
  TextRun run = run_of(e, *c);
  if (choice == kVectorPath) {
    if (vector_renderer) {
      auto [it, inserted] = vector_renderer->runs.try_emplace(e, run);
      // The hash can change while the run stays equal: numeric_field is hashed but run_of does not
      // copy it. Comparing the runs saves a rebuild in that case.
      if (inserted || !(it->second == run)) {
        it->second = std::move(run);
        vector_renderer->layout_dirty = true;
      }
    }
  } else if (sdf_renderer) {
    sdf_renderer->runs.insert_or_assign(e, std::move(run));
    sdf_renderer->layout_dirty = true;
  }
  // The three records belong together: the next frame's cheap path needs the hash, the laid_out
  // entry and the same path, and draw finds the renderer through render_paths.
  content_hashes[e] = hash;
  laid_out.insert(e);
  render_paths[e] = choice;
  const ElementTransform record = element_transform_of(world, e, *c, T);
  element_transforms[e] = record;
  queue_updates.emplace_back(e, record);
}

// Sorts the batch's texts by renderer and clipping and draws them in four phases. It relies on
// prepare having filled render_paths, `clipped`, the glyph ranges and the buffers; it changes none
// of them. The pass's shared camera is preferred to the plugin's own.
void TextElementPlugin::draw(renderer::RenderBackend&, const scene::DrawBatch& batch, scene::PassContext& pass) {
  if (!pass.pass || batch.items.empty()) return;
  const gpu::BindGroup* camera = pass.shared_camera_bind_group;
  if (!camera && camera_objects) camera = &camera_objects->bind_group;
  if (!camera) return;
  gpu::RenderPass& rp = *pass.pass;

  std::vector<Entity> vec, sdf, vec_clipped, sdf_clipped;
  for (const auto& item : batch.items) {
    auto path = render_paths.find(item.entity);
    if (path == render_paths.end()) continue;
    const bool clip = clipped.contains(item.entity);
    if (path->second == kVectorPath) {
      (clip ? vec_clipped : vec).push_back(item.entity);
    } else {
      (clip ? sdf_clipped : sdf).push_back(item.entity);
    }
  }
  auto count_phase = [&] {
    if (pass.draw_counter) ++*pass.draw_counter;
  };
  // Whole batches when the list holds every entity with a run of the renderer and none is clipped.
  auto holds_every_run = [](const auto& runs, const std::vector<Entity>& list) {
    // A list shorter than the runs cannot cover them, so the set is built only when the answer may
    // be yes. The sizes alone would not do, because the list may hold texts that have no run.
    if (list.size() < runs.size()) return false;
    const std::unordered_set<Entity> in(list.begin(), list.end());
    return std::all_of(runs.begin(), runs.end(), [&](const auto& r) { return in.contains(r.first); });
  };

  // Phase 1 vector, 2 SDF, 3 clipped vector, 4 clipped SDF.
  auto vector_phase = [&](const std::vector<Entity>& list, bool clipped_phase) {
    if (!vector_renderer || list.empty()) return;
    VectorTextRenderer& r = *vector_renderer;
    rp.set_pipeline(clipped_phase ? r.pipeline_stencil_test : r.pipeline);
    if (clipped_phase) rp.set_stencil_reference(1);
    rp.set_bind_group(0, *camera);
    rp.set_bind_group(2, r.transforms.bind_group);
    rp.set_vertex_buffer(0, r.quad_vertices);
    rp.set_index_buffer(r.quad_indices, gpu::IndexFormat::Uint32);
    // Batches are shared by clipped and unclipped texts, so drawing them whole is allowed only
    // when no text here is clipped; otherwise clipped glyphs would be drawn without the stencil
    // test. It saves one draw per text and glyph range.
    if (!clipped_phase && vec_clipped.empty() && holds_every_run(r.runs, list)) {
      for (const auto& [key, b] : r.batches) {
        if (b.instances.empty()) continue;
        rp.set_bind_group(1, b.bind_group);
        rp.set_vertex_buffer(1, b.instance_buffer);
        // Each instance is one glyph, drawn as a quad of two triangles, hence six indices.
        rp.draw_indexed(6, static_cast<std::uint32_t>(b.instances.size()), 0, 0, 0);
      }
    } else {
      for (Entity e : list) {
        auto it = r.glyph_ranges.find(e);
        if (it == r.glyph_ranges.end()) continue;
        for (const GlyphRange& g : it->second) {
          auto b = r.batches.find(g.key);
          if (b == r.batches.end() || g.first >= g.end) continue;
          rp.set_bind_group(1, b->second.bind_group);
          rp.set_vertex_buffer(1, b->second.instance_buffer);
          // GlyphRange is half open: first 10 and end 14 draw four instances starting at instance
          // 10. One text can have several ranges, as its glyphs may lie in batches of different
          // fonts.
          rp.draw_indexed(6, g.end - g.first, 0, 0, g.first);
        }
      }
    }
    // Counts the phase once, however many draw calls it made; a phase that returned early is not
    // counted.
    count_phase();
  };
  auto sdf_phase = [&](const std::vector<Entity>& list, bool clipped_phase) {
    if (!sdf_renderer || list.empty()) return;
    SdfTextRenderer& r = *sdf_renderer;
    if (clipped_phase) {
      // Four pipelines, by subpixel rendering and by clipping. The choice must match the phase,
      // since only the stencil-testing ones make use of the reference set below.
      rp.set_pipeline(r.subpixel ? r.pipeline_subpixel_stencil_test : r.pipeline_stencil_test);
      rp.set_stencil_reference(1);
    } else {
      rp.set_pipeline(r.subpixel ? r.pipeline_subpixel : r.pipeline);
    }
    rp.set_bind_group(0, *camera);
    rp.set_bind_group(2, r.transforms.bind_group);
    if (!clipped_phase && sdf_clipped.empty() && holds_every_run(r.runs, list)) {
      for (const auto& [key, b] : r.batches) {
        if (b.vertices.empty()) continue;
        rp.set_bind_group(1, b.bind_group);
        rp.set_vertex_buffer(0, b.vertex_buffer);
        rp.draw(static_cast<std::uint32_t>(b.vertices.size()), 1, 0, 0);
      }
    } else {
      for (Entity e : list) {
        auto it = r.glyph_ranges.find(e);
        if (it == r.glyph_ranges.end()) continue;
        for (const GlyphRange& g : it->second) {
          auto b = r.batches.find(g.key);
          if (b == r.batches.end() || g.first >= g.end) continue;
          rp.set_bind_group(1, b->second.bind_group);
          rp.set_vertex_buffer(0, b->second.vertex_buffer);
          // Here the range counts vertices, not instances: SDF glyphs are stored as plain vertices
          // and drawn without an index buffer.
          rp.draw(g.end - g.first, 1, g.first, 0);
        }
      }
    }
    count_phase();
  };
  // The phase order is also the paint order: where texts overlap, SDF text lands on vector text
  // and clipped text on unclipped, whatever their order in the batch.
  vector_phase(vec, false);
  sdf_phase(sdf, false);
  vector_phase(vec_clipped, true);
  sdf_phase(sdf_clipped, true);
}

// Draws a single item through the same path as a batch, so clipping and the choice of renderer
// apply alike.
void TextElementPlugin::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item,
                                   scene::PassContext& pass) {
  draw(backend, scene::single_item_batch(item), pass);
}

}  // namespace tarvel::plugin_text_element
