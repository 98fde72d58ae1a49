// The frame's element marking: which entities take `ElementMarker`.
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/table/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::desktop::board {
namespace {

namespace shape = plugin_shape_element;

// An element type whose entities count as standalone only without a "member" tag.
struct NotStandalone {
  static constexpr const char* component_name = "NotStandalone";
};
// Only the type name and the standalone answer matter to this test. The JSON methods are inert
// stubs, because the cases insert their components straight into the world.
class MemberKindFactory : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return "member-kind"; }
  // Must stay equal to the `EntityType` text that the two member-kind cases insert, since that
  // string is what ties those entities to this factory.
  std::optional<std::string_view> element_type() const override { return "member-kind"; }
  // Read from the entity on each call, so the tag has to be in place before the marking pass runs;
  // an entity without it counts as standalone.
  bool is_standalone_element(const core::World& world, core::Entity e) const override {
    return !world.has<NotStandalone>(e);
  }
  core::ApplyResult insert_from_json(core::World&, core::Entity, const nlohmann::json&) const override { return {}; }
  core::ApplyResult remove(core::World&, core::Entity) const override { return {}; }
  core::ApplyResult set_from_json(core::World&, core::Entity, const nlohmann::json&) const override { return {}; }
  std::optional<nlohmann::json> to_json(const core::World&, core::Entity) const override { return std::nullopt; }
  std::optional<nlohmann::json> to_element_json(const core::World&, core::Entity) const override {
    return std::nullopt;
  }
};

// Shared base of six cases, so each of them differs from the plain shape only by the component it
// adds afterwards. The insert results are dropped on purpose; a failed insert would show up as a
// wrong marker.
void add_shape(core::World& world, core::Entity e) {
  (void)world.insert(e, core::Transform{});
  (void)world.insert(e, shape::Geometry::sized(shape::GeometryKind::Rect, 10, 10));
}

// All cases live in one world and are marked by a single pass, which is checked by its returned
// count and then entity by entity.
TEST(ElementMarking, TopLevelSelectableElementsTakeTheMarkerOnce) {
  auto host = renderer::create_canvas_host(composition::default_plugin_set());
  // Registered before the marking pass, so that the type is known when the member-kind entities
  // are examined.
  host->plugin_set()->components.register_component_factory(std::make_unique<MemberKindFactory>());
  core::World& world = host->world;

  struct Case {
    const char* what;
    bool marked;
    // A plain function pointer, so the lambdas cannot capture anything; the shared parent
    // therefore comes in as an argument.
    void (*add)(core::World&, core::Entity, core::Entity parent);
  };
  // Has no components and is not one of the cases. If the pass marked it, the returned count would
  // be one above `expected`.
  const core::Entity parent = world.spawn_empty_entity();
  const Case cases[] = {
      {"a shape", true, [](core::World& w, core::Entity e, core::Entity) { add_shape(w, e); }},
      {"a text box", true,
       [](core::World& w, core::Entity e, core::Entity) { (void)w.insert(e, plugin_text::TextBoxContent{}); }},
      {"a shape in a frame", false,
       [](core::World& w, core::Entity e, core::Entity p) {
         add_shape(w, e);
         (void)w.insert(e, core::Parent{p});
       }},
      {"a shape that cannot be selected", false,
       [](core::World& w, core::Entity e, core::Entity) {
         add_shape(w, e);
         (void)w.insert(e, core::NonSelectable{});
       }},
      {"a table cell", false,
       [](core::World& w, core::Entity e, core::Entity) {
         add_shape(w, e);
         (void)w.insert(e, core::EntityType{"table-cell"});
       }},
      {"a standalone element of a registered type", true,
       [](core::World& w, core::Entity e, core::Entity) {
         add_shape(w, e);
         (void)w.insert(e, core::EntityType{"member-kind"});
       }},
      {"an element its factory does not call standalone", false,
       [](core::World& w, core::Entity e, core::Entity) {
         // Same components as the case before plus the tag, so a different result can come only
         // from the factory's answer.
         add_shape(w, e);
         (void)w.insert(e, core::EntityType{"member-kind"});
         (void)w.insert(e, NotStandalone{});
       }},
      // Kinds that carry none of the shared components.
      {"a table", true,
       [](core::World& w, core::Entity e, core::Entity) {
         (void)w.insert(e, core::EntityType{"table"});
         (void)w.insert(e, plugin_table::TableMeta{3, 3});
       }},
      {"an image", true,
       [](core::World& w, core::Entity e, core::Entity) { (void)w.insert(e, plugin_image_element::ImageSource{}); }},
      {"a pen stroke", true,
       [](core::World& w, core::Entity e, core::Entity) { (void)w.insert(e, plugin_pen_element::PenGeometry{}); }},
      {"an entity with no element component", false,
       [](core::World& w, core::Entity e, core::Entity) { (void)w.insert(e, core::Transform{}); }},
  };
  // Filled in the order of `cases`, so index i names the same case in both.
  std::vector<core::Entity> entities;
  for (const Case& c : cases) {
    entities.push_back(world.spawn_empty_entity());
    c.add(world, entities.back(), parent);
  }
  // Derived from the table, so a new case needs no change here. With the present rows, six of
  // eleven are marked.
  std::size_t expected = 0;
  for (const Case& c : cases) expected += c.marked ? 1 : 0;
  EXPECT_EQ(mark_board_elements(*host), expected);
  // The count alone would still match if one entity were wrongly marked and another missed; this
  // loop catches that and names the case.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(world.has<core::ElementMarker>(entities[i]), cases[i].marked) << cases[i].what;
  }
  // Marked entities are not collected again.
  EXPECT_EQ(mark_board_elements(*host), 0u);
}

}  // namespace
}  // namespace tarvel::desktop::board
