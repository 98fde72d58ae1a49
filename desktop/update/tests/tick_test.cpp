#include <gtest/gtest.h>
#include <dlfcn.h>

#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/update/updater.hpp"
#include "tick.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

class Tick : public testing::UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    // A start is attempted only once until this reset, so an attempt in an earlier test would
    // otherwise make the step do nothing here.
    reset_updater_for_tests();
    board::host_tool_tls().reset();
    board::host_external_urls_tls().clear();
  }
  void TearDown() override {
    // The observer captures a test's local variables by reference; left in place, a tick in a
    // later test would write to a vector that no longer exists.
    set_tick_step_observer({});
    reset_updater_for_tests();
    UpdateTest::TearDown();
  }
};

TEST_F(Tick, StepsRunInTheirOrder) {
  const std::vector<std::string_view> expected = {
      "remote events of the active board", "updater start-up", "save of the window size",
      "tool switch requested by the canvas", "URLs to open in the system browser", "embed activation request",
      "web views hidden under a tool-group popup", "placement of the embed surface", "page messages of the web views",
      "sign-in outcome of the sign-in page", "tab titles", "selection snapshot", "visibility of the embed surface",
      "text-style inputs of the selection toolbar", "element property patches",
      "audio and video play and seek requests", "sticker reactions", "table row and column actions",
      "mind-map actions", "board reload requests", "board timer", "voting updates", "vote casts",
      "shared media playback", "scheduled start of shared media", "participants' avatars",
      "audio position into the board", "video frames and end of video", "return of the collected tasks"};
  const auto steps = tick_steps();
  // Has to stop the test on a mismatch, as the loop below indexes `expected` with the length of
  // `steps`.
  ASSERT_EQ(steps.size(), expected.size());
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].name, expected[i]);

  // What each step sees tells which steps ran before it.
  struct Seen {
    std::size_t step;
    bool updater_tried;
    bool resize_pending;
    std::string_view tool;
  };
  std::vector<Seen> seen;
  set_tick_step_observer([&](std::size_t step, const AppState& s) {
    seen.push_back({step, updater_state() != UpdaterState::NotTried, s.window_resized_at.has_value(), s.current_tool});
  });
  AppState state;
  state.window_size = WindowSize{900, 700};
  // The last resize lies 1000 ms back, long enough for the save to happen in this very tick and
  // clear the field.
  state.window_resized_at = now_ - 1000;
  board::host_tool_tls() = "pen";
  EXPECT_TRUE(update(state, Message::Tick{}).empty());
  ASSERT_EQ(seen.size(), 29u);
  // Steps are numbered from 1 and `seen` from 0, so `seen[1]` belongs to step 2.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].step, i + 1);
  // The observer runs before its step does. `seen[1]` is taken ahead of the updater start-up and
  // shows it untried; `seen[2]` shows it tried, with the resize still pending. The save in step 3
  // clears that for `seen[3]`, where the tool is still "select", and the switch in step 4 makes it
  // "pen" for `seen[4]`.
  EXPECT_FALSE(seen[1].updater_tried);
  EXPECT_TRUE(seen[2].updater_tried && seen[2].resize_pending);
  EXPECT_FALSE(seen[3].resize_pending);
  EXPECT_EQ(seen[3].tool, "select");
  EXPECT_EQ(seen[4].tool, "pen");
}

TEST_F(Tick, ToolSwitchesSelectBuiltInTools) {
  // Most names pass through unchanged. "sticker-stack" is shown as its parent tool "sticker", and
  // "lasso", which is a mode of the select tool and no tool in the palette, falls back to
  // "select".
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"sticker-stack", "sticker"}, {"pen", "pen"},       {"highlighter", "highlighter"}, {"freedraw", "freedraw"},
      {"eraser", "eraser"},         {"task-card", "task-card"}, {"flip-card", "flip-card"}, {"laser", "laser"},
      {"select", "select"},         {"text", "text"},     {"line", "line"},         {"shape", "shape"},
      {"frame", "frame"},           {"layout", "layout"}, {"table", "table"},       {"svg", "svg"},
      {"media", "media"},           {"draw", "draw"},     {"animation", "animation"}, {"sticker", "sticker"},
      {"cards", "cards"},           {"mindmap", "mindmap"}, {"lasso", "select"},    {"", "select"}};
  for (const auto& [requested, tool] : cases) {
    AppState state;
    // Starting from "text" makes the fallback visible: a request that was merely ignored would
    // leave "text" behind.
    state.current_tool = "text";
    board::host_tool_tls() = requested;
    update(state, Message::Tick{});
    EXPECT_EQ(state.current_tool, tool) << requested;
    // The request is used up by the tick, so it cannot undo a tool the user picks later.
    EXPECT_FALSE(board::host_tool_tls());
  }
}

