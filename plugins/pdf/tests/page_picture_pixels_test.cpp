// Page pictures on Mesa's software GL through the canvas host's board pass, into the program's
// sRGB target read as the window shows it: what a pan, a zoom, a large page, low detail and a
// turned page draw into pictures, and that the pictures show what the page's own passes draw.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "board_pixels.hpp"
#include "page_element.hpp"
#include "pdf_fixtures.hpp"
#include "pdf_test_images.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/pdf/document/build.hpp"
#include "tarvel/plugins/pdf/page.hpp"
#include "tarvel/plugins/pdf/register.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"
#include "tarvel/plugins/pdf/renderer/page_picture.hpp"

namespace tarvel::plugin_pdf {
namespace {

using renderer::testing::BoardImage;

const std::string& text_page() {
  static const std::string page = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("pdf_pictures_" + std::to_string(::getpid()));
    const auto grey = +[](int, int) -> std::uint32_t { return 0x808080FFu; };
    auto png = pdf_test::png_bytes(4, 4, grey);
    auto pdf = pdf_fixture::make_pdf(dir, std::string(png.begin(), png.end()), std::string(png.begin(), png.end()));
    auto out = pdf ? pdf_fixture::convert_to_svg(*pdf) : std::vector<std::string>{};
    std::filesystem::remove_all(dir);
    return out.empty() ? std::string() : out[0];
  }();
  return page;
}

// How far two frames are apart: the mean step over the colour channels, and the pixels a
// channel of which is more than 64 levels off.
struct Apart {
  double mean = 0;
  int far = 0;
};
Apart apart(const BoardImage& a, const BoardImage& b) {
  Apart out;
  for (std::size_t i = 0; i < a.color.size() && i < b.color.size(); i += 4) {
    int most = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const int step = std::abs(int(a.color[i + c]) - int(b.color[i + c]));
      out.mean += step, most = std::max(most, step);
    }
    out.far += most > 64;
  }
  out.mean /= double(a.color.size() / 4 * 3);
  return out;
}

class PdfPictures : public renderer::testing::BoardPixelsTest {
 protected:
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(text_page().empty()) << "mutool could not make the fixture page";
    board(306, 396);
  }
  void board(std::uint32_t width, std::uint32_t height) {
    scene::PluginSet set = scene::plugin_set_new();
    register_pdf(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(width, height, gpu::TextureFormat::Rgba8UnormSrgb);
    pdf = plugin<PdfRenderer>();
    ASSERT_NE(pdf, nullptr);
    pdf->clock = [this] { return now; };
    camera = core::Camera{float(width), float(height), 306.0f, 396.0f, 0.5f};
  }
  // The text page, 612 × 792 centred at (x, 396), turned by `rotation`, its document arrived.
  core::Entity page(float x = 306, float rotation = 0) {
    const core::Entity e = testing::spawn_page_element(host->world, "text.svg", x, 396, 612, 792, rotation);
    if (!pdf->pages.contains("text.svg")) pdf->results->borrow_mut()->push_back({"text.svg", build_pdf_document(text_page())});
    return e;
  }
  BoardImage frame() { return renderer::testing::as_shown(BoardPixelsTest::frame()); }
  // The same view drawn by the pages' own passes.
  BoardImage drawn_directly() {
    pdf->pictures_allowed = false;
    const BoardImage image = frame();
    pdf->pictures_allowed = true;
    return image;
  }
  const PagePictures& pictures(core::Entity e) { return pdf->page_gpu.at(e).pictures; }
  // Frames until no picture is pending (at most eight): the pictures each one drew.
  std::vector<std::uint64_t> pictures_per_frame() {
    std::vector<std::uint64_t> out;
    for (int f = 0; f < 8 && (f == 0 || pdf->pictures_pending()); ++f) {
      const std::uint64_t before = pdf->picture_renders;
      (void)frame();
      out.push_back(pdf->picture_renders - before);
    }
    return out;
  }

  PdfRenderer* pdf = nullptr;
  double now = 1000;
};

TEST_F(PdfPictures, APanShowsThePictureWithoutDrawingItAgain) {
  const core::Entity e = page();
  const BoardImage first = frame();
  renderer::testing::write_test_png("pdf_picture_first", first);
  ASSERT_EQ(pdf->picture_renders, 1u);  // 306 × 396 texels: the base alone, at the shown scale
  EXPECT_EQ(pictures(e).base->size, (PictureSize{306, 396}));
  EXPECT_TRUE(pictures(e).tiles.empty());
  for (float dx : {14.0f, 38.0f, -22.0f}) {  // whole pixels at 0.5
    camera.x = 306 + dx;
    (void)frame();
  }
  EXPECT_EQ(pdf->picture_renders, 1u);
  EXPECT_FALSE(pdf->pictures_pending());
  const BoardImage panned = frame();
  const BoardImage direct = drawn_directly();
  renderer::testing::write_test_png("pdf_picture_panned", panned);
  renderer::testing::write_test_png("pdf_picture_panned_direct", direct);
  const Apart d = apart(panned, direct);
  EXPECT_LT(d.mean, 0.5);
  EXPECT_LT(d.far, 20);
}

