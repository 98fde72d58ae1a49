// The emoji and icon pickers against the stand-in's asset routes, and the actions they use.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "actions.hpp"
#include "board_session_fixture.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/core/tools/host_settings.hpp"
#include "tarvel/scene/plugin_parts.hpp"
#include "tarvel/plugins/svg/tool.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

std::string b64(const std::string& text) {
  return client::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class Pickers : public testing::BoardSessionTest {
 protected:
  void SetUp() override {
    BoardSessionTest::SetUp();
    // Messages such as `SetPickerTab` carry no address, so the downloads they start reach the
    // test's service through this variable.
    set_env("TARVEL_ASSET_BASE", service.base_url());
  }

  // The body goes as base64 because the command is JSON and the file may hold bytes that are not
  // valid text. The delay is a separate fault on the same route.
  void asset(const std::string& path, const std::string& body, int delay_ms = 0) {
    service.command({{"cmd", "asset"}, {"path", path}, {"body_b64", b64(body)}});
    if (delay_ms > 0) service.command({{"cmd", "fault"}, {"route", "GET " + path}, {"delay_ms", delay_ms}});
  }

  // Runs the task's futures on a runtime and feeds each result back through `update` on
  // this thread, as the toolkit does, until `done` holds or nothing is left running.
  template <class Done>
  void drive(AppState& state, AppTask task, Done done) {
    utils::tasks::Runtime runtime;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Message> results;
    // Futures started minus messages taken. Only the test's thread touches it, so it needs no
    // lock, but it relies on each future giving exactly one message: one that gives none leaves
    // the loop waiting until the timeout.
    std::size_t running = 0;
    auto start = [&](AppTask t) {
      // Only futures are run; other kinds of action in a task are passed over.
      for (auto& action : t.actions()) {
        if (auto* future = std::get_if<AppTask::Future>(&action)) {
          ++running;
          // This is called from the runtime, not from the test's thread, so the message is handed
          // over through the queue under the mutex.
          boost::asio::co_spawn(runtime.executor(), future->start([&](Message m) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(m));
            arrived.notify_all();
          }), boost::asio::detached);
        }
      }
    };
    start(std::move(task));
    // `done` is read without the lock, since the state it looks at changes only on this thread, in
    // the `update` below.
    while (running > 0 && !done()) {
      std::unique_lock lock(mutex);
      // The predicate covers a message that came before the wait began. On a timeout the assertion
      // leaves only `drive`; the test body goes on.
      ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !results.empty(); }));
      Message m = std::move(results.front());
      results.pop_front();
      --running;
      // The lock is released before `update`, so other futures can deliver their results while
      // this one is handled.
      lock.unlock();
      // The task that `update` returns is started too; this is how a loaded manifest leads to the
      // icons and each icon to the next.
      start(update(state, std::move(m)));
    }
  }
};

std::string svg_of(const std::string& name) { return "<svg id=\"" + name + "\"/>"; }

// The 60 ms delay on each icon keeps the requests open long enough to overlap, so the service's
// highest count in flight shows whether the limit of 8 holds.
TEST_F(Pickers, TwentyIconsArriveThroughAtMostEightRequestsAtATime) {
  json names = json::array();
  for (int i = 0; i < 20; ++i) {
    const std::string name = "icon" + std::to_string(i);
    names.push_back(name);
    asset("/assets/svg/" + name + ".svg", svg_of(name), 60);
  }
  asset("/assets/svg/manifest.json", names.dump());
  // The highest count starts afresh here, before the requests it is meant to measure.
  service.command({{"cmd", "reset_in_flight"}});
  AppState state;
  drive(state, update(state, Message::SetPickerTab{false}), [&] { return state.icon_picker.svgs.size() == 20; });
  ASSERT_TRUE(state.icon_picker.names);
  EXPECT_EQ(state.icon_picker.names->size(), 20u);
  EXPECT_EQ(state.icon_picker.svgs.size(), 20u);
  EXPECT_TRUE(state.icon_picker.pending.empty());
  // `operator[]` would add an empty entry for a missing name, so the size is checked before this
  // line.
  const std::string first = state.icon_picker.svgs["icon0"].empty()
                                ? ""
                                : std::string(state.icon_picker.svgs["icon0"].begin(), state.icon_picker.svgs["icon0"].end());
  EXPECT_EQ(first, svg_of("icon0"));
  const json in_flight = service.command({{"cmd", "in_flight"}});
  EXPECT_LE(in_flight.at("max").get<int>(), 8);
  EXPECT_GE(in_flight.at("max").get<int>(), 2);  // the downloads did overlap
  // The set's manifest is there: showing it again starts nothing.
  EXPECT_TRUE(update(state, Message::SetPickerTab{false}).empty());
}

