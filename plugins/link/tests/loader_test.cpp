// link_favicon_loader against a loopback server, with the main thread's local set ticking like
// a frame loop while the transfers run on the runtime's blocking pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stb/stb_image_write.h>

#include <filesystem>
#include <thread>

#include "http_test_server.hpp"
#include "tarvel/plugins/link/loader.hpp"
#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_link {
namespace {

namespace fs = std::filesystem;
namespace net = utils::net;
namespace tasks = utils::tasks;

// Appends rather than assigns, so the PNG comes out whole even if the writer hands it over in
// several pieces; context is the std::string that png_filled passes in.
void append_png_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

// Every byte starts at 255 and only each fourth one, the red, is overwritten, so the picture is
// opaque and its first decoded byte tells which picture it was.
std::string png_filled(int w, int h, std::uint8_t red) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 255);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = red;
  std::string out;
  stbi_write_png_to_func(&append_png_bytes, &out, w, h, 4, px.data(), w * 4);
  return out;
}

// An icon file of PNG entries.
std::string ico_of(const std::vector<std::string>& pngs) {
  std::string out;
  // Writes the low bytes of v, lowest first, as the icon format wants: put(32, 2) gives 0x20 0x00.
  auto put = [&](std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(char(v >> (8 * k)));
  };
  put(0, 2), put(1, 2), put(std::uint32_t(pngs.size()), 2);
  // Picture data starts after the 6-byte header and one 16-byte entry per picture, so with three
  // pictures the first lies at 6 + 48 = 54.
  std::uint32_t offset = 6 + 16 * std::uint32_t(pngs.size());
  for (const std::string& p : pngs) {
    // The four zero bytes cover the entry's width and height, so all entries claim the same size
    // and the largest can be told only from the PNG data itself.
    put(0, 4), put(1, 2), put(32, 2), put(std::uint32_t(p.size()), 4), put(offset, 4);
    offset += std::uint32_t(p.size());
  }
  for (const std::string& p : pngs) out += p;
  return out;
}

// Each test gets its own server, runtime and empty cache directory, while the cache directory and
// service base are settings outside the fixture that TearDown has to put back. Tests go through
// load(), which turns the loader's two output lists into one expected value.
class FaviconLoads : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy taken from the environment could catch the requests meant for the loopback server.
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(var);
    static int counter = 0;
    // The process id separates parallel runs and the counter separates tests within one run, so no
    // test finds files cached by another.
    cache_ = fs::temp_directory_path() / ("tarvel-favicons-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    net::asset_cache_dir().set(cache_);
    net::service_base().set(server_.base());
  }
  void TearDown() override {
    net::asset_cache_dir().set(std::nullopt);
    net::service_base().set(std::nullopt);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(cache_, ec);
  }
  std::expected<picture::Rgba8, std::string> load(const std::string& url) {
    auto loaded = utils::make_shared_cell<std::vector<LoadedFavicon>>();
    auto failed = utils::make_shared_cell<std::vector<FailedFavicon>>();
    tasks::LocalSet::Enter enter(local_);
    const auto task = tasks::spawn_local(link_favicon_loader(&runtime_, url, loaded, failed, budget_));
    // Bounds the wait: 20000 frames of at least 1 ms give a stuck load some 20 seconds before the
    // check below fails, instead of hanging the test.
    for (int frames = 0; !task.finished() && frames < 20000; ++frames) {
      local_.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(task.finished());
    // One load must report exactly once, either as a picture or as a failure.
    EXPECT_EQ(loaded->borrow()->size() + failed->borrow()->size(), 1u);
    if (!failed->borrow()->empty()) {
      EXPECT_EQ(failed->borrow()->front().url, url);
      return std::unexpected(failed->borrow()->front().message);
    }
    // The EXPECT above does not stop the function, so this guards front() against an empty list.
    if (loaded->borrow()->empty()) return std::unexpected("nothing appended");
    EXPECT_EQ(loaded->borrow()->front().url, url);
    return std::move(loaded->borrow_mut()->front().image);
  }
  std::size_t cache_files() {
    std::size_t n = 0;
    // directory_iterator throws on a missing directory, and the cache directory may not have been
    // created yet; that counts as zero files.
    if (fs::exists(cache_))
      for ([[maybe_unused]] const auto& f : fs::directory_iterator(cache_)) ++n;
    return n;
  }

  // Members are destroyed in reverse order, so local_ goes before runtime_, and the server
  // outlives both.
  test::HttpTestServer server_;
  tasks::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 2}};
  tasks::LocalSet local_;
  std::shared_ptr<picture::PictureBudget> budget_ = std::make_shared<picture::PictureBudget>();
  fs::path cache_;
};

