// Icons of the generated set drawn through the canvas host on llvmpipe, their atlas loaded from
// a loopback server: shape, colours, fill rules and orientation read back from the pixels.
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>
#include <thread>

#include "board_pixels.hpp"
#include "http_test_server.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/svg/atlas.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/svg/plugin.hpp"
#include "tarvel/plugins/svg/register.hpp"
#include "tarvel/plugins/svg/tool.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_svg {
namespace {

namespace tasks = utils::tasks;
using renderer::testing::Pixel;

constexpr const char* kIconSet = "/assets/svg/icons.atlas";
constexpr const char* kSmileSet = "/assets/emoji/smiles/emoji.atlas";
// Side of a test icon in pixels. Icons centred at -200, 0 and 200 span -280 to -120, -80 to 80 and
// 120 to 280, so they never overlap and fit a board 600 wide.
constexpr float kIconSide = 160.0f;

// Runs the svg plugin inside a canvas host. The atlases come over HTTP from a server in the same
// process, and their loads advance only while settled_frame ticks the local set.
class IconPixels : public renderer::testing::BoardPixelsTest {
 protected:
  void SetUp() override {
    BoardPixelsTest::SetUp();
    std::ifstream in(std::filesystem::path(TARVEL_ICON_ASSETS_DIR) / "svg/icons.atlas", std::ios::binary);
    server_.route(kIconSet, test::Route::ok({std::istreambuf_iterator<char>(in), {}}));
    std::ifstream smiles(std::filesystem::path(TARVEL_ICON_ASSETS_DIR) / "emoji/smiles/emoji.atlas", std::ios::binary);
    server_.route(kSmileSet, test::Route::ok({std::istreambuf_iterator<char>(smiles), {}}));
    // The atlas paths have no host of their own; this base sends them to the loopback server.
    // TearDown clears it so that the next test does not inherit the address of a stopped server.
    utils::net::asset_base().set(server_.base());
  }
  // A fresh host on a fresh board; backend kind 1 asks for data textures instead of storage buffers.
  void board(std::uint8_t backend_kind = 0, std::uint32_t width = 600, std::uint32_t height = 300) {
    // The registered svg render plugin is swapped for one built on this fixture's runtime, so its
    // loads run there and report through the local set the test ticks. The swap has to come before
    // the set is moved into the host.
    scene::PluginSet set;
    register_svg(set, scene::Tools::without);
    for (auto& p : set.render_plugins)
      if (p->id() == kPluginId) p = std::make_unique<SvgRenderPlugin>(&runtime_);
    adopt(std::move(set));
    make_board(width, height, gpu::TextureFormat::Rgba8Unorm, backend_kind);
  }
  void TearDown() override { utils::net::asset_base().set(std::nullopt); }

  // Coordinates are the icon's centre, measured from the middle of the board. Without a colour the
  // glyph keeps the colours stored in its atlas.
  void place(const char* name, float x, float y, std::optional<std::array<float, 4>> color = std::nullopt) {
    const core::Entity e = host->world.spawn_empty_entity();
    (void)host->world.insert(e, core::Transform{.x = x, .y = y});
    (void)host->world.insert(e, SvgIconSource{name, kIconSet, kIconSide, kIconSide, color, 1.0f});
  }
  // Frames until the atlases are in and their icons are drawn.
  renderer::testing::BoardImage settled_frame(std::size_t atlases = 1) {
    (void)frame();
    // The frame before this asks for the atlas. The loop then ticks until enough results are in,
    // for at least 20 seconds if they never come, and gives up without an error: the caller's
    // pixel checks then see an empty board. Of the two frames that follow, the first lets the
    // plugin take the result over and the second is the one handed back.
    auto* svg = plugin<SvgRenderPlugin>();
    for (int ticks = 0; svg->loaded_list()->borrow()->size() < atlases && ticks < 20000; ++ticks) {
      local_.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)frame();
    return frame();
  }
  // The pixel at a point of an icon's unit box.
  static Pixel at(const renderer::testing::BoardImage& image, float cx, float cy, float u, float v) {
    // Board coordinates start at the middle of the image, so half its size is added. For an icon
    // centred at -200 on a 600-pixel board, u = 0.5 gives -200 - 80 + 80 + 300 = 100. The cast
    // below cuts off the fraction.
    const float x = cx - kIconSide / 2 + u * kIconSide + float(image.width) / 2;
    const float y = cy - kIconSide / 2 + v * kIconSide + float(image.height) / 2;
    return image.at(std::uint32_t(x), std::uint32_t(y));
  }

