// Real mutool pages drawn by the pdf renderer through the canvas host's board pass on Mesa's
// software GL, in both geometry transports, into the sRGB target the program draws the board
// into, read as the window shows it, checked by pixel probes and written as PNGs.
#include <gtest/gtest.h>

#include <filesystem>

#include "board_pixels.hpp"
#include "page_element.hpp"
#include "pdf_fixtures.hpp"
#include "pdf_test_images.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/pdf/document/build.hpp"
#include "tarvel/plugins/pdf/page.hpp"
#include "tarvel/plugins/pdf/register.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"

namespace tarvel::plugin_pdf {
namespace {

using renderer::testing::BoardImage;

// The two fixture pages as SVG text, made once.
const std::vector<std::string>& fixture_svgs() {
  static const std::vector<std::string> pages = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("pdf_pixels_" + std::to_string(::getpid()));
    const auto half_alpha = +[](int, int) -> std::uint32_t { return 0xC0202080u; };
    const auto orange = +[](int, int) -> std::uint32_t { return 0xF08020FFu; };
    auto png = pdf_test::png_bytes(8, 8, half_alpha), picture = pdf_test::png_bytes(8, 8, orange);
    auto pdf = pdf_fixture::make_pdf(dir, std::string(png.begin(), png.end()), std::string(picture.begin(), picture.end()));
    auto out = pdf ? pdf_fixture::convert_to_svg(*pdf) : std::vector<std::string>{};
    std::filesystem::remove_all(dir);
    return out;
  }();
  return pages;
}

class PdfPagePixels : public renderer::testing::BoardPixelsTest, public ::testing::WithParamInterface<std::uint8_t> {
 protected:
  static constexpr std::uint32_t kWidth = 306;
  static constexpr std::uint32_t kHeight = 396;

  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(fixture_svgs().size(), 2u) << "mutool could not make the fixture pages";
    scene::PluginSet set = scene::plugin_set_new();
    register_pdf(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kWidth, kHeight, gpu::TextureFormat::Rgba8UnormSrgb, GetParam());
    pdf = plugin<PdfRenderer>();
    ASSERT_NE(pdf, nullptr);
    pdf->clock = [this] { return now_ms; };
    camera = core::Camera{float(kWidth), float(kHeight), 306.0f, 396.0f, 0.5f};
  }

  // A page element of the fixture's size centred at (306, 396), its document already arrived.
  core::Entity page(const std::string& url, std::size_t fixture) {
    const core::Entity e = testing::spawn_page_element(host->world, url, 306, 396, 612, 792);
    (void)host->world.insert(e, core::ElementMarker{});
    auto doc = build_pdf_document(fixture_svgs()[fixture]);
    EXPECT_TRUE(doc.has_value());
    pdf->results->borrow_mut()->push_back({url, std::move(doc)});
    return e;
  }

  static int darkness(const BoardImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    int dark = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) {
        const auto p = image.at(x, y);
        if (p.r + p.g + p.b < 450) ++dark;
      }
    return dark;
  }

  std::string name(const std::string& what) const { return "pdf_" + what + (GetParam() ? "_texture" : "_storage"); }

  // A frame as the window shows it.
  BoardImage frame(gpu::Color clear = {1.0, 1.0, 1.0, 1.0}) {
    return renderer::testing::as_shown(BoardPixelsTest::frame(clear));
  }

  PdfRenderer* pdf = nullptr;
  double now_ms = 0;
};

TEST_P(PdfPagePixels, TheDrawingPageShowsPaperMeshesImagesAndText) {
  page("drawing.svg", 1);
  (void)frame({0.5, 0.5, 0.5, 1.0});  // the result arrives; the page is built in its first frame
  const BoardImage image = frame({0.5, 0.5, 0.5, 1.0});
  renderer::testing::write_test_png(name("drawing_page"), image);
  ASSERT_EQ(pdf->builds, 1u);
  // The paper is white where nothing is drawn; page coordinates are halved on screen.
  EXPECT_EQ(image.at(280, 20), (renderer::testing::Pixel{255, 255, 255, 255}));
  // The blue rectangle 72..172 × 242..292 (page y downward).
  EXPECT_EQ(image.at(61, 133), (renderer::testing::Pixel{0, 0, 255, 255}));
  // The green fill at 60..160 × 402..502 (the document keeps clips for pictures only).
  EXPECT_EQ(image.at(48, 233), (renderer::testing::Pixel{0, 255, 0, 255}));
  // The opaque orange picture at 420..520 × 292..392, and the half-transparent red one at
  // 300..400 over the paper: (192, 32, 32) at alpha 128 over white.
  const auto orange = image.at(235, 171);  // each level within one of its own after the target's round trip
  EXPECT_NEAR(orange.r, 240, 1);
  EXPECT_NEAR(orange.g, 128, 1);
  EXPECT_NEAR(orange.b, 32, 1);
  const auto tinted = image.at(175, 171);
  EXPECT_NEAR(tinted.r, 223, 3);
  EXPECT_NEAR(tinted.g, 143, 3);
  EXPECT_NEAR(tinted.b, 143, 3);
  // The red stroke along y = 192 from x 72 to 300.
  const auto red = image.at(100, 96);
  EXPECT_GT(red.r, 200);
  EXPECT_LT(red.g, 120);
  // "Drawing" in purple 18 pt at baseline 642: ink in its box, none above it.
  EXPECT_GT(darkness(image, 36, 312, 80, 322), 20);
  EXPECT_EQ(darkness(image, 36, 290, 80, 305), 0);
}

