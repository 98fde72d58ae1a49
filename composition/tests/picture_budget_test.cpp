// One board's picture budget against a peer's document that names many large pictures of every
// kind the board draws (images, which card faces and embed previews are too, video posters,
// favicons), served by a loopback server with empty, truncated and oversize files among them:
// the board loads, the pictures' texels and bytes never pass the one budget the board hands its
// plugins, the board warns once, the elements' sources stay as the peer wrote them, an element
// that names no picture still draws, and a picture the budget refused comes back once room frees.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "board_pixels.hpp"
#include "http_test_server.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/picture/budget.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/image-element/register.hpp"
#include "tarvel/plugins/image-element/renderer.hpp"
#include "tarvel/plugins/link/register.hpp"
#include "tarvel/plugins/link/render.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/plugins/video-element/register.hpp"
#include "tarvel/plugins/video-element/renderer.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/local_set.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::composition {
namespace {

namespace fs = std::filesystem;
namespace net = utils::net;
namespace tasks = utils::tasks;
using plugin_image_element::ImageSource;
using plugin_video_element::VideoSource;

void append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

std::vector<std::uint8_t> gradient(int w, int h) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 7 / 3);
  return px;
}
std::string jpeg_of(int w, int h) {
  std::string out;
  stbi_write_jpg_to_func(&append, &out, w, h, 3, gradient(w, h).data(), 70);
  return out;
}
std::string png_of(int w, int h) {
  std::string out;
  stbi_write_png_to_func(&append, &out, w, h, 3, gradient(w, h).data(), w * 3);
  return out;
}
// A PNG header claiming w × h, with no pixel data after it.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  std::string out = png_of(1, 1).substr(0, 33);
  for (int k = 0; k < 4; ++k) out[16 + k] = char(w >> (24 - 8 * k)), out[20 + k] = char(h >> (24 - 8 * k));
  return out;
}

enum class Kind { Image, Poster, Favicon };

struct Case {
  const char* name;
  Kind kind;
  int large;               // distinct URLs of the large picture
  std::function<std::string()> large_file;
};

class PictureBudgetBoard : public renderer::testing::BoardPixelsTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(var);
    static int counter = 0;
    cache_ = fs::temp_directory_path() / ("tarvel-budget-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    net::asset_cache_dir().set(cache_);
    net::asset_base().set(server_.base());
    previous_ = utils::set_log_sink([this](utils::LogLevel, std::string_view target, std::string_view) {
      std::lock_guard lock(mutex_);
      if (target == picture::kBudgetLogTarget) ++budget_warnings_;
    });
    auto set = scene::plugin_set_new();
    plugin_image_element::register_image_element(set, scene::Tools::without);
    plugin_video_element::register_video_element(set, scene::Tools::without);
    plugin_link::register_link(set, scene::Tools::without);
    // As the board does: one budget and the runtime for every plugin.
    for (auto& plugin : set.render_plugins) {
      plugin->attach_picture_budget(budget_);
      plugin->attach_runtime(&runtime_);
    }
    adopt(std::move(set));
    make_board(kW, kH);
  }
  void TearDown() override {
    utils::set_log_sink(previous_);
    net::asset_cache_dir().set(std::nullopt);
    net::asset_base().set(std::nullopt);
    std::error_code ec;
    fs::remove_all(cache_, ec);
    BoardPixelsTest::TearDown();
  }
  core::Entity element(float x, float y, float w, float h) {
    const core::Entity e = host->world.spawn_empty_entity();
    EXPECT_TRUE(host->world.insert(e, core::Transform{x, y, 1, 1, 0, 0}));
    EXPECT_TRUE(host->world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2}));
    return e;
  }
  // An element of the case's kind naming `url`, in a row along the board.
  core::Entity naming(Kind kind, const std::string& url, int i) {
    const core::Entity e = element(-180.0f + float(i % 10) * 40.0f, -90.0f + float(i / 10) * 40.0f, 36, 36);
    if (kind == Kind::Image) {
      EXPECT_TRUE(host->world.insert(e, ImageSource{url, "", "", 36, 36, 0}));
      host->world.tracker().mark_changed<ImageSource>(e);
    } else if (kind == Kind::Poster) {
      VideoSource v;
      v.poster_url = url;
      v.width = v.height = 36;
      EXPECT_TRUE(host->world.insert(e, v));
      host->world.tracker().mark_changed<VideoSource>(e);
    } else {
      EXPECT_TRUE(host->world.insert(e, core::EntityLink{"https://site.test/" + std::to_string(i), url}));
      host->world.tracker().mark_changed<core::EntityLink>(e);
    }
    return e;
  }
  // Pictures the budget refused, still waiting for room.
  int waiting() {
    int n = 0;
    for (const auto& [key, state] : plugin<plugin_image_element::ImageRenderPlugin>()->textures()) {
      const auto* failed = std::get_if<plugin_image_element::TextureFailed>(&state);
      n += failed && failed->over_budget;
    }
    for (const auto& [key, state] : plugin<plugin_video_element::VideoRenderPlugin>()->posters()) {
      const auto* failed = std::get_if<plugin_video_element::PosterFailed>(&state);
      n += failed && failed->over_budget;
    }
    for (const auto& [key, state] : plugin<plugin_link::LinkRenderer>()->favicon_map()) {
      const auto* failed = std::get_if<plugin_link::FaviconFailed>(&state);
      n += failed && failed->over_budget;
    }
    return n;
  }
  bool loading() {
    for (auto& p : host->render_plugins())
      if (p->is_animating()) return true;
    return false;
  }
  // Frames until nothing loads, the budget's account checked in each.
  renderer::testing::BoardImage settle() {
    renderer::testing::BoardImage f;
    for (int i = 0; i < 3000; ++i) {
      {
        tasks::LocalSet::Enter enter(local_);
        f = frame({0.5, 0.5, 0.5, 1.0});
        local_.tick();
      }
      const picture::PictureCost held = budget_->held();
      EXPECT_LE(held.pixels, budget_->total().pixels);
      EXPECT_LE(held.bytes, budget_->total().bytes);
      most_bytes_ = std::max(most_bytes_, held.bytes);
      if (i > 2 && !loading()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(loading());
    return f;
  }

  static constexpr std::uint32_t kW = 400, kH = 240;
  test::HttpTestServer server_;
  tasks::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 4}};
  tasks::LocalSet local_;
  std::shared_ptr<picture::PictureBudget> budget_ = std::make_shared<picture::PictureBudget>();
  fs::path cache_;
  std::mutex mutex_;
  int budget_warnings_ = 0;
  std::uint64_t most_bytes_ = 0;
  utils::LogSink previous_;
};