  test::HttpTestServer server_;
  tasks::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 1}};
  tasks::LocalSet local_;
  // Members are built in the order they are declared, so the local set exists before it is entered
  // and is left before it is destroyed.
  tasks::LocalSet::Enter enter_{local_};
};

// Compares red, green and blue one by one and leaves alpha out.
bool near(Pixel p, Pixel want, int tolerance = 6) {
  return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
         std::abs(p.b - want.b) <= tolerance;
}
// The board's background, expected wherever no glyph covers a pixel.
constexpr Pixel kWhite{255, 255, 255, 255};

TEST_F(IconPixels, GlyphsOfTheGeneratedSetDrawWithTheirFillRulesColoursAndOrientation) {
  std::vector<renderer::testing::BoardImage> modes;
  // The same scene is drawn once with storage buffers and once with data textures, so that the two
  // ways of feeding the shader can be compared.
  for (const std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{1}}) {
    board(kind);
    place("pair", -200, 0);
    place("target", 0, 0);
    place("layers", 200, 0);
    modes.push_back(settled_frame());
    renderer::testing::write_test_png(kind ? "svg_icons_data_textures" : "svg_icons", modes.back());
  }
  // Compared byte for byte, without a tolerance; that is why probing the first image is enough
  // below.
  EXPECT_TRUE(modes[0].color == modes[1].color) << "both storage modes give the same pixels";
  const auto& image = modes[0];
  EXPECT_EQ(image.item_count(), 3u);

  // The centre cx picks one of the three icons, and u and v pick a point in that icon's unit box,
  // with v growing downwards.
  const struct {
    const char* what;
    float cx, u, v;
    Pixel want;
  } probes[] = {
      {"nonzero: where the two circles overlap is filled", -200, 0.5f, 0.5f, {244, 81, 30, 255}},
      {"nonzero: one circle alone", -200, 0.2f, 0.5f, {244, 81, 30, 255}},
      {"outside both circles", -200, 0.5f, 0.15f, kWhite},
      {"even-odd: the hole between the inner rings", 0, 0.73f, 0.5f, kWhite},
      {"even-odd: the outer ring is filled, dark at its edge", 0, 0.91f, 0.5f, {213, 47, 47, 255}},
      {"outside the target", 0, 0.02f, 0.02f, kWhite},
      {"the first square is top left", 200, 0.15f, 0.15f, {255, 179, 0, 255}},
      {"the second over the first", 200, 0.3f, 0.3f, {142, 36, 170, 255}},
      {"nothing at bottom left", 200, 0.15f, 0.85f, kWhite},
  };
  for (const auto& p : probes) {
    const Pixel got = at(image, p.cx, 0, p.u, p.v);
    // A tolerance of 24 leaves room for shading inside a shape, while the colours probed here lie
    // much further apart than that.
    EXPECT_TRUE(near(got, p.want, 24)) << p.what << ": " << got << " want " << p.want;
  }
}

TEST_F(IconPixels, ATintRecoloursAndAWhiteTintKeepsTheColours) {
  board();
  // A black tint must turn the orange black, a white one must leave it alone, so the tint
  // multiplies the glyph's colour and does not replace it.
  place("pair", -200, 0, std::array<float, 4>{0, 0, 0, 1});
  place("pair", 0, 0, std::array<float, 4>{1, 1, 1, 1});
  // Alpha 0.5 blends the orange (244, 81, 30) with the white board: 249.5, 168 and 142.5, which is
  // the wanted (250, 168, 142) up to rounding.
  place("pair", 200, 0, std::array<float, 4>{1, 1, 1, 0.5f});
  const auto image = settled_frame();
  renderer::testing::write_test_png("svg_icons_tinted", image);
  EXPECT_TRUE(near(at(image, -200, 0, 0.5f, 0.5f), {0, 0, 0, 255})) << at(image, -200, 0, 0.5f, 0.5f);
  EXPECT_TRUE(near(at(image, 0, 0, 0.5f, 0.5f), {244, 81, 30, 255})) << at(image, 0, 0, 0.5f, 0.5f);
  // Half of the orange over white.
  EXPECT_TRUE(near(at(image, 200, 0, 0.5f, 0.5f), {250, 168, 142, 255})) << at(image, 200, 0, 0.5f, 0.5f);
}