TEST_P(PdfPagePixels, TheTextPageDrawsItsLinesAndTurnsToGreyBlocksWhenSmall) {
  page("text.svg", 0);
  (void)frame();
  const BoardImage full = frame();
  renderer::testing::write_test_png(name("text_page"), full);
  // The heading in 24 pt at baseline 72: dark pixels in its row, the margin left of it blank.
  EXPECT_GT(darkness(full, 36, 26, 150, 37), 60);
  EXPECT_EQ(darkness(full, 0, 0, 30, 396), 0);

  camera.zoom = 0.04f;  // 792 × 0.04 ≈ 32 px: below 42, low detail at once
  const BoardImage small = frame();
  renderer::testing::write_test_png(name("text_page_small"), small);
  ASSERT_TRUE(pdf->page_gpu.begin()->second.low_detail);
  EXPECT_FALSE(pdf->page_gpu.begin()->second.text_skeleton.empty());
  // The body text's block is a translucent grey over the paper; no glyph ink is black.
  const auto block = small.at(153 + int((200 - 306) * 0.04f), 198 + int((400 - 396) * 0.04f));
  EXPECT_LT(block.r, 250);
  EXPECT_GT(block.r, 150);
}

TEST_P(PdfPagePixels, LowDetailEntersAtOnceAndLeavesOnlyOnceTheCameraRests) {
  page("text.svg", 0);
  (void)frame();
  auto low = [&] { return pdf->page_gpu.begin()->second.low_detail; };
  // The element box is 792 high at scale 1: zoom z gives 792 · z pixels.
  struct Step {
    float zoom;
    bool low;
  };
  const std::vector<Step> steps{
      {45.0f / 792, false},  // 45 px: stays in full detail
      {41.0f / 792, true},   // 41 px: low at once, while zooming
      {45.0f / 792, true},   // zooming in: stays low
      {45.0f / 792, true},   // resting at 45: still below 50
      {52.0f / 792, true},   // moving to 52: low until the camera rests
      {52.0f / 792, false},  // resting at 52: full detail again
  };
  for (const auto& step : steps) {
    camera.zoom = step.zoom;
    (void)frame();
    EXPECT_EQ(low(), step.low) << step.zoom * 792;
  }
}

// One black square glyph (outline 0..10) placed at the given page-space affine on a page of
// 100 × 100 drawn 1:1 at the target's middle; the ink of the frame, as darkness summed.
struct GlyphCase {
  const char* name;
  std::array<float, 6> placement;  // glyph units → page
  float outline_height;            // 10: a square; less: a bar (line-like when ≤ a third)
  double least_ink, most_ink;      // in pixels of full black
};

