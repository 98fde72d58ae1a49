// The program itself, started as a user starts it: without a display, by the run command's
// demo script under Xvfb against the service stand-in, and signing in through a provider's
// page in a web view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "program_process.hpp"
#include "program_x11.hpp"
#include "stand_in.hpp"
#include "xvfb_fixture.hpp"

namespace tarvel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = testing::ProcessEnv;
using Child = testing::ChildProcess;
using testing::board_header_shown;
using testing::eventually;
using testing::pixels_of_colour;
using testing::sign_in_buttons;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvel-program-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Program, WithoutADisplayItEndsWithStatusOneAndSaysNothing) {
  Child child({TARVEL_PROGRAM},
              {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt},
               {"TARVEL_SESSION_FILE", (dir_ / "session.json").string()}, {"TARVEL_LOG", "info"}},
              dir_ / "output.txt");
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(60s), 1);
  EXPECT_EQ(testing::file_text(dir_ / "output.txt").find("[20"), std::string::npos) << testing::file_text(dir_ / "output.txt");
}

// The run command's last step: the stand-in seeded with the demo user and board, the program
// with the environment it reads, the stand-in stopped when the program has ended.
TEST_F(Program, TheDemoRunSignsInOpensTheDemoBoardAndEndsWithStatusZeroWhenClosed) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const fs::path home = dir_ / "demo";
  const fs::path user = home / "demo-user";  // the demo user's own folder
  const fs::path requests = dir_ / "requests.jsonl";
  Child run({TARVEL_RUN_DEMO, TARVEL_PROGRAM, TARVEL_SERVICE_DIR},
            {{"TARVEL_DEMO_HOME", home.string()}, {"DISPLAY", std::string(::getenv("DISPLAY"))},
             {"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"},
             {"TARVEL_STAND_IN_REQUEST_LOG", requests.string()}},
            dir_ / "output.txt");
  ASSERT_TRUE(run.started());

  std::optional<std::uintptr_t> window;
  ASSERT_TRUE(eventually([&] { return (window = testing::find_window(x.display(), "Tarvel")).has_value(); }, 120s))
      << testing::file_text(dir_ / "output.txt");
  const auto size = testing::window_size(x.display(), *window);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::pair{1024, 768})) << "no window.json yet";

  // Signed in with the demo user from the environment; the demo board is the active tab.
  ASSERT_TRUE(eventually([&] { return fs::exists(user / "auth.token"); }, 30s)) << testing::file_text(dir_ / "output.txt");
  EXPECT_EQ(testing::file_text(user / "auth.token"), "demo-token");
  // The tab's title is the placeholder until the board's own title arrives with its load.
  const std::string first_session = testing::file_text(user / "session.json");
  EXPECT_TRUE(first_session == R"({"active":1,"boards":[{"id":"demo-board","title":"Без названия"}]})" ||
              first_session == R"({"active":1,"boards":[{"id":"demo-board","title":"Демо-доска"}]})")
      << first_session;

  // The board screen replaces the loading screen once the demo board has loaded.
  ui::testing::XInput input(x.display(), ui::NativeHandle{ui::NativeHandle::Kind::X11, *window, 0});
  input.move({300, 200});
  input.move({320, 220});
  ui::Pixels shot;
  const auto screen_shown = [&] {
    shot = input.screenshot(1024, 768);
    return board_header_shown(shot);
  };
  const bool shown = eventually(screen_shown, 40s);
  ASSERT_TRUE(ui::write_png(shot, std::string(TARVEL_MAIN_TEST_OUTPUT_DIR) + "/demo_window.png").has_value());
  ASSERT_TRUE(shown) << testing::file_text(dir_ / "output.txt");
  // The tab strip stands apart from the board screen below it.
  EXPECT_NE(shot.at(600, 10), shot.at(600, 400));

  // A resize is saved once it has settled; the close ends the program with status 0.
  testing::resize_window(x.display(), *window, 900, 640);
  ASSERT_TRUE(eventually([&] { return fs::exists(user / "window.json"); }, 10s)) << testing::file_text(dir_ / "output.txt");
  EXPECT_EQ(testing::file_text(user / "window.json"), R"({"height":640.0,"width":900.0})");
  ui::testing::request_close(x.display(), *window);
  EXPECT_EQ(run.wait(30s), 0) << testing::file_text(dir_ / "output.txt");
  EXPECT_FALSE(testing::find_window(x.display(), "Tarvel").has_value());
  EXPECT_EQ(testing::file_text(user / "session.json"), R"({"active":1,"boards":[{"id":"demo-board","title":"Демо-доска"}]})");
  // The board's view reached the stand-in before the program ended.
  const auto views = testing::logged_requests(requests, "POST", "/boards/demo-board/view");
  ASSERT_EQ(views.size(), 1u) << testing::file_text(requests);
  const auto view = nlohmann::json::parse(views[0].at("body").get<std::string>(), nullptr, false);
  EXPECT_TRUE(view.is_object() && view.contains("x") && view.contains("y") && view.contains("zoom")) << views[0].dump();
}

