// The connector geometry components through the real registry: readers,
// writers, the set and remove of each factory, the paste shifts and the
// marker; plus the style-code and key readers they share.

#include <gtest/gtest.h>

#include <cmath>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line-element/factories.hpp"
#include "tarvel/plugins/line-element/geometry_readers.hpp"
#include "tarvel/plugins/line-element/json_keys.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/line-element/shape_json.hpp"
#include "tarvel/plugins/line-element/style_codes.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/scene/plugin_set.hpp"
#include "tarvel/core/element_behavior_entries.hpp"

namespace tarvel::plugin_line_element {
namespace {

using nlohmann::json;

// Each test starts with a fresh plugin set, the line-element factories and one empty entity, e.
// The helpers take different routes into the same factories: insert runs the JSON reader through
// the registry, set_component and remove go through world commands, and written asks the factory
// to serialize what e holds.
class LineCodecs : public ::testing::Test {
 protected:
  LineCodecs() : set(scene::plugin_set_new()) {
    register_line_element(set, scene::Tools::without);
    e = world.spawn_empty_entity();
  }
  // Kept apart from set_component because the two treat an existing geometry differently:
  // inserting a line geometry over a polyline that came through the reader leaves the polyline in
  // place, while a set replaces it.
  core::ApplyResult insert(const json& j) { return core::insert_component_json(set.components, world, e, j); }
  core::ApplyResult set_component(const json& j) {
    return core::apply_world_command_core(set.components, world, core::WorldCommand::SetComponent{e.to_bits(), j});
  }
  core::ApplyResult remove(const char* key) {
    return core::apply_world_command_core(set.components, world, core::WorldCommand::RemoveComponent{e.to_bits(), key});
  }
  // The lookup result is used without a check, so the key has to be a registered one. An empty
  // result means the writer had nothing to write, as for the polyline of a marked entity.
  std::optional<json> written(const char* key) { return set.components.lookup(key)->to_json(world, e); }