TEST_F(PdfPictures, AZoomIsDrawnScaledUntilItHasRestedThenSharp) {
  const core::Entity e = page();
  (void)frame();
  camera.zoom = 0.625f;
  (void)frame();
  EXPECT_EQ(pdf->picture_renders, 1u);
  EXPECT_TRUE(pdf->is_animating());  // frames go on until the zoom has rested
  EXPECT_EQ(pictures(e).base->scale, (PictureScale{0.5f, 0.5f}));
  now += kPictureSettleMs - 1;
  const BoardImage scaled = frame();
  EXPECT_EQ(pdf->picture_renders, 1u);
  now += 1;
  const BoardImage sharp = frame();
  EXPECT_EQ(pdf->picture_renders, 2u);
  EXPECT_EQ(pictures(e).base->scale, (PictureScale{0.625f, 0.625f}));
  EXPECT_FALSE(pdf->pictures_pending());
  const BoardImage direct = drawn_directly();
  renderer::testing::write_test_png("pdf_picture_zoom_scaled", scaled);
  renderer::testing::write_test_png("pdf_picture_zoom_sharp", sharp);
  // Scaled, the text is soft; once drawn again it is what the passes draw.
  EXPECT_GT(apart(scaled, direct).mean, 2 * apart(sharp, direct).mean);
  EXPECT_LT(apart(sharp, direct).mean, 0.5);
}

TEST_F(PdfPictures, APageLargerThanItsBaseIsTiledWhereItIsInView) {
  camera.zoom = 2;  // 1,224 × 1,584 texels: 3 × 4 tiles, the view 306 × 396 of them
  camera.y = 300;
  const core::Entity e = page();
  // First seen: the tiles in view at once, the base in the next frame's share.
  const BoardImage tiled = frame();
  const PagePictures& p = pictures(e);
  // The view spans page x 229.5..382.5, y 201..399: texels 459..765 × 402..798.
  EXPECT_EQ(p.tiles.size(), 4u);
  for (auto at : {std::array<std::uint32_t, 2>{0, 0}, {1, 0}, {0, 1}, {1, 1}}) EXPECT_TRUE(p.tiles.contains(at));
  EXPECT_FALSE(p.base);
  EXPECT_TRUE(pdf->pictures_pending());
  (void)frame();
  ASSERT_TRUE(p.base);
  EXPECT_EQ(p.base->size, (PictureSize{396, 512}));
  EXPECT_EQ(pdf->picture_renders, 5u);
  EXPECT_FALSE(pdf->pictures_pending());
  const BoardImage direct = drawn_directly();
  renderer::testing::write_test_png("pdf_picture_tiled", tiled);
  EXPECT_LT(apart(tiled, direct).mean, 0.5);
  // Panned a tile to the right: the third column comes in that frame, the first two stay.
  camera.x += 256;
  (void)frame();
  EXPECT_EQ(p.tiles.size(), 6u);
  EXPECT_EQ(pdf->picture_renders, 7u);
  // Zoomed further onto a corner of four tiles and settled: the new set fills a frame's share
  // at a time, a tile a frame and one more while the share is not used up (the base, of the
  // same 512 texels, stays).
  camera.zoom = 2.5f;
  camera.x = 409.6f, camera.y = 204.8f;  // texel (1024, 512)
  (void)frame();
  now += kPictureSettleMs;
  const std::vector<std::uint64_t> per_frame = pictures_per_frame();
  EXPECT_EQ(std::accumulate(per_frame.begin(), per_frame.end(), std::uint64_t{0}), 4u);
  EXPECT_GE(per_frame.size(), 3u);
  for (const std::uint64_t n : per_frame) EXPECT_LE(n, 2u);
  EXPECT_EQ(p.tile_scale, (PictureScale{2.5f, 2.5f}));
}

TEST_F(PdfPictures, LowDetailGetsItsBaseAtOnce) {
  const core::Entity e = page();
  (void)frame();
  camera.zoom = 0.04f;  // 32 pixels high: low detail at once
  (void)frame();        // the draw enters low detail; the base of full detail is not shown
  ASSERT_TRUE(pdf->page_gpu.at(e).low_detail);
  EXPECT_TRUE(pdf->pictures_pending());
  (void)frame();  // no waiting for the zoom to rest: the form changed
  EXPECT_EQ(pdf->picture_renders, 2u);
  EXPECT_TRUE(pictures(e).base->low_detail);
  EXPECT_FALSE(pdf->pictures_pending());
}

TEST_F(PdfPictures, PicturesDrawnAgainShareTheFramesAfterAZoom) {
  board(1300, 400);
  camera = core::Camera{1300, 400, 1306, 396, 0.6f};  // four pages of 367 × 475 texels in view
  std::vector<core::Entity> pages;
  for (float x : {306.0f, 956.0f, 1606.0f, 2256.0f}) pages.push_back(page(x));
  (void)frame();
  ASSERT_EQ(pdf->picture_renders, 4u);  // missing ones all at once
  camera.zoom = 0.62f;
  (void)frame();
  now += kPictureSettleMs;
  // 380 × 492 texels a page, 262,144 texels a frame: two pages a frame.
  EXPECT_EQ(pictures_per_frame(), (std::vector<std::uint64_t>{2, 2}));
  for (const core::Entity e : pages) EXPECT_EQ(pictures(e).base->scale, (PictureScale{0.62f, 0.62f}));
}

TEST_F(PdfPictures, ATurnedPageShowsWhatItsPassesDraw) {
  (void)page(306, 0.3f);
  const BoardImage turned = frame();
  const BoardImage direct = drawn_directly();
  renderer::testing::write_test_png("pdf_picture_turned", turned);
  renderer::testing::write_test_png("pdf_picture_turned_direct", direct);
  EXPECT_EQ(pdf->picture_renders, 1u);
  // The picture is resampled under the turn: soft, never elsewhere.
  EXPECT_LT(apart(turned, direct).mean, 3.0);
}

}  // namespace
}  // namespace tarvel::plugin_pdf
