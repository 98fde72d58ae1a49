// The atlas load against a loopback server serving the generated icon set, with the board's
// local set ticking like a frame loop while the job runs on the blocking pool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "http_test_server.hpp"
#include "tarvel/plugins/svg/loader.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/net/download_caps.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_svg {
namespace {

namespace fs = std::filesystem;
namespace net = utils::net;
namespace tasks = utils::tasks;

// Returned as a string because the test server takes its body as one; the bytes are not converted.
std::string icon_set_bytes() {
  std::ifstream in(fs::path(TARVEL_ICON_ASSETS_DIR) / "svg" / "icons.atlas", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Calls the load job directly, without the render plugin, and looks at what it leaves behind: the
// two result lists, the budget and the log.
class AtlasLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    net::asset_base().set(server_.base());
    // Keeps only error lines logged under the plugin's target. The sink captures the fixture, so
    // TearDown must put the earlier one back before the fixture goes away; the lock covers lines
    // logged from another thread.
    previous_sink_ = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view m) {
      std::lock_guard lock(log_mutex_);
      if (level == utils::LogLevel::Error && target == kPluginLogTarget) errors_.emplace_back(m);
    });
  }
  void TearDown() override {
    utils::set_log_sink(previous_sink_);
    net::asset_base().set(std::nullopt);
  }
  // Runs one load to its end before returning, so consecutive calls leave their entries in call
  // order. The local set has to be ticked, or the spawned task would make no progress.
  void load(const std::string& url) {
    auto task = tasks::spawn_local(load_icon_atlas(runtime_, url, loaded_, failed_, budget_));
    for (int frames = 0; !task.finished() && frames < 20000; ++frames) {
      local_.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Inside a helper, ASSERT leaves only the helper; the test that called it goes on to its own
    // checks.
    ASSERT_TRUE(task.finished());
  }

  test::HttpTestServer server_;
  tasks::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 1}};
  tasks::LocalSet local_;
  tasks::LocalSet::Enter enter_{local_};
  LoadedAtlases loaded_ = utils::make_shared_cell<std::vector<LoadedAtlas>>();
  // Read afresh by each load, so a test can put in a smaller budget before its first one.
  std::shared_ptr<picture::PictureBudget> budget_ = std::make_shared<picture::PictureBudget>();
  FailedAtlases failed_ = utils::make_shared_cell<std::vector<std::pair<std::string, std::string>>>();
  utils::LogSink previous_sink_;
  std::mutex log_mutex_;
  std::vector<std::string> errors_;
};

TEST_F(AtlasLoad, TheServedIconSetArrivesUnderTheUrlAsAsked) {
  server_.route("/assets/svg/icons.atlas", test::Route::ok(icon_set_bytes()));
  load("/assets/svg/icons.atlas");
  auto loaded = loaded_->borrow();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front().url, "/assets/svg/icons.atlas");
  EXPECT_TRUE(find_glyph(loaded->front().atlas, "star"));
  EXPECT_TRUE(failed_->borrow()->empty());
  EXPECT_TRUE(errors_.empty());
}

// Atlases hold the board's picture budget: past it an atlas is refused, and its bytes come back
// with the atlas.
TEST_F(AtlasLoad, AtlasesHoldTheBoardsPictureBudget) {
  const std::string atlas = icon_set_bytes();
  server_.route("/assets/svg/a.atlas", test::Route::ok(atlas));
  server_.route("/assets/svg/b.atlas", test::Route::ok(atlas));
  // Room for exactly one atlas. An atlas is charged a fixed multiple of its file size, so the
  // first load fills the budget to the last byte and the second, of equal size, finds nothing
  // left.
  budget_ = std::make_shared<picture::PictureBudget>(picture::PictureCost{0, atlas.size() * kAtlasBytesPerFileByte});
  load("/assets/svg/a.atlas");
  load("/assets/svg/b.atlas");
  ASSERT_EQ(loaded_->borrow()->size(), 1u);
  EXPECT_EQ(budget_->held().bytes, atlas.size() * kAtlasBytesPerFileByte);
  ASSERT_EQ(failed_->borrow()->size(), 1u);
  EXPECT_TRUE(failed_->borrow()->front().second.starts_with("Picture budget spent")) << failed_->borrow()->front().second;
  // Dropping the loaded atlas is all it takes to return its share; no separate release is called.
  loaded_->borrow_mut()->clear();
  EXPECT_EQ(budget_->held().bytes, 0u);
  // The URL refused before now succeeds: the loader does not consult its list of earlier failures.
  load("/assets/svg/b.atlas");
  EXPECT_EQ(loaded_->borrow()->size(), 1u);
}

// Each failure leaves only its (URL, error) entry and one error line.
TEST_F(AtlasLoad, EveryFailureEndsAsOneFailedEntryAndOneLine) {
  const std::string atlas = icon_set_bytes();
  // Padded with zero bytes to one byte over the cap, the smallest body that must be refused. The
  // subtraction relies on the real atlas being no larger than that.
  const test::Route oversized = test::Route::ok(atlas + std::string(net::kIconAtlasCap + 1 - atlas.size(), '\0'));
  // The error is a prefix of the expected text. The page's wrong magic is its first four
  // characters, "<htm", the bytes 3C 68 74 6D, read as a little-endian number: 6D74683C.
  const struct {
    const char* url;
    test::Route route;
    std::string error;
  } cases[] = {
      {"/assets/svg/missing.atlas", test::Route::with_status(404, "no"), "HTTP error: 404 Not Found"},
      {"/assets/svg/page.atlas", test::Route::ok("<html><head><title>Not here</title></head><body>moved</body></html>"), "Invalid atlas: wrong magic 6D74683C"},
      {"/assets/svg/cut.atlas", test::Route::ok(atlas.substr(0, atlas.size() / 2)), "Unexpected end of data"},
      {"/assets/svg/short.atlas", test::Route::ok(atlas.substr(0, 31)), "Invalid atlas: too small"},
      {"/assets/svg/huge.atlas", oversized, "Body too large"},
  };
  for (const auto& c : cases) server_.route(c.url, c.route);
  // The loads run one after the other, so entry i of the failed list and of the errors belongs to
  // case i.
  for (const auto& c : cases) load(c.url);
  EXPECT_TRUE(loaded_->borrow()->empty());
  auto failed = failed_->borrow();
  ASSERT_EQ(failed->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*failed)[i].first, cases[i].url);
    EXPECT_TRUE((*failed)[i].second.starts_with(cases[i].error)) << cases[i].url << ": " << (*failed)[i].second;
    // Stops before indexing when fewer lines were logged than loads failed.
    ASSERT_LT(i, errors_.size());
    EXPECT_EQ(errors_[i], std::string("[SVG] Atlas load failed: ") + cases[i].url + " - " + (*failed)[i].second);
  }
  // Together with the check of each line, an equal count rules out a second line for the same
  // failure.
  EXPECT_EQ(errors_.size(), std::size(cases));
}

}  // namespace
}  // namespace tarvel::plugin_svg
