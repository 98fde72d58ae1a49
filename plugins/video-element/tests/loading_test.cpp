// video_poster_loader against a loopback server, with the main thread's local set ticking like a
// frame loop while the transfers run on the runtime's blocking pool; and the poster key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stb/stb_image_write.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "http_test_server.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/plugins/video-element/loader.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_video_element {
namespace {

namespace fs = std::filesystem;
namespace net = utils::net;
namespace tasks = utils::tasks;

// The writer passes the context through and may call this several times for one image, so the
// bytes are appended and never replace what is there.
void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

// Makes a real, decodable PNG with 200 in all four channels. The width is widened before
// multiplying, so the buffer size is not computed in int.
std::string png_of(int w, int h) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 200);
  std::string out;
  stbi_write_png_to_func(&append_bytes, &out, w, h, 4, px.data(), w * 4);
  return out;
}

// A PNG whose header claims w × h, with no pixels behind it.
std::string png_header_of(std::uint32_t w, std::uint32_t h) {
  // A PNG opens with an 8-byte signature, then the first chunk's 4-byte length and 4-byte type, so
  // the width stands at byte 16 and the height at byte 20, high byte first. For 30000, which is
  // 0x7530, the four bytes become 00 00 75 30.
  std::string png = png_of(1, 1);
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = char((w >> (24 - 8 * i)) & 0xFF);
    png[20 + i] = char((h >> (24 - 8 * i)) & 0xFF);
  }
  return png;
}

TEST(PosterKey, TheUrlMapFirstThenThePosterUrl) {
  core::World world;
  VideoSource source;
  source.poster_url = "https://h/p.png";
  source.poster_object_key = "boards/b/p.png";
  // With no url map in the world's resources the object key cannot be resolved, and the poster url
  // is used as it is.
  EXPECT_EQ(poster_key(world, source), "https://h/p.png");
  core::PresignedUrlMap urls;
  urls.entries["boards/b/p.png"] = "https://signed/p.png?sig=1";
  urls.entries["empty"] = "";
  world.resources().insert(urls);
  EXPECT_EQ(poster_key(world, source), "https://signed/p.png?sig=1");
  // An entry that exists but is empty counts as no entry, so the key falls back to the poster url
  // and not to an empty string.
  source.poster_object_key = "empty";
  EXPECT_EQ(poster_key(world, source), "https://h/p.png");
  EXPECT_TRUE(poster_key_blank(" \t"));
  EXPECT_TRUE(poster_key_blank(""));
  EXPECT_FALSE(poster_key_blank(" a "));
}

