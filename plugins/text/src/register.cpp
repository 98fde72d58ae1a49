/*
 * Connects text boxes to the plugin set. The descriptor takes an entity for a text box when it
 * carries TextBoxContent, and forwards requests for JSON props, factories, behaviours and format
 * patches to free functions. register_text adds the descriptor together with its renderer, and the
 * text tool just when the caller asks for tools. The order of the behaviour list matters, so the
 * text entry is placed by a search and not simply appended.
 */
#include "tarvel/plugins/text/register.hpp"

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/element_record.hpp"
#include "tarvel/plugins/text/factory.hpp"
#include "tarvel/plugins/text/format_command.hpp"
#include "tarvel/plugins/text/plugin.hpp"
#include "tarvel/plugins/text/record_font_metrics.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/plugins/text/tool.hpp"

namespace tarvel::plugin_text {
namespace {

using MatcherFn = bool (*)(const core::World&, core::Entity);

class TextDescriptor : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return world.has<TextBoxContent>(e); }
  std::optional<nlohmann::json> element_props(const core::World& world, core::Entity e) const override {
    return text_element_props(world, e);
  }
  std::span<const std::string_view> element_props_keys() const override {
    // Must name the same top-level key that text_element_props writes.
    static constexpr std::string_view kKeys[] = {"text"};
    return kKeys;
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_text_content_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override { register_text_behaviors(set); }
  void apply_props(core::World& world, std::span<const core::Entity> entities,
                   const nlohmann::json& patch) const override {
    apply_text_format_command(world, entities, patch);
  }
};

}  // namespace

// Answers nothing when the world has no font store or the store has no entry for this font;
// text_element_props then hands the empty optional on to the JSON conversion.
std::optional<RecordFontMetrics> record_font_metrics(const core::World& world, const TextBoxContent& c) {
  const auto fonts = get_font_loader(world);
  if (!fonts) return std::nullopt;
  auto store = (*fonts)->borrow();
  if (!store->font_variant_entry(c.font_id, 0)) return std::nullopt;
  const auto m = store->font_metrics_em(c.font_id, false, false);
  return RecordFontMetrics{store->font_size_adjust(c.font_id, false, false), m.cap_height, m.ascent, m.descent};
}

std::optional<nlohmann::json> text_element_props(const core::World& world, core::Entity e) {
  // Checked first, so an entity with this marker reports no text even when it has TextBoxContent.
  if (world.has<core::SuppressInlineText>(e)) return std::nullopt;
  const auto* c = world.get<TextBoxContent>(e);
  if (!c) return std::nullopt;
  nlohmann::json content = text_box_content_to_json(*c, record_font_metrics(world, *c));
  // A rotation near zero is left out: 0.0005 writes no key, 0.5 does. A box without a Transform
  // gets none either.
  if (const auto* t = world.get<core::Transform>(e); t && content.is_object() && std::abs(t->rotation) > 0.001f) {
    content["rotation"] = t->rotation;
  }
  return nlohmann::json{{"text", std::move(content)}};
}

void register_text_behaviors(scene::PluginSet& set) {
  // Before the shape element's catch-all (every entity with a Geometry), after
  // the shape's inline-text entry: shapes keep their own text behaviour.
  auto& list = set.element_behaviors;
  // target answers null when the matcher holds another callable type, such as a lambda, so those
  // entries are passed over. Without a match the search gives the end of the list, and the insert
  // below appends the text entry.
  const auto catch_all = std::find_if(list.begin(), list.end(), [](const core::ElementBehaviorEntry& entry) {
    const MatcherFn* fn = entry.matcher.target<MatcherFn>();
    return fn && *fn == &plugin_shape_element::is_shape_element_entity;
  });
  list.insert(catch_all, text_box_behavior_entry());
}

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<TextDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return new_text_plugin(); }

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<TextTool>(); }

void register_text(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_text
