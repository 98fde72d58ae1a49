// image_load_task against a loopback server, with the main thread's local set ticking like a
// frame loop while the transfers run on the runtime's blocking pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stb/stb_image_write.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "gif_writer.hpp"
#include "http_test_server.hpp"
#include "tarvel/plugins/image-element/loader.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_image_element {
namespace {

namespace fs = std::filesystem;
namespace net = utils::net;
namespace tasks = utils::tasks;
using picture::PictureBudget;

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

std::string png_of(int w, int h) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 200);
  std::string out;
  stbi_write_png_to_func(&append_bytes, &out, w, h, 4, px.data(), w * 4);
  return out;
}

class ImageLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(var);
    static int counter = 0;
    cache_ = fs::temp_directory_path() / ("tarvel-images-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    net::asset_cache_dir().set(cache_);
    net::service_base().set(server_.base());
    previous_ = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view m) {
      std::lock_guard lock(mutex_);
      if (level == utils::LogLevel::Warn && target == "tarvel_utils::net") warnings_.emplace_back(m);
    });
  }
  void TearDown() override {
    utils::set_log_sink(previous_);
    net::asset_cache_dir().set(std::nullopt);
    net::service_base().set(std::nullopt);
    std::error_code ec;
    fs::remove_all(cache_, ec);
  }
  std::vector<std::string> warnings() {
    std::lock_guard lock(mutex_);
    return warnings_;
  }

  // Loads one source to its outcome: the picture or the failure text.
  std::expected<LoadedImage, std::string> load(const std::string& source,
                                               std::shared_ptr<PictureBudget> budget = std::make_shared<PictureBudget>()) {
    auto loaded = utils::make_shared_cell<std::vector<LoadedImage>>();
    auto failed = utils::make_shared_cell<std::vector<FailedImage>>();
    tasks::LocalSet::Enter enter(local_);
    const auto task = tasks::spawn_local(image_load_task(&runtime_, source, loaded, failed, 16384, std::move(budget)));
    for (int frames = 0; !task.finished() && frames < 20000; ++frames) {
      local_.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(task.finished());
    EXPECT_EQ(loaded->borrow()->size() + failed->borrow()->size(), 1u);
    if (!failed->borrow()->empty()) {
      EXPECT_EQ(failed->borrow()->front().source, source);
      return std::unexpected(failed->borrow()->front().message);
    }
    if (loaded->borrow()->empty()) return std::unexpected("nothing appended");
    return std::move(loaded->borrow_mut()->front());
  }

  test::HttpTestServer server_;
  tasks::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 2}};
  tasks::LocalSet local_;
  fs::path cache_;
  std::mutex mutex_;
  std::vector<std::string> warnings_;
  utils::LogSink previous_;
};

TEST_F(ImageLoading, APictureArrivesWithItsLevelsAndIsCached) {
  server_.route("/files/a.png", test::Route::ok(png_of(8, 4)));
  const std::string url = server_.url("/files/a.png");
  auto first = load(url);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->source, url);
  ASSERT_EQ(first->frames.size(), 1u);
  EXPECT_EQ(first->frames[0].levels.size(), 3u);
  EXPECT_EQ(first->frames[0].pixel_width, 8u);
  EXPECT_TRUE(first->delays_ms.empty());
  // The query of a presigned URL is not part of the cache's key: no second request.
  auto again = load(url + "?signature=other");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(server_.requests("/files/a.png"), 1);
}

TEST_F(ImageLoading, AGifAnimates) {
  std::vector<test::GifFrameSpec> frames(3);
  frames[1].indices = {1};
  frames[2].indices = {2};
  server_.route("/files/a.gif", test::Route::ok(test::gif_file(2, 2, {0xFFFFFF, 0xFF0000, 0x00FF00, 0}, frames)));
  auto loaded = load(server_.url("/files/a.gif"));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->frames.size(), 3u);
  EXPECT_EQ(loaded->delays_ms, (std::vector<std::uint32_t>{100, 100, 100}));
}