// The canvas reports "select" after a placement; a tool the user picks before the next tick
// (the frame is late on a busy machine) is the newer choice and stands.
TEST_F(Tick, AToolChosenAfterTheCanvasReportedOneStands) {
  const std::vector<std::pair<Message, std::string_view>> cases = {
      {Message::SelectTool{"shape"}, "shape"},
      {Message::SelectTool{"table"}, "table"},
      {Message::SelectDrawingTool{"pen"}, "pen"},
  };
  for (auto& [choice, tool] : cases) {
    AppState state;
    // The report is waiting before the user's choice arrives. The choice has to discard it, or the
    // tick would put "select" back.
    board::host_tool_tls() = "select";
    update(state, std::move(choice));
    update(state, Message::Tick{});
    EXPECT_EQ(state.current_tool, tool);
  }
}

TEST_F(Tick, OnlyWebAddressesReachTheBrowserInOrder) {
  record_browser();
  // Only the http and https entries get through, in their original order. Other schemes and text
  // that is no URL are dropped without stopping the ones behind them, as the last accepted address
  // shows.
  board::host_external_urls_tls() = {"https://a.example/x?y=1", "file:///etc/passwd", "ftp://files.example/f",
                                     "not a url at all", "http://b.example/", "javascript:alert(1)"};
  AppState state;
  update(state, Message::Tick{});
  EXPECT_EQ(opened_urls(2), (std::vector<std::string>{"https://a.example/x?y=1", "http://b.example/"}));
  // Rejected entries leave the queue too, so they are not tried again on each tick.
  EXPECT_TRUE(board::host_external_urls_tls().empty());
}

TEST_F(Tick, TheWindowSizeIsSavedOnceAfterTheResizesSettle) {
  const auto file = dir() / "window.json";
  AppState state;
  const double t = now_;
  // Every resize restarts the wait, so the last one, at 200 ms, is what counts.
  for (double offset : {0.0, 100.0, 200.0}) {
    now_ = t + offset;
    update(state, Message::WindowResized{1000 + static_cast<float>(offset), 700});
  }
  // These ticks come 100 and 450 ms after the last resize, both too early. The second is already
  // 650 ms after the first resize, so a wait counted from there would have saved by now. The tick
  // at 750 ms, 550 ms after the last resize, does save.
  for (double offset : {300.0, 650.0}) {
    now_ = t + offset;
    update(state, Message::Tick{});
    EXPECT_FALSE(std::filesystem::exists(file)) << offset;
  }
  now_ = t + 750;
  update(state, Message::Tick{});
  EXPECT_EQ(nlohmann::json::parse(read_file(file).value()), nlohmann::json::parse(R"({"width":1200.0,"height":700.0})"));
  // With the file gone, a second save would create it again and be noticed.
  std::filesystem::remove(file);
  now_ = t + 2000;
  update(state, Message::Tick{});
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(state.window_resized_at);
}

// The updater against stand-ins of its library. Each stand-in stays loaded by the test so
// that its record of calls outlives the updater's unloading.
class Updater : public Tick {
 protected:
  // Opening a library that is already loaded gives the same instance, so this reads the record the
  // updater's calls were written to. Each handle is kept until `TearDown`, which balances every
  // `dlopen`. A library without the recording function yields an empty text.
  std::string calls_of(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    handles_.push_back(handle);
    auto calls = reinterpret_cast<const char* (*)()>(dlsym(handle, "test_updater_calls"));
    return calls != nullptr ? calls() : "";
  }
  // Called ahead of the updater's start for its side effect: the handle it stores keeps the record
  // in memory.
  void keep_loaded(const char* path) { calls_of(path); }
  void TearDown() override {
    // The base class resets the updater first; the test's own handles are released after that, so
    // the library is still there while the updater lets go of it.
    Tick::TearDown();
    for (void* h : handles_) dlclose(h);
  }
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& r : logs())
      if (r.target == "tarvel::winsparkle" && r.level == utils::LogLevel::Warn) out.push_back(r.message);
    return out;
  }
  std::vector<void*> handles_;
};

