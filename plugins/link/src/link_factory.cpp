/*
 * Converts the link component between JSON and the world. The factory's methods forward to the
 * free functions here, and both inserting and removing end in the same recording step, so the
 * change tracker and the derived link state hear of each change. Reading is lenient about fields
 * and fails only when the entity cannot take the component.
 */
#include "tarvel/plugins/link/link_factory.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/core/entity_link.hpp"

namespace tarvel::plugin_link {
namespace {

using nlohmann::json;

// Call it after the world has been altered, so that the refresh works from the link as it now
// stands.
void record_link_change(core::World& world, core::Entity e) {
  world.tracker().mark_changed<core::EntityLink>(e);
  core::refresh_entity_link(world, e);
}

core::ApplyResult link_remove(core::World& world, core::Entity e) {
  (void)world.remove<core::EntityLink>(e);
  // Runs even if there was no link to remove, so removal succeeds and is recorded either way.
  record_link_change(world, e);
  return {};
}

// A missing or mistyped "url" reads as the empty text; only a non-empty "faviconUrl" counts.
core::ApplyResult link_from_json(core::World& world, core::Entity e, const json& j) {
  // For JSON that is not an object both lookups become j.end(), which the checks below treat as a
  // missing field.
  const auto url = j.is_object() ? j.find("url") : j.end();
  const auto favicon = j.is_object() ? j.find("faviconUrl") : j.end();
  core::EntityLink link{url != j.end() && url->is_string() ? url->get<std::string>() : std::string()};
  if (favicon != j.end() && favicon->is_string() && !favicon->get_ref<const std::string&>().empty())
    link.favicon_url = favicon->get<std::string>();
  // A failed insert returns before anything is recorded.
  if (!world.alive(e) || !world.insert(e, std::move(link)))
    return std::unexpected(core::ApplyError::parse_error("Failed to insert EntityLink: entity not found"));
  record_link_change(world, e);
  return {};
}

std::optional<json> link_to_json(const core::World& world, core::Entity e) {
  const auto* link = world.get<core::EntityLink>(e);
  if (!link) return std::nullopt;
  json out = {{"type", "link"}, {"url", link->url}};
  // The key is left out rather than written as null, so a link without a favicon reads back equal.
  if (link->favicon_url) out["faviconUrl"] = *link->favicon_url;
  return out;
}

class LinkFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return "link"; }
  bool has_z_index() const override { return false; }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return link_from_json(world, e, j);
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override { return link_remove(world, e); }
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    (void)link_remove(world, e);
    // The old link is already gone here, so a favicon absent from j does not survive. A successful
    // set records two changes, one for each half.
    return link_from_json(world, e, j);
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override { return link_to_json(world, e); }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return link_to_json(world, e);
  }
  // Links move with nothing.
  void normalize_json(json&, float, float) const override {}
  void on_changed(core::World& world, core::Entity e) const override { record_link_change(world, e); }
};

}  // namespace

std::unique_ptr<core::ComponentFactory> make_link_factory() { return std::make_unique<LinkFactory>(); }

}  // namespace tarvel::plugin_link