// One board's pictures share its pixel budget: a picture that does not fit whole is held
// smaller (its first frame, then scaled, its box size kept), then not at all; a picture that
// goes gives its pixels back.
TEST_F(ImageLoading, APicturesBoardBudgetMakesLaterOnesSmaller) {
  std::vector<test::GifFrameSpec> frames(3);
  frames[1].indices = {1};
  frames[2].indices = {2};
  for (const char* name : {"a", "b", "c", "d"}) server_.route(std::string("/files/") + name + ".png", test::Route::ok(png_of(64, 64)));
  server_.route("/files/e.gif", test::Route::ok(test::gif_file(64, 64, {0xFFFFFF, 0xFF0000, 0x00FF00, 0}, frames)));
  const auto held = [](const LoadedImage& image) {
    std::uint64_t n = 0;
    for (const MipChain& c : image.frames)
      for (const auto& l : c.levels) n += std::uint64_t(l.width) * l.height;
    return n;
  };
  constexpr std::uint64_t kWhole = 64 * 64 + 32 * 32 + 16 * 16;  // one 64 × 64 picture's levels
  auto budget = std::make_shared<PictureBudget>(picture::PictureCost{2 * kWhole - 500, 1u << 30});
  auto a = load(server_.url("/files/a.png"), budget);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(held(*a), kWhole);
  EXPECT_EQ(budget->held().pixels, kWhole);
  // What is left holds the animation's first frame, scaled: its box size stays.
  auto e = load(server_.url("/files/e.gif"), budget);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->frames.size(), 1u);
  EXPECT_TRUE(e->delays_ms.empty());
  EXPECT_LT(e->frames[0].levels[0].width, 64u);
  EXPECT_EQ(e->frames[0].pixel_width, 64u);
  EXPECT_LE(budget->held().pixels, budget->total().pixels);
  // Nothing useful left: no picture.
  auto c = load(server_.url("/files/c.png"), budget);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().starts_with("Picture budget spent")) << c.error();
  // The first picture gone, its pixels serve the next one whole.
  a = std::unexpected(std::string("gone"));
  EXPECT_EQ(budget->held().pixels, held(*e));
  auto d = load(server_.url("/files/d.png"), budget);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(held(*d), kWhole);
}

// An animation asks the board's budget before its frames are decoded: without room for its
// reader and first frame it is refused, to come back when room frees; with room for fewer
// frames than it has, its first frame alone is held. The budget is never passed.
TEST_F(ImageLoading, AGifAsksTheBudgetBeforeItsFramesAreDecoded) {
  std::vector<test::GifFrameSpec> frames(3);
  frames[1].indices = {1};
  frames[2].indices = {2};
  server_.route("/files/a.gif", test::Route::ok(test::gif_file(64, 64, {0xFFFFFF, 0xFF0000, 0x00FF00, 0}, frames)));
  const std::string url = server_.url("/files/a.gif");
  constexpr std::uint64_t kCanvas = 64 * 64;
  struct Case {
    std::uint64_t bytes;
    std::size_t frames;  // 0: refused
  } cases[] = {{20 * kCanvas, 0}, {38 * kCanvas, 1}, {1u << 30, 3}};
  for (const Case& c : cases) {
    auto budget = std::make_shared<PictureBudget>(picture::PictureCost{1u << 20, c.bytes});
    auto loaded = load(url, budget);
    EXPECT_LE(budget->held().bytes, c.bytes);
    if (c.frames == 0) {
      ASSERT_FALSE(loaded) << c.bytes;
      EXPECT_TRUE(loaded.error().starts_with("Picture budget spent")) << loaded.error();
      EXPECT_EQ(budget->held(), picture::PictureCost{}) << "nothing is held for a refused picture";
      EXPECT_TRUE(budget->cut());
      continue;
    }
    ASSERT_TRUE(loaded) << c.bytes << ": " << loaded.error();
    EXPECT_EQ(loaded->frames.size(), c.frames) << c.bytes;
    EXPECT_EQ(loaded->reduced, c.frames < 3) << c.bytes;
    EXPECT_EQ(budget->cut(), c.frames < 3) << c.bytes;
  }
}

