#include "tarvel/plugins/link/register.hpp"

#include <nlohmann/json.hpp>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/entity_link.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_link {

namespace {

using nlohmann::json;

void record_link_change(core::World& world, core::Entity e) {
  world.tracker().mark_changed<core::EntityLink>(e);
  core::refresh_entity_link(world, e);
}

// The "link" component: the target as the user entered it, and the favicon address the
// application stored beside it. The document keeps both as fields of their own.
class LinkFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return "link"; }

  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& value) const override {
    core::EntityLink link;
    if (auto url = value.is_object() ? value.find("url") : value.end(); value.is_object() && url != value.end() &&
                                                                        url->is_string()) {
      link.url = url->get<std::string>();
    }
    if (auto icon = value.is_object() ? value.find("faviconUrl") : value.end();
        value.is_object() && icon != value.end() && icon->is_string() && !icon->get_ref<const std::string&>().empty()) {
      link.favicon_url = icon->get<std::string>();
    }
    if (auto r = world.insert(e, std::move(link)); !r) {
      return std::unexpected(core::ApplyError::parse_error("Failed to insert EntityLink: " + r.error().debug_string()));
    }
    record_link_change(world, e);
    return {};
  }

  core::ApplyResult remove(core::World& world, core::Entity e) const override {
    (void)world.remove<core::EntityLink>(e);
    record_link_change(world, e);
    return {};
  }

  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& value) const override {
    (void)remove(world, e);
    return insert_from_json(world, e, value);
  }

  std::optional<json> to_json(const core::World& world, core::Entity e) const override {
    const auto* link = world.get<core::EntityLink>(e);
    if (!link) return std::nullopt;
    json out{{"type", "link"}, {"url", link->url}};
    if (link->favicon_url) out["faviconUrl"] = *link->favicon_url;
    return out;
  }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return to_json(world, e);
  }

  // A link has no position to move.
  void normalize_json(json&, float, float) const override {}

  void on_changed(core::World& world, core::Entity e) const override { record_link_change(world, e); }
};

class LinkDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }

  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(std::make_unique<LinkFactory>());
  }

  // Only the address: the favicon is the renderer's business.
  std::optional<json> element_props(const core::World& world, core::Entity e) const override {
    const auto* link = world.get<core::EntityLink>(e);
    if (!link) return std::nullopt;
    return json{{"link", {{"url", link->url}}}};
  }

  std::vector<std::string> capabilities(const core::World& world, core::Entity e) const override {
    if (world.has<core::EntityLink>(e)) return {"link"};
    return {};
  }

  // A new address for the listed links; never a link where there was none.
  void apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) const override {
    const auto url = patch.is_object() ? patch.find("url") : patch.end();
    if (!patch.is_object() || url == patch.end() || !url->is_string()) return;
    for (const core::Entity e : entities) {
      if (auto* link = world.get_mut<core::EntityLink>(e)) link->url = url->get<std::string>();
      record_link_change(world, e);
    }
  }

  // The service origin and the open board: which links point into this board.
  void apply_setting(core::World& world, const json& value) const override {
    const auto text = [&](const char* key) {
      const auto it = value.is_object() ? value.find(key) : value.end();
      return value.is_object() && it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    world.resources().insert(core::LinkContext{text("currentOrigin"), text("currentBoardId")});
    std::vector<std::pair<core::Entity, std::string>> links;
    world.view<core::EntityLink>().each([&](core::Entity e, const core::EntityLink& link) { links.emplace_back(e, link.url); });
    core::LinkIndex index = core::link_index_new();
    for (const auto& [source, url] : links) {
      if (const auto target = core::entity_id_from_link_url(world, url)) core::link_index_set(index, source, *target);
    }
    world.resources().insert(std::move(index));
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<LinkDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  scene::RenderFlags flags;
  flags.redraw_on_camera_change = true;
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId, flags, std::vector<std::string_view>{"currentOrigin"});
}

void register_link(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_link
