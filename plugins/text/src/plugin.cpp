/*
 * Connects text boxes to the plugin calls of the engine. Preloading requests the font families
 * that the boxes name and records them; readiness and progress are then judged against that
 * recorded set. Each world update settles fresh boxes and then runs the layout pass. Much of the
 * work sits in free functions that take the plugin and share its state, such as the recorded
 * families and the pending boxes.
 */
#include "tarvel/plugins/text/plugin.hpp"

#include <chrono>
#include <cstdio>

#include "tarvel/core/components/text_scroll_request.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/fresh_box.hpp"
#include "tarvel/plugins/text/register.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/plugins/text/system.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_text {

TextPlugin::TextPlugin(TextClock now_ms, TextBoxSync sync) : now_ms_(std::move(now_ms)), sync_(std::move(sync)) {}

std::string_view TextPlugin::id() const { return kPluginId; }

bool TextPlugin::is_animating() const {
  // A visible caret asks for a frame only once its next blink is due.
  if (!caret_boxes.empty() && now() >= next_blink_ms) return true;
  if (pending.empty()) return false;
  if (!waiting_for_default_font) return true;
  // While boxes wait for the default font no frames are asked for, as laying them out again would
  // achieve nothing; once it is ready, one is needed to pick them up.
  auto store = (*waiting_for_default_font)->borrow();
  return store->font_family_ready(store->config.default_font);
}

bool TextPlugin::sync(core::World& world, core::Entity e, plugin_text_element::FontStore& fonts) {
  // A sync function given at construction replaces the built-in one entirely.
  if (sync_) return sync_(world, e, fonts);
  return sync_textbox(world, e, fonts, segmenter_);
}

void TextPlugin::preload(core::World& world, std::span<const core::Entity> entities) {
  text_preload(*this, world, entities);
}

void TextPlugin::attach_world(core::World& world) { emoji_requested = request_emoji_atlas(world); }

void TextPlugin::update_world(core::World& world, std::span<const core::Entity>) {
  // A board that started empty asks for the atlas when its first text box appears.
  if (!emoji_requested) emoji_requested = request_emoji_atlas(world);
  // Settling comes first so that the layout pass in the same update works on the settled boxes.
  settle_fresh_text_boxes(world);
  text_layout_pass(*this, world);
}

bool TextPlugin::world_ready(const core::World& world) const { return text_assets_ready(*this, world); }

std::pair<std::uint64_t, std::uint64_t> TextPlugin::load_progress(const core::World& world) const {
  return text_font_progress(*this, world);
}

bool TextPlugin::draws_entity(const core::World& world, core::Entity e) const { return world.has<TextBoxContent>(e); }

std::vector<ecs::ComponentId> TextPlugin::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{ecs::component_id<TextBoxContent>(),
                                                   ecs::component_id<core::TextScrollRequest>()};
  return types;
}

std::unique_ptr<TextPlugin> new_text_plugin(TextClock now_ms, TextBoxSync sync) {
  return std::make_unique<TextPlugin>(std::move(now_ms), std::move(sync));
}

// Returns false without touching the resources when the world holds no text box. The plugin stores
// the answer, so the request is repeated each update until it succeeds and not after that.
bool request_emoji_atlas(core::World& world) {
  if (world.store().count<TextBoxContent>() == 0) return false;
  world.resources().insert(plugin_svg::EmojiAtlasWanted{});
  return true;
}

void text_preload(TextPlugin& plugin, core::World& world, std::span<const core::Entity> entities) {
  const auto start = std::chrono::steady_clock::now();
  auto fonts = get_font_loader(world);
  // Leaving here records no families, so a world with text boxes keeps reporting that it is not
  // ready.
  if (!fonts) return;
  std::set<std::string> families;
  {
    auto store = (*fonts)->borrow_mut();
    // A board's boxes mostly share one family: asking again for the one just asked for
    // changes nothing, so a run of it costs one set lookup.
    const std::string* last = nullptr;
    // `last` points into the set, whose elements keep their address when others are inserted. Only
    // direct repeats are skipped: the order A, B, A requests A twice, while the set still holds it
    // once.
    auto want = [&](const std::string& family) {
      if (last != nullptr && *last == family) return;
      last = &*families.insert(family).first;
      store->request_font_family(family);
    };
    for (const core::Entity e : entities) {
      const auto* c = world.get<TextBoxContent>(e);
      if (!c) continue;
      // Both the family of the box and the overrides of its spans are needed, in paragraphs and
      // list items alike.
      want(c->font_id);
      auto spans = [&](const std::vector<TextSpan>& list) {
        for (const auto& span : list)
          if (span.style.font_id) want(*span.style.font_id);
      };
      for (const auto& block : c->blocks) {
        if (const auto* p = std::get_if<Paragraph>(&block)) {
          spans(p->spans);
        } else {
          const auto& items = std::holds_alternative<BulletList>(block) ? std::get<BulletList>(block).items
                                                                         : std::get<NumberedList>(block).items;
          for (const auto& item : items) spans(item.spans);
        }
      }
    }
  }
  // The first call with entities fixes the set. An empty call must not, since an empty recorded
  // set counts as ready.
  if (!entities.empty() && !plugin.families_recorded) {
    plugin.font_families = families;
    plugin.families_recorded = true;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (ms >= 4.0 && utils::log_enabled(utils::LogLevel::Debug)) {
    char took[32];
    std::snprintf(took, sizeof took, "%.2f", ms);
    utils::log(utils::LogLevel::Debug, "tarvel_plugin_text::plugin",
               std::string("perf text.preload took ") + took + "ms entities=" + std::to_string(entities.size()) +
                   " fonts=" + std::to_string(families.size()));
  }
}

bool text_assets_ready(const TextPlugin& plugin, const core::World& world) {
  // Before any recording, only a world without text boxes counts as ready.
  if (!plugin.families_recorded) return world.store().count<TextBoxContent>() == 0;
  if (plugin.font_families.empty()) return true;
  const auto fonts = get_font_loader(world);
  if (!fonts) return false;
  auto store = (*fonts)->borrow();
  for (const auto& family : plugin.font_families)
    if (!store->font_family_ready(family)) return false;
  return true;
}

// Counts ready families against recorded ones: two loaded out of three give {2, 3}. Without a font
// loader the first number is 0, and nothing recorded gives {0, 0}, so callers must not divide by
// the total unchecked.
std::pair<std::uint64_t, std::uint64_t> text_font_progress(const TextPlugin& plugin, const core::World& world) {
  const std::uint64_t total = plugin.font_families.size();
  const auto fonts = get_font_loader(world);
  if (!fonts || total == 0) return {0, total};
  auto store = (*fonts)->borrow();
  std::uint64_t ready = 0;
  for (const auto& family : plugin.font_families) ready += store->font_family_ready(family) ? 1 : 0;
  return {ready, total};
}

}  // namespace tarvel::plugin_text