// The reactions a sticky note's badges draw come from the smiles atlas in the colours of the
// picker's pictures, not as dark outlines.
TEST_F(IconPixels, TheReactionsOfTheSmilesSetDrawInTheirColours) {
  // 200 pixels of height leave 20 above and below an icon of 160.
  board(0, 600, 200);
  const struct {
    const char* name;
    float cx, u, v;  // a point of the picture's 24 × 24 box, scaled to the unit box
    Pixel want;
  } probes[] = {
      {"Thumbs up", -200, 5.0f / 24, 15.0f / 24, {245, 158, 11, 255}},
      {"Heart", 0, 12.0f / 24, 12.0f / 24, {239, 68, 68, 255}},
      {"Rocket", 200, 14.0f / 24, 9.0f / 24, {59, 130, 246, 255}},
  };
  for (const auto& p : probes) {
    const core::Entity e = host->world.spawn_empty_entity();
    (void)host->world.insert(e, core::Transform{.x = p.cx, .y = 0});
    (void)host->world.insert(e, SvgIconSource{p.name, kSmileSet, kIconSide, kIconSide, std::nullopt, 1.0f});
  }
  // Waiting for one atlas is enough, since these icons all name the smiles set.
  const auto image = settled_frame();
  renderer::testing::write_test_png("svg_reactions", image);
  EXPECT_EQ(image.item_count(), 3u);
  for (const auto& p : probes) {
    // For the thumb, u = 5/24 and v = 15/24 lead to x = -200 - 80 + 33.3 + 300 = 53.3 and y = -80
    // + 100 + 100 = 120, so pixel (53, 120) is read.
    const Pixel got = at(image, p.cx, 0, p.u, p.v);
    EXPECT_TRUE(near(got, p.want, 12)) << p.name << ": " << got << " want " << p.want;
  }
}

}  // namespace
}  // namespace tarvel::plugin_svg