// Without room for a download in the board's budget a picture is refused before its file is
// read, to come back once room frees.
TEST_F(ImageLoading, APictureIsRefusedBeforeItsFileIsReadWithoutRoomForIt) {
  server_.route("/files/a.png", test::Route::ok(png_of(64, 64)));
  const std::string url = server_.url("/files/a.png");
  auto budget = std::make_shared<PictureBudget>(picture::PictureCost{1u << 20, std::uint64_t{144} << 20});
  auto others = budget->take({0, (std::uint64_t{144} << 20) - (std::uint64_t{1} << 20)});
  auto refused = load(url, budget);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Picture budget spent")) << refused.error();
  EXPECT_EQ(server_.requests("/files/a.png"), 0) << "no request for a file the board has no room for";
  others.reset();
  auto held = load(url, budget);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(server_.requests("/files/a.png"), 1);
}

// A large still comes with its preview and holds what its tiles and preview will: cut to
// fit the board's budget it is held whole again when it no longer needs tiles.
TEST_F(ImageLoading, ALargeStillHoldsItsTilesAndPreview) {
  server_.route("/files/large.png", test::Route::ok(png_of(2200, 1200)));
  const std::string url = server_.url("/files/large.png");
  auto budget = std::make_shared<PictureBudget>();
  auto large = load(url, budget);
  ASSERT_TRUE(large) << large.error();
  ASSERT_TRUE(large->preview.has_value());
  EXPECT_EQ(large->preview->levels.front().width, 550u);
  EXPECT_GT(held_pixels(*large), 2200u * 1200u * 4 / 3);  // the tiles' borders and the preview
  EXPECT_EQ(budget->held().pixels, held_pixels(*large));

  auto tight = std::make_shared<PictureBudget>(picture::PictureCost{held_pixels(*large) / 2, 1u << 30});
  auto cut = load(url, tight);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_LT(cut->frames[0].levels[0].width, 2200u);
  EXPECT_EQ(cut->frames[0].pixel_width, 2200u);
  EXPECT_EQ(cut->preview.has_value(), placed_in_tiles(cut->frames[0]));
  EXPECT_EQ(tight->held().pixels, held_pixels(*cut));
  EXPECT_LE(tight->held().pixels, tight->total().pixels);
}

TEST_F(ImageLoading, FailuresKeepTheirWords) {
  server_.route("/files/missing.png", test::Route::with_status(404, "no"));
  server_.route("/files/page.html", test::Route::ok("<html><body>hello</body></html>"));
  auto missing = load(server_.url("/files/missing.png"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "HTTP error: 404 Not Found");
  EXPECT_EQ(server_.requests("/files/missing.png"), 1);
  EXPECT_TRUE(warnings().empty());

  auto html = load(server_.url("/files/page.html"));
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().starts_with("Decode error: decode: ")) << html.error();

  auto away = load("http://127.0.0.1:" + std::to_string(test::HttpTestServer::closed_port()) + "/x.png");
  ASSERT_FALSE(away);
  EXPECT_TRUE(away.error().starts_with("Fetch error: ")) << away.error();
  std::size_t retries = 0;
  for (const auto& w : warnings()) retries += w.starts_with("fetch retry ");
  EXPECT_EQ(retries, 2u);
}

// A bad copy in the cache is evicted, so that a later load downloads the picture again.
TEST_F(ImageLoading, ACachedCopyThatDoesNotDecodeIsDownloadedAgain) {
  server_.route("/files/b.png", test::Route::ok("not a picture"));
  const std::string url = server_.url("/files/b.png");
  ASSERT_FALSE(load(url));
  ASSERT_FALSE(load(url));
  EXPECT_EQ(server_.requests("/files/b.png"), 2);
  server_.route("/files/b.png", test::Route::ok(png_of(2, 2)));
  auto fixed = load(url);
  ASSERT_TRUE(fixed) << fixed.error();
  EXPECT_EQ(server_.requests("/files/b.png"), 3);
}

}  // namespace
}  // namespace tarvel::plugin_image_element