TEST_P(PdfPagePixels, SmallAndThinGlyphsKeepTheirInk) {
  const std::vector<GlyphCase> cases{
      // 10 units at 0.1: a 1-pixel quad (1.2 padded) widened to 3 pixels. The coverage window
      // is a pixel wide each side, so ink spreads beyond the square's own pixel: by 2.4 to 3.5
      // pixels here as the view moves it whole pixels, and 4.15 drawn into a target of the
      // page's own size, as the page's picture is (llvmpipe rounds the edge samples by target).
      {"one pixel glyph", {0.1f, 0, 0, 0.1f, 50, 50}, 10, 0.5, 4.5},
      // A bar 10 × 0.2 units: line-like, 0.2 px high, stretched to 0.75 px (2 px of ink
      // unstretched; a stretched bar shows several times that, spread by the window).
      {"line-like bar", {1, 0, 0, 1, 45, 50}, 0.2f, 5.0, 20.0},
      // A bar 10 × 4: not line-like (4 > 10 / 3), 4 px high, unchanged: about 40 px of ink.
      {"bar", {1, 0, 0, 1, 45, 50}, 4, 32.0, 48.0},
  };
  camera = core::Camera{float(kWidth), float(kHeight), 50.0f, 50.0f, 1.0f};
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfPageDocument doc;
    auto outline = std::make_shared<GlyphOutline>();
    const float h = c.outline_height;
    outline->curves = {{{0, 0}, {10, 0}, {10, 0}}, {{10, 0}, {10, h}, {10, h}}, {{10, h}, {0, h}, {0, h}},
                       {{0, h}, {0, 0}, {0, 0}}};
    outline->bounds = {0, 0, 10, h};
    doc.glyphs.push_back({outline, outline->bounds});
    doc.glyph_placements.push_back({{0, 0, 0}, 1, c.placement, 0});
    doc.view_box = {0, 0, 100, 100};
    const std::string url = "glyph" + std::to_string(n++) + ".svg";
    const core::Entity e = testing::spawn_page_element(host->world, url, 50, 50, 100, 100);
    pdf->results->borrow_mut()->push_back({url, std::move(doc)});
    (void)frame();
    const BoardImage image = frame();
    renderer::testing::write_test_png(name(std::string("glyph_") + std::to_string(n)), image);
    double ink = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
      for (std::uint32_t x = 0; x < image.width; ++x) ink += (255.0 - image.at(x, y).g) / 255.0;
    EXPECT_GE(ink, c.least_ink);
    EXPECT_LE(ink, c.most_ink);
    // The ink is centred where the outline is: the page's (50, 50) is the target's middle.
    double cx = 0, cy = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const double w = (255.0 - image.at(x, y).g) / 255.0;
        cx += w * (x + 0.5), cy += w * (y + 0.5);
      }
    const double sx = c.placement[0] * 10, sy = c.placement[3] * h;
    EXPECT_NEAR(cx / ink, kWidth / 2.0 + (c.placement[4] - 50) + sx / 2, 0.6);
    EXPECT_NEAR(cy / ink, kHeight / 2.0 + (c.placement[5] - 50) + sy / 2, 0.6);
    (void)host->world.world_despawn(e);
    (void)frame();
  }
}

TEST_P(PdfPagePixels, AHairlineKeepsAMinimumWidthAtReducedAlphaAndFillsStayExact) {
  // A black horizontal stroke 0.6 units wide (half width 0.3) along page y = 50 from x 20 to 80,
  // and a red filled triangle; the page 100 × 100 is drawn 1:1 with its (50, 50) at the target's
  // middle (153, 198).
  PdfPageDocument doc;
  const std::array<float, 4> black{0, 0, 0, 1}, red{1, 0, 0, 1};
  const MeshVertex a{{20, 50}, {0, -0.3f}, black}, b{{80, 50}, {0, -0.3f}, black};
  const MeshVertex c{{20, 50}, {0, 0.3f}, black}, d{{80, 50}, {0, 0.3f}, black};
  doc.mesh_vertices = {a, b, d, a, d, c, {{20, 70}, {}, red}, {{60, 70}, {}, red}, {{20, 90}, {}, red}};
  doc.draw_items = {{kDrawMesh, 0, 6}, {kDrawMesh, 6, 3}};
  doc.view_box = {0, 0, 100, 100};
  (void)testing::spawn_page_element(host->world, "mesh.svg", 50, 50, 100, 100);
  pdf->results->borrow_mut()->push_back({"mesh.svg", std::move(doc)});
  camera = core::Camera{float(kWidth), float(kHeight), 50.0f, 50.0f, 1.0f};
  (void)frame();
  const BoardImage image = frame();
  renderer::testing::write_test_png(name("hairline"), image);
  // Unwidened, the band 197.7..198.3 would cover no pixel centre; widened to 197.4..198.6 it
  // covers rows 197 and 198 at half alpha.
  for (std::uint32_t y : {197u, 198u}) {
    const auto p = image.at(153, y);
    EXPECT_NEAR(p.r, 128, 3) << y;
    EXPECT_EQ(p.r, p.g);
  }
  EXPECT_EQ(image.at(153, 196), (renderer::testing::Pixel{255, 255, 255, 255}));
  EXPECT_EQ(image.at(153, 199), (renderer::testing::Pixel{255, 255, 255, 255}));
  // The fill: exactly red inside.
  EXPECT_EQ(image.at(153 - 25, 198 + 25), (renderer::testing::Pixel{255, 0, 0, 255}));
}