  scene::PluginSet set;
  core::World world;
  core::Entity e;
};

// One reader call also fills in the companions: z order, entity type, transform and bounding box.
// The default line runs from (0, 0) to (100, 0) with thickness 2, and its box reaches 1.5 beyond
// it on every side, hence -1.5 to 101.5 in x.
TEST_F(LineCodecs, EmptyLineObjectGivesTheDefaultConnector) {
  ASSERT_TRUE(insert({{"type", "line.element.geometry"}}));
  const auto* line = world.get<LineGeometry>(e);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(*line, LineGeometry{});
  EXPECT_EQ(*world.get<core::ZIndex>(e), (core::ZIndex{2, core::kNormalLayer}));
  EXPECT_EQ(world.get<core::EntityType>(e)->name, "line");
  EXPECT_EQ(*world.get<core::Transform>(e), core::Transform{});
  EXPECT_EQ(*world.get<core::BoundingBox>(e), (core::BoundingBox{-1.5f, -1.5f, 101.5f, 1.5f}));
}

TEST_F(LineCodecs, LineReaderKeys) {
  struct Case {
    json object;
    void (*check)(const LineGeometry&);
  };
  // Either key of a control point is enough to create it, and a coordinate that is absent or not a
  // number falls back to the nearer end of the line: ctrl1 to the start (0, 0), ctrl2 to the end
  // (100, 0). So ctrl2Y 20 alone gives (100, 20). A thickness given as text leaves the default 2,
  // dotted at thickness 4 gets a spacing of 12, and polyline keys are ignored.
  const Case cases[] = {
      {{{"ctrl1Y", "x"}}, [](const LineGeometry& g) {
         EXPECT_EQ(g.ctrl1, (LinePoint{0, 0}));
         EXPECT_FALSE(g.ctrl2);
       }},
      {{{"ctrl1X", 10}, {"ctrl2Y", 20}}, [](const LineGeometry& g) {
         EXPECT_EQ(g.ctrl1, (LinePoint{10, 0}));
         EXPECT_EQ(g.ctrl2, (LinePoint{100, 20}));
       }},
      {{{"thickness", "3"}}, [](const LineGeometry& g) { EXPECT_EQ(g.thickness, 2.0f); }},
      {{{"pattern", "dotted"}, {"thickness", 4}}, [](const LineGeometry& g) { EXPECT_EQ(g.dash_spacing, 12.0f); }},
      {{{"pattern", "Dashed"}}, [](const LineGeometry& g) { EXPECT_EQ(g.pattern, kPatternSolid); }},
      {{{"joint", "rounded"}, {"points", json::array()}, {"closed", true}},
       [](const LineGeometry& g) { EXPECT_EQ(g, LineGeometry{}); }},
  };
  for (const auto& c : cases) {
    auto parsed = parse_line_geometry(c.object);
    ASSERT_TRUE(parsed) << c.object.dump();
    c.check(*parsed);
  }
  // A malformed colour fails the whole read, unlike the bad numbers and names above, which fall
  // back to defaults.
  EXPECT_FALSE(parse_line_geometry({{"color", "#12345"}}));
}

TEST_F(LineCodecs, PolylineReaderPoints) {
  struct Case {
    json object;
    std::vector<LinePoint> points;
    bool orthogonal;
  };
  // Without points, an elbow style builds a three-point path: elbowV turns at (0, 100), elbow at
  // (100, 0). An empty points array stays empty instead of taking a default path. In the mixed
  // array {"x":1} becomes (1, 0), [4] and 5 are dropped for lack of two coordinates, and [6,"a",9]
  // becomes (6, 0), since a second entry that is no number counts as 0.
  const Case cases[] = {
      {{{"style", "elbowV"}}, {{0, 0}, {0, 100}, {100, 100}}, true},
      {{{"style", "elbow"}}, {{0, 0}, {100, 0}, {100, 100}}, true},
      {{{"style", "elbowHorizontal"}, {"orthogonal", true}}, {{0, 0}, {100, 0}}, true},
      {{{"points", json::array()}}, {}, false},
      {{{"points", json::parse(R"([{"x":1},[2,3],[4],5,[6,"a",9]])")}}, {{1, 0}, {2, 3}, {6, 0}}, false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_polyline_geometry(c.object);
    ASSERT_TRUE(parsed) << c.object.dump();
    EXPECT_EQ(parsed->points, c.points) << c.object.dump();
    EXPECT_EQ(parsed->orthogonal, c.orthogonal) << c.object.dump();
  }
  // The handle list is padded to the number of points: one entry for three points yields three,
  // the last two empty.
  const auto three = parse_polyline_geometry(json::parse(R"({"points":[[0,0],[1,0],[2,0]],"handles":[{"out":[5,0]}]})"));
  ASSERT_TRUE(three && three->handles);
  ASSERT_EQ(three->handles->size(), 3u);
  EXPECT_EQ((*three->handles)[0], (PointHandles{std::nullopt, LinePoint{5, 0}}));
  // An empty handles array counts as no handles at all, whereas an entry with an unusable "in"
  // keeps the list and loses just that handle.
  EXPECT_FALSE(parse_polyline_geometry(json::parse(R"({"handles":[]})"))->handles);
  EXPECT_FALSE((*parse_polyline_geometry(json::parse(R"({"handles":[{"in":[1]}]})"))->handles)[0].in);
  EXPECT_FALSE(parse_polyline_geometry({{"joint", "round"}})->joint_rounded);
  EXPECT_FALSE(parse_polyline_geometry({{"autoSmooth", 1}})->auto_smooth);
  EXPECT_FALSE(parse_polyline_geometry({{"fill", "nope"}})->fill);
}

// The outcome depends on how the first geometry got there. Entity e received its polyline through
// the reader, so a later line geometry is accepted without error but not stored.
TEST_F(LineCodecs, ReaderKeepsOtherGeometryOfALineButReplacesItOtherwise) {
  ASSERT_TRUE(insert(json::parse(R"({"type":"line.element.polyline","points":[[0,0],[5,5]]})")));
  ASSERT_TRUE(insert({{"type", "line.element.geometry"}}));
  EXPECT_TRUE(world.has<PolylineGeometry>(e));
  EXPECT_FALSE(world.has<LineGeometry>(e));
  // This entity gets a bare polyline straight from the world, without passing through a reader,
  // and here the line geometry does take its place.
  const auto other = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(other, PolylineGeometry{}));
  ASSERT_TRUE(core::insert_component_json(set.components, world, other, {{"type", "line.element.geometry"}}));
  EXPECT_FALSE(world.has<PolylineGeometry>(other));
  EXPECT_TRUE(world.has<LineGeometry>(other));
}

// A set swaps the geometry in both directions and recomputes the box from the new one: an end at x
// 50 gives max_x 51.5, and a last point at x 10 gives 11.5.
TEST_F(LineCodecs, SetReplacesTheOtherGeometryOfALine) {
  ASSERT_TRUE(insert(json::parse(R"({"type":"line.element.polyline","points":[[0,0],[5,5]]})")));
  ASSERT_TRUE(set_component({{"type", "line.element.geometry"}, {"endX", 50}}));
  EXPECT_FALSE(world.has<PolylineGeometry>(e));
  EXPECT_EQ(world.get<LineGeometry>(e)->end_x, 50.0f);
  EXPECT_EQ(world.get<core::BoundingBox>(e)->max_x, 51.5f);
  ASSERT_TRUE(set_component(json::parse(R"({"type":"line.element.polyline","points":[[0,0],[10,0]]})")));
  EXPECT_FALSE(world.has<LineGeometry>(e));
  EXPECT_EQ(world.get<PolylineGeometry>(e)->points.size(), 2u);
  EXPECT_EQ(world.get<core::BoundingBox>(e)->max_x, 11.5f);
}

// Parsing has to fail before the world is touched. The second half tries the polyline factory,
// which would otherwise have removed the line geometry before finding the bad colour.
TEST_F(LineCodecs, SetWithABadColourChangesNothing) {
  ASSERT_TRUE(insert({{"type", "line.element.geometry"}}));
  const LineGeometry before = *world.get<LineGeometry>(e);
  auto r = set_component({{"type", "line.element.geometry"}, {"color", "#12345"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Invalid hex color length: #12345 (expected RRGGBB or RRGGBBAA)");
  EXPECT_EQ(*world.get<LineGeometry>(e), before);
  EXPECT_TRUE(world.has<core::BoundingBox>(e));
  EXPECT_FALSE(set_component({{"type", "line.element.polyline"}, {"color", "#12345"}}));
  EXPECT_EQ(*world.get<LineGeometry>(e), before);
}

TEST_F(LineCodecs, StyleChangeKeepsTheTransform) {
  ASSERT_TRUE(insert({{"type", "line.element.geometry"}}));
  // Moves the entity off the default transform, so that a set which wrote a fresh one would show
  // up as x back at 0.
  world.get_mut<core::Transform>(e)->x = 40;
  ASSERT_TRUE(set_component({{"type", "line.element.geometry"}, {"pattern", "dashed"}}));
  EXPECT_EQ(world.get<core::Transform>(e)->x, 40.0f);
  // Removal takes the bounding box along with the geometry but leaves the transform.
  ASSERT_TRUE(remove("line.element.geometry"));
  EXPECT_FALSE(world.has<LineGeometry>(e) || world.has<core::BoundingBox>(e));
  EXPECT_TRUE(world.has<core::Transform>(e));
}

TEST_F(LineCodecs, OutlineKeepsItsPolyline) {
  ASSERT_TRUE(insert({{"type", "line.element.no-selection"}}));
  PolylineGeometry outline;
  outline.points = {{0, 0}, {1, 1}};
  // Goes straight to the world because the polyline factory does not store a path on a marked
  // entity. The set that follows reports success yet changes nothing.
  ASSERT_TRUE(world.insert(e, outline));
  ASSERT_TRUE(set_component(json::parse(R"({"type":"line.element.polyline","points":[[7,7]]})")));
  EXPECT_EQ(world.get<PolylineGeometry>(e)->points, (std::vector<LinePoint>{{0, 0}, {1, 1}}));
  EXPECT_FALSE(written("line.element.polyline"));
  EXPECT_EQ(*written("line.element.no-selection"), (json{{"type", "line.element.no-selection"}}));
  // The polyline reader only takes a LineGeometry off a marked entity.
  const auto other = world.spawn_empty_entity();
  ASSERT_TRUE(core::insert_component_json(set.components, world, other, {{"type", "line.element.no-selection"}}));
  ASSERT_TRUE(world.insert(other, LineGeometry{}));
  ASSERT_TRUE(core::insert_component_json(set.components, world, other, {{"type", "line.element.polyline"}}));
  EXPECT_FALSE(world.has<LineGeometry>(other) || world.has<PolylineGeometry>(other));
}

// The polyline comes first in the list, but components are applied by their factory's order: 3 for
// the marker against 101 for the polyline. The marker is therefore present when the polyline
// reader runs, and the path is not stored.
TEST_F(LineCodecs, MarkerIsAppliedBeforeThePolylineAtSpawn) {
  const std::vector<utils::JsonBox> components{json::parse(R"({"type":"line.element.polyline","points":[[0,0],[9,9]]})"),
                                               json{{"type", "line.element.no-selection"}}};
  ASSERT_TRUE(core::spawn_world_command_core(set.components, world, e, components));
  EXPECT_TRUE(world.has<LineElementNoSelection>(e));
  EXPECT_FALSE(world.has<PolylineGeometry>(e));
  const auto both = world.spawn_empty_entity();
  // Order 100 puts the line geometry in first. The polyline, at 101, then replaces it.
  const std::vector<utils::JsonBox> pair{json{{"type", "line.element.geometry"}}, json{{"type", "line.element.polyline"}}};
  ASSERT_TRUE(core::spawn_world_command_core(set.components, world, both, pair));
  EXPECT_TRUE(world.has<PolylineGeometry>(both));
  EXPECT_FALSE(world.has<LineGeometry>(both));
}

TEST_F(LineCodecs, MissingEntityFailsWithTheWorldsError) {
  // Index 12, generation 1 was never spawned in this world, and appears in the message as 12v1.
  const core::Entity gone(12, 1);
  auto r = core::insert_component_json(set.components, world, gone, {{"type", "line.element.geometry"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Failed to insert line geometry: EntityNotFound(Entity(12v1))");
  r = core::insert_component_json(set.components, world, gone, {{"type", "line.element.no-selection"}});
  EXPECT_EQ(r.error().text, "Failed to insert line-element no-selection marker: EntityNotFound(Entity(12v1))");
}

TEST_F(LineCodecs, ComponentAndElementWritersRoundColoursDifferently) {
  LineGeometry line;
  line.color = {0.5f, 0.25f, 1.2f, 0.3f};
  line.ctrl1 = LinePoint{1, 2};
  line.arrow_style = 2;
  EXPECT_EQ(line_shape_to_json(LineShapeLine{line, std::nullopt})["color"], "#8040FF");
  ASSERT_TRUE(world.insert(e, line));
  ASSERT_TRUE(world.insert(e, core::ZIndex{-5, core::kNormalLayer}));
  // The z order comes from the entity's own ZIndex component. Pattern and arrow mode hold their
  // defaults and are left out, while the arrow style is written even though no arrow is set.
  const json component = *written("line.element.geometry");
  EXPECT_EQ(component, json::parse(R"({"type":"line.element.geometry","startX":0.0,"startY":0.0,"endX":100.0,
      "endY":0.0,"color":"#7F3FFF","thickness":2.0,"ctrl1X":1.0,"ctrl1Y":2.0,"arrowStyle":"stealth","zIndex":-5})"));
  // Covers the awkward values: 0.1f widens to a double with its float error visible, NaN is
  // written as null, and two handle entries for a single point are written as they stand.
  PolylineGeometry path;
  path.points = {{0.1f, std::nanf("")}};
  path.handles = HandleList{PointHandles{}, PointHandles{std::nullopt, LinePoint{1, 0}}};
  path.color = {1.0f, 0.5f, 0.0f, 1.0f};
  path.joint_rounded = true;
  const json element = line_shape_to_json(LineShapePolyline{path, 3});
  EXPECT_EQ(element, json::parse(R"({"type":"line","points":[[0.10000000149011612,null]],"color":"#FF8000",
      "thickness":2.0,"handles":[{},{"out":[1.0,0.0]}],"joint":"rounded","zIndex":3})"));
}

TEST_F(LineCodecs, WrittenShapesReadBackTheSame) {
  PolylineGeometry path;
  path.points = {{0, 0}, {10, 5}, {20, 0}};
  // Three entries for three points, because the reader sizes the list to the points and a shorter
  // one would not compare equal.
  path.handles = HandleList(3);
  (*path.handles)[1].in = LinePoint{-2, 0};
  path.color = {1.0f, 0.0f, 0.2f, 1.0f};
  path.fill = LineColor{0.0f, 1.0f, 0.0f, 1.0f};
  path.pattern = kPatternDashed;
  path.arrow = kArrowBoth;
  path.arrow_style = 5;
  path.auto_smooth = path.joint_rounded = path.orthogonal = path.closed = path.round_caps = path.user_routed = true;
  // The reader derives the spacing from pattern and thickness, so the expected value has to be
  // derived the same way.
  path.dash_spacing = pattern_dash_spacing(path.pattern, path.thickness);
  auto back = *parse_polyline_geometry(polyline_geometry_to_json(LineShapePolyline{path, std::nullopt}, kPolylineKey));
  // Colours pass through eight bits per channel: 0.2 is written as 51 and read back as 51/255,
  // which need not be the same float as 0.2f.
  path.color = {1.0f, 0.0f, 51.0f / 255.0f, 1.0f};
  EXPECT_EQ(back, path);
  LineGeometry line;
  line.ctrl1 = LinePoint{3, 4};
  line.ctrl2 = LinePoint{5, 6};
  line.pattern = kPatternWavy;
  line.arrow = kArrowStart;
  EXPECT_EQ(*parse_line_geometry(line_geometry_to_json(LineShapeLine{line, 4}, kLineGeometryKey)), line);
}

// The shift adds to whatever numbers it finds. Entries too short or of the wrong kind stay
// untouched, and in [1,"a"] just the x moves, from 1 to 2. A component list holding a transform is
// refused for this shift, an empty list is accepted.
TEST_F(LineCodecs, PasteShiftsPointsUnlessTheElementHasATransform) {
  json line = {{"startX", 0}, {"startY", 0}, {"endX", 100}, {"endY", 0}};
  translate_line_geometry_json(line, 10, -5);
  EXPECT_EQ(line, json::parse(R"({"startX":10.0,"startY":-5.0,"endX":110.0,"endY":-5.0})"));
  json path = json::parse(R"({"points":[[0,0],[5],"x",[1,"a"]]})");
  translate_polyline_json(path, 1, 2);
  EXPECT_EQ(path, json::parse(R"({"points":[[1.0,2.0],[5],"x",[2.0,"a"]]})"));
  const std::vector<json> with_transform{{{"type", "transform"}}};
  EXPECT_FALSE(line_element_accepts_components(with_transform));
  EXPECT_TRUE(line_element_accepts_components({}));
}

TEST(StyleCodes, ExactNamesAndKeyReaders) {
  // Names are matched by exact case. An unknown pattern falls back to solid and an unknown arrow
  // style to code 0.
  EXPECT_EQ(parse_line_pattern("Dashed"), kPatternSolid);
  EXPECT_EQ(parse_line_pattern("wavy"), kPatternWavy);
  EXPECT_EQ(parse_arrow_style("Circle"), 0u);
  EXPECT_EQ(parse_arrow_style("triangleThin"), 5u);
  EXPECT_EQ(parse_arrow_mode(std::nullopt), kArrowNone);
  EXPECT_EQ(parse_arrow_mode("both"), kArrowBoth);
  struct ZCase {
    const char* object;
    std::optional<std::int32_t> z;
  };
  // Fractions are cut toward zero, so -7.9 gives -7 and not -8, and values outside 32 bits stop at
  // the nearest limit. A zIndex that is present but not a number yields nothing and also blocks
  // the fallback to "z". The lowest value is spelled as a subtraction because 2147483648 does not
  // fit an int literal.
  for (const auto& c : {ZCase{R"({"zIndex":7.9})", 7}, ZCase{R"({"zIndex":-7.9})", -7},
                        ZCase{R"({"zIndex":1e12})", 2147483647}, ZCase{R"({"zIndex":-1e12})", -2147483647 - 1},
                        ZCase{R"({"zIndex":"5","z":5})", std::nullopt}, ZCase{R"({"z":5})", 5}, ZCase{"{}", std::nullopt},
                        ZCase{R"({"zIndex":18446744073709551615})", 2147483647}}) {
    EXPECT_EQ(read_z_index_key(json::parse(c.object)), c.z) << c.object;
  }
  // The last two arguments are per-coordinate fallbacks, used once at least one key is present.
  // With neither key there is no point.
  EXPECT_EQ(read_optional_point_keys(json{{"ctrl1Y", "x"}}, "ctrl1X", "ctrl1Y", 3, 4), (LinePoint{3, 4}));
  EXPECT_FALSE(read_optional_point_keys(json::object(), "ctrl1X", "ctrl1Y", 3, 4));
  const json one = json::array({1}), text = json::array({1, "a"}), three = json::array({5, 0, 9});
  // Handle points are stricter than path points: [1,"a"] is refused here, while a polyline point
  // would read it as (1, 0). Numbers after the second are ignored.
  EXPECT_FALSE(parse_handle_point(&one));
  EXPECT_FALSE(parse_handle_point(&text));
  EXPECT_EQ(parse_handle_point(&three), (LinePoint{5, 0}));
  EXPECT_TRUE(entity_type_is_line("line"));
  EXPECT_FALSE(entity_type_is_line("Line"));
}

TEST(Registration, FactoriesAndTwoBehaviourEntries) {
  auto set = scene::plugin_set_new();
  // Counts are taken relative to this, so entries that a new plugin set may already hold do not
  // disturb the test.
  const auto before = set.element_behaviors.size();
  register_line_element(set, scene::Tools::without);
  struct Order {
    const char* key;
    std::uint8_t mode;
    std::uint16_t order;
  };
  // The apply orders matter to spawning: the marker must come before the polyline, and the
  // polyline after the line geometry.
  for (const auto& o : {Order{"line.element.geometry", 1, 100}, Order{"line.element.polyline", 1, 101},
                        Order{"line.element.no-selection", 0, 3}}) {
    const auto* f = set.components.lookup(o.key);
    ASSERT_NE(f, nullptr) << o.key;
    EXPECT_EQ(f->storage_mode(), o.mode) << o.key;
    EXPECT_EQ(f->apply_order(), o.order) << o.key;
    EXPECT_FALSE(f->element_type()) << o.key;
  }
  EXPECT_EQ(set.components.lookup("line.element.polyline")->linked_components().size(), 1u);
  ASSERT_EQ(set.element_behaviors.size(), before + 2);
  EXPECT_TRUE(set.plugins.contains("line-element"));

  core::World world;
  const auto line = world.spawn_empty_entity(), poly = world.spawn_empty_entity(), both = world.spawn_empty_entity();
  const auto none = world.spawn_empty_entity(), gone = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(line, LineGeometry{}));
  ASSERT_TRUE(world.insert(poly, PolylineGeometry{}));
  // The marker does not stop the polyline matcher, which still accepts this entity.
  ASSERT_TRUE(world.insert(poly, LineElementNoSelection{}));
  ASSERT_TRUE(world.insert(both, LineGeometry{}));
  ASSERT_TRUE(world.insert(both, PolylineGeometry{}));
  ASSERT_TRUE(world.insert(gone, LineGeometry{}));
  // A despawned entity must match neither entry, although it held a line geometry before.
  ASSERT_TRUE(world.world_despawn(gone));
  // These references stay valid because nothing is registered after this point.
  const auto& first = set.element_behaviors[before];
  const auto& second = set.element_behaviors[before + 1];
  struct Match {
    core::Entity e;
    bool first, second;
  };
  for (const auto& m : {Match{line, true, false}, Match{poly, false, true}, Match{both, true, true},
                        Match{none, false, false}, Match{gone, false, false}}) {
    EXPECT_EQ(first.matcher(world, m.e), m.first);
    EXPECT_EQ(second.matcher(world, m.e), m.second);
  }
  EXPECT_TRUE(first.behavior->is_connector());
  EXPECT_TRUE(second.behavior->is_connector());
}

// Shapes are registered first and the entity carries both a shape and a polyline. The polyline
// matcher would accept it, yet the lookup has to return the shape's behaviour, so the entity is
// not treated as a connector.
TEST(Registration, ShapeOutlinesKeepTheShapeBehaviour) {
  auto set = scene::plugin_set_new();
  plugin_shape_element::register_shape_element(set, scene::Tools::without);
  register_line_element(set, scene::Tools::without);
  core::World world;
  const auto shape = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(shape, plugin_shape_element::Geometry::circle(10)));
  ASSERT_TRUE(world.insert(shape, PolylineGeometry{}));
  const auto* found = core::find_element_behavior(set.element_behaviors, world, shape);
  ASSERT_NE(found, nullptr);
  EXPECT_FALSE(found->is_connector());
  EXPECT_FALSE(core::element_is_connector(set.element_behaviors, world, shape));
}

// Edit-handle codes both ways; segment 16,384 shares the label's code and reads as the label.
TEST(EditHandleCodes, EncodeAndDecode) {
  struct Case {
    EditHandleKind kind;
    std::uint32_t index, code;
    EditHandleCode decoded;
  };
  // Start, end and middle have the fixed codes 0, 1 and 2 and ignore the index 7 passed in. Point
  // n is n + 3, so 32764 gives 0x7FFF, the last code below the segments, which are 0x8000 + n.
  // Segment 16384 is 0x4000 and lands on 0xC000. For the fixed kinds and the label, the decoded
  // index is the code itself.
  const Case cases[] = {
      {EditHandleKind::start, 7, 0, {EditHandleKind::start, 0}},
      {EditHandleKind::end, 7, 1, {EditHandleKind::end, 1}},
      {EditHandleKind::middle, 7, 2, {EditHandleKind::middle, 2}},
      {EditHandleKind::point, 1, 4, {EditHandleKind::point, 1}},
      {EditHandleKind::point, 32764, 0x7FFF, {EditHandleKind::point, 32764}},
      {EditHandleKind::segment, 0, 0x8000, {EditHandleKind::segment, 0}},
      {EditHandleKind::segment, 5, 0x8005, {EditHandleKind::segment, 5}},
      {EditHandleKind::segment, 16384, 0xC000, {EditHandleKind::label, 0xC000}},
      {EditHandleKind::label, 9, 0xC000, {EditHandleKind::label, 0xC000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_edit_handle(c.kind, c.index), c.code) << c.code;
    EXPECT_EQ(decode_edit_handle(c.code), c.decoded) << c.code;
  }
  EXPECT_TRUE(is_label_edit_handle(EditHandleKind::label));
  EXPECT_FALSE(is_label_edit_handle(EditHandleKind::segment));
}

}  // namespace
}  // namespace tarvel::plugin_line_element
