// A picture drawn in bands on a runtime's workers against the same picture drawn by the caller
// alone: every byte the same, for fills, strokes, dashes, morphing paths and mattes, at sizes
// whose rows do not split evenly.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../bench/bench_documents.hpp"
#include "tarvel/plugins/animation/lottie/reader.hpp"
#include "tarvel/plugins/animation/picture/frame_raster.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_animation::picture {
namespace {

// Draws the same baked frame twice, once on the calling thread and once with a runtime, and
// requires identical bytes. Each document is parsed, prepared and baked into curves and paths one
// time, and that result is then drawn at several pixel sizes. The documents come from the bench
// builders, a fixture file and the inline matte text.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TARVEL_LOTTIE_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The left half is the matte of a full square; inverted for the second pair of layers.
const std::string kMattes =
    R"({"v":"5","fr":10,"ip":0,"op":10,"w":100,"h":100,"layers":[)"
    R"({"ty":4,"ind":1,"td":1,"ip":0,"op":10,"ks":{},"shapes":[{"ty":"gr","it":[{"ty":"fl","c":{"k":[0,1,0]},"o":{"k":60}},)"
    R"({"ty":"el","p":{"k":[30,50]},"s":{"k":[50,90]}}]}]},)"
    R"({"ty":4,"ind":2,"tt":1,"ip":0,"op":10,"ks":{},"shapes":[{"ty":"gr","it":[{"ty":"fl","c":{"k":[1,0,0]},"o":{"k":100}},)"
    R"({"ty":"rc","p":{"k":[50,50]},"s":{"k":[80,80]},"r":{"k":9}}]}]},)"
    R"({"ty":4,"ind":3,"td":1,"ip":0,"op":10,"ks":{},"shapes":[{"ty":"gr","it":[{"ty":"fl","c":{"k":[0,1,0]},"o":{"k":100}},)"
    R"({"ty":"rc","p":{"k":[70,40]},"s":{"k":[30,60]},"r":{"k":0}}]}]},)"
    R"({"ty":4,"ind":4,"tt":2,"ip":0,"op":10,"ks":{},"shapes":[{"ty":"gr","it":[{"ty":"st","c":{"k":[0,0,1]},"o":{"k":100},"w":{"k":7},"lc":2},)"
    R"({"ty":"el","p":{"k":[60,60]},"s":{"k":[70,50]}}]}]}]})";

TEST(BandedPictures, EveryByteAsTheCallerAloneDrawsIt) {
  struct Case {
    std::string name;
    std::string text;
    float frame;
  };
  const std::vector<Case> cases{{"shape_layers", bench::shape_layers_document(), 17},
                                {"morphing_paths", bench::morphing_paths_document(), 40},
                                {"fixture_shapes", fixture("shapes.json"), 12},
                                {"mattes", kMattes, 0}};
  // Pairs are width and height. Neither 77 nor 250 rows divide evenly by 3 or 4, and 1 × 1 has
  // fewer rows than there are workers.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{512, 512}, {128, 128}, {301, 77}, {17, 250}, {1, 1}};
  utils::tasks::Runtime runtime({.worker_threads = 3});
  // Both rasterizers are kept across documents and sizes and see the same sequence, so reuse after
  // a larger picture is exercised as well.
  FrameRasterizer alone, banded;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = lottie::parse_lottie_animation(c.text);
    ASSERT_TRUE(read) << read.error();
    const lottie::PreparedAnimation doc = lottie::prepare_animation(*read);
    std::vector<Vec2> curves;
    std::vector<PathGpu> paths;
    auto budget = renderer_sdf::unlimited_budget();
    // The bake receives the document's own size, not the pixel size, which is why one bake serves
    // all sizes.
    renderer_sdf::bake_frame(doc.layers, doc, c.frame, renderer_sdf::Affine{}, 1.0f, curves, paths, doc.width, doc.height,
                             budget);
    // Without paths, two blank pictures would compare equal and prove nothing.
    ASSERT_FALSE(paths.empty());
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      FramePixels one, parts;
      ASSERT_TRUE(alone.draw(curves, paths, w, h, one));
      ASSERT_TRUE(banded.draw(curves, paths, w, h, parts, &runtime));
      // Four bytes per pixel: 301 × 77 needs 92708. Widening w first keeps the product out of
      // 32-bit arithmetic.
      ASSERT_EQ(one.rgba.size(), std::size_t{w} * h * 4);
      EXPECT_EQ(one.rgba, parts.rgba);
      // Narrow pictures are left out because they may hold too few bytes; 1 × 1 has only four.
      if (w >= 128) {
        EXPECT_GT(std::count_if(one.rgba.begin(), one.rgba.end(), [](std::uint8_t v) { return v != 0; }), 100)
            << "the picture shows something";
      }
    }
  }
}

}  // namespace
}  // namespace tarvel::plugin_animation::picture
