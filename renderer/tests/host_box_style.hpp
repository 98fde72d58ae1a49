/*
 * Gives host tests a box element that can be loaded from JSON, patched and written out again. The
 * factory turns "box.style" JSON into components and back, while the style descriptor changes the
 * fill of boxes that already exist. styled_box_host() puts both into a host, and box_components()
 * builds the JSON for a new box. The BoxStyle component is the state they share.
 */
#pragma once
// A serialized element for the host tests: "box.style" is the primary
// component of the "box" element type (it takes the z index, writes the
// transform out and can be refused), and the "style" plugin patches it.

#include <string>

#include "tarvel/utils/json.hpp"

#include "host_fixture.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::renderer::testing {

struct BoxStyle {
  static constexpr const char* component_name = "BoxStyle";
  std::string fill;
};

class BoxStyleFactory : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return "box.style"; }
  std::optional<std::string_view> element_type() const override { return "box"; }
  core::ApplyResult insert_from_json(core::World& world, Entity e, const nlohmann::json& json) const override {
    // Both refusals come before the first insert, so refused JSON or a dead entity leaves the
    // world unchanged.
    auto fill = json.find("fill");
    if (fill == json.end() || !fill->is_string()) return std::unexpected(core::ApplyError::parse_error("fill is no text"));
    if (!world.alive(e)) return std::unexpected(core::ApplyError::parse_error("dead entity"));
    (void)world.insert(e, BoxStyle{fill->get<std::string>()});
    (void)world.insert(e, core::EntityType{"box"});
    (void)world.insert(e, core::SerializeTransform{});
    // The z index is optional. If it is missing or no integer, nothing is written, so an entity
    // that already has a z index keeps it.
    if (auto z = json.find("zIndex"); z != json.end() && z->is_number_integer()) {
      (void)world.insert(e, core::ZIndex{z->get<std::int32_t>(), core::kNormalLayer});
    }
    return {};
  }
  // Takes away the style and the z index; the entity type and the transform marker set on insert
  // stay.
  core::ApplyResult remove(core::World& world, Entity e) const override {
    (void)world.remove<BoxStyle>(e);
    (void)world.remove<core::ZIndex>(e);
    return {};
  }
  // Setting is a full insert, so the JSON must carry a text "fill" even when the z index is all
  // that changes.
  core::ApplyResult set_from_json(core::World& world, Entity e, const nlohmann::json& json) const override {
    return insert_from_json(world, e, json);
  }
  // An entity without a style gives no JSON. A red box at z 3 gives type "box.style", fill "red"
  // and zIndex 3; without a z index that key is left out.
  std::optional<nlohmann::json> to_json(const core::World& world, Entity e) const override {
    const auto* style = world.get<BoxStyle>(e);
    if (!style) return std::nullopt;
    nlohmann::json out{{"type", "box.style"}, {"fill", style->fill}};
    if (const auto* z = world.get<core::ZIndex>(e)) out["zIndex"] = z->z;
    return out;
  }
  std::optional<nlohmann::json> to_element_json(const core::World& world, Entity e) const override {
    return to_json(world, e);
  }
};

// "fill" in a patch repaints the boxes.
class StyleDescriptor : public scene::IdDescriptor {
 public:
  StyleDescriptor() : IdDescriptor("style") {}
  void apply_props(core::World& world, std::span<const Entity> entities, const nlohmann::json& patch) const override {
    // Must come before the lookup below, since operator[] on a const JSON object requires the key
    // to exist.
    if (!patch.contains("fill")) return;
    for (Entity e : entities) {
      // Entities without a style are skipped. The fill must be text, because get<std::string>()
      // throws for other JSON types.
      if (auto* style = world.get_mut<BoxStyle>(e)) style->fill = patch["fill"].get<std::string>();
    }
  }
};

// The default set with the box plugin, the style plugin and the box.style factory.
inline std::unique_ptr<CanvasHost> styled_box_host(HostParts& parts) {
  scene::PluginSet set = default_set_with_box(parts);
  scene::register_plugin(set, std::make_unique<StyleDescriptor>());
  auto host = create_canvas_host(std::move(set));
  // The set has been moved into the host by now, so the factory is registered through the host's
  // own copy of it.
  host->plugin_set()->components.register_component_factory(std::make_unique<BoxStyleFactory>());
  return host;
}

// The components of a pasted or spawned box.
inline nlohmann::json box_components(float x, float y, std::string fill = "white", float w = 10, float h = 10) {
  // The bounds are relative to the position: box_components(30, 30) describes a white box from
  // (30, 30) to (40, 40).
  return nlohmann::json::array({{{"type", "box.style"}, {"fill", fill}},
                                {{"type", "entity_type"}, {"entity_type", "box"}},
                                {{"type", "transform"}, {"position", {x, y}}, {"rotation", 0}, {"scale", {1, 1}}},
                                {{"type", "bounds"}, {"min", {0, 0}}, {"max", {w, h}}}});
}

}  // namespace tarvel::renderer::testing
