// Families that text asks for, turned into atlas loads by the plugin: the generated atlases
// served from a loopback server, the canvas thread's local set ticking like a frame loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "http_test_server.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_text_element {
namespace {

namespace fs = std::filesystem;
namespace net = utils::net;
namespace tasks = utils::tasks;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& p) {
  // Binary mode keeps the bytes exact, since PNG and .bin atlas files pass through here as well as
  // text.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FontRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = TARVEL_FONT_ASSETS_DIR;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file())
        server_.route("/assets/fonts/" + fs::relative(entry.path(), root).generic_string(),
                      test::Route::ok(read_file(entry.path())));
    net::asset_base().set(server_.base());
  }
  // The asset base outlives the fixture, so it is cleared before server_ goes away with the test.
  void TearDown() override { net::asset_base().set(std::nullopt); }

  // Ticks the local set until `done` holds for the store, giving up after 20000 frames of at least
  // 1 ms. Each borrow ends with its full expression, so none is held while tick() runs tasks that
  // write to the store. A failed ASSERT_TRUE returns only from this helper; the calling test
  // carries on.
  template <class Done>
  void run_until(Done done) {
    int frames = 0;
    while (!done(*plugin_.font_store()->borrow()) && frames++ < 20000) {
      local_.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done(*plugin_.font_store()->borrow()));
  }
  void load_config() {
    tasks::spawn_local(load_font_config(plugin_.load_context(), plugin_.font_store(), plugin_.fonts_changed()));
    // Waiting for both status maps to empty means that no load is outstanding when a test makes
    // its own requests.
    run_until([](const FontLoader& s) { return s.font_family_ready("roboto") && s.sdf_status.empty() && s.vector_status.empty(); });
  }
  void request(std::string_view family) { plugin_.font_store()->borrow_mut()->request_font_family(family); }
  // Counts only the SDF .js files, one per variant, so two loaded variants give 2; PNG and vector
  // files are left out.
  int dejavu_requests() {
    return server_.requests("/assets/fonts/dejavu-sans-regular-sdf/dejavu-sans-regular.js") +
           server_.requests("/assets/fonts/dejavu-sans-bold-sdf/dejavu-sans-bold.js");
  }

  // Declaration order matters: enter_ needs local_, and plugin_ holds a pointer to runtime_, so it
  // must be built after it and destroyed before it.
  test::HttpTestServer server_;
  tasks::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 2}};
  tasks::LocalSet local_;
  tasks::LocalSet::Enter enter_{local_};
  // The plugin reads this through the lambda at each call, so its time stands still until a test
  // moves now_.
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  TextElementPlugin plugin_{FontLoadContext{&runtime_, [this] { return now_; }}};
};

TEST_F(FontRequests, FamilyAskedForBeforeTheConfigurationIsDroppedWithoutALoad) {
  // Three requests for one family leave a single pending entry.
  for (int i = 0; i < 3; ++i) request("roboto");
  EXPECT_EQ(plugin_.font_store()->borrow()->pending_families, std::vector<std::string>{"roboto"});
  drain_font_requests(plugin_);
  EXPECT_TRUE(plugin_.font_store()->borrow()->pending_families.empty());
  EXPECT_TRUE(plugin_.missing_sdf_fonts.empty());
  EXPECT_TRUE(plugin_.missing_vector_fonts.empty());
  // A load started by mistake would need ticks to reach the server, so the zero below is checked
  // only after some have run.
  for (int i = 0; i < 50; ++i) local_.tick();
  EXPECT_EQ(server_.requests("/assets/fonts/roboto-regular-sdf/roboto-regular.js"), 0);
}

TEST_F(FontRequests, EachVariantIsRequestedOnceAndLoadedByOneTask) {
  load_config();
  request("dejavu-sans");
  drain_font_requests(plugin_);
  request("dejavu-sans");
  drain_font_requests(plugin_);  // while the first task runs: everything is Loading
  spawn_font_loads(plugin_);
  const std::vector<FontKey> wanted{{"dejavu-sans", 0}, {"dejavu-sans", 1}};
  EXPECT_EQ(plugin_.missing_sdf_fonts, wanted) << "regular and bold only, each once";
  EXPECT_EQ(plugin_.missing_vector_fonts, wanted);
  {
    // The block releases this borrow before run_until ticks the loading tasks.
    auto s = plugin_.font_store()->borrow();
    for (const auto& k : wanted) {
      EXPECT_TRUE(std::holds_alternative<LoadingStatus>(s->sdf_status.at(k)));
      EXPECT_TRUE(std::holds_alternative<LoadingStatus>(s->vector_status.at(k)));
    }
  }
  EXPECT_TRUE(plugin_.is_animating());
  // Six vector atlases: four Roboto variants from the configuration plus DejaVu regular and bold.
  run_until([](const FontLoader& s) { return s.font_family_ready("dejavu-sans") && s.vector_atlases.size() == 6; });
  EXPECT_EQ(dejavu_requests(), 2) << "one fetch per atlas, however often it was asked for";
  spawn_font_loads(plugin_);
  for (int i = 0; i < 50; ++i) local_.tick();
  EXPECT_EQ(dejavu_requests(), 2) << "loaded keys start nothing";
}

TEST_F(FontRequests, FailedKeyIsNotLoadedAgainUntilItsRetryIsDue) {
  load_config();
  const std::string bold_js = "/assets/fonts/dejavu-sans-bold-sdf/dejavu-sans-bold.js";
  const std::string body = read_file(fs::path(TARVEL_FONT_ASSETS_DIR) / "dejavu-sans-bold-sdf/dejavu-sans-bold.js");
  server_.route(bold_js, test::Route::with_status(404, ""));
  request("dejavu-sans");
  drain_font_requests(plugin_);
  const FontKey bold{"dejavu-sans", 1};
  // The vector atlas of the same variant loads although its SDF atlas failed, as the two have
  // separate statuses.
  run_until([&](const FontLoader& s) {
    auto it = s.sdf_status.find(bold);
    return it != s.sdf_status.end() && std::holds_alternative<FailedStatus>(it->second) &&
           s.vector_variant_loaded("dejavu-sans", 1);
  });
  const int asked = server_.requests(bold_js);
  EXPECT_EQ(asked, 1);

  // The file is available again from here, so a missing request can only come from the back-off.
  server_.route(bold_js, test::Route::ok(body));
  for (int frame = 0; frame < 30; ++frame) {  // frames before the back-off has passed
    spawn_font_loads(plugin_);
    local_.tick();
  }
  EXPECT_EQ(server_.requests(bold_js), asked) << "a failed key is not retried every frame";
  EXPECT_TRUE(std::holds_alternative<FailedStatus>(plugin_.font_store()->borrow()->sdf_status.at(bold)));

  // The failure was recorded at the unmoved now_, so this lands exactly on the due time, which
  // already counts as due.
  now_ += font_retry_delay(1);
  spawn_font_loads(plugin_);
  run_until([&](const FontLoader& s) { return s.font_variant_loaded("dejavu-sans", 1); });
  EXPECT_EQ(server_.requests(bold_js), asked + 1);
}

}  // namespace
}  // namespace tarvel::plugin_text_element