TEST_F(Updater, StartsOnceWithTheCallsInOrder) {
  keep_loaded(TEST_UPDATER_ACCEPTING);
  set_env("TARVEL_WINSPARKLE_APPCAST_URL", "https://updates.example/appcast.xml");
  set_env("TARVEL_WINSPARKLE_EDDSA_PUBLIC_KEY", "   ");  // blank: the built-in key
  start_updater_once(TEST_UPDATER_ACCEPTING);
  EXPECT_EQ(updater_state(), UpdaterState::Running);
  const std::string calls = calls_of(TEST_UPDATER_ACCEPTING);
  // The key's line is cut out because the full comparison below does not spell the key out: it
  // puts this very line back in. "eddsa_public_key " has 17 characters, so the key starts there,
  // and its length of 44 is all that is checked of it.
  const std::string key_line = calls.substr(calls.find("eddsa_public_key "));
  EXPECT_EQ(key_line.substr(17, key_line.find('\n') - 17).size(), 44u);
  EXPECT_EQ(calls, "app_details Tarvel Tarvel 0.1.13\n"
                   "appcast_url https://updates.example/appcast.xml\n" +
                       key_line.substr(0, key_line.find('\n') + 1) +
                       "automatic_check 1\n"
                       "check_interval 86400\n"
                       "can_shutdown_callback answers 1\n"
                       "shutdown_request_callback\n"
                       "init\n");
  // A second start must add nothing to the record, not even a repeated `init`.
  start_updater_once(TEST_UPDATER_ACCEPTING);
  EXPECT_EQ(calls_of(TEST_UPDATER_ACCEPTING), calls);  // tried once
  EXPECT_TRUE(warnings().empty());
}

TEST_F(Updater, FailuresLeaveItDisabled) {
  struct Case {
    const char* library;
    std::string warning_start;
  };
  // Three ways to fail: the library refuses the key, it lacks a required function, or it cannot be
  // loaded at all. Only the start of the message is compared, as the text behind it can differ.
  for (const Case& c : {Case{TEST_UPDATER_REFUSING, "WinSparkle unavailable: invalid EdDSA public key"},
                        Case{TEST_UPDATER_INCOMPLETE, "WinSparkle unavailable: missing win_sparkle_init: "},
                        Case{"WinSparkle.dll", "WinSparkle unavailable: "}}) {
    // Without the reset the second and third case would count as already tried and log nothing.
    reset_updater_for_tests();
    if (std::string_view(c.library) != "WinSparkle.dll") keep_loaded(c.library);
    // The log keeps growing across the cases, so each is measured against the count before it.
    const std::size_t before = warnings().size();
    start_updater_once(c.library);
    EXPECT_EQ(updater_state(), UpdaterState::Disabled) << c.library;
    const auto all = warnings();
    ASSERT_EQ(all.size(), before + 1) << c.library;
    EXPECT_TRUE(all.back().starts_with(c.warning_start)) << all.back();
    start_updater_once(c.library);
    EXPECT_EQ(warnings().size(), before + 1);  // tried once
  }
  EXPECT_EQ(calls_of(TEST_UPDATER_INCOMPLETE), "");  // nothing called without every name
}

// Here the system's packages update the program: the tick's step loads no library and says so
// once, as news rather than a warning.
TEST_F(Updater, WithoutASystemLibraryItSaysOnceThatPackagesUpdate) {
  // The test's premise: this platform names no updater library.
  ASSERT_FALSE(kSystemUpdaterLibrary);
  // Collects messages of every level and marks those that are not news as "other", so a warning
  // would fail the comparison instead of slipping past a filter.
  const auto said = [&] {
    std::vector<std::string> out;
    for (const auto& r : logs())
      if (r.target == "tarvel::winsparkle") out.push_back(std::string(r.level == utils::LogLevel::Info ? "info " : "other ") + r.message);
    return out;
  };
  reset_updater_for_tests();
  start_updater_once();
  start_updater_once();
  EXPECT_EQ(updater_state(), UpdaterState::Disabled);
  EXPECT_EQ(said(), std::vector<std::string>{"info no updater on this system: updates come from the system's packages"});
}

}  // namespace
}  // namespace tarvel::desktop