// Gives each test its own server, cache directory and log capture. Several of these settings are
// process-wide, so whatever SetUp changes there TearDown has to put back.
class PosterLoads : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy taken from the environment would stand between the loader and the loopback server.
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(var);
    static int counter = 0;
    // The process id and the counter keep directories apart across runs and tests. A file cached
    // by an earlier test would otherwise answer a load and spoil the request counts.
    cache_ = fs::temp_directory_path() / ("tarvel-posters-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    net::asset_cache_dir().set(cache_);
    net::service_base().set(server_.base());
    previous_ = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view m) {
      // Transfers run on pool threads and may log from there, so the list is guarded here and in
      // retries().
      std::lock_guard lock(mutex_);
      if (level == utils::LogLevel::Warn && target == "tarvel_utils::net") warnings_.emplace_back(m);
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture and must be gone before the fixture is.
    utils::set_log_sink(previous_);
    net::asset_cache_dir().set(std::nullopt);
    net::service_base().set(std::nullopt);
    std::error_code ec;
    // The error code overload keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(cache_, ec);
  }
  std::size_t retries() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Each match adds 1, since the bool converts to a number. The count runs over the whole test,
    // not over one load.
    for (const auto& w : warnings_) n += w.starts_with("fetch retry ");
    return n;
  }

  // Loads one key to its outcome: the levels or the failure text.
  std::expected<LoadedPoster, std::string> load(const std::string& key, std::uint32_t max_side = 8192) {
    auto loaded = utils::make_shared_cell<std::vector<LoadedPoster>>();
    auto failed = utils::make_shared_cell<std::vector<FailedPoster>>();
    // Makes local_ the current set for this scope, so that spawn_local has somewhere to put the
    // task.
    tasks::LocalSet::Enter enter(local_);
    const auto task = tasks::spawn_local(video_poster_loader(&runtime_, key, loaded, failed, max_side, budget_));
    // The loader advances only when this thread ticks the set. The frame limit, at least 20
    // seconds of sleeping, turns a hung load into a failed check instead of an endless test.
    for (int frames = 0; !task.finished() && frames < 20000; ++frames) {
      local_.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(task.finished());
    // A load ends in exactly one of the two lists, never in both and never silently.
    EXPECT_EQ(loaded->borrow()->size() + failed->borrow()->size(), 1u);
    if (!failed->borrow()->empty()) {
      EXPECT_EQ(failed->borrow()->front().key, key) << "recorded under the key as given";
      return std::unexpected(failed->borrow()->front().message);
    }
    // The checks above do not stop the function, so front() has to be kept away from an empty
    // list.
    if (loaded->borrow()->empty()) return std::unexpected("nothing appended");
    EXPECT_EQ(loaded->borrow()->front().key, key);
    // Moved out, so that the caller holds the poster and decides when its share of the budget is
    // given back.
    return std::move(loaded->borrow_mut()->front());
  }

  // Members are destroyed in reverse order: the local set goes before the runtime its tasks point
  // to, and the runtime before the server its transfers talk to.
  test::HttpTestServer server_;
  tasks::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 2}};
  tasks::LocalSet local_;
  // Handed to the loader on each load. A test replaces it to set a limit of its own.
  std::shared_ptr<picture::PictureBudget> budget_ = std::make_shared<picture::PictureBudget>();
  fs::path cache_;
  std::mutex mutex_;
  std::vector<std::string> warnings_;
  utils::LogSink previous_;
};

TEST_F(PosterLoads, LevelsFollowTheSizeAndSignedUrlsShareOneCachedFile) {
  struct Row {
    int w, h;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;
  };
  // Each level halves the one before, with a side never below 1, so 3 × 1 gives 1 × 1. The chain
  // ends at 1 × 1 or after three levels: 2048 × 1024 stops at 512 × 256.
  const Row rows[] = {{2048, 1024, {{2048, 1024}, {1024, 512}, {512, 256}}}, {3, 1, {{3, 1}, {1, 1}}}, {1, 1, {{1, 1}}}};
  for (const Row& row : rows) {
    const std::string path = "/files/p" + std::to_string(row.w) + ".png";
    server_.route(path, test::Route::ok(png_of(row.w, row.h)));
    auto poster = load(server_.url(path));
    ASSERT_TRUE(poster) << poster.error();
    ASSERT_EQ(poster->levels.size(), row.levels.size()) << row.w;
    for (std::size_t i = 0; i < row.levels.size(); ++i) {
      EXPECT_EQ(poster->levels[i].width, row.levels[i].first);
      EXPECT_EQ(poster->levels[i].height, row.levels[i].second);
    }
  }
  // Two signed URLs of one object: two keys, one download.
  ASSERT_TRUE(load(server_.url("/files/p3.png") + "?signature=a"));
  ASSERT_TRUE(load(server_.url("/files/p3.png") + "?signature=b"));
  // The plain load in the loop above already fetched this file, so three loads with three
  // different keys make one request.
  EXPECT_EQ(server_.requests("/files/p3.png"), 1);
  // A relative key is fetched from the asset base and recorded as given.
  net::asset_base().set(server_.base());
  EXPECT_TRUE(load("files/p1.png"));
  // The base is process-wide and TearDown leaves it alone; the failure test needs it unset for its
  // relative key.
  net::asset_base().set(std::nullopt);
}

