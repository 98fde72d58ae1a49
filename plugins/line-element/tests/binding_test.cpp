// The "line.binding" component: its JSON form both ways and the undoable
// bind, rebind and unbind of one end.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/factories.hpp"

namespace tarvel::plugin_line_element {
namespace {

using nlohmann::json;

TEST(BindingJson, EndsAreWrittenWithSortedKeys) {
  // Index 7 and generation 1 pack into 1 * 2^32 + 7 = 4294967303, the target number used in the
  // JSON texts.
  const ecs::Entity target(7, 1);
  struct Case {
    BindingAnchor anchor;
    const char* written;
  };
  // The last case shows that a fixed point is written under the name "fixedSide" and is marked by
  // its "local" pair, along with a "t" of 0.5.
  const Case cases[] = {
      {BindingAnchor::fixed_side(kSideRight, 0.25f), R"({"anchor":"fixedSide","side":"right","t":0.25,"target":4294967303})"},
      {BindingAnchor::auto_center(kSideLeft), R"({"anchor":"autoCenter","side":"left","target":4294967303})"},
      {BindingAnchor::fixed_point(kSideBottom, 10, -5),
       R"({"anchor":"fixedSide","local":[10.0,-5.0],"side":"bottom","t":0.5,"target":4294967303})"},
  };
  for (const auto& c : cases) {
    const BindingEnd end{std::nullopt, c.anchor, target};
    const json written = line_binding_end_to_json(end);
    // Comparing the dumps is stricter than comparing the values, as 10 and 10.0 are equal as json
    // numbers but print differently.
    EXPECT_EQ(written.dump(), json::parse(c.written).dump());
    EXPECT_EQ(*binding_end_from_json(written), end) << c.written;
  }
}

TEST(BindingJson, ReadingEnds) {
  struct Case {
    const char* end;
    BindingAnchor anchor;
  };
  // A missing or unknown side falls back to top and a missing t to 0.5. Side names are
  // case-sensitive, so "Left" becomes top. A valid "local" pair turns even a "fixedSide" anchor
  // into a fixed point, a malformed one is ignored, and "autoCenter" disregards both t and local.
  const Case cases[] = {
      {R"({"target":4294967303,"anchor":"fixedPoint"})", BindingAnchor::fixed_point(kSideTop, 0, 0)},
      {R"({"target":4294967303})", BindingAnchor::fixed_side(kSideTop, 0.5f)},
      {R"({"target":4294967303,"side":"middle"})", BindingAnchor::fixed_side(kSideTop, 0.5f)},
      {R"({"target":4294967303,"side":"Left","t":0.8})", BindingAnchor::fixed_side(kSideTop, 0.8f)},
      {R"({"target":4294967303,"anchor":"fixedSide","local":[3,4]})", BindingAnchor::fixed_point(kSideTop, 3, 4)},
      {R"({"target":4294967303,"local":[1,"2"]})", BindingAnchor::fixed_side(kSideTop, 0.5f)},
      {R"({"target":4294967303,"anchor":"autoCenter","t":0.1,"local":[1,2],"side":"left"})",
       BindingAnchor::auto_center(kSideLeft)},
  };
  for (const auto& c : cases) {
    const auto end = binding_end_from_json(json::parse(c.end));
    ASSERT_TRUE(end) << c.end;
    EXPECT_EQ(end->anchor, c.anchor) << c.end;
    EXPECT_EQ(end->target, ecs::Entity(7, 1));
    // Reading an end leaves the remembered target transform unset.
    EXPECT_FALSE(end->last_target_transform);
  }
  struct Bad {
    const char* end;
    const char* error;
  };
  // An integer whose upper 32 bits are zero, such as 7 or 4294967295, is an invalid target. A
  // negative number, a fraction, text or null counts as no target at all.
  for (const auto& b : {Bad{R"({"target":7})", "Invalid target"}, Bad{R"({"target":4294967295})", "Invalid target"},
                        Bad{R"({"target":-1})", "Missing target"}, Bad{R"({"target":7.5})", "Missing target"},
                        Bad{R"({"target":4294967296.5})", "Missing target"}, Bad{R"({"target":"7"})", "Missing target"},
                        Bad{R"({"target":null})", "Missing target"}, Bad{"{}", "Missing target"},
                        Bad{"null", "Missing target"}}) {
    EXPECT_EQ(binding_end_from_json(json::parse(b.end)).error(), b.error) << b.end;
  }
}

// Gives each test a fresh world with one connector and two possible targets, and a registry that
// holds just the line binding factory.
class BindingWorld : public ::testing::Test {
 protected:
  BindingWorld() {
    registry.register_component_factory(make_line_binding_factory());
    connector = world.spawn_empty_entity();
    a = world.spawn_empty_entity();
    b = world.spawn_empty_entity();
  }
  const core::ComponentFactory& factory() const { return *registry.lookup(kLineBindingKey); }
  // Returns a copy, and an empty list when no PendingCommands resource exists yet, so tests can
  // ask before anything was queued.
  std::vector<json> pending() {
    auto* p = world.resources().get<core::PendingCommands>();
    return p ? p->items : std::vector<json>{};
  }
  // With no tracker set for the binding type, the connector counts as unchanged.
  bool changed() const {
    const auto* set = world.tracker().tracker_set_for_type(ecs::component_id<LineBinding>());
    return set && set->contains(connector);
  }

