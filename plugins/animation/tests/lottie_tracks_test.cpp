// Tracks from "k" values, and the layer and shape conversion, through the real reader.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "lottie_test_support.hpp"
#include "tarvel/plugins/animation/lottie/layers.hpp"

namespace {

using namespace tarvel::plugin_animation::lottie;

// JSON text reaches the code under test by two routes. This helper builds an AnimatedProperty
// directly for the track readers, with "a" defaulting to 0 and "k" required, while one_layer and
// nodes_of wrap their text in a whole document that passes through parse_lottie_animation and then
// prepare_animation. The helpers that unpack a variant record a failure and return an empty value,
// so a wrong alternative fails the test without stopping it.
AnimatedProperty property(const std::string& text) {
  const auto j = nlohmann::json::parse(text);
  AnimatedProperty p;
  p.a = j.value("a", 0);
  p.k = j.at("k");
  return p;
}

template <class T>
T static_value(const PropertyTrack<T>& track) {
  const auto* s = std::get_if<Static<T>>(&track);
  EXPECT_NE(s, nullptr);
  return s ? s->value : T{};
}

// The result refers into `track`, so with a temporary track it lasts only to the end of the full
// expression; callers that keep the keys copy them with `const auto`.
template <class T>
const std::vector<TrackKeyframe<T>>& keys(const PropertyTrack<T>& track) {
  // Static because the function returns a reference, which must outlive the call on the failure
  // path too.
  static const std::vector<TrackKeyframe<T>> none;
  const auto* k = std::get_if<Keyframes<T>>(&track);
  EXPECT_NE(k, nullptr);
  return k ? k->keys : none;
}

LottieAnimation parsed(const std::string& text) {
  auto doc = parse_lottie_animation(text);
  // error() is read only after a failed parse, since it may not be called while a value is held.
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error());
  return doc ? *doc : LottieAnimation{};
}

ParsedLayer one_layer(const std::string& layer) {
  const auto doc = prepare_animation(parsed(lottie_test::document_with_layer(layer)));
  EXPECT_EQ(doc.layers.size(), 1u);
  return doc.layers.empty() ? ParsedLayer{} : doc.layers[0];
}

// `shapes` is the complete array text, brackets included, unlike the argument of
// document_with_shape.
std::vector<ShapeNode> nodes_of(const std::string& shapes) {
  const auto layer = one_layer(R"({"ty":4,"ks":{},"shapes":)" + shapes + "}");
  const auto* s = std::get_if<ShapesContent>(&layer.content);
  EXPECT_NE(s, nullptr);
  return s ? s->nodes : std::vector<ShapeNode>{};
}

