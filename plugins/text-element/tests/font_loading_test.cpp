// The loading tasks against the generated atlases served from a loopback server, with the
// canvas thread's local set ticking like a frame loop while the transfers run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "http_test_server.hpp"
#include "tarvel/plugins/text-element/atlas_loading.hpp"
#include "tarvel/plugins/text-element/font_loading_tasks.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_text_element {
namespace {

namespace fs = std::filesystem;
namespace net = utils::net;
namespace tasks = utils::tasks;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kVector = "/assets/fonts/roboto-regular-vector";

// A file that can't be opened comes back as an empty string, not as an error. Binary mode keeps
// the atlas bytes unchanged.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the real loading tasks on one thread that plays the frame loop, while a small runtime does
// the transfers. The asset base and the log sink are global, so SetUp installs them and TearDown
// puts them back. Time comes from now_, which moves only when a test moves it.
class FontLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = TARVEL_FONT_ASSETS_DIR;
    // Each asset is served under its path relative to the root. generic_string writes forward
    // slashes on every platform, as the URL needs.
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file())
        server_.route("/assets/fonts/" + fs::relative(entry.path(), root).generic_string(),
                      test::Route::ok(read_file(entry.path())));
    net::asset_base().set(server_.base());
    // The sink captures this fixture, so it has to be removed before the fixture's members are
    // destroyed. The lock covers messages logged from another thread while logged_starting reads
    // the list.
    previous_sink_ = utils::set_log_sink([this](utils::LogLevel, std::string_view, std::string_view message) {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(message);
    });
  }
  void TearDown() override {
    utils::set_log_sink(previous_sink_);
    net::asset_base().set(std::nullopt);
  }

  bool logged_starting(std::string_view prefix) {
    std::lock_guard lock(log_mutex_);
    for (const auto& line : log_)
      if (line.starts_with(prefix)) return true;
    return false;
  }

  // Ticks like a frame loop until the task ends; returns the number of frames.
  int run_frames(const tasks::LocalTaskHandle& task, const std::function<void()>& each_frame = {}) {
    int frames = 0;
    // The frame limit turns a task that hangs into a test failure: 20000 frames of at least 1 ms
    // are at least 20 seconds. each_frame runs between ticks and must release any borrow before it
    // returns, because a resumed task may need the store exclusively.
    while (!task.finished() && frames < 20000) {
      local_.tick();
      if (each_frame) each_frame();
      ++frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(task.finished());
    return frames;
  }
  // Ticks like a frame loop until the condition holds.
  void run_until(const std::function<bool(const FontLoader&)>& done) {
    int frames = 0;
    // The shared borrow is a temporary that ends with the condition, so none is held while tick
    // resumes tasks that write to the store.
    while (!done(*store_->borrow()) && frames++ < 20000) {
      local_.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(done(*store_->borrow()));
  }

  FontLoadContext context() {
    // The clock reads now_ at each call, so moving now_ also affects tasks that were spawned
    // earlier.
    return {&runtime_, [this] { return now_; }};
  }
  tasks::LocalTaskHandle spawn_config() {
    return tasks::spawn_local(load_font_config(context(), store_, changed_));
  }

  test::HttpTestServer server_;
  tasks::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 2}};
  tasks::LocalSet local_;
  // Declared after local_, so it is constructed once the set exists and destroyed before it.
  tasks::LocalSet::Enter enter_{local_};
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  FontStore store_ = make_font_store();
  FontsChangedFlag changed_ = make_fonts_changed_flag();
  utils::LogSink previous_sink_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(FontLoading, ConfigurationLoadsEveryDefaultVariantWhileFramesTick) {
  auto task = spawn_config();
  bool saw_loading = false;
  int frames_with_sdf_before_vector = 0;
  const int frames = run_frames(task, [&] {
    auto s = store_->borrow();
    // A status entry exists only while a load is running or has failed, so seeing one between
    // ticks shows that the store was updated before the transfers ended.
    if (s->sdf_status.contains({"roboto", 0}) || s->vector_status.contains({"roboto", 0})) saw_loading = true;
    // The default family declares four variants, hence four SDF atlases.
    if (!s->vector_atlases.empty() && s->sdf_atlases.size() == 4) ++frames_with_sdf_before_vector;
  });
  EXPECT_TRUE(saw_loading) << "Loading is visible to the frame while the transfers run";
  EXPECT_GT(frames, 10) << "the frame loop never waited for a transfer";
  auto s = store_->borrow();
  EXPECT_TRUE(s->config_loaded);
  EXPECT_TRUE(s->font_family_ready("roboto"));
  EXPECT_TRUE(s->sdf_status.empty() && s->vector_status.empty());
  EXPECT_TRUE(s->loading_families().empty());
  EXPECT_FALSE(s->font_family_ready("dejavu-sans")) << "only the default family is loaded";
  EXPECT_GT(frames_with_sdf_before_vector, 0) << "every SDF atlas is stored before any vector atlas";
  EXPECT_TRUE(*changed_->borrow());
  EXPECT_EQ(server_.requests("/assets/fonts/fonts.json"), 1);
}