// The run command as a new user runs it: a fresh clone of this source and a home folder of
// its own. Its build step is pointed at this build tree, which holds the program already, so
// that the check costs no second build; the scripts, the stand-in and its seed are the clone's.
TEST_F(Program, TheRunCommandFromAFreshCloneShowsTheSeededDemoBoard) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  if (!fs::exists(fs::path(TARVEL_SOURCE_DIR) / ".git")) GTEST_SKIP() << "the source is not a git checkout";
  const fs::path clone = dir_ / "tarvel";
  {
    Child git({"/usr/bin/git", "clone", "--quiet", TARVEL_SOURCE_DIR, clone.string()}, {}, dir_ / "clone.txt");
    ASSERT_TRUE(git.started());
    ASSERT_EQ(git.wait(120s), 0) << testing::file_text(dir_ / "clone.txt");
  }
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  Env env{{"HOME", home.string()},
          {"DISPLAY", std::string(::getenv("DISPLAY"))},
          {"SDL_VIDEODRIVER", "x11"},
          {"ASAN_OPTIONS", "detect_leaks=0"},
          {"TARVEL_RUN_BUILD_DIR", TARVEL_BUILD_TREE}};
  // The packages come from the registry as for anyone, through this machine's npm cache.
  if (const char* own_home = ::getenv("HOME")) env["npm_config_cache"] = (fs::path(own_home) / ".npm").string();
  for (const char* var : {"TARVEL_DEMO_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                          "TARVEL_SESSION_FILE", "TARVEL_CACHE_DIR", "TARVEL_API", "TARVEL_ASSET_BASE",
                          "TARVEL_EMAIL", "TARVEL_PASSWORD", "TARVEL_BOARD_ID", "TARVEL_LOG"})
    env[var] = std::nullopt;
  Child run({"/bin/bash", (clone / "scripts" / "run.sh").string()}, env, dir_ / "output.txt");
  ASSERT_TRUE(run.started());

  std::optional<std::uintptr_t> window;
  ASSERT_TRUE(eventually([&] { return (window = testing::find_window(x.display(), "Tarvel")).has_value(); }, 240s))
      << testing::file_text(dir_ / "output.txt");
  ui::testing::XInput input(x.display(), ui::NativeHandle{ui::NativeHandle::Kind::X11, *window, 0});
  // The seeded shapes in their fill colours once the board has loaded and drawn.
  struct Fill {
    const char* what;
    int r, g, b;
  };
  const Fill fills[] = {{"rectangle", 0xFF, 0xB7, 0x4D},
                        {"ellipse", 0x4F, 0xC3, 0xF7},
                        {"triangle", 0x81, 0xC7, 0x84},
                        {"star", 0xF0, 0x62, 0x92}};
  // The text box "Добро пожаловать в Tarvel": its top left (60, 440) is at (117, 573) with the
  // seeded view (centre 455, 270 at 100 %) in the board area below the tab strip.
  const auto text_pixels = [](const ui::Pixels& p) {
    int n = 0;
    for (std::uint32_t y = 565; y < 615; ++y)
      for (std::uint32_t x = 110; x < 560; ++x) n += p.at(x, y).r < 150;
    return n;
  };
  ui::Pixels shot;
  const bool drawn = eventually(
      [&] {
        shot = input.screenshot(1024, 768);
        return board_header_shown(shot) && text_pixels(shot) > 100 &&
               std::ranges::all_of(fills, [&](const Fill& f) { return pixels_of_colour(shot, f.r, f.g, f.b) > 2000; });
      },
      60s);
  ASSERT_TRUE(ui::write_png(shot, std::string(TARVEL_MAIN_TEST_OUTPUT_DIR) + "/fresh_clone_demo.png").has_value());
  for (const Fill& f : fills) EXPECT_GT(pixels_of_colour(shot, f.r, f.g, f.b), 2000) << f.what;
  EXPECT_GT(text_pixels(shot), 100) << "the text box";
  ASSERT_TRUE(drawn) << testing::file_text(dir_ / "output.txt");

  ui::testing::request_close(x.display(), *window);
  EXPECT_EQ(run.wait(30s), 0) << testing::file_text(dir_ / "output.txt");
  // The demo keeps its user's files in the new user's data folder.
  const fs::path demo = home / ".local" / "share" / "tarvel-demo" / "demo-user";
  EXPECT_EQ(testing::file_text(demo / "auth.token"), "demo-token");
  EXPECT_EQ(testing::file_text(demo / "session.json"), R"({"active":1,"boards":[{"id":"demo-board","title":"Демо-доска"}]})");
}