TEST_F(Pickers, ManifestFailuresLeaveAnEmptyList) {
  struct Case {
    const char* name;
    std::optional<std::string> body;  // none: not served
    std::string log;                  // expected warning start, empty for none
  };
  // The first two cases fail with a warning. The other three give no names and no warning, and a
  // list that is partly good is dropped whole: `["a", 2]` does not yield "a". In the first, 0xC3
  // opens a two-byte character that 0x28 cannot continue.
  const std::vector<Case> cases = {
      {"bad UTF-8", std::string("[\"a\xC3\x28\"]"), "svg manifest fetch failed: UTF-8 decode error: "},
      {"missing", std::nullopt, "svg manifest fetch failed: HTTP error: 404"},
      {"not an array", std::string(R"({"a":1})"), ""},
      {"an element that is no string", std::string(R"(["a", 2])"), ""},
      {"trailing content", std::string(R"(["a"] x)"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.command({{"cmd", "asset"}, {"path", "/assets/emoji/smiles/manifest.json"},
                     {"body_b64", b64(c.body.value_or(""))}});
    // The fault lasts for one request, so it is used up here and does not reach the next case.
    if (!c.body) service.command({{"cmd", "fault"}, {"route", "GET /assets/emoji/smiles/manifest.json"}, {"status", 404}, {"times", 1}});
    // The log keeps growing through the cases; entries from this index on belong to the current
    // one.
    const auto before = logs().size();
    auto out = run(load_icon_manifest(service.base_url(), true));
    ASSERT_EQ(out.size(), 1u);
    const auto& loaded = out[0].get<Message::IconManifestLoaded>();
    EXPECT_TRUE(loaded.emoji);
    EXPECT_TRUE(loaded.names.empty());
    const auto all = logs();
    // A case that expects no warning counts as found from the start; for it, any entry from the
    // actions fails the check inside the loop.
    bool found = c.log.empty();
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].target != "tarvel::actions") continue;
      EXPECT_FALSE(c.log.empty()) << all[i].message;
      found = found || all[i].message.rfind(c.log, 0) == 0;
    }
    EXPECT_TRUE(found);
  }
}

// A slash at the end of the base is not doubled. Names are encoded byte by byte in UTF-8, so "с"
// becomes %D1%81, and a slash becomes %2F so that the name stays one path segment; `~_.-` are left
// alone.
TEST_F(Pickers, AssetAddresses) {
  EXPECT_EQ(icon_svg_url("http://h/", false, "a b/c"), "http://h/assets/svg/a%20b%2Fc.svg");
  EXPECT_EQ(icon_svg_url("http://h", true, "смайл~_.-"), "http://h/assets/emoji/smiles/%D1%81%D0%BC%D0%B0%D0%B9%D0%BB~_.-.svg");
  EXPECT_EQ(icon_manifest_url("http://h", true), "http://h/assets/emoji/smiles/manifest.json");
  // The request the stand-in sees for a name with a space and a slash.
  asset("/assets/svg/a%20b%2Fc.svg", "<svg/>");
  auto out = run(load_icon_svg(service.base_url(), false, "a b/c"));
  ASSERT_EQ(out.size(), 1u);
  // The message carries the plain name, not the encoded one, as the picker stores its pictures by
  // name.
  EXPECT_EQ(out[0].get<Message::PickerItemLoaded>().name, "a b/c");
  bool seen = false;
  for (const auto& r : service.requests()) seen = seen || r.at("target") == "/assets/svg/a%20b%2Fc.svg";
  EXPECT_TRUE(seen);
  // A failed item is stored as empty bytes and the pipeline goes on.
  out = run(load_icon_svg(service.base_url(), false, "missing"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].get<Message::PickerItemLoaded>().svg.empty());
}

