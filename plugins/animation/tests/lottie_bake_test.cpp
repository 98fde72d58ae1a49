// Keyframe evaluation, frame baking and the composition arrays, on small documents read by the
// real reader.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include <cmath>

#include "lottie_test_support.hpp"
#include "tarvel/plugins/animation/renderer_sdf/composition_bake.hpp"

namespace {

using namespace tarvel::plugin_animation::lottie;
using namespace tarvel::plugin_animation::renderer_sdf;

// Exercises the path from Lottie text to baked arrays: JSON is put together by string helpers,
// read by the real reader, prepared, and then flattened either at one instant through bake() or
// over the whole duration through bake_composition_arrays. The tests look at the resulting path
// records, curve points and grid words. Keyframe, transform, outline and grid checks skip the text
// and work on values built in C++. Documents share a 100 by 100 canvas and frames 0 to 60, which
// the expected numbers rely on.
ScalarTrack scalar_keys(std::vector<TrackKeyframe<float>> keys) { return Keyframes<float>{std::move(keys)}; }

// The extra text lands between "h" and "layers", so it has to start with its own comma. When
// reading fails, the message is recorded and an empty animation comes back, so the test can run
// on.
PreparedAnimation document(const std::string& layers, const std::string& extra = "") {
  const std::string text = R"({"v":"5","fr":30,"ip":0,"op":60,"w":100,"h":100)" + extra + R"(,"layers":[)" + layers + "]}";
  auto doc = parse_lottie_animation(text);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error());
  return doc ? prepare_animation(*doc) : PreparedAnimation{};
}

struct Baked {
  std::vector<Vec2> curves;
  std::vector<PathGpu> paths;
};

Baked bake(const PreparedAnimation& doc, float t) {
  Baked out;
  auto budget = unlimited_budget();
  bake_frame(doc.layers, doc, t, Affine{}, 1.0f, out.curves, out.paths, doc.width, doc.height, budget);
  EXPECT_FALSE(budget.exceeded.has_value());
  return out;
}

// The items go into one group, where a fill reaches the outlines beside it.
std::string shape_layer(int ind, const std::string& items, const std::string& extra = "",
                        const std::string& window = R"("ip":0,"op":60)") {
  // The items are a whole JSON array with its brackets, while the extra text follows the end of
  // "shapes" and needs a leading comma. The empty "ks" leaves the transform at its defaults.
  return R"({"ty":4,"ind":)" + std::to_string(ind) + "," + window + R"(,"ks":{},"shapes":[{"ty":"gr","it":)" + items +
         "}]" + extra + "}";
}
const std::string kRedFill = R"({"ty":"fl","c":{"k":[1,0,0]},"o":{"k":100}})";
// Centred on (50, 50), the middle of the canvas, so a width of 10 spans x from 45 to 55.
std::string rect(float w, float h, float r = 0) {
  return R"({"ty":"rc","p":{"k":[50,50]},"s":{"k":[)" + std::to_string(w) + "," + std::to_string(h) +
         R"(]},"r":{"k":)" + std::to_string(r) + "}}";
}
std::string filled(const std::string& item, int ind = 1, const std::string& extra = "") {
  return shape_layer(ind, "[" + kRedFill + "," + item + "]", extra);
}

TEST(KeyframeEvaluation, KeyLookupEasingAndHold) {
  // Two keys share time 10. Before it the value runs from 0 to 10, so 9.99 gives about 9.99; at
  // exactly 10 the later key wins and gives 100.
  const auto abcd = scalar_keys({{std::nullopt, 0, 0}, {std::nullopt, 10, 10}, {std::nullopt, 10, 100}, {std::nullopt, 20, 200}});
  EXPECT_NEAR(eval_scalar(abcd, 9.99f), 9.99f, 1e-4);
  EXPECT_EQ(eval_scalar(abcd, 10.0f), 100.0f);
  const auto single = scalar_keys({{std::nullopt, 5, 7}});
  for (float t : {-1.0f, 5.0f, 50.0f}) EXPECT_EQ(eval_scalar(single, t), 7.0f);

  // The two control points mirror each other about the centre, so the curve passes through one
  // half at one half.
  EXPECT_EQ(ease({0.42f, 0, 0.58f, 1}, 0.5f), 0.5f);
  for (float u : {0.1f, 0.37f, 0.9f}) EXPECT_NEAR(ease({0, 0, 1, 1}, u), u, 1e-6);
  const auto eased = scalar_keys({{KeyframeEasing{0.9f, 0.1f, 0.2f, 0.8f}, 0, 3}, {std::nullopt, 10, 9}});
  EXPECT_EQ(eval_scalar(eased, 0.0f), 3.0f);

  // A hold key keeps its value up to the next key.
  const auto held = scalar_keys({{std::nullopt, 0, 1, true}, {std::nullopt, 10, 5}});
  // Without the hold flag, time 9 would blend to 1 + 0.9 × 4 = 4.6.
  EXPECT_EQ(eval_scalar(held, 9.0f), 1.0f);
  EXPECT_EQ(eval_scalar(held, 10.0f), 5.0f);

  BezierPath four{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, {}, true};
  BezierPath three{{{0, 0}, {2, 0}, {2, 2}}, {}, {}, false};
  const PathTrack paths = Keyframes<BezierPath>{{{std::nullopt, 0, four}, {std::nullopt, 10, three}}};
  EXPECT_EQ(eval_path_property(paths, 5.0f).vertices.size(), 3u);
  EXPECT_EQ(eval_path_property(paths, 0.0f).vertices.size(), 4u);
}