TEST_F(FontLoading, VectorLoadStopsAtTheFirstMissingFileAndNeverParsesEarlierOnes) {
  // The metadata is not JSON: had it been parsed, the error would be a parse error.
  struct Case {
    std::string missing;
    std::vector<std::string> requested, not_requested;
  };
  // The files are fetched in the order metadata, curves, glyphs, grid info, grid. If the last one
  // is missing, all five are requested; if the curves are missing, the load ends after two
  // requests.
  const std::vector<Case> cases = {
      {"grid.bin", {"atlas_meta.json", "curves.bin", "glyphs.bin", "grid_info.bin", "grid.bin"}, {}},
      {"curves.bin", {"atlas_meta.json", "curves.bin"}, {"glyphs.bin", "grid_info.bin", "grid.bin"}},
  };
  for (const auto& c : cases) {
    test::HttpTestServer server;
    const fs::path root = fs::path(TARVEL_FONT_ASSETS_DIR) / "roboto-regular-vector";
    for (const auto* name : {"curves.bin", "glyphs.bin", "grid_info.bin", "grid.bin"})
      server.route(std::string(kVector) + "/" + name, test::Route::ok(read_file(root / name)));
    server.route(std::string(kVector) + "/atlas_meta.json", test::Route::ok("not json"));
    // This is registered last so that the 404 replaces the good route given to the same path
    // above.
    server.route(std::string(kVector) + "/" + c.missing, test::Route::with_status(404, ""));
    net::asset_base().set(server.base());
    // The outer optional stays empty if the coroutine never finishes, which keeps that case apart
    // from a load that finished with an error.
    std::optional<std::expected<VectorAtlas, std::string>> result;
    // The references are passed as parameters because those are kept in the coroutine frame.
    // Captures would live in the temporary lambda, which is gone at the end of this statement,
    // before the task is resumed.
    auto task = tasks::spawn_local([](tasks::Runtime& rt, auto& out) -> tasks::Task<void> {
      out = co_await load_vector_atlas(rt, std::string(kVector));
    }(runtime_, result));
    run_frames(task);
    ASSERT_TRUE(result) << c.missing;
    ASSERT_FALSE(*result) << c.missing;
    EXPECT_EQ(result->error(), "HTTP error: 404 Not Found") << c.missing;
    for (const auto& name : c.requested) EXPECT_EQ(server.requests(std::string(kVector) + "/" + name), 1) << name;
    for (const auto& name : c.not_requested)
      EXPECT_EQ(server.requests(std::string(kVector) + "/" + name), 0) << name;
  }
}

TEST_F(FontLoading, SdfFolderNamesTheFilesAndABadImageIsAParseError) {
  // Only the image is replaced; the description next to it stays valid. The download succeeds, so
  // the failure has to be reported as a parse error and not as an HTTP error.
  server_.route("/assets/fonts/roboto-regular-sdf/roboto-regular.png", test::Route::ok("not an image"));
  std::optional<std::expected<SdfAtlas, std::string>> result;
  auto task = tasks::spawn_local([](tasks::Runtime& rt, auto& out) -> tasks::Task<void> {
    out = co_await load_sdf_atlas(rt, "/assets/fonts/roboto-regular-sdf");
  }(runtime_, result));
  run_frames(task);
  ASSERT_TRUE(result && !*result);
  EXPECT_TRUE(result->error().starts_with("Atlas parse error: ")) << result->error();
  EXPECT_TRUE(logged_starting("Loading SDF atlas: /assets/fonts/roboto-regular-sdf/roboto-regular.js and "
                              "/assets/fonts/roboto-regular-sdf/roboto-regular.png"));
  // This message appears even though the load as a whole fails on the image.
  EXPECT_TRUE(logged_starting("SdfAtlas: parsed "));
}