// The sign-in page of a provider opens in a web view over the window (the sanitizer build's
// program keeps WebKit's objects apart from its own code), walks through its pages, leaves the
// token in its cookie, and the program is signed in with it once.
TEST_F(Program, SignsInThroughTheProvidersPageInAWebView) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  test::ServiceStandIn service;
  // Three buttons once the settings have arrived: Yandex ID, VK ID and email.
  service.command({{"cmd", "settings"},
                   {"value",
                    {{"public_registration_enabled", true},
                     {"google_login_enabled", false},
                     {"yandex_login_enabled", true},
                     {"vk_login_enabled", true}}}});
  service.command({{"cmd", "web_pages"}, {"steps", 2}});
  Child program({TARVEL_PROGRAM},
                {{"DISPLAY", std::string(::getenv("DISPLAY"))}, {"SDL_VIDEODRIVER", "x11"},
                 {"TARVEL_API", service.base_url()}, {"TARVEL_ASSET_BASE", service.base_url()},
                 {"TARVEL_SESSION_FILE", (dir_ / "session.json").string()}, {"TARVEL_CACHE_DIR", (dir_ / "cache").string()},
                 {"HOME", dir_.string()}, {"TARVEL_EMAIL", std::nullopt}, {"TARVEL_PASSWORD", std::nullopt},
                 {"TARVEL_BOARD_ID", std::nullopt}, {"TARVEL_LOG", "info"}, {"ASAN_OPTIONS", "detect_leaks=0"}},
                dir_ / "output.txt");
  ASSERT_TRUE(program.started());
  std::optional<std::uintptr_t> window;
  ASSERT_TRUE(eventually([&] { return (window = testing::find_window(x.display(), "Tarvel")).has_value(); }, 60s))
      << testing::file_text(dir_ / "output.txt");
  ui::testing::XInput input(x.display(), ui::NativeHandle{ui::NativeHandle::Kind::X11, *window, 0});
  ui::Pixels shot;
  std::vector<ui::Point> buttons;
  const bool found = eventually(
      [&] {
        input.move({10, 10});
        shot = input.screenshot(1024, 768);
        buttons = sign_in_buttons(shot);
        return buttons.size() == 3;
      },
      60s);
  ASSERT_TRUE(ui::write_png(shot, std::string(TARVEL_MAIN_TEST_OUTPUT_DIR) + "/sign_in_screen.png").has_value());
  ASSERT_TRUE(found) << testing::file_text(dir_ / "output.txt");
  input.click(buttons[0]);

  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "auth.token"); }, 60s)) << testing::file_text(dir_ / "output.txt");
  EXPECT_EQ(testing::file_text(dir_ / "auth.token"), "test-token");
  int pages = 0;
  for (const auto& r : service.requests()) pages += r["target"].get<std::string>().starts_with("/oauth/yandex");
  EXPECT_EQ(pages, 3) << "two steps, then the page that sets the cookie";
  // Signed in once: the dashboard's list is asked for with the token, one time.
  const auto board_lists = [&] {
    int lists = 0;
    for (const auto& r : service.requests())
      lists += r["target"] == "/boards/all" && r["headers"].value("authorization", "") == "Bearer test-token";
    return lists;
  };
  ASSERT_TRUE(eventually([&] { return board_lists() > 0; }, 30s)) << testing::file_text(dir_ / "output.txt");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(board_lists(), 1);
  ui::testing::request_close(x.display(), *window);
  EXPECT_EQ(program.wait(30s), 0) << testing::file_text(dir_ / "output.txt");
  EXPECT_EQ(testing::file_text(dir_ / "output.txt").find("runtime error"), std::string::npos) << testing::file_text(dir_ / "output.txt");
}

}  // namespace
}  // namespace tarvel::desktop