// A page whose box has no area has no box on the target either: it draws nothing, where its
// fills used to cover the whole view once its centre left it; the page beside it draws.
TEST_P(PdfPagePixels, APageWithoutAreaDrawsNothingAndItsNeighbourDraws) {
  const std::array<float, 4> red{1, 0, 0, 1};
  const auto sheet = [&](std::array<float, 4> box, float far) {
    PdfPageDocument doc;
    doc.mesh_vertices = {{{0, 0}, {}, red}, {{far, 0}, {}, red}, {{0, far}, {}, red}};
    doc.draw_items = {{kDrawMesh, 0, 3}};
    doc.view_box = box;
    return doc;
  };
  (void)testing::spawn_page_element(host->world, "flat.svg", 50, 50, 100, 100);
  pdf->results->borrow_mut()->push_back({"flat.svg", sheet({0, 0, 0, 0}, 2000)});
  (void)testing::spawn_page_element(host->world, "beside.svg", 250, 150, 100, 100);
  pdf->results->borrow_mut()->push_back({"beside.svg", sheet({0, 0, 100, 100}, 100)});
  // Screen (x, y) is world (x + 60, y - 148): the flat page's centre (50, 50) is just off the view.
  camera = core::Camera{float(kWidth), float(kHeight), 213.0f, 50.0f, 1.0f};
  (void)frame();
  const BoardImage image = frame();
  renderer::testing::write_test_png(name("flat_page"), image);
  EXPECT_EQ(image.at(80, 300), (renderer::testing::Pixel{255, 255, 255, 255}));  // world (140, 152)
  EXPECT_EQ(image.at(280, 380), (renderer::testing::Pixel{255, 255, 255, 255}));
  EXPECT_EQ(image.at(150, 260), (renderer::testing::Pixel{255, 0, 0, 255}));  // world (210, 112) on the neighbour
}

// Pages read from a peer with a place, side or scale past the element bounds: each is held
// within them, so those far off the view stay off it, and the one page in the view draws only
// within its box.
TEST_P(PdfPagePixels, APagePastTheBoundsDrawsOnlyWithinItsClampedBounds) {
  const std::array<float, 4> red{1, 0, 0, 1};
  PdfPageDocument sheet;
  sheet.mesh_vertices = {{{0, 0}, {}, red}, {{200, 0}, {}, red}, {{0, 200}, {}, red}};
  sheet.draw_items = {{kDrawMesh, 0, 3}};
  sheet.view_box = {0, 0, 100, 100};
  const std::vector<nlohmann::json> pages{
      {{"x", 2e7}, {"y", 198}, {"width", 1e38}, {"height", 1e38}},
      {{"x", 153}, {"y", -3e38}, {"width", 1e38}, {"height", 1e38}},
      {{"position", {1e6, 198}}, {"width", 1000}, {"height", 1000}, {"scale", {1e30, 1e30}}},
      {{"x", -1e6}, {"y", 198}, {"width", 1000}, {"height", 1000}, {"scale", {-1e30, 1e30}}},
      {{"x", 153}, {"y", 198}, {"width", 100}, {"height", 100}},
  };
  for (std::size_t i = 0; i < pages.size(); ++i) {
    nlohmann::json component = pages[i];
    const std::string url = "page" + std::to_string(i) + ".svg";
    component["type"] = "pdf.page";
    component["svgUrl"] = url;
    const core::Entity e = host->world.spawn_empty_entity();
    const utils::JsonBox components[] = {component};
    auto r = core::spawn_world_command_core(host->plugin_set()->components, host->world, e, components);
    ASSERT_TRUE(r.has_value()) << component;
    pdf->results->borrow_mut()->push_back({url, sheet});
  }
  camera = core::Camera{float(kWidth), float(kHeight), 153.0f, 198.0f, 1.0f};
  (void)frame();
  const BoardImage image = frame();
  renderer::testing::write_test_png(name("past_bounds"), image);
  // The page in the view covers screen x 103..203, y 148..248.
  const renderer::testing::Pixel white{255, 255, 255, 255}, full_red{255, 0, 0, 255};
  std::size_t outside = 0, inside = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const bool near_box = x >= 102 && x < 204 && y >= 147 && y < 249;
      const bool in_box = x >= 104 && x < 202 && y >= 149 && y < 247;
      if (!near_box && image.at(x, y) != white) ++outside;
      if (in_box && image.at(x, y) == full_red) ++inside;
    }
  }
  EXPECT_EQ(outside, 0u) << "pixels drawn outside the one page in the view";
  EXPECT_EQ(inside, 98u * 98u);
}

INSTANTIATE_TEST_SUITE_P(Transports, PdfPagePixels, ::testing::Values(std::uint8_t{0}, std::uint8_t{1}),
                         [](const auto& info) { return info.param ? "DataTextures" : "StorageBuffers"; });

}  // namespace
}  // namespace tarvel::plugin_pdf