TEST(KeyframeEvaluation, TransformMatrix) {
  ParsedLayer layer;
  layer.rotation = Static<float>{90};
  layer.anchor = Static<Vec2>{{10, 0}};
  // The anchor is subtracted before the rotation: (20, 0) becomes (10, 0) and then turns to (0,
  // 10). Rotating first would send it to (-10, 20).
  const Affine m = lottie_transform_matrix(layer, 0);
  const Vec2 a = affine_apply(m, {10, 0});
  const Vec2 b = affine_apply(m, {20, 0});
  EXPECT_NEAR(a.x, 0, 1e-5);
  EXPECT_NEAR(a.y, 0, 1e-5);
  EXPECT_NEAR(b.x, 0, 1e-5);
  EXPECT_NEAR(b.y, 10, 1e-5);
}

TEST(FrameBaking, LayerOrderWindowsAndMattes) {
  // Each layer fills a rectangle of its own width so that records tell the layers apart.
  const auto doc = document(filled(rect(10, 10), 1) + "," + filled(rect(20, 20), 2) + "," + filled(rect(30, 30), 3) +
                            "," + filled(rect(40, 40), 0));
  const auto baked = bake(doc, 0);
  ASSERT_EQ(baked.paths.size(), 4u);
  // The start index counts curves and a curve is three points, hence the factor 3. A rectangle's
  // first point lies on its left edge.
  auto left_of = [&](const PathGpu& p) { return baked.curves[static_cast<std::size_t>(p.curve_start) * 3].x; };
  EXPECT_NEAR(left_of(baked.paths[0]), 0.35f, 1e-5);  // ind 3 lowest
  EXPECT_NEAR(left_of(baked.paths[1]), 0.40f, 1e-5);
  EXPECT_NEAR(left_of(baked.paths[2]), 0.45f, 1e-5);
  EXPECT_NEAR(left_of(baked.paths[3]), 0.30f, 1e-5);  // no "ind": last, on top

  // The window is half open: frame 5 is drawn, frame 9 no longer is.
  const auto windowed = document(shape_layer(1, "[" + kRedFill + "," + rect(10, 10) + "]", "", R"("ip":5,"op":9)"));
  EXPECT_EQ(bake(windowed, 5).paths.size(), 1u);
  EXPECT_EQ(bake(windowed, 9).paths.size(), 0u);

  for (int tt : {1, 2}) {
    SCOPED_TRACE(tt);
    // The layer with "td" is the matte source and the one with "tt" uses it. The source keeps a
    // record without the visible flag, because its user refers to it by start index and count.
    const auto matte = document(filled(rect(10, 10), 1, R"(,"td":1)") + "," +
                                filled(rect(20, 20), 2, R"(,"tt":)" + std::to_string(tt)));
    const auto m = bake(matte, 0);
    ASSERT_EQ(m.paths.size(), 2u);
    EXPECT_EQ(m.paths[0].flags, 0u);
    EXPECT_EQ(m.paths[0].matte_path_start, -1);
    EXPECT_EQ(m.paths[1].matte_path_start, 0);
    EXPECT_EQ(m.paths[1].matte_path_count, 1);
    EXPECT_EQ(m.paths[1].flags, tt == 2 ? kPathFlagVisible | kPathFlagMatteInverted : kPathFlagVisible);
  }

  // Parents A → B → A: the chain stops at the repeat and the layer still draws.
  const auto cycle = document(filled(rect(10, 10), 1, R"(,"parent":2)") + "," + filled(rect(10, 10), 2, R"(,"parent":1)"));
  EXPECT_EQ(bake(cycle, 0).paths.size(), 2u);
}

