#include <algorithm>
#include <limits>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pdf/page.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/sync.hpp"

namespace tarvel::plugin_pdf {
namespace {

// Saturates at the largest value, because adding one there would be signed overflow.
std::int32_t one_above(std::int32_t z) { return z == std::numeric_limits<std::int32_t>::max() ? z : z + 1; }

PdfPlaceholder spawn_placeholder(core::World& world, Entity page, const PdfPageSource& source) {
  const float w = std::max(source.width, 1.0f), h = std::max(source.height, 1.0f);
  const core::ZIndex z = world.get<core::ZIndex>(page) ? *world.get<core::ZIndex>(page) : core::ZIndex{0, core::kNormalLayer};
  const auto* local = world.get<core::LocalZ>(page);
  // The card stacks just above the page: a LocalZ of 4 gives 5 for the background and 6 for the
  // text, and no LocalZ gives 1 and 2.
  const std::int32_t background_z = local ? one_above(local->value) : 1;
  const core::BoundingBox box{-w / 2, -h / 2, w / 2, h / 2};

  const Entity background = world.spawn_empty_entity();
  (void)world.insert(background, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, w, h));
  (void)world.insert(background, plugin_shape_element::Fill::solid({0.97f, 0.97f, 0.98f, 1.0f}));
  (void)world.insert(background, plugin_shape_element::Stroke{{0.74f, 0.75f, 0.8f, 1.0f}, 1.5f});
  (void)world.insert(background, core::Transform{0, 0, 1, 1, 0, 0});
  (void)world.insert(background, box);
  (void)world.insert(background, core::Parent{page});
  (void)world.insert(background, core::NonSelectable{});
  (void)world.insert(background, core::LocalZ{background_z});
  (void)world.insert(background, z);

  plugin_text::TextBoxContent content = plugin_text::text_box_content_new(w);
  content.blocks = plugin_text::blocks_from_runs("Loading…", {});
  content.box_height = h;
  // Five percent of the height, held between 12 and 42: a height of 600 gives 30, 1000 gives 42
  // and 100 gives 12.
  const float size = std::min(42.0f, std::max(12.0f, 0.05f * h));
  content.base_font_size = content.authored_base_font_size = size;
  content.color = {0.45f, 0.47f, 0.52f, 1.0f};
  content.alignment = plugin_text::TextAlign::Center;
  content.vertical_align = plugin_text::VerticalAlign::Center;
  content.centered = true;
  content.needs_layout = true;
  const Entity text = world.spawn_empty_entity();
  (void)world.insert(text, std::move(content));
  (void)world.insert(text, core::Transform{0, 0, 1, 1, 0, 0});
  (void)world.insert(text, box);
  (void)world.insert(text, core::Parent{page});
  (void)world.insert(text, core::NonSelectable{});
  (void)world.insert(text, core::LocalZ{one_above(background_z)});
  (void)world.insert(text, core::ZIndex{one_above(z.z), z.layer});
  return {background, text};
}

}  // namespace

void PdfRenderer::update_world(core::World& world, std::span<const Entity> entities) {
  world_entities.assign(entities.begin(), entities.end());
  const std::unordered_set<Entity> listed(entities.begin(), entities.end());
  std::erase_if(page_gpu, [&](const auto& kv) { return !listed.contains(kv.first); });
  for (auto it = placeholders.begin(); it != placeholders.end();) {
    // A card stays only while its page is listed and still has no GPU entry.
    if (listed.contains(it->first) && !page_gpu.contains(it->first)) {
      ++it;
      continue;
    }
    // The parts are children of the page and can already be gone with it, hence the check before
    // each despawn.
    for (Entity part : {it->second.text, it->second.background})
      if (world.alive(part)) core::despawn_recursive(world, part);
    it = placeholders.erase(it);
  }
  for (Entity e : entities) {
    if (placeholders.contains(e) || page_gpu.contains(e)) continue;
    const auto* source = world.get<PdfPageSource>(e);
    if (!source) continue;
    // Spawning changes the world that owns the source, so the fields are read from a copy and not
    // through the pointer.
    const PdfPageSource copy = *source;
    placeholders.emplace(e, spawn_placeholder(world, e, copy));
  }
  // Covers the older cards too, so text left without layout for want of a font loader gets another
  // try on the next call.
  if (!placeholders.empty())
    if (auto fonts = plugin_text::get_font_loader(world))
      for (const auto& [page, parts] : placeholders) (void)plugin_text::sync_textbox(world, parts.text, *fonts, segmenter_);
  placeholders_dirty = false;
}

}  // namespace tarvel::plugin_pdf