  core::ComponentRegistry registry;
  core::World world;
  core::Entity connector, a, b;
};

TEST_F(BindingWorld, FactoryReadsWritesAndNamesItsReferences) {
  EXPECT_EQ(factory().apply_order(), 120);
  EXPECT_EQ(factory().storage_mode(), 1);
  ASSERT_EQ(factory().entity_ref_fields().size(), 2u);
  EXPECT_EQ(factory().entity_ref_fields()[0], "start.target");
  EXPECT_FALSE(factory().to_json(world, connector));
  // An empty object is valid input: it adds a binding with neither end, which is written back as
  // the type alone.
  ASSERT_TRUE(factory().insert_from_json(world, connector, json::object()));
  EXPECT_EQ(*factory().to_json(world, connector), (json{{"type", "line.binding"}}));
  const json both = {{"type", "line.binding"},
                     {"start", {{"target", a.to_bits()}, {"anchor", "autoCenter"}, {"side", "top"}}},
                     {"end", {{"target", b.to_bits()}, {"anchor", "fixedSide"}, {"side", "left"}, {"t", 0.5}}}};
  ASSERT_TRUE(factory().insert_from_json(world, connector, both));
  EXPECT_EQ(*factory().to_json(world, connector), both);
  // A bad end fails the whole component, and the binding the entity had stays.
  auto r = factory().set_from_json(world, connector, {{"end", {{"target", 7}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Invalid target");
  EXPECT_EQ(*factory().to_json(world, connector), both);
  EXPECT_TRUE(factory().remove(world, connector));
  EXPECT_FALSE(world.has<LineBinding>(connector));
  // The component is already gone, so a second removal must report an error rather than succeed
  // quietly.
  const auto again = factory().remove(world, connector);
  ASSERT_FALSE(again) << "nothing to remove";
  EXPECT_EQ(again.error().text, "Failed to remove line binding: no LineBinding");
  // Setting replaces an existing binding and does not create one, in contrast to insert_from_json
  // above.
  const auto replaced = factory().set_from_json(world, connector, both);
  ASSERT_FALSE(replaced) << "nothing to replace";
  EXPECT_FALSE(world.has<LineBinding>(connector));
  // This entity was not spawned in the world, so the insert fails; the message prints it as index,
  // "v" and generation.
  const core::Entity gone(12, 1);
  EXPECT_EQ(factory().insert_from_json(world, gone, json::object()).error().text,
            "Failed to insert line binding: EntityNotFound(Entity(12v1))");
}

TEST_F(BindingWorld, FirstBindQueuesAddAndRemove) {
  // The flag picks the end: true binds the start, false the end.
  apply_binding_change(world, connector, true, BindTarget{a, BindingAnchor::fixed_side(kSideRight, 0.25f)});
  const json after = *line_binding_to_json(world, connector);
  EXPECT_TRUE(after.contains("start") && !after.contains("end"));
  EXPECT_TRUE(changed());
  const json id = connector.to_bits();
  ASSERT_EQ(pending().size(), 1u);
  // The connector had no binding before, so undo removes the component instead of restoring an
  // older value. The forward command carries the whole component as it stands after the change.
  EXPECT_EQ(pending()[0], (json{{"forward", {{{"type", "add_component"}, {"entity", id}, {"component", after}}}},
                                {"inverse", {{{"type", "remove_component"}, {"entity", id}, {"component_type", "line.binding"}}}}}));
}

TEST_F(BindingWorld, RebindingTheSameQueuesNothingButClearsTheSnapshot) {
  apply_binding_change(world, connector, false, BindTarget{b, BindingAnchor::auto_center(kSideTop)});
  // Plants a snapshot by hand, so the final check can tell that the second bind cleared it.
  world.get_mut<LineBinding>(connector)->end->last_target_transform = core::Transform{};
  // Resetting the tracker drops the mark left by the first bind, so changed() answers for the
  // second call alone.
  world.tracker() = core::ChangeTracker{};
  apply_binding_change(world, connector, false, BindTarget{b, BindingAnchor::auto_center(kSideTop)});
  // The one command comes from the first bind. The repeat adds none, yet still marks the component
  // as changed.
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_TRUE(changed());
  EXPECT_FALSE(world.get<LineBinding>(connector)->end->last_target_transform);
}

TEST_F(BindingWorld, UnbindingKeepsTheComponent) {
  // Unbinding a connector that has no binding neither queues a command nor creates an empty
  // component.
  apply_binding_change(world, connector, true, std::nullopt);
  EXPECT_TRUE(pending().empty());
  EXPECT_FALSE(world.has<LineBinding>(connector));
  apply_binding_change(world, connector, true, BindTarget{a, BindingAnchor::auto_center(kSideTop)});
  const json bound = *line_binding_to_json(world, connector);
  world.tracker() = core::ChangeTracker{};
  apply_binding_change(world, connector, false, std::nullopt);  // already free
  // The count stays at the one command from the bind, and the untouched tracker shows that freeing
  // an end that is already free does nothing.
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_FALSE(changed());
  apply_binding_change(world, connector, true, std::nullopt);
  ASSERT_EQ(pending().size(), 2u);
  const json id = connector.to_bits();
  // Freeing the last bound end sets a component without ends instead of removing it, so the
  // inverse is also a set_component, holding the JSON captured before the change.
  EXPECT_EQ(pending()[1], (json{{"forward", {{{"type", "set_component"}, {"entity", id}, {"component", {{"type", "line.binding"}}}}}},
                                {"inverse", {{{"type", "set_component"}, {"entity", id}, {"component", bound}}}}}));
}

}  // namespace
}  // namespace tarvel::plugin_line_element