TEST(PropertyTracks, StaticValuesOfEachKind) {
  struct Case {
    std::string k;
    float number;
    Vec2 vec2;
    Vec3 vec3;
  };
  // Each text goes through all three readers. A bare number fills only the scalar, so 50 gives a
  // Vec2 of (0, 0), while [50] gives (50, 0). Missing or non-numeric components are 0, surplus
  // ones are ignored, and "a":1 without a keyframe array yields a zero static.
  const std::vector<Case> cases{
      {R"({"k":50})", 50, {0, 0}, {0, 0, 0}},
      {R"({"k":[50]})", 50, {50, 0}, {50, 0, 0}},
      {R"({"k":[10,20]})", 10, {10, 20}, {10, 20, 0}},
      {R"({"k":5})", 5, {0, 0}, {0, 0, 0}},
      {R"({"k":[5]})", 5, {5, 0}, {5, 0, 0}},
      {R"({"k":[1,0.5,0,1]})", 1, {1, 0.5f}, {1, 0.5f, 0}},
      {R"({"k":[1]})", 1, {1, 0}, {1, 0, 0}},
      {R"({"k":["x"]})", 0, {0, 0}, {0, 0, 0}},
      {R"({"a":1,"k":100})", 0, {0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(static_value(read_scalar_track(property(c.k))), c.number);
    EXPECT_EQ(static_value(read_vec2_track(property(c.k))), c.vec2);
    EXPECT_EQ(static_value(read_vec3_track(property(c.k))), c.vec3);
  }
}

TEST(PropertyTracks, KeyframesHoldAndEasing) {
  const auto p = property(R"({"a":1,"k":[{"t":0,"s":[0]},{"t":30}]})");
  EXPECT_EQ(keys(read_scalar_track(p)).size(), 2u);
  EXPECT_EQ(keys(read_scalar_track(p))[1].value, 0.0f);
  // The final keyframe has no "s": the scalar reader keeps it with value 0, the Vec2 reader drops
  // it.
  EXPECT_EQ(keys(read_vec2_track(property(R"({"a":1,"k":[{"t":0,"s":[0,0]},{"t":30}]})"))).size(), 1u);
  // A "t" that is not a number drops the keyframe; none left gives a zero static.
  EXPECT_EQ(static_value(read_scalar_track(property(R"({"a":1,"k":[{"t":"0","s":[4]}]})"))), 0.0f);

  // Hold wins over easing, so the first key has none despite carrying both handles. The second
  // key's "h" is 1.0, and only the integer form counts as a hold.
  const auto held = keys(read_scalar_track(
      property(R"({"a":1,"k":[{"t":0,"s":[1],"h":1,"i":{"x":1,"y":1},"o":{"x":0,"y":0}},{"t":5,"s":[2],"h":1.0}]})")));
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(held[0].hold);
  EXPECT_FALSE(held[0].easing.has_value());
  EXPECT_FALSE(held[1].hold);

  // A handle coordinate may be a number or a one-element array. The easing lists "o" before "i",
  // giving 0.33, 0, 0.67, 1; the second key has only "o", so it gets no easing.
  const auto eased = keys(read_scalar_track(
      property(R"({"a":1,"k":[{"t":0,"s":[0],"o":{"x":[0.33],"y":[0]},"i":{"x":0.67,"y":1}},{"t":9,"s":[1],"o":{"x":1,"y":1}}]})")));
  ASSERT_EQ(eased.size(), 2u);
  EXPECT_EQ(eased[0].easing, (KeyframeEasing{0.33f, 0.0f, 0.67f, 1.0f}));
  EXPECT_FALSE(eased[1].easing.has_value());
}

TEST(PropertyTracks, BezierPaths) {
  // Tangent lists keep their own lengths: two vertices with one in tangent and no out tangents are
  // not padded.
  const auto path = static_value(read_path_track(property(R"({"k":[{"v":[[0,0],[10,0]],"i":[[0,0]],"o":[],"c":true}]})")));
  EXPECT_EQ(path.vertices.size(), 2u);
  EXPECT_EQ(path.in_tangents.size(), 1u);
  EXPECT_TRUE(path.out_tangents.empty());
  EXPECT_TRUE(path.closed);
  // The malformed vertex 3 becomes (0, 0) instead of vanishing, so later vertices keep their
  // indices. A numeric "c" does not close the path.
  const auto odd = read_bezier_path(nlohmann::json::parse(R"({"v":[3,[1,2]],"c":1})"));
  EXPECT_EQ(odd.vertices, (std::vector<Vec2>{{0, 0}, {1, 2}}));
  EXPECT_FALSE(odd.closed);
}

TEST(LayerConversion, LayersTransformsAndContent) {
  const auto doc = prepare_animation(parsed(lottie_test::document_with_layer(
      R"({"ty":4,"ind":1,"ks":{}},{"ty":4,"ind":2,"hd":true,"ks":{}},{"ty":0,"ind":3,"ks":{},"td":1},)"
      R"({"ty":2,"ind":4,"ks":{},"td":0})")));
  // Four layers go in and the hidden one ("hd") is dropped, so position 1 holds the layer with
  // "ind" 3.
  ASSERT_EQ(doc.layers.size(), 3u);
  EXPECT_EQ(doc.layers[1].index, 3u);
  const auto& first = doc.layers[0];
  EXPECT_EQ(static_value(first.anchor), (Vec2{0, 0}));
  EXPECT_EQ(static_value(first.position), (Vec2{0, 0}));
  // Scale and opacity are percentages, so an empty "ks" leaves the layer at full size and fully
  // opaque.
  EXPECT_EQ(static_value(first.scale), (Vec2{100, 100}));
  EXPECT_EQ(static_value(first.rotation), 0.0f);
  EXPECT_EQ(static_value(first.skew), 0.0f);
  EXPECT_EQ(static_value(first.skew_axis), 0.0f);
  EXPECT_EQ(static_value(first.opacity), 100.0f);
  EXPECT_FALSE(first.is_matte_source);
  EXPECT_EQ(std::get<PrecompContent>(doc.layers[1].content).asset_id, "");
  EXPECT_TRUE(doc.layers[1].is_matte_source);
  EXPECT_TRUE(std::holds_alternative<NoContent>(doc.layers[2].content));
  EXPECT_FALSE(doc.layers[2].is_matte_source);
}

TEST(LayerConversion, SolidColours) {
  const float orange = 128.0f / 255.0f;
  // Leading "#" signs are skipped, a bad pair such as "zz" zeroes only its own channel, and digits
  // after the sixth leave alpha at 1. In the last case the two-byte character fills the green
  // pair, giving 0; its literal is split so that "00" is not absorbed into the hex escape.
  const std::vector<std::pair<std::optional<std::string>, std::array<float, 4>>> cases{
      {"#ff8000", {1, orange, 0, 1}}, {"ff8000", {1, orange, 0, 1}},   {"##ff8000", {1, orange, 0, 1}},
      {"#fff", {1, 1, 1, 1}},         {"#zz8000", {0, orange, 0, 1}},  {"#ff800080", {1, orange, 0, 1}},
      {std::nullopt, {1, 1, 1, 1}},   {"#ff\xc3\xa9" "00", {1, 0, 0, 1}},
  };
  for (const auto& [text, colour] : cases) {
    SCOPED_TRACE(text.value_or("absent"));
    EXPECT_EQ(solid_color(text), colour);
  }
}

TEST(LayerConversion, ShapeNodesAndItems) {
  const auto nodes = nodes_of(
      R"([{"ty":"fl","c":{"k":[1,0,0]},"o":{"k":100}},{"ty":"gr","nm":"g","it":[{"ty":"sh","ks":{"k":{}}},)"
      R"({"ty":"tr","p":{"k":[5,6]}},{"ty":"sh","ks":{"k":{}}},{"ty":"tr","p":{"k":[7,8]}}]},{"ty":"tr"}])");
  // The loose fill gets an unnamed node of its own and the group becomes the second; the trailing
  // top-level "tr" adds none.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].name, "");
  ASSERT_EQ(nodes[0].items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<FillItem>(nodes[0].items[0].value));
  EXPECT_EQ(nodes[1].name, "g");
  // Transforms are not counted among a group's items, and with two of them the first wins: (5, 6),
  // not (7, 8).
  ASSERT_EQ(nodes[1].items.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<PathItem>(nodes[1].items[1].value));
  ASSERT_TRUE(nodes[1].transform.has_value());
  EXPECT_EQ(static_value(nodes[1].transform->position), (Vec2{5, 6}));

  const auto more = nodes_of(
      R"([{"ty":"gf","t":3,"s":{"k":[0,0]},"e":{"k":[1,1]},"o":{"k":100},"g":{"p":2,"k":{"k":[0,1,0,0,1,0,1,0]}}},)"
      R"({"ty":"rp","c":{"k":3},"o":{"k":0},"tr":{}},{"ty":"st","c":{"k":[0,0,0]},"o":{"k":100},"w":{"k":2}},)"
      R"({"ty":"st","c":{"k":[0,0,0]},"o":{"k":100},"w":{"k":2},"d":[]}])");
  ASSERT_EQ(more.size(), 4u);
  const auto& gf = std::get<GradientFillItem>(more[0].items[0].value);
  EXPECT_EQ(gf.gradient_kind, 1);
  EXPECT_TRUE(gf.color_stops.empty());
  const auto& rp = std::get<RepeaterItem>(more[1].items[0].value);
  // An empty "tr" leaves both repeater opacities at 100, as for a layer's opacity.
  EXPECT_EQ(static_value(rp.start_opacity), 100.0f);
  EXPECT_EQ(static_value(rp.end_opacity), 100.0f);
  // A missing "d" and an empty one stay distinct: no dashes at all against a present but empty
  // list.
  EXPECT_FALSE(std::get<StrokeItem>(more[2].items[0].value).dashes.has_value());
  ASSERT_TRUE(std::get<StrokeItem>(more[3].items[0].value).dashes.has_value());
  EXPECT_TRUE(std::get<StrokeItem>(more[3].items[0].value).dashes->empty());
}

}  // namespace
