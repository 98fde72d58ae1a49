// Downloads of Lottie files against the service stand-in on 127.0.0.1, driven through the
// plugin's load start and its drain of delivered documents.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "stand_in.hpp"
#include "tarvel/plugins/animation/behavior.hpp"
#include "tarvel/plugins/animation/render_plugin.hpp"
#include "tarvel/plugins/animation/renderer_sdf/composition_bake.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_animation {
namespace {

// Encodes three bytes as four characters of six bits each: "Man" is 0x4D616E, which splits into
// 19, 22, 5 and 46 and gives "TWFu". An empty input gives an empty string.
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up, such as the 0xff in the bad UTF-8 body,
    // from being sign-extended and spoiling the other bits.
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  // One byte left over gives two characters and two pads, so "M" becomes "TQ=="; two left over
  // give three characters and one pad. With a multiple of three neither branch runs.
  if (i + 1 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// A minimal document without layers; its 300 by 150 size and frames 0 to 30 are what the size
// lookup and the "Parsed animation" line are checked against.
const std::string kDoc = R"({"v":"5","fr":30,"ip":0,"op":30,"w":300,"h":150,"layers":[]})";

struct AnimationLoading : ::testing::Test {
  void SetUp() override {
    utils::net::asset_base().set(stand_in.base_url());
    previous = utils::set_log_sink([this](utils::LogLevel, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex);
      if (target == "tarvel_plugin_animation::plugin") lines.emplace_back(message);
    });
  }
  void TearDown() override {
    utils::set_log_sink(previous);
    utils::net::asset_base().set(std::nullopt);
  }
  void serve(const std::string& request_path, const std::string& body) {
    stand_in.command({{"cmd", "asset"}, {"path", request_path}, {"body_b64", base64(body)}});
  }
  // Runs the board's tasks until no load is in flight; the downloads take real time.
  void settle() {
    // The round limit keeps a load that never finishes from hanging the test: with 2 ms of sleep
    // per idle round it gives up after roughly 8 seconds, and the checks that follow then fail.
    for (int i = 0; i < 4000 && !plugin.loading.empty(); ++i) {
      local.tick();
      if (plugin.loaded->borrow()->empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      else plugin.take_loaded_documents(nullptr);
    }
    // This last tick and drain run even if the loop was never entered, so documents already
    // waiting are taken too.
    local.tick();
    plugin.take_loaded_documents(nullptr);
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // Compares with the target as it reached the server, so a path with a space has to be given in
  // its encoded form.
  std::size_t requests_for(const std::string& target) {
    std::size_t n = 0;
    for (const auto& r : stand_in.requests()) n += r.value("target", "") == target;
    return n;
  }

  // Members are destroyed in reverse order, so the plugin goes first, then the entered scope, its
  // task set, the runtime and last the server that the downloads talk to.
  test::ServiceStandIn stand_in;
  utils::tasks::Runtime runtime;
  utils::tasks::LocalSet local;
  utils::tasks::LocalSet::Enter enter{local};
  AnimationRenderPlugin plugin;
  std::mutex mutex;
  std::vector<std::string> lines;
  utils::LogSink previous;
};

TEST_F(AnimationLoading, OneDownloadPerPathAndFailuresAreFinal) {
  plugin.runtime = &runtime;
  serve("/assets/lottie/ok.json", kDoc);
  // The byte 0xff cannot occur in valid UTF-8, so this download succeeds and then fails in
  // decoding.
  serve("/assets/lottie/bad-utf8.json", "{\"v\":\"\xff\"}");
  serve("/assets/lottie/broken.json", "{\"v\":");
  // Ten elements of one path, a missing file, bad bytes and a text that does not parse.
  std::vector<std::string> paths(10, "ok.json");
  paths.insert(paths.end(), {"missing.json", "bad-utf8.json", "broken.json"});
  // The first round does the loading. The later two ask for the same paths again, so the request
  // counts of one below show that neither a loaded nor a failed path is fetched twice.
  for (int round = 0; round < 3; ++round) {
    plugin.start_missing_loads(paths);
    settle();
  }
  EXPECT_EQ(requests_for("/assets/lottie/ok.json"), 1u);
  EXPECT_EQ(requests_for("/assets/lottie/missing.json"), 1u);
  EXPECT_EQ(requests_for("/assets/lottie/broken.json"), 1u);
  ASSERT_TRUE(plugin.models.contains("ok.json"));
  // Failed paths leave no entry among the models.
  EXPECT_EQ(plugin.models.size(), 1u);
  EXPECT_EQ(lookup_intrinsic_size("ok.json"), (std::optional<std::pair<float, float>>{{300.0f, 150.0f}}));
  // Nothing is pending, so the frame loop may idle.
  EXPECT_FALSE(plugin.loads_pending());
  EXPECT_EQ(plugin.redraw_interval(), (std::pair<bool, double>{false, 0.0}));

  const auto lines = log();
  // Matches by prefix, because the decode and parse errors end in detail text that the test does
  // not fix.
  auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_EQ(count("Loaded Lottie JSON: ok.json"), 1);
  EXPECT_EQ(count("Failed to load animation missing.json: HTTP error: 404"), 1);
  EXPECT_EQ(count("Failed to load animation bad-utf8.json: UTF-8 decode error: "), 1);
  EXPECT_EQ(count("Failed to parse animation broken.json: JSON parse error: "), 1);
  EXPECT_EQ(count("Parsed animation: ok.json (300x150, 0 layers, frames 0-30)"), 1);
}

TEST_F(AnimationLoading, PathsWithSpacesAndOrderOfArrival) {
  // The space is encoded by the fetch path; the path itself, its log lines and keys stay as given.
  serve("/assets/lottie/clip%20one.json", kDoc);
  serve("/assets/lottie/second.json", kDoc);
  plugin.start_missing_loads({"clip one.json", "second.json"});
  settle();
  EXPECT_TRUE(plugin.models.contains("clip one.json"));
  EXPECT_TRUE(plugin.models.contains("second.json"));
  // Delivered in either order, each document lands under its own path.
  plugin.loaded->borrow_mut()->push_back({"late.json", kDoc});
  // Pushed straight into the delivery queue, without a load having been started for these paths.
  plugin.loaded->borrow_mut()->push_back({"early.json", kDoc});
  plugin.take_loaded_documents(nullptr);
  EXPECT_TRUE(plugin.models.contains("late.json") && plugin.models.contains("early.json"));
}

// The model is kept for a size of zero, a negative one and 1e39, which is beyond the largest float
// of about 3.4e38, but the size lookup must return nothing for them.
TEST_F(AnimationLoading, ABadCompositionSizeIsKeptButNotRecorded) {
  for (const std::string size : {R"("w":0,"h":100)", R"("w":100,"h":-5)", R"("w":1e39,"h":100)"}) {
    SCOPED_TRACE(size);
    // The model count rises by one per round, giving size0.json, size1.json and size2.json, so no
    // round finds the entry of an earlier one.
    const std::string path = "size" + std::to_string(plugin.models.size()) + ".json";
    plugin.loaded->borrow_mut()->push_back({path, R"({"v":"5","fr":30,"ip":0,"op":30,)" + size + R"(,"layers":[]})"});
    plugin.take_loaded_documents(nullptr);
    EXPECT_TRUE(plugin.models.contains(path));
    EXPECT_FALSE(lookup_intrinsic_size(path).has_value());
  }
}

// Does without the fixture, because the test has to control the order in which the runtime, the
// task set and the plugin go away.
TEST(AnimationLoadingLifetime, ClosingTheBoardDropsATaskInFlight) {
  test::ServiceStandIn stand_in;
  utils::net::asset_base().set(stand_in.base_url());
  std::vector<std::string> lines;
  const auto previous = utils::set_log_sink([&](utils::LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); });
  {
    AnimationRenderPlugin plugin;
    {
      // The board drops its runtime first, then its task set, as here.
      utils::tasks::LocalSet local;
      utils::tasks::LocalSet::Enter enter(local);
      auto runtime = std::make_unique<utils::tasks::Runtime>();
      plugin.runtime = runtime.get();
      plugin.start_missing_loads({"gone.json"});
      // One tick gives the task a chance to start before the runtime is taken away from under it.
      local.tick();
      // The plugin's runtime pointer dangles from here on, so no further load may be started on
      // it.
      runtime.reset();
    }
    EXPECT_TRUE(plugin.loaded->borrow()->empty());
  }
  utils::set_log_sink(previous);
  utils::net::asset_base().set(std::nullopt);
  for (const auto& l : lines) EXPECT_FALSE(l.starts_with("Failed to load animation")) << l;
}

}  // namespace
}  // namespace tarvel::plugin_animation

namespace tarvel::plugin_animation {
namespace {

// The stand-in serves the palette's files, "laughing cat.json" with its space among them.
TEST_F(AnimationLoading, ThePalettesFilesLoadAndBake) {
  // The names are given with plain spaces, as the plugin keys its models by them.
  const std::vector<std::string> names{"Chemistry.json", "Management.json", "Paper_plane.json", "laughing cat.json",
                                       "No Internet.json"};
  plugin.runtime = &runtime;
  plugin.start_missing_loads(names);
  settle();
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(plugin.models.contains(name));
    // Baking goes a step further than parsing: it shows that the loaded model can be turned into
    // the arrays the renderer draws from.
    const auto arrays = renderer_sdf::bake_composition_arrays(plugin.models.at(name), {});
    ASSERT_TRUE(arrays.has_value());
    EXPECT_EQ(arrays->frames.size(), 60u);
    // More than one path in the first frame rules out a bake that yields the right number of
    // frames but leaves them empty.
    EXPECT_GT(arrays->frames[0].path_count, 1);
  }
}

}  // namespace
}  // namespace tarvel::plugin_animation