// Each resumption waits for a frame: a board's fonts must not cost a frame per file.
TEST_F(FontLoading, AnAtlasArrivesBuiltInOneResumptionOfTheFrameLoop) {
  auto working_ticks = [this](const tasks::LocalTaskHandle& task) {
    int working = 0;
    for (int frames = 0; !task.finished() && frames < 20000; ++frames) {
      // tick returns how much work it did, so ticks that merely wait for a transfer aren't
      // counted.
      if (local_.tick() > 0) ++working;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(task.finished());
    return working;
  };
  std::optional<std::expected<SdfAtlas, std::string>> sdf;
  EXPECT_LE(working_ticks(tasks::spawn_local([](tasks::Runtime& rt, auto& out) -> tasks::Task<void> {
              out = co_await load_sdf_atlas(rt, "/assets/fonts/roboto-regular-sdf");
            }(runtime_, sdf))),
            2)
      << "the start and the resumption with the SDF atlas";
  ASSERT_TRUE(sdf && *sdf) << (sdf ? sdf->error() : "");
  std::optional<std::expected<VectorAtlas, std::string>> vector;
  // The vector atlas has five files and yet the same limit of two as the SDF atlas. Awaiting each
  // file on the frame loop would add a resumption per file and break it.
  EXPECT_LE(working_ticks(tasks::spawn_local([](tasks::Runtime& rt, auto& out) -> tasks::Task<void> {
              out = co_await load_vector_atlas(rt, std::string(kVector));
            }(runtime_, vector))),
            2)
      << "the start and the resumption with the vector atlas";
  ASSERT_TRUE(vector && *vector) << (vector ? vector->error() : "");
}

TEST_F(FontLoading, FailedAtlasSettlesAndARetryAfterTheBackOffSucceeds) {
  // The configuration has to be in the store first, since the folder lookup below needs it. This
  // run loads just the default family, so dejavu-sans is still untouched.
  run_frames(spawn_config());
  const FontKey bold{"dejavu-sans", 1}, regular{"dejavu-sans", 0};
  auto folder = *sdf_atlas_base_path(store_, bold.family, bold.variant);
  const std::string image = folder + "/" + sdf_file_stem(folder) + ".png";
  // The URL path without its "/assets/fonts/" prefix is the path on disk. The bytes are kept so
  // that the working route can be restored later.
  const std::string body = read_file(fs::path(TARVEL_FONT_ASSETS_DIR) / image.substr(std::string("/assets/fonts/").size()));
  server_.route(image, test::Route::with_status(503, ""));
  {
    auto s = store_->borrow_mut();
    // The keys are marked as loading before the task is spawned, and the enclosing block ends the
    // exclusive borrow before the task runs and needs the store itself.
    for (const auto& k : {bold, regular}) s->mark_sdf_status(k, LoadingStatus{});
    s->mark_vector_status(regular, LoadingStatus{});
  }
  *changed_->borrow_mut() = false;
  // The failing bold key comes first, so the regular atlases can arrive only if the task carries
  // on after an error.
  run_frames(tasks::spawn_local(font_family_load_task(context(), {bold, regular}, {regular}, store_, changed_)));
  {
    auto s = store_->borrow();
    ASSERT_TRUE(s->sdf_status.contains(bold));
    const auto& failed = std::get<FailedStatus>(s->sdf_status.at(bold));
    EXPECT_EQ(failed.error, "HTTP error: 503 Service Unavailable");
    EXPECT_EQ(failed.attempts, 1u);
    // The comparison can be exact because now_ stands still during the run: the first retry is due
    // 2 seconds after it.
    EXPECT_EQ(failed.retry_at, now_ + font_retry_delay(1));
    EXPECT_TRUE(s->font_variant_loaded(regular.family, 0)) << "a failure never stops the next request";
    EXPECT_TRUE(s->vector_variant_loaded(regular.family, 0));
    EXPECT_TRUE(s->loading_families().empty()) << "Failed settles: nothing is shown as loading";
    EXPECT_EQ(s->failed_keys({bold}).size(), 1u);
  }
  EXPECT_TRUE(logged_starting("SDF atlas of dejavu-sans Bold failed: HTTP error: 503 Service Unavailable; retrying in 2 s"));

  // Before the back-off ends nothing is started, however many frames pass.
  now_ += font_retry_delay(1) - std::chrono::milliseconds(1);
  EXPECT_FALSE(spawn_due_font_retries(context(), store_, changed_));
  EXPECT_EQ(local_.tick(), 0u);
  EXPECT_EQ(server_.requests(image), 1);

  // Still down at the first retry: the wait doubles.
  now_ += std::chrono::milliseconds(1);
  ASSERT_TRUE(spawn_due_font_retries(context(), store_, changed_));
  // The status changes to loading inside the spawning call, before any tick, so the next frame
  // won't start the same retry again.
  EXPECT_TRUE(std::holds_alternative<LoadingStatus>(store_->borrow()->sdf_status.at(bold)));
  // at() relies on the entry being there, which holds while the server keeps failing. A success
  // removes the entry, so the final wait below tests contains instead.
  auto settled = [&](const FontLoader& s) { return !std::holds_alternative<LoadingStatus>(s.sdf_status.at(bold)); };
  run_until(settled);
  {
    auto s = store_->borrow();
    const auto& failed = std::get<FailedStatus>(s->sdf_status.at(bold));
    // The count survives the change from failed to loading and back. That is what makes the second
    // wait 4 seconds rather than 2.
    EXPECT_EQ(failed.attempts, 2u);
    EXPECT_EQ(failed.retry_at, now_ + font_retry_delay(2));
    EXPECT_GT(font_retry_delay(2), font_retry_delay(1));
  }

  // The server is back: the next retry stores the atlas.
  server_.route(image, test::Route::ok(body));
  now_ += font_retry_delay(2);
  ASSERT_TRUE(spawn_due_font_retries(context(), store_, changed_));
  run_until([&](const FontLoader& s) { return !s.sdf_status.contains(bold); });
  auto s = store_->borrow();
  EXPECT_TRUE(s->font_variant_loaded(bold.family, 1));
  EXPECT_FALSE(s->sdf_status.contains(bold));
  EXPECT_TRUE(*changed_->borrow());
  // One request from the first load, one from the failed retry and one from the successful retry;
  // the early call added none.
  EXPECT_EQ(server_.requests(image), 3);
}

TEST_F(FontLoading, FailedConfigurationLeavesTheStoreAndIsRetried) {
  server_.route("/assets/fonts/fonts.json", test::Route::ok("{ not json"));
  run_frames(spawn_config());
  {
    // A configuration that fails to parse is not applied even in part: the font list stays empty,
    // no atlas is started, and the error is kept in config_failure for the retry.
    auto s = store_->borrow();
    EXPECT_FALSE(s->config_loaded);
    EXPECT_TRUE(s->config.fonts.empty());
    EXPECT_TRUE(s->sdf_status.empty() && s->sdf_atlases.empty());
    ASSERT_TRUE(s->config_failure);
    EXPECT_TRUE(s->config_failure->error.starts_with("Font config parse error: ")) << s->config_failure->error;
  }
  EXPECT_FALSE(*changed_->borrow());
  EXPECT_FALSE(spawn_due_font_retries(context(), store_, changed_)) << "not due yet";

  server_.route("/assets/fonts/fonts.json",
                test::Route::ok(read_file(fs::path(TARVEL_FONT_ASSETS_DIR) / "fonts.json")));
  // A repaired file isn't noticed by itself; the retry starts only when the clock reaches the due
  // time.
  now_ += font_retry_delay(1);
  ASSERT_TRUE(spawn_due_font_retries(context(), store_, changed_));
  // The clock is still past the due time here, so it is the running retry that holds back a second
  // one.
  EXPECT_FALSE(spawn_due_font_retries(context(), store_, changed_)) << "one retry in flight at a time";
  // The retry goes on to load the default family after the configuration, so the wait is for the
  // family and not just for config_loaded.
  run_until([](const FontLoader& s) { return s.font_family_ready("roboto"); });
  auto s = store_->borrow();
  EXPECT_TRUE(s->config_loaded);
  EXPECT_TRUE(s->font_family_ready("roboto"));
  EXPECT_EQ(server_.requests("/assets/fonts/fonts.json"), 2);
}

TEST_F(FontLoading, DefaultFamilyThatNoFamilyHasLoadsNothingAndDoesNotStayLoading) {
  // The file itself is valid, but its default names no listed id. It still counts as loaded, and
  // since no atlas arrives the changed flag stays down.
  server_.route("/assets/fonts/fonts.json",
                test::Route::ok(R"({"fonts":[{"id":"roboto","name":"Roboto","variants":{"regular":"Roboto-Regular"}}],)"
                                R"("defaultFont":"nowhere"})"));
  run_frames(spawn_config());
  auto s = store_->borrow();
  EXPECT_TRUE(s->config_loaded);
  EXPECT_EQ(s->config.default_font, "nowhere");
  EXPECT_TRUE(s->sdf_atlases.empty() && s->vector_atlases.empty());
  EXPECT_TRUE(s->loading_families().empty());
  EXPECT_FALSE(*changed_->borrow());
}

TEST(FontRetryDelay, DoublesUpToFiveMinutes) {
  using std::chrono::seconds;
  // The delay is 2 to the power of attempts, in seconds: 5 attempts give 32. At 9 it would be 512,
  // so the limit of 300 applies, and 1000 checks that a huge count stays at the limit instead of
  // overflowing.
  const std::vector<std::pair<std::uint32_t, seconds>> cases = {
      {1, seconds(2)}, {2, seconds(4)}, {5, seconds(32)}, {9, seconds(300)}, {1000, seconds(300)}};
  for (const auto& [attempts, delay] : cases) EXPECT_EQ(font_retry_delay(attempts), delay) << attempts;
}

}  // namespace
}  // namespace tarvel::plugin_text_element