namespace tarvel::plugin_svg {
namespace {

TEST_F(IconPixels, ThePlacementPreviewDrawsItsGlyphInTheDraggedBox) {
  board();
  // A placed icon of the same set brings the atlas in first, so the preview can draw in the very
  // next frame.
  place("pair", -200, 0);
  (void)settled_frame();
  // The preview travels through the host's tool state under this name; no entity is created for
  // it.
  host->tool_state().set_named("svg.preview", SvgPreview{"layers", kIconSet, 200, 0, kIconSide, kIconSide});
  const auto image = frame();  // the unchanged icon is not handed to this frame again, the preview is
  renderer::testing::write_test_png("svg_icon_preview", image);
  // Top left is covered by the first square of "layers" and bottom left by nothing, so the pair
  // shows both that the glyph is drawn and which way up.
  EXPECT_TRUE(near(at(image, 200, 0, 0.15f, 0.15f), {255, 179, 0, 255})) << at(image, 200, 0, 0.15f, 0.15f);
  EXPECT_TRUE(near(at(image, 200, 0, 0.15f, 0.85f), kWhite));
  // The new value replaces the earlier preview. White at the spot that was just coloured shows
  // that the last good glyph is not kept on screen.
  host->tool_state().set_named("svg.preview", SvgPreview{"no-such-glyph", kIconSet, 200, 0, kIconSide, kIconSide});
  EXPECT_TRUE(near(at(frame(), 200, 0, 0.15f, 0.15f), kWhite)) << "an unknown glyph previews nothing";
}


// librsvg's picture of one of the generator's SVGs, side × side over white, as RGBA rows; empty
// when it cannot be read.
std::vector<std::uint8_t> reference_picture(const std::filesystem::path& file, int side) {
  // GLib fills the error only on failure and leaves it to the caller to free, which both exits do.
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(file.c_str(), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return {};
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  // The surface starts out transparent; painting it white first gives the reference the same
  // background as the board.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // The viewport stretches the document to side × side, whatever size the SVG itself states.
  const RsvgRectangle viewport{0, 0, double(side), double(side)};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  // Cairo may still hold drawing back; it must be flushed before the pixels are read directly.
  cairo_surface_flush(surface);
  std::vector<std::uint8_t> rgba;
  if (drawn) {
    rgba.resize(std::size_t(side) * std::size_t(side) * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Cairo chooses the row length and may pad it, so source rows are found by the stride, while
    // the output rows are packed at side × 4 bytes.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        std::uint32_t px;
        // ARGB32 is a 32-bit word in the machine's byte order. Loaded as a word, red always sits
        // at bit 16, green at 8 and blue at 0, which would not hold for single bytes.
        std::memcpy(&px, data + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 4, 4);
        std::uint8_t* out = &rgba[(std::size_t(y) * std::size_t(side) + std::size_t(x)) * 4];
        out[0] = std::uint8_t(px >> 16);  // opaque over white, so premultiplied is straight
        out[1] = std::uint8_t(px >> 8);
        out[2] = std::uint8_t(px);
        out[3] = 255;
      }
  }
  // Reached whether or not the drawing worked; the pixels have been copied by now, so nothing
  // returned points into the surface.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return rgba;
}

// The generator's SVGs of one atlas, by glyph name.
std::vector<std::pair<std::string, std::filesystem::path>> generated_svgs(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::filesystem::path>> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".svg") out.emplace_back(entry.path().stem().string(), entry.path());
  // A directory is listed in no fixed order. Sorted by name, a glyph lands in the same batch and
  // cell on each run, so the written pictures can be compared between runs.
  std::ranges::sort(out);
  return out;
}

// Whether a point lies within `reach` (unit-box lengths) of an edge a glyph draws: a curve of a
// fill, either side of a stroke. The renderer's anti-aliasing band lies along these, internal
// curves of overlapping outlines included.
bool near_drawn_edge(const IconAtlas& atlas, std::uint32_t glyph, float ux, float uy, float reach) {
  const auto [first, count] = glyph_path_range(atlas, glyph);
  for (std::uint32_t p = first; p < first + count && p < atlas.paths.size(); ++p) {
    const AtlasPath& path = atlas.paths[p];
    for (std::uint32_t c = path.curve_start; c < path.curve_start + path.curve_count; ++c) {
      // A path whose range runs past the curve array is cut off there, so the six floats read next
      // always exist.
      if (std::size_t(c) * 6 + 6 > atlas.curves.size()) break;
      // Start, control and end point of a quadratic curve, as x and y pairs.
      const float* k = &atlas.curves[std::size_t(c) * 6];
      // A quadratic never leaves the box around its three points, so a point outside that box by
      // more than the margin can skip the costly part. The whole stroke width is added although
      // the edge lies only half of it away, which errs towards measuring too much.
      const float margin = reach + std::max(path.stroke_width, 0.0f);  // the hull holds the curve
      if (ux < std::min({k[0], k[2], k[4]}) - margin || ux > std::max({k[0], k[2], k[4]}) + margin ||
          uy < std::min({k[1], k[3], k[5]}) - margin || uy > std::max({k[1], k[3], k[5]}) + margin)
        continue;
      // Larger than any distance in the unit box, so the first piece measured replaces it.
      float d = 1e9f;
      float px = k[0], py = k[1];
      for (int i = 1; i <= 32; ++i) {  // the quadratic as a fine polyline
        const float t = float(i) / 32, u = 1 - t;
        const float qx = u * u * k[0] + 2 * u * t * k[2] + t * t * k[4];
        const float qy = u * u * k[1] + 2 * u * t * k[3] + t * t * k[5];
        const float ex = qx - px, ey = qy - py, len2 = ex * ex + ey * ey;
        // Projects the point onto the piece and clamps the foot to its two ends. A piece of no
        // length, as when the curve's points coincide, takes its start point instead of dividing
        // by zero.
        const float s = len2 > 0 ? std::clamp(((ux - px) * ex + (uy - py) * ey) / len2, 0.0f, 1.0f) : 0.0f;
        d = std::min(d, std::hypot(ux - (px + s * ex), uy - (py + s * ey)));
        px = qx;
        py = qy;
      }
      // Up to here d is the distance to the centre line. A stroke's visible edges run half its
      // width to either side: with a width of 0.1 and d = 0.06 the point is 0.01 from an edge,
      // while on the centre line it is 0.05 away.
      if (path.stroke_width > 0.001f) d = std::abs(d - path.stroke_width / 2);
      if (d <= reach) return true;
    }
  }
  return false;
}

// A file that does not parse gives an empty atlas without a word; the comparison then stops at its
// first glyph lookup.
IconAtlas generated_atlas(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto atlas = parse_icon_atlas(bytes);
  return atlas ? std::move(*atlas) : IconAtlas{};
}

// The largest difference among red, green and blue. The bytes are widened to int before
// subtracting, so 10 - 20 is -10 and does not wrap; alpha is not looked at.
int channel_distance(const std::uint8_t* a, const std::uint8_t* b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// Every glyph of the generated sets drawn at 48 and at 200 pixels, in both storage modes, against
// librsvg's picture of the SVG the generator wrote from the same curves: pixels may differ only in
// the anti-aliasing band, within a pixel of an edge the glyph's curves draw (an edge drawn a pixel
// or more away from where librsvg has it fails).
TEST_F(IconPixels, EveryGeneratedGlyphMatchesLibrsvgOutsideTheAntiAliasingBand) {
  constexpr std::uint32_t kBoard = 1024;
  constexpr int kTolerance = 16;  // out of 255, per channel: gradients sampled at slightly other points
  const std::filesystem::path assets = TARVEL_ICON_ASSETS_DIR;
  // Each set names its atlas twice: the URL the plugin loads for drawing, and a copy parsed here
  // that supplies the curves for the edge test.
  const struct {
    const char* atlas;
    std::filesystem::path svgs;
    IconAtlas curves;
  } sets[] = {{kIconSet, assets / "svg", generated_atlas(assets / "svg" / "icons.atlas")},
              {kSmileSet, assets / "emoji" / "smiles", generated_atlas(assets / "emoji" / "smiles" / "emoji.atlas")}};
  std::size_t compared = 0;
  for (const int side : {48, 200}) {
    // The 16 extra pixels keep neighbours apart. At 48 the spacing is 64, with 16 icons a row and
    // 256 a board; at 200 it is 216, with 4 a row and 16 a board.
    const std::uint32_t spacing = std::uint32_t(side) + 16;
    const std::uint32_t per_row = kBoard / spacing;
    for (const auto& set : sets) {
      const auto glyphs = generated_svgs(set.svgs);
      ASSERT_FALSE(glyphs.empty()) << set.svgs;
      // A set that does not fit one board is drawn in batches; the last may be partly filled.
      for (std::size_t first = 0; first < glyphs.size(); first += std::size_t(per_row) * per_row) {
        const std::size_t count = std::min(glyphs.size() - first, std::size_t(per_row) * per_row);
        // Where each glyph's box starts on the board, in pixels.
        const auto cell = [&](std::size_t i) {
          // With 48-pixel icons, number 17 sits in column 1 of row 1, so its box starts at (72,
          // 72). The last column starts at 968 and ends at 1016, still inside the board.
          return std::pair{8 + std::uint32_t(i % per_row) * spacing, 8 + std::uint32_t(i / per_row) * spacing};
        };
        // All white, like the empty board; the reference pictures are copied into the same cells
        // the icons will occupy.
        std::vector<std::uint8_t> expected(std::size_t(kBoard) * kBoard * 4, 255);
        for (std::size_t i = 0; i < count; ++i) {
          const auto picture = reference_picture(glyphs[first + i].second, side);
          ASSERT_FALSE(picture.empty()) << glyphs[first + i].second;
          const auto [x0, y0] = cell(i);
          // Copied row by row, because a row of the board is 1024 pixels long and a row of the
          // picture only side.
          for (int y = 0; y < side; ++y)
            std::memcpy(&expected[((y0 + std::size_t(y)) * kBoard + x0) * 4], &picture[std::size_t(y) * std::size_t(side) * 4],
                        std::size_t(side) * 4);
        }
        std::vector<renderer::testing::BoardImage> modes;
        for (const std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{1}}) {
          board(kind, kBoard, kBoard);
          for (std::size_t i = 0; i < count; ++i) {
            // The transform wants the centre of the box, measured from the middle of the board:
            // the first 48-pixel icon goes to 8 + 24 - 512 = -480. These are whole numbers, so the
            // box starts exactly on a pixel border, as librsvg's picture does.
            const auto [x0, y0] = cell(i);
            const core::Entity e = host->world.spawn_empty_entity();
            (void)host->world.insert(e, core::Transform{.x = float(x0) + float(side) / 2 - float(kBoard) / 2,
                                                        .y = float(y0) + float(side) / 2 - float(kBoard) / 2});
            (void)host->world.insert(e, SvgIconSource{glyphs[first + i].first, set.atlas, float(side), float(side),
                                                      std::nullopt, 1.0f});
          }
          // A board holds icons of one set only, so the default of one awaited atlas fits.
          modes.push_back(settled_frame());
        }
        // Once the two modes agree exactly, comparing the first with librsvg covers both.
        ASSERT_TRUE(modes[0].color == modes[1].color) << "both storage modes give the same pixels";
        const auto& ours = modes[0].color;
        for (std::size_t i = 0; i < count; ++i) {
          const auto [x0, y0] = cell(i);
          // The glyph is looked up by the SVG's file name, so an SVG without a glyph in the atlas
          // ends the test here.
          const auto glyph = find_glyph(set.curves, glyphs[first + i].first);
          ASSERT_TRUE(glyph) << glyphs[first + i].first;
          int away = 0, worst = 0;
          for (std::uint32_t y = y0; y < y0 + std::uint32_t(side); ++y)
            for (std::uint32_t x = x0; x < x0 + std::uint32_t(side); ++x) {
              const std::size_t at = (std::size_t(y) * kBoard + x) * 4;
              const int d = channel_distance(&ours[at], &expected[at]);
              if (d <= kTolerance) continue;
              // The colour is judged at the pixel's centre, hence the 0.5. The reach is one pixel
              // in unit-box lengths, about 0.021 at 48 and 0.005 at 200, so the allowed band does
              // not widen with the icon.
              if (near_drawn_edge(set.curves, *glyph, (float(x - x0) + 0.5f) / float(side),
                                  (float(y - y0) + 0.5f) / float(side), 1.0f / float(side)))
                continue;
              ++away;
              worst = std::max(worst, d);
            }
          // EXPECT lets the remaining glyphs be compared and the two pictures below be written
          // even after a mismatch.
          EXPECT_EQ(away, 0) << glyphs[first + i].first << " of " << set.atlas << " at " << side
                             << " px: worst difference " << worst;
          ++compared;
        }
        // Set, size and index of the batch's first glyph make the name unique, so no batch
        // overwrites another's pictures.
        const std::string name = std::string("svg_reference_") + (set.atlas == kIconSet ? "icons_" : "smiles_") +
                                 std::to_string(side) + "_" + std::to_string(first);
        renderer::testing::write_test_png(name + "_ours", modes[0]);
        renderer::testing::write_test_png(name + "_librsvg", kBoard, kBoard, 4, expected.data());
      }
    }
  }
  // A glyph counts once per size, so more than 200 comparisons means more than 100 glyphs. It
  // guards against a run that passes because there was hardly anything to compare.
  EXPECT_GT(compared, 200u);
}

}  // namespace
}  // namespace tarvel::plugin_svg