TEST_F(Pickers, ManifestResultsStartAtMostEightAndKeepStoredItems) {
  AppState state;
  state.icon_picker.svgs["old"] = {1};
  // The tasks in this test are counted but not run; the messages they would give are made by hand.
  EXPECT_EQ(update(state, Message::IconManifestLoaded{{"a", "b", "c"}, false}).actions().size(), 3u);
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back("n" + std::to_string(i));
  // Of twenty names n0 to n7 start and twelve wait. The waiting list is reversed, so the next
  // name, n8, is taken from its back.
  EXPECT_EQ(update(state, Message::IconManifestLoaded{twenty, false}).actions().size(), 8u);
  EXPECT_EQ(state.icon_picker.pending.size(), 12u);
  EXPECT_EQ(state.icon_picker.pending.back(), "n8");  // manifest order from the end
  EXPECT_EQ(state.icon_picker.svgs.count("old"), 1u);
  // Each loaded item, even one with empty bytes, starts the next: 12 waiting become 11 and the
  // number in flight stays the same.
  EXPECT_FALSE(update(state, Message::PickerItemLoaded{"n0", {}, false}).empty());
  EXPECT_EQ(state.icon_picker.pending.size(), 11u);
  update(state, Message::PickerSearchChanged{"кот"});
  EXPECT_EQ(state.picker_search, "кот");
}

TEST_F(Pickers, InsertingArmsTheSvgTool) {
  // The host's tools and world are read below, so a board has to be open first.
  ASSERT_TRUE(open("icons"));
  AppState state;
  state.open_tool_group = "svg";
  state.picker_tab = PickerTab::Emoji;
  update(state, Message::InsertPickerItem{"smile"});
  EXPECT_EQ(state.current_tool, "svg");
  EXPECT_FALSE(state.open_tool_group);
  EXPECT_EQ(host().tool_manager.active(), "svg");
  auto* svg = dynamic_cast<plugin_svg::IconTool*>(host().tool_manager.tool("svg"));
  ASSERT_NE(svg, nullptr);
  EXPECT_EQ(svg->atlas, "/assets/emoji/smiles/emoji.atlas");
  EXPECT_EQ(svg->icon_name, "smile");
  // The atlas to preload is the svg plugin's host setting, beside the tool's options.
  const auto preload = [&] {
    // Looked up on each call, because the second insertion changes the setting; a missing setting
    // reads as an empty string.
    const auto* settings = host().world.resources().get<core::HostSettings>();
    const json* svg_setting = settings ? settings->get("svg") : nullptr;
    return svg_setting ? svg_setting->value("preloadAtlas", "") : std::string();
  };
  EXPECT_EQ(preload(), "/assets/emoji/smiles/emoji.atlas");

  // An icon after the emoji is placed from the icon atlas, not the emoji one the tool kept.
  state.picker_tab = PickerTab::Icons;
  update(state, Message::InsertPickerItem{"star"});
  EXPECT_EQ(svg->icon_name, "star");
  EXPECT_EQ(svg->atlas, "/assets/svg/icons.atlas");
  EXPECT_EQ(preload(), "/assets/svg/icons.atlas");
}

TEST_F(Pickers, DesktopActions) {
  AppState state;
  EXPECT_FALSE(load_task_options(state));
  state.task_options_board_id = "b1";
  EXPECT_TRUE(load_task_options(state));

  EXPECT_FALSE(active_board_tab_id(state));
  // The payload names a file, but with no board tab active there is no task.
  EXPECT_FALSE(start_audio_task(state, 1, json{{"url", "u"}}));
  now_ = 5000;
  // Without a board no task starts, yet the start is still recorded: 700 ms after the clock, 5000
  // + 700 = 5700, at the position taken from `time`.
  EXPECT_FALSE(start_shared_media_playback(state, 9, true, json{{"time", 1.5}, {"duration", 3}}));
  ASSERT_TRUE(state.pending_media_start);
  EXPECT_EQ(state.pending_media_start->start_at_ms, 5700);
  EXPECT_EQ(state.pending_media_start->position, 1.5f);
  EXPECT_TRUE(state.pending_media_start->video);

  state.tabs.push_back(BoardTab{"b1", "Доска"});
  // Index 0 is the home tab, so 1 is the first entry of `tabs`.
  state.active_tab = 1;
  EXPECT_EQ(active_board_tab_id(state), "b1");
  // The board is there now, but the payload names no file; either a `url` or an `object_key` is
  // enough, as the next two lines show.
  EXPECT_FALSE(start_video_task(state, 1, json::object()));
  EXPECT_TRUE(start_video_task(state, 1, json{{"url", "u"}}));
  EXPECT_TRUE(start_audio_task(state, 1, json{{"object_key", "k"}}));
}

}  // namespace
}  // namespace tarvel::desktop