TEST_P(PictureBudgetBoard, ManyLargePicturesStayWithinTheBoardsBudget) {
  const Case& c = GetParam();
  const std::string large = c.large_file();
  std::vector<std::string> urls;
  for (int i = 0; i < c.large; ++i) {
    const std::string path = "/files/large-" + std::to_string(i) + "?x";
    server_.route("/files/large-" + std::to_string(i), test::Route::ok(large));
    urls.push_back(server_.url(path));
  }
  // The hostile ones: empty, cut short, a header claiming 30000 × 30000 with nothing after it.
  server_.route("/files/zero.png", test::Route::ok(""));
  server_.route("/files/cut.jpg", test::Route::ok(large.substr(0, large.size() / 3)));
  server_.route("/files/huge.png", test::Route::ok(png_header_only(30000, 30000)));
  for (const char* path : {"/files/zero.png", "/files/cut.jpg", "/files/huge.png"}) urls.push_back(server_.url(path));
  std::vector<core::Entity> named;
  for (std::size_t i = 0; i < urls.size(); ++i) named.push_back(naming(c.kind, urls[i], int(i)));
  // An element that names no picture: a link badge with its arrow, at the bottom right.
  const core::Entity plain = element(150, 80, 80, 60);
  (void)host->world.insert(plain, core::EntityLink{"/inside", std::nullopt});
  host->world.tracker().mark_changed<core::EntityLink>(plain);
  auto before = [&] {
    std::vector<std::string> out;
    for (core::Entity e : named) {
      if (const auto* s = host->world.get<ImageSource>(e)) out.push_back(s->url);
      if (const auto* s = host->world.get<VideoSource>(e)) out.push_back(s->poster_url);
      if (const auto* s = host->world.get<core::EntityLink>(e)) out.push_back(*s->favicon_url);
    }
    return out;
  };
  const auto sources = before();
  auto f = settle();
  renderer::testing::write_test_png(std::string("picture_budget_") + c.name, f);
  EXPECT_EQ(before(), sources) << "the peer's document stays as it was";
  EXPECT_GT(budget_->held().pixels, 0u) << "some pictures are held";
  EXPECT_LE(most_bytes_, budget_->total().bytes);
  EXPECT_LE(budget_warnings_, 1) << "one warning for the board, not one a picture";
  // The arrow badge of the element without a picture: blue in its top-right corner.
  int blue = 0;
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = kW / 2; x < kW; ++x) {
      const auto p = f.at(x, y);
      blue += p.b > 180 && p.r < 150;
    }
  EXPECT_GT(blue, 10) << "the other elements draw";

  if (!budget_->cut()) return;
  // Room frees: the elements naming the first half go, and the pictures refused before are held.
  const picture::PictureCost full = budget_->held();
  for (std::size_t i = 0; i < named.size() / 2; ++i) (void)host->world.world_despawn(named[i]);
  (void)settle();
  (void)settle();
  EXPECT_LE(budget_->held().pixels, budget_->total().pixels);
  EXPECT_GT(budget_->returns(), 0u);
  EXPECT_TRUE(waiting() == 0 || budget_->held().pixels * 2 >= full.pixels)
      << waiting() << " pictures still wait with " << budget_->held().pixels << " of " << full.pixels << " held";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PictureBudgetBoard,
    ::testing::Values(Case{"images", Kind::Image, 12, [] { return jpeg_of(2048, 2048); }},
                      Case{"image_pngs", Kind::Image, 6, [] { return png_of(2500, 2000); }},
                      Case{"posters", Kind::Poster, 12, [] { return jpeg_of(2048, 2048); }},
                      Case{"favicons", Kind::Favicon, 40, [] { return png_of(1024, 1024); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel::composition
