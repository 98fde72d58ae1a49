#pragma once
// The text plugin's render plugin: it draws nothing itself (the layout spawns
// children other plugins draw) but lays the boxes out every frame, preloads
// their fonts, asks for the emoji atlas and answers readiness and progress.

#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <unordered_set>
#include <string>
#include <vector>

#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/scene/render_plugin.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_text {

// Brings one box up to date; false: it cannot be laid out yet, try again later.
using TextBoxSync = std::function<bool(core::World&, core::Entity, plugin_text_element::FontStore&)>;

class TextPlugin final : public scene::RenderPlugin {
 public:
  // An empty `sync` lays boxes out with sync_textbox.
  explicit TextPlugin(TextClock now_ms = &text_system_now_ms, TextBoxSync sync = {});

  std::string_view id() const override;
  void preload(core::World& world, std::span<const core::Entity> entities) override;
  void attach_world(core::World& world) override;
  void update_world(core::World& world, std::span<const core::Entity> entities) override;
  bool world_ready(const core::World& world) const override;
  std::pair<std::uint64_t, std::uint64_t> load_progress(const core::World& world) const override;
  // Boxes that wait for the default font family ask for frames only once it is ready: a
  // font load that never finishes must not keep a still board drawing.
  bool is_animating() const override;
  bool draws_entity(const core::World& world, core::Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  bool prepare_on_pan() const override { return false; }
  // It draws nothing, so a tool-state change has nothing of it to redraw.
  bool redraw_on_tool_state() const override { return false; }
  // Nothing drawn is nothing drawn past its bounds.
  bool item_bounds_hold_pixels() const override { return true; }

  bool sync(core::World& world, core::Entity e, plugin_text_element::FontStore& fonts);
  double now() const { return now_ms_(); }

  std::vector<core::Entity> pending;  // boxes whose layout is still owed, in order
  // Set while `pending` waits for the default family of this font store.
  std::optional<plugin_text_element::FontStore> waiting_for_default_font;
  std::set<std::string> font_families;
  bool families_recorded = false;
  bool privacy_applied = false;
  bool emoji_requested = false;
  // Boxes that may show a blinking caret: those laid out or changed since they were last
  // looked at, so a frame does not walk every box of the board for the one being edited.
  std::unordered_set<core::Entity> caret_boxes;
  bool caret_boxes_seeded = false;
  // When a shown caret next turns on or off: from then the plugin asks for its update, which
  // nothing else in a still board would run.
  double next_blink_ms = std::numeric_limits<double>::infinity();

 private:
  TextClock now_ms_;
  TextBoxSync sync_;
  utils::text::Segmenter segmenter_;
};

std::unique_ptr<TextPlugin> new_text_plugin(TextClock now_ms = &text_system_now_ms, TextBoxSync sync = {});

// Inserts EmojiAtlasWanted once the world holds a text box; true once it has.
bool request_emoji_atlas(core::World& world);
// text_preload: requests every family the boxes and their spans name; the
// first call with entities records the set.
void text_preload(TextPlugin& plugin, core::World& world, std::span<const core::Entity> entities);
bool text_assets_ready(const TextPlugin& plugin, const core::World& world);
// (ready, total) of the recorded families.
std::pair<std::uint64_t, std::uint64_t> text_font_progress(const TextPlugin& plugin, const core::World& world);

}  // namespace tarvel::plugin_text
