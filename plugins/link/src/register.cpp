/*
 * Joins the link plugin to the board: a descriptor for reading and changing links, and the
 * renderer that draws their badges. The descriptor keeps no state of its own; it works on the
 * EntityLink components and on two world resources, the link context and the link index. Both are
 * replaced whenever the setting is applied.
 */
#include "tarvel/plugins/link/register.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/entity_link.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/link/link_factory.hpp"
#include "tarvel/plugins/link/render.hpp"
#include "tarvel/scene/plugin_parts.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_link {
namespace {

using nlohmann::json;

// The plugin owns no elements: it reads and writes the link any element may carry.
class LinkDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }

  // An element without a link gives no props at all, while a linked one gives {"link": {"url":
  // "..."}}.
  std::optional<json> element_props(const core::World& world, core::Entity e) const override {
    const auto* link = world.get<core::EntityLink>(e);
    if (!link) return std::nullopt;
    return json{{"link", {{"url", link->url}}}};
  }

  std::vector<std::string> capabilities(const core::World& world, core::Entity e) const override {
    if (!world.has<core::EntityLink>(e)) return {};
    return {"link"};
  }

  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_link_factory());
  }

  // A patch changes the URL of links that exist and never creates one.
  void apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) const override {
    // The URL sits directly in the patch, not under "link" as in element_props. end() only gives
    // the iterator a value when the patch is no object; the next line tests that before it looks
    // at the iterator.
    const auto url = patch.is_object() ? patch.find("url") : patch.end();
    if (!patch.is_object() || url == patch.end() || !url->is_string()) return;
    for (core::Entity e : entities) {
      if (auto* link = world.get_mut<core::EntityLink>(e)) link->url = url->get<std::string>();
      world.tracker().mark_changed<core::EntityLink>(e);
      core::refresh_entity_link(world, e);
    }
  }

  // The service origin and the board's id decide which links point into this board.
  void apply_setting(core::World& world, const json& value) const override {
    // The context goes in before the index is rebuilt, because link_index_record is handed the
    // world and not the origin or board id. A missing member becomes an empty string, so nothing
    // of the previous setting remains.
    world.resources().insert(core::LinkContext{utils::json_string_member(value, "currentOrigin").value_or(""),
                                               utils::json_string_member(value, "currentBoardId").value_or("")});
    // Copied out first, so that recording, which takes the world, does not run inside the view's
    // iteration.
    std::vector<std::pair<core::Entity, std::string>> links;
    world.view<core::EntityLink>().each([&](core::Entity e, const core::EntityLink& link) { links.emplace_back(e, link.url); });
    // Starts from an empty index, so entries recorded under the former origin or board id are gone
    // after the insert.
    core::LinkIndex index = core::link_index_new();
    for (const auto& [source, url] : links) core::link_index_record(world, index, source, url);
    world.resources().insert(std::move(index));
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<LinkDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<LinkRenderer>(); }

void register_link(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_link