// The endpoint answers by query; the server here by path, so each favicon has a path of its own
// behind one query-only difference in the URL the loader is given.
TEST_F(FaviconLoads, URLsDifferingInTheQueryAreTwoPicturesAndTwoCacheFiles) {
  EXPECT_NE(favicon_cache_key("https://a/link/favicon?url=x"), favicon_cache_key("https://a/link/favicon?url=y"));
  server_.route("/link/favicon", test::Route::ok(png_filled(32, 32, 10)));
  auto a = load(server_.url("/link/favicon?url=a"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->width, 32u) << "handed over at its own size";
  // Same path, other size: if the query were left out of the cache key, the second load would give
  // the 32-pixel picture again.
  server_.route("/link/favicon", test::Route::ok(png_filled(16, 16, 200)));
  auto b = load(server_.url("/link/favicon?url=b"));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->width, 16u) << "not the first one's cached picture";
  EXPECT_EQ(server_.requests("/link/favicon"), 2);
  EXPECT_EQ(cache_files(), 2u);
  ASSERT_TRUE(load(server_.url("/link/favicon?url=a")));
  EXPECT_EQ(server_.requests("/link/favicon"), 2) << "the second time from the disk cache";
}

// Sites serve icon files: the largest entry is the favicon.
TEST_F(FaviconLoads, AnIconFileGivesItsLargestEntry) {
  // The largest entry sits in the middle, so taking the first or the last would fail, and the red
  // values 1, 90 and 2 show whose pixels came back.
  server_.route("/favicon.ico", test::Route::ok(ico_of({png_filled(16, 16, 1), png_filled(48, 48, 90), png_filled(32, 32, 2)})));
  auto icon = load(server_.url("/favicon.ico?url=i"));
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 48u);
  EXPECT_EQ(icon->pixels[0], 90);
}

TEST_F(FaviconLoads, FailuresAndBoundsKeepTheirWords) {
  server_.route("/missing", test::Route::with_status(404, "no"));
  server_.route("/page", test::Route::ok("<html><body>no icon</body></html>"));
  server_.route("/big", test::Route::ok(std::string(2 << 20, 'x')));
  // 1025 × 2 is only 2050 pixels, fewer than the 48 × 48 icon that loads above, so it is the side
  // length that is refused, not the area.
  server_.route("/wide", test::Route::ok(png_filled(1025, 2, 1)));
  // The small first entry would decode, but the oversized largest one makes the whole file fail
  // rather than fall back.
  server_.route("/wide.ico", test::Route::ok(ico_of({png_filled(16, 16, 1), png_filled(1100, 2, 1)})));
  auto missing = load(server_.url("/missing?url=m"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "HTTP error: 404 Not Found");
  for (const char* path : {"/page?url=p", "/wide?url=w", "/wide.ico?url=w"}) {
    auto bad = load(server_.url(path));
    ASSERT_FALSE(bad) << path;
    EXPECT_TRUE(bad.error().starts_with("Decode error: ")) << bad.error();
  }
  // Second load of this URL after the one in the loop; the count of 2 below shows it went to the
  // server again.
  ASSERT_FALSE(load(server_.url("/page?url=p")));
  EXPECT_EQ(server_.requests("/page"), 2) << "the page that did not decode left the cache";
  auto big = load(server_.url("/big?url=b"));
  ASSERT_FALSE(big);
  // An oversized body must fail as a transfer, before its 2 MiB of 'x' reach the decoder.
  EXPECT_FALSE(big.error().starts_with("Decode error")) << big.error();
  EXPECT_EQ(server_.requests("/big"), 1) << "a body over the cap is not tried again";
  // A private address, a link-local one and a file URL: each must end as a reported failure, whose
  // wording is left open here.
  for (const char* url : {"http://10.0.0.1/f.png", "http://169.254.169.254/latest", "file:///etc/passwd"}) {
    auto refused = load(url);
    ASSERT_FALSE(refused) << url;
  }
}

}  // namespace
}  // namespace tarvel::plugin_link
