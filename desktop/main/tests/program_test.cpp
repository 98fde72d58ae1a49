// The program itself, started as a user starts it: without a display, by the run command's
// demo script under Xvfb against the service stand-in, and signing in through a provider's
// page in a web view.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

#include <nlohmann/json.hpp>

#include "program_x11.hpp"
#include "stand_in.hpp"
#include "xvfb_fixture.hpp"

extern char** environ;

namespace tarvel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::map<std::string, std::optional<std::string>>;  // none: removed

class Child {
 public:
  Child(std::vector<std::string> argv, const Env& changes, const fs::path& output) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
      if (value) env[name] = *value;
      else env.erase(name);
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that what it starts is stopped with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&pid_, args[0], &files, &attributes, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // The exit status once it ended within the time; none when it is still running.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The board screen is up: its header's blue logo mark is on screen.
bool board_header_shown(const ui::Pixels& p) {
  int blue = 0;
  for (std::uint32_t y = 50; y < 95 && y < p.height; ++y)
    for (std::uint32_t x = 20; x < 60 && x < p.width; ++x) {
      const auto c = p.at(x, y);
      blue += c.b > c.r + 40 && c.b > c.g + 40;
    }
  return blue > 100;
}

// Pixels within a few levels of the colour on every channel.
int pixels_of_colour(const ui::Pixels& p, int r, int g, int b) {
  int n = 0;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const auto c = p.at(x, y);
      n += std::abs(c.r - r) <= 12 && std::abs(c.g - g) <= 12 && std::abs(c.b - b) <= 12;
    }
  return n;
}

// The stand-in's requests of one method and target, from its request log.
std::vector<nlohmann::json> requests_to(const fs::path& log, std::string_view method, std::string_view target) {
  std::vector<nlohmann::json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_object() && request.value("method", "") == method && request.value("target", "") == target)
      out.push_back(std::move(request));
  }
  return out;
}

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
  EXPECT_EQ(text_of(dir_ / "output.txt").find("[20"), std::string::npos) << text_of(dir_ / "output.txt");
}

// The run command's last step: the stand-in seeded with the demo user and board, the program
// with the environment it reads, the stand-in stopped when the program has ended.
TEST_F(Program, TheDemoRunSignsInOpensTheDemoBoardAndEndsWithStatusZeroWhenClosed) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const fs::path home = dir_ / "demo";
  const fs::path requests = dir_ / "requests.jsonl";
  Child run({TARVEL_RUN_DEMO, TARVEL_PROGRAM, TARVEL_SERVICE_DIR},
            {{"TARVEL_DEMO_HOME", home.string()}, {"DISPLAY", std::string(::getenv("DISPLAY"))},
             {"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"},
             {"TARVEL_STAND_IN_REQUEST_LOG", requests.string()}},
            dir_ / "output.txt");
  ASSERT_TRUE(run.started());

  std::optional<std::uintptr_t> window;
  ASSERT_TRUE(eventually([&] { return (window = testing::find_window(x.display(), "Tarvel")).has_value(); }, 120s))
      << text_of(dir_ / "output.txt");
  const auto size = testing::window_size(x.display(), *window);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::pair{1024, 768})) << "no window.json yet";

  // Signed in with the demo user from the environment; the demo board is the active tab.
  ASSERT_TRUE(eventually([&] { return fs::exists(home / "auth.token"); }, 30s)) << text_of(dir_ / "output.txt");
  EXPECT_EQ(text_of(home / "auth.token"), "demo-token");
  // The tab's title is the placeholder until the board's own title arrives with its load.
  const std::string first_session = text_of(home / "session.json");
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
  ASSERT_TRUE(shown) << text_of(dir_ / "output.txt");
  // The tab strip stands apart from the board screen below it.
  EXPECT_NE(shot.at(600, 10), shot.at(600, 400));

  // A resize is saved once it has settled; the close ends the program with status 0.
  testing::resize_window(x.display(), *window, 900, 640);
  ASSERT_TRUE(eventually([&] { return fs::exists(home / "window.json"); }, 10s)) << text_of(dir_ / "output.txt");
  EXPECT_EQ(text_of(home / "window.json"), R"({"height":640.0,"width":900.0})");
  testing::request_close(x.display(), *window);
  EXPECT_EQ(run.wait(30s), 0) << text_of(dir_ / "output.txt");
  EXPECT_FALSE(testing::find_window(x.display(), "Tarvel").has_value());
  EXPECT_EQ(text_of(home / "session.json"), R"({"active":1,"boards":[{"id":"demo-board","title":"Демо-доска"}]})");
  // The board's view reached the stand-in before the program ended.
  const auto views = requests_to(requests, "POST", "/boards/demo-board/view");
  ASSERT_EQ(views.size(), 1u) << text_of(requests);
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
    ASSERT_EQ(git.wait(120s), 0) << text_of(dir_ / "clone.txt");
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
      << text_of(dir_ / "output.txt");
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
  ASSERT_TRUE(drawn) << text_of(dir_ / "output.txt");

  testing::request_close(x.display(), *window);
  EXPECT_EQ(run.wait(30s), 0) << text_of(dir_ / "output.txt");
  // The demo keeps its files in the new user's data folder.
  const fs::path demo = home / ".local" / "share" / "tarvel-demo";
  EXPECT_EQ(text_of(demo / "auth.token"), "demo-token");
  EXPECT_EQ(text_of(demo / "session.json"), R"({"active":1,"boards":[{"id":"demo-board","title":"Демо-доска"}]})");
}

// The middles of the sign-in card's buttons: the bands of rows with the buttons' dark text in
// the middle of the window, top to bottom.
std::vector<ui::Point> sign_in_buttons(const ui::Pixels& p) {
  std::vector<ui::Point> middles;
  std::optional<std::uint32_t> top;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    int dark = 0;
    for (std::uint32_t x = p.width / 2 - 150; x < p.width / 2 + 150; ++x) {
      const auto c = p.at(x, y);
      dark += c.r < 0x50 && c.g < 0x50 && c.b < 0x50;
    }
    if (dark > 0 && !top) top = y;
    if (dark == 0 && top) {
      middles.push_back(ui::Point{float(p.width / 2), float(*top + y) / 2});
      top.reset();
    }
  }
  return middles;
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
      << text_of(dir_ / "output.txt");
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
  ASSERT_TRUE(found) << text_of(dir_ / "output.txt");
  input.click(buttons[0]);

  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "auth.token"); }, 60s)) << text_of(dir_ / "output.txt");
  EXPECT_EQ(text_of(dir_ / "auth.token"), "test-token");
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
  ASSERT_TRUE(eventually([&] { return board_lists() > 0; }, 30s)) << text_of(dir_ / "output.txt");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(board_lists(), 1);
  testing::request_close(x.display(), *window);
  EXPECT_EQ(program.wait(30s), 0) << text_of(dir_ / "output.txt");
  EXPECT_EQ(text_of(dir_ / "output.txt").find("runtime error"), std::string::npos) << text_of(dir_ / "output.txt");
}

}  // namespace
}  // namespace tarvel::desktop
