/*
 * Gives component factories their default behaviour, so that a concrete factory overrides only
 * what differs. Most defaults do nothing or report that there is no related entity or JSON. The
 * two that do real work are remap_entity_refs, driven by the paths a factory declares, and
 * snapshot, which builds an undo action from the component's JSON.
 */
#include "tarvel/core/component_factory.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/utils/json_reader.hpp"

namespace tarvel::core {

std::string ApplyError::debug_string() const {
  return (kind == Kind::UnknownType ? "UnknownType(" : "ParseError(") + utils::debug_quoted(text) + ")";
}

std::vector<std::string> ComponentFactory::changed_fields(const nlohmann::json&, const nlohmann::json&) const {
  return {};
}
void ComponentFactory::normalize_json(nlohmann::json& json, float dx, float dy) const {
  normalize_component_json(json, dx, dy);
}
bool ComponentFactory::accepts_components(std::span<const nlohmann::json>) const { return true; }
void ComponentFactory::on_changed(World&, Entity) const {}
void ComponentFactory::on_child_text_changed(World&, Entity, Entity) const {}
void ComponentFactory::sync_owner_from_child(World&, Entity, Entity) const {}
std::optional<Entity> ComponentFactory::owner_entity(const World&, Entity) const { return std::nullopt; }

std::optional<nlohmann::json> ComponentFactory::element_json_after(const World&, Entity, const nlohmann::json&,
                                                                    ElementChange) const {
  return std::nullopt;
}
std::optional<std::pair<nlohmann::json, nlohmann::json>> ComponentFactory::owner_edit_json(World&, Entity,
                                                                                         Entity) const {
  return std::nullopt;
}
std::vector<Entity> ComponentFactory::child_entities(const World&, Entity) const { return {}; }
std::vector<Entity> ComponentFactory::contained_entities(const World&, Entity) const { return {}; }
bool ComponentFactory::is_standalone_element(const World&, Entity) const { return true; }
bool ComponentFactory::remap_entity_refs(nlohmann::json& json, const RefMapping& mapping) const {
  // With no declared paths the loop does nothing, and the result is still true.
  for (const auto path : entity_ref_fields()) remap_entity_refs_at_path(json, path, mapping);
  return true;
}

std::function<void(World&)> ComponentFactory::snapshot(const World& world, Entity e) const {
  // The JSON is captured now, while the restore runs later against the world it is given. An
  // entity without JSON at this point has the component removed on restore. The function keeps
  // `this`, so the factory must outlive it; registering another factory under the same key
  // destroys the old one.
  auto old = to_json(world, e);
  return [this, e, old = std::move(old)](World& w) {
    if (old) {
      (void)set_from_json(w, e, *old);
    } else {
      (void)remove(w, e);
    }
  };
}

}  // namespace tarvel::core