TEST(FrameBaking, ShapeOutlines) {
  // A radius of 40 is cut to half the shorter side, 50 / 2 = 25. The top edge is at 25 - 25 = 0,
  // so the first vertex sits at 25.
  EXPECT_EQ(rect_path({50, 25}, {100, 50}, 40).vertices[0].y, 0.0f + 25.0f);  // radius 25: y0 + R
  EXPECT_EQ(rect_path({50, 25}, {100, 50}, 40).vertices.size(), 8u);
  EXPECT_EQ(rect_path({50, 25}, {100, 50}, 0.005f).vertices.size(), 4u);

  struct StarCase {
    float points;
    int type;
    std::size_t vertices;
  };
  // Type 1 has two vertices a point, type 2 has one. 5.9 is cut to 5, giving 10 vertices, and 2 is
  // raised to 3, giving 6. NaN also ends at 3, and 1e9 at the cap, which bounds the size of the
  // outline.
  for (const auto& c : std::vector<StarCase>{{5.9f, 1, 10}, {2, 1, 6}, {5, 2, 5}, {NAN, 2, 3}, {1e9f, 2, kMaxStarPoints}}) {
    SCOPED_TRACE(c.points);
    PolystarItem star;
    star.position = Static<Vec2>{{50, 50}};
    star.points = Static<float>{c.points};
    star.outer_radius = Static<float>{10};
    star.star_type = c.type;
    bool capped = false;
    const auto p = star_path(star, 0, &capped);
    EXPECT_EQ(p.vertices.size(), c.vertices);
    EXPECT_NEAR(p.vertices[0].x, 50, 1e-4);
    EXPECT_NEAR(p.vertices[0].y, 40, 1e-4);
    // Comparing with NaN is false, so that row expects no cap report although its count was
    // replaced.
    EXPECT_EQ(capped, c.points > kMaxStarPoints);
  }

  std::vector<Vec2> curves;
  EXPECT_EQ(emit_path_curves({{{0, 0}, {10, 0}}, {}, {}, false}, Affine{}, curves, 10, 10), 1u);
  // A straight edge becomes a curve with its control point halfway, at 5, divided by the width 10.
  EXPECT_EQ(curves[1], (Vec2{0.5f, 0}));
  BezierPath square{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, {}, true};
  EXPECT_EQ(emit_path_curves(square, Affine{}, curves, 1, 1), 4u);
  square.closed = false;
  EXPECT_EQ(emit_path_curves(square, Affine{}, curves, 1, 1), 3u);
}

TEST(FrameBaking, PaintsAndDashes) {
  const std::string blue = R"({"ty":"fl","c":{"k":[0,0,1]},"o":{"k":100}})";
  // Both fills reach the same rectangle, yet one record comes out, in the colour of the fill
  // listed first.
  const auto two_fills = document(shape_layer(1, "[" + blue + "," + kRedFill + "," + rect(10, 10) + "]"));
  const auto p = bake(two_fills, 0).paths;
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].color, (std::array<float, 4>{0, 0, 1, 1}));

  auto stroke_with = [](const std::string& dashes) {
    return R"({"ty":"st","c":{"k":[0,0,0]},"o":{"k":100},"w":{"k":2},"lc":2,"d":)" + dashes + "}";
  };
  const auto solid = document(shape_layer(1, "[" + stroke_with(R"([{"n":"d","v":{"k":10}}])") + "," + rect(40, 40) + "]"));
  EXPECT_EQ(bake(solid, 0).paths.size(), 1u);
  // A pattern 0.0005 long in all gives no record; cutting the outline of 160 by it would ask for
  // 320000 dashes.
  const auto none = document(shape_layer(
      1, "[" + stroke_with(R"([{"n":"d","v":{"k":0}},{"n":"g","v":{"k":0.0005}}])") + "," + rect(40, 40) + "]"));
  EXPECT_EQ(bake(none, 0).paths.size(), 0u);
  const auto dashed = document(shape_layer(
      1, "[" + stroke_with(R"([{"n":"d","v":{"k":10}},{"n":"g","v":{"k":10}}])") + "," + rect(40, 40) + "]"));
  EXPECT_EQ(bake(dashed, 0).paths.size(), 8u);  // 160 around, 10 on and 10 off
}