// Posters share the board's picture budget: one that does not fit whole is held smaller, then
// refused, and a poster that goes gives its room back.
TEST_F(PosterLoads, PostersHoldTheBoardsPictureBudget) {
  server_.route("/files/wide.png", test::Route::ok(png_of(1024, 512)));
  // 524288 + 131072 + 32768 = 688128 pixels for the three levels. The budget below is one and a
  // half times that, so after the first poster 344064 are left: too few for a second whole one,
  // enough for a chain from 512 × 256, which takes 172032. The other limit is set high so that
  // pixels decide.
  const std::uint64_t whole = 1024 * 512 + 512 * 256 + 256 * 128;
  budget_ = std::make_shared<picture::PictureBudget>(picture::PictureCost{whole + whole / 2, 1u << 30});
  auto a = load(server_.url("/files/wide.png") + "?a");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->levels.front().width, 1024u);
  EXPECT_FALSE(a->reduced);
  EXPECT_EQ(budget_->held().pixels, whole);
  auto b = load(server_.url("/files/wide.png") + "?b");
  ASSERT_TRUE(b) << b.error();
  EXPECT_TRUE(b->reduced);
  EXPECT_LT(b->levels.front().width, 1024u);
  EXPECT_LE(budget_->held().pixels, budget_->total().pixels);
  // Assigning an error destroys the poster held in the result, and with it the claim on the
  // budget.
  a = std::unexpected(std::string("gone"));
  b = std::unexpected(std::string("gone"));
  EXPECT_EQ(budget_->held().pixels, 0u);
  // The same file loads at full size again, so the smaller copy came from the lack of room and was
  // not remembered.
  auto d = load(server_.url("/files/wide.png") + "?d");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->levels.front().width, 1024u);
  // No room for even a small copy: refused.
  budget_ = std::make_shared<picture::PictureBudget>(picture::PictureCost{1000, 1u << 30});
  auto e = load(server_.url("/files/wide.png") + "?e");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("Picture budget spent")) << e.error();
}

TEST_F(PosterLoads, FailuresKeepTheirWordsAndABadCopyIsFetchedAgain) {
  server_.route("/files/missing.png", test::Route::with_status(404, "no"));
  server_.route("/files/page.html", test::Route::ok("<html><body>hello</body></html>"));
  server_.route("/files/p.svg", test::Route::ok("<svg xmlns='http://www.w3.org/2000/svg'/>"));
  // At four bytes a pixel this claims 3.6 GB. The load has to fail on the size in the header,
  // before memory for it is asked for.
  server_.route("/files/huge.png", test::Route::ok(png_header_of(30000, 30000)));
  server_.route("/files/wide.png", test::Route::ok(png_of(64, 8)));

  auto missing = load(server_.url("/files/missing.png"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "HTTP error: 404 Not Found");
  // A 404 is a final answer and is not asked for again.
  EXPECT_EQ(server_.requests("/files/missing.png"), 1);

  for (const char* path : {"/files/page.html", "/files/p.svg", "/files/huge.png"}) {
    auto bad = load(server_.url(path));
    ASSERT_FALSE(bad) << path;
    EXPECT_TRUE(bad.error().starts_with("Decode error: ")) << bad.error();
  }
  // Past the device's largest texture the poster is refused from its header too.
  auto wide = load(server_.url("/files/wide.png"), 32);
  ASSERT_FALSE(wide);
  EXPECT_TRUE(wide.error().starts_with("Decode error: ")) << wide.error();
  // The page that did not decode left the cache: the next load downloads it again.
  ASSERT_FALSE(load(server_.url("/files/page.html")));
  EXPECT_EQ(server_.requests("/files/page.html"), 2);

  auto away = load("http://127.0.0.1:" + std::to_string(test::HttpTestServer::closed_port()) + "/x.png");
  ASSERT_FALSE(away);
  EXPECT_TRUE(away.error().starts_with("Fetch error: ")) << away.error();
  // Both retries belong to the closed port, a connection failure; the 404 and the undecodable
  // files before it added none.
  EXPECT_EQ(retries(), 2u);
  // A peer's address to a private network, and a file, are never fetched.
  for (const char* key : {"http://10.0.0.1/p.png", "http://169.254.169.254/latest", "file:///etc/passwd"}) {
    auto refused = load(key);
    ASSERT_FALSE(refused) << key;
    // A decode error would mean that bytes had been fetched or read, so the refusal must come
    // earlier than that.
    EXPECT_FALSE(refused.error().starts_with("Decode error")) << refused.error();
  }
  // With no asset base set, a relative key has nothing to be resolved against.
  auto relative = load("files/p.png");
  ASSERT_FALSE(relative);
  EXPECT_TRUE(relative.error().starts_with("Fetch error: ") || relative.error().starts_with("URL scheme not allowed"))
      << relative.error();
}

}  // namespace
}  // namespace tarvel::plugin_video_element
