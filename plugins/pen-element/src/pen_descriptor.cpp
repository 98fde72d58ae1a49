/*
 * Decides how pen strokes answer edits from outside: it reports a stroke's colour and thickness as
 * JSON, applies property patches to a set of entities, and supplies the behaviour that folds a
 * finished transform into the geometry. An entity counts as a pen stroke when it carries
 * PenGeometry, and the functions here test for that component and nothing else. A patch is parsed
 * once, then written to each stroke together with a recomputed bounding box.
 */
#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/pen-element/pen_element.hpp"
#include "tarvel/plugins/pen-element/stroke_behavior.hpp"
#include "tarvel/plugins/pen-element/stroke_json.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_pen_element {

namespace {

using nlohmann::json;

class PenBehavior final : public StrokeBehavior {
 public:
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{kPenGeometryKey};
  }
  // The fold travels with the release's commit, whose keys carry the geometry.
  void finish_transform(core::World& world, core::Entity e, bool) const override { (void)pen_bake_transform(world, e); }
};

// The patch object: props["pen"], else props["stroke"], else props.
const json& pen_patch_source(const json& props, const char* own_key) {
  // The returned reference points into props, so props must outlive its use.
  if (const json* own = utils::json_member(props, own_key)) return *own;
  if (const json* stroke = utils::json_member(props, "stroke")) return *stroke;
  return props;
}

}  // namespace

bool is_pen_entity(const core::World& world, core::Entity e) { return world.has<PenGeometry>(e); }

std::optional<json> pen_element_props(const core::World& world, core::Entity e) {
  const auto* g = world.get<PenGeometry>(e);
  if (g == nullptr) return std::nullopt;
  return json{{"pen", {{"color", stroke_color_text(g->color)}, {"thickness", utils::json_f32(g->thickness)}}}};
}

void pen_apply_props(core::World& world, std::span<const core::Entity> entities, const json& props) {
  const json& source = pen_patch_source(props, "pen");
  std::optional<HexPatch> color;
  // A colour that is not a string, or a thickness that is not a number, leaves its optional empty,
  // and the strokes keep their present value.
  if (const json* c = utils::json_member(source, "color"); c && c->is_string()) {
    color = parse_hex_patch(c->get_ref<const std::string&>(), false);
  }
  std::optional<float> thickness;
  if (const json* t = utils::json_member(source, "thickness"); t && t->is_number()) {
    thickness = utils::json_number_or(t, 2.0f);
  }
  for (core::Entity e : entities) {
    if (world.has<core::Locked>(e)) continue;
    const auto* gp = world.get<PenGeometry>(e);
    if (gp == nullptr) continue;
    // The edit is made on a copy, so the bounds can be worked out from the finished geometry
    // before it is moved back into the world.
    PenGeometry g = *gp;
    // A six- or three-digit colour makes the stroke opaque.
    if (color) g.color = {color->rgba[0], color->rgba[1], color->rgba[2], color->has_alpha ? color->rgba[3] : 1.0f};
    if (thickness) g.thickness = *thickness;
    // Thickness feeds the bounds, so a patch that changes it must also replace the BoundingBox.
    const core::BoundingBox bounds = stroke_local_bounds(g.points, g.handles, g.thickness);
    *world.get_mut<PenGeometry>(e) = std::move(g);
    world.tracker().mark_changed<PenGeometry>(e);
    (void)world.insert(e, bounds);
  }
}

std::shared_ptr<const core::ElementBehavior> pen_element_behavior() {
  // One behaviour object is made on first use and shared by later callers.
  static const auto behavior = std::make_shared<const PenBehavior>();
  return behavior;
}

}  // namespace tarvel::plugin_pen_element