TEST(CompositionBaking, FramesGridsAndPadding) {
  const auto doc = document(filled(rect(10, 10), 1));
  const auto arrays = bake_composition_arrays(doc, {});
  ASSERT_TRUE(arrays.has_value());
  ASSERT_EQ(arrays->frames.size(), 60u);
  // Frames do not share records even when nothing moves: 59 earlier paths of four curves each put
  // the last frame's curves at 236.
  EXPECT_EQ(arrays->frames[59].path_start, 59);
  EXPECT_EQ(arrays->paths[59].curve_start, 59 * 4);

  auto fractional = doc;
  fractional.in_point = 10.5f;
  fractional.out_point = 20.9f;
  EXPECT_EQ(bake_composition_arrays(fractional, {})->frames.size(), 10u);

  const auto empty = bake_composition_arrays(document(shape_layer(1, "[]")), {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->frames[0].path_count, 0);
  EXPECT_EQ(empty->grid.size(), 60u * 2048u);
  // With nothing drawn, curves and paths still hold one padding element each, and the padding path
  // refers to no matte.
  EXPECT_EQ(empty->curves.size(), 1u);
  EXPECT_EQ(empty->paths.size(), 1u);
  EXPECT_EQ(empty->paths[0].matte_path_start, -1);

  // 65 paths over one cell keep the last 64 there.
  std::vector<Vec2> curves{{0.5f, 0.5f}, {0.51f, 0.5f}, {0.52f, 0.5f}};
  std::vector<PathGpu> paths(65, PathGpu{0, 1, 0, 0, 0, -1, 0, kPathFlagVisible, {}});
  const auto grid = build_frame_grid(paths, curves);
  // 0.5 × 32 = 16 and 0.52 × 32 = 16.64, so the curve lies in column 16 of row 16.
  const std::uint32_t cell = 16 * 32 + 16;
  // A cell's word is an offset counted from the end of the cell table; the list there opens with
  // its length, followed by path indices.
  const std::uint32_t list = kGridCells + grid[cell];
  ASSERT_EQ(grid[list], 64u);
  // Path 0 is the one dropped, so the list runs from 1 to 64 in ascending order.
  EXPECT_EQ(grid[list + 1], 1u);
  EXPECT_EQ(grid[list + 64], 64u);
}

TEST(CompositionBaking, BudgetsStopHostileDocuments) {
  struct Case {
    std::string name;
    PreparedAnimation doc;
    std::string error;
  };
  auto long_doc = document(filled(rect(10, 10), 1));
  long_doc.out_point = 1e9f;
  // Each asset uses the next one three times: 3^12 layer bakes without the visit budget.
  std::string assets;
  for (int i = 0; i < 12; ++i) {
    const std::string next = "a" + std::to_string(i + 1);
    std::string layers;
    for (int k = 0; k < 3; ++k) layers += std::string(k ? "," : "") + R"({"ty":0,"ip":0,"op":60,"ks":{},"refId":")" + next + R"("})";
    assets += std::string(i ? "," : "") + R"({"id":"a)" + std::to_string(i) + R"(","layers":[)" + layers + "]}";
  }
  const std::string fan_layer = R"({"ty":0,"ip":0,"op":60,"ks":{},"refId":"a0"})";
  auto fan = document(fan_layer, R"(,"assets":[)" + assets + "]");
  CompositionLimits limits;
  // 3^12 is 531441, well past this budget.
  limits.max_layer_visits = 100000;
  const std::vector<Case> cases{
      {"op 1e9", long_doc, "more than 36000 frames"},
      {"fan-out", fan, "more than 100000 layer visits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = bake_composition_arrays(c.doc, limits);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  // A cycle of precompositions is cut and the rest still bakes.
  const auto cycle = document(R"({"ty":0,"ip":0,"op":60,"ks":{},"refId":"x"})",
                              R"(,"assets":[{"id":"x","layers":[)" + filled(rect(10, 10), 1) +
                                  R"(,{"ty":0,"ind":2,"ip":0,"op":60,"ks":{},"refId":"x"}]}])");
  const auto baked = bake(cycle, 0);
  EXPECT_EQ(baked.paths.size(), 1u);
  CompositionLimits tight;
  // Even 60 empty frames would take 60 × 2048 = 122880 grid words.
  tight.max_texels = 3000;
  const auto texels = bake_composition_arrays(document(filled(rect(10, 10), 1)), tight);
  ASSERT_FALSE(texels.has_value());
  EXPECT_EQ(texels.error(), "more than 3000 grid words");
}

}  // namespace
