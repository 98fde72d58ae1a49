// The program end to end, as its users see it: real `tarvel` processes under Xvfb against the
// service stand-in, driven by real pointer and key events. The stand-in's own yjs document is
// the judge of what reached the service. Every step writes its screenshot.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gif_writer.hpp"
#include "pdf_fixtures.hpp"
#include "program_process.hpp"
#include "program_x11.hpp"
#include "stand_in.hpp"
#include "tarvel/client/base64.hpp"
#include "xvfb_fixture.hpp"

namespace tarvel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::file_text;
using testing::pixels_of_colour;
using testing::solid_png_base64;

constexpr std::uint32_t kWidth = 1024, kHeight = 768;

using testing::middle_of;
using testing::Rgb;
constexpr Rgb kPlanPreview{0x7E, 0x57, 0xC2};
constexpr Rgb kNotesPreview{0x26, 0xA6, 0x9A};
constexpr Rgb kSeededEllipse{0x4F, 0xC3, 0xF7};
constexpr Rgb kPinkSwatch{0xE9, 0x1E, 0x63};  // the fill popup's "#E91E63"

// Controls of the board screen in a 1024 × 768 window.
constexpr ui::Point kTextTool{37, 183};
constexpr ui::Point kShapeTool{37, 263};
constexpr ui::Point kRectangleKind{100, 223};  // first of the shape tool's flyout
constexpr ui::Point kZoomIn{987, 733};
constexpr ui::Point kUndo{537, 72}, kRedo{567, 72};

// The board's saved view puts world (x, y) at window (x + 112, y + 103.5): its centre (400,
// 300) at the middle of the board area below the 39-pixel tab strip.
constexpr float kViewX = 400, kViewY = 300;
ui::Point on_screen(float x, float y) {
  return {x - kViewX + kWidth / 2.0f, y - kViewY + 39.0f + (kHeight - 39.0f) / 2.0f};
}

std::string output_png(std::string_view name) {
  return std::string(TARVEL_MAIN_TEST_OUTPUT_DIR) + "/e2e_" + std::string(name) + ".png";
}

// The middle of the box around the pixels of a colour, when there are at least `least`: unlike
// their mean, it stays put when a remote cursor and its name cover part of a shape.
std::optional<ui::Point> box_middle_of(const ui::Pixels& p, Rgb c, int least) {
  std::uint32_t x0 = p.width, y0 = p.height, x1 = 0, y1 = 0;
  int n = 0;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const auto px = p.at(x, y);
      if (std::abs(px.r - c.r) <= 12 && std::abs(px.g - c.g) <= 12 && std::abs(px.b - c.b) <= 12) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        ++n;
      }
    }
  if (n < least) return std::nullopt;
  return ui::Point{(float(x0) + float(x1)) / 2, (float(y0) + float(y1)) / 2};
}

// The e-mail form's violet submit button: the middle row of its pixels in the window's middle.
std::optional<float> submit_button_row(const ui::Pixels& p) {
  std::vector<std::uint32_t> rows;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const auto c = p.at(p.width / 2 - 100, y);
    if (c.b > 200 && c.r > 90 && c.r < 150 && c.g < 120) rows.push_back(y);
  }
  if (rows.size() < 20) return std::nullopt;
  return float(rows.front() + rows.back()) / 2;
}

// Dark pixels (an outline, text) in the rectangle [x0, x1) × [y0, y1).
int dark_pixels(const ui::Pixels& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  int n = 0;
  for (std::uint32_t y = y0; y < y1 && y < p.height; ++y)
    for (std::uint32_t x = x0; x < x1 && x < p.width; ++x) {
      const auto c = p.at(x, y);
      n += c.r < 0x50 && c.g < 0x50 && c.b < 0x50;
    }
  return n;
}

// Pixels of the rectangle that differ between two screenshots by more than a few levels.
int changed_pixels(const ui::Pixels& a, const ui::Pixels& b, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                   std::uint32_t y1) {
  int n = 0;
  for (std::uint32_t y = y0; y < y1 && y < a.height && y < b.height; ++y)
    for (std::uint32_t x = x0; x < x1 && x < a.width && x < b.width; ++x) {
      const auto c = a.at(x, y), d = b.at(x, y);
      n += std::abs(c.r - d.r) + std::abs(c.g - d.g) + std::abs(c.b - d.b) > 30;
    }
  return n;
}

// The selection toolbar's buttons between rows y0 and y1: the white panel's middle row, and
// the middles of the dark icons along it, left to right.
std::vector<ui::Point> toolbar_buttons(const ui::Pixels& p, std::uint32_t y0, std::uint32_t y1) {
  const auto white = [&](std::uint32_t x, std::uint32_t y) {
    const auto c = p.at(x, y);
    return c.r == 255 && c.g == 255 && c.b == 255;
  };
  std::vector<std::uint32_t> rows;
  for (std::uint32_t y = y0; y < y1 && y < p.height; ++y) {
    int n = 0;
    for (std::uint32_t x = 100; x < p.width; ++x) n += white(x, y);
    if (n > 150) rows.push_back(y);
  }
  std::vector<ui::Point> out;
  if (rows.size() < 20) return out;
  const std::uint32_t y = (rows.front() + rows.back()) / 2;
  std::optional<std::uint32_t> start;
  std::uint32_t last_dark = 0;
  for (std::uint32_t x = 100; x < p.width; ++x) {
    bool dark = false;
    for (std::uint32_t dy = 0; dy < 9 && !dark; ++dy) {
      const auto c = p.at(x, y - 4 + dy);
      dark = c.r < 0x90 && c.g < 0x90 && c.b < 0x90;
    }
    if (dark) {
      if (!start) start = x;
      last_dark = x;
    } else if (start && x - last_dark > 8) {
      out.push_back({float(*start + last_dark) / 2, float(y)});
      start.reset();
    }
  }
  return out;
}

// A drag at a hand's pace: pressed, moved in steps the program sees one by one, released.
void slow_drag(ui::testing::XInput& input, ui::Point from, ui::Point to, ui::MouseButton button = ui::MouseButton::Left) {
  input.move(from);
  input.press(button);
  for (int i = 1; i <= 10; ++i) {
    input.move({from.x + (to.x - from.x) * float(i) / 10, from.y + (to.y - from.y) * float(i) / 10});
    std::this_thread::sleep_for(60ms);
  }
  input.release(button);
}

// One key press per character, with Shift where the US layout needs it.
void type_text(ui::testing::XInput& input, std::string_view text) {
  for (const char ch : text) {
    const std::string one(1, ch);
    if (ch >= 'a' && ch <= 'z') input.key(one.c_str());
    else if (ch >= '0' && ch <= '9') input.key(one.c_str());
    else if (ch >= 'A' && ch <= 'Z') input.key(std::string(1, char(ch - 'A' + 'a')).c_str(), {.shift = true});
    else if (ch == '@') input.key("at", {.shift = true});
    else if (ch == '.') input.key("period");
    else if (ch == '-') input.key("minus");
    else if (ch == ' ') input.key("space");
    // A key at a time, as a person types: the field's text is rebuilt from each message.
    std::this_thread::sleep_for(120ms);
  }
}

// The entities of the stand-in's document whose components hold `type`.
std::vector<std::pair<std::string, json>> entities_with(const json& document, std::string_view type) {
  std::vector<std::pair<std::string, json>> out;
  for (const auto& [id, entity] : document.at("entities").items()) {
    if (!entity.value("alive", false) || !entity.contains("components")) continue;
    const json& components = entity.at("components");
    if (components.contains(type) && components.at(type).value("alive", false)) out.emplace_back(id, entity);
  }
  return out;
}

// A program of one user on an X server of its own.
class UserWindow {
 public:
  UserWindow(ui::testing::Xvfb& x, const test::ServiceStandIn& service, const fs::path& home, std::string name,
             const testing::ProcessEnv& extra = {})
      : x_(x), home_(home), name_(std::move(name)) {
    fs::create_directories(home_);
    testing::ProcessEnv env = testing::program_env(testing::display_name(x_.display()), service.base_url(), home_);
    env["TARVEL_LOG"] = "info,tarvel::platform=off";
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    for (const auto& [k, v] : extra) env[k] = v;
    process_.emplace(std::vector<std::string>{TARVEL_PROGRAM}, env, home_ / ("output-" + std::to_string(++runs_) + ".txt"));
    output_ = home_ / ("output-" + std::to_string(runs_) + ".txt");
  }
  bool started() const { return process_ && process_->started(); }
  std::string output() const { return file_text(output_); }
  const fs::path& home() const { return home_; }

  bool find_window() {
    if (!eventually([&] { return (window_ = testing::find_window(x_.display(), "Tarvel")).has_value(); }, 120s))
      return false;
    input_.emplace(x_.display(), ui::NativeHandle{ui::NativeHandle::Kind::X11, *window_, 0});
    return true;
  }
  ui::testing::XInput& input() { return *input_; }
  ui::Pixels shot() { return input_->screenshot(kWidth, kHeight); }
  // Screenshots until one satisfies `condition`; the last one is written under `name`.
  template <class F>
  bool wait_for(std::string_view name, F condition, std::chrono::milliseconds limit, ui::Pixels* last = nullptr) {
    ui::Pixels p;
    const bool met = eventually(
        [&] {
          p = shot();
          return condition(p);
        },
        limit);
    (void)ui::write_png(p, output_png(name_ + "_" + std::string(name)));
    if (last) *last = std::move(p);
    return met;
  }
  void picture(std::string_view name) {
    (void)wait_for(name, [](const ui::Pixels&) { return true; }, 0ms);
  }
  // Signs in through the e-mail form with real keys.
  void sign_in(std::string_view email, std::string_view password) {
    std::vector<ui::Point> buttons;
    ASSERT_TRUE(wait_for("sign_in", [&](const ui::Pixels& p) { return (buttons = testing::sign_in_buttons(p)).size() == 1; },
                         90s))
        << output();
    input_->click(buttons[0]);
    std::optional<float> submit;
    ASSERT_TRUE(wait_for("email_form", [&](const ui::Pixels& p) { return (submit = submit_button_row(p)).has_value(); },
                         30s))
        << output();
    input_->click({kWidth / 2.0f, *submit - 100});
    std::this_thread::sleep_for(300ms);
    type_text(*input_, email);
    input_->click({kWidth / 2.0f, *submit - 50});
    std::this_thread::sleep_for(300ms);
    type_text(*input_, password);
    std::this_thread::sleep_for(500ms);
    picture("email_form_typed");
    input_->key("Return");
  }
  // From the dashboard, the board whose preview has this colour; until its screen shows `drawn`.
  void open_from_dashboard(Rgb preview, Rgb drawn) {
    std::optional<ui::Point> card;
    ASSERT_TRUE(wait_for("dashboard", [&](const ui::Pixels& p) { return (card = middle_of(p, preview, 200)).has_value(); },
                         60s))
        << output();
    input_->click(*card);
    ASSERT_TRUE(wait_for(
        "board_open",
        [&](const ui::Pixels& p) { return testing::board_header_shown(p) && middle_of(p, drawn, 2000).has_value(); },
        60s))
        << output();
  }
  // The board screen with the seeded ellipse drawn.
  bool wait_for_board(std::string_view name) {
    return wait_for(
        name,
        [&](const ui::Pixels& p) { return testing::board_header_shown(p) && middle_of(p, kSeededEllipse, 2000).has_value(); },
        90s);
  }
  void close() { testing::request_close(x_.display(), *window_); }
  std::optional<int> wait_exit(std::chrono::milliseconds limit) { return process_->wait(limit); }

 private:
  static inline int runs_ = 0;
  ui::testing::Xvfb& x_;
  fs::path home_;
  fs::path output_;
  std::string name_;
  std::optional<testing::ChildProcess> process_;
  std::optional<std::uintptr_t> window_;
  std::optional<ui::testing::XInput> input_;
};

// A second X server for a second window. Starting one makes it the process's DISPLAY; the
// first stays that, for the programs the other tests start.
struct SecondScreen {
  std::string first = ::getenv("DISPLAY") ? ::getenv("DISPLAY") : "";
  ui::testing::Xvfb x;
  SecondScreen() { ::setenv("DISPLAY", first.c_str(), 1); }
};

// A user's program on the shared board: a folder of their own under `dir` with their saved token
// and the board's tab, so it opens signed in on "plan".
UserWindow user_on_plan(ui::testing::Xvfb& x, const test::ServiceStandIn& service, const fs::path& dir,
                        std::string_view user, std::string name, const testing::ProcessEnv& extra = {}) {
  const fs::path home = dir / user;
  fs::create_directories(home);
  std::ofstream(home / "auth.token") << "token-" << user;
  std::ofstream(home / "session.json") << R"({"active":1,"boards":[{"id":"plan","title":"План запуска"}]})";
  return UserWindow(x, service, home, std::move(name), extra);
}

// Closes every window first, so the programs end together, then expects each to end cleanly.
void close_windows(std::initializer_list<UserWindow*> windows) {
  for (UserWindow* w : windows) w->close();
  for (UserWindow* w : windows) EXPECT_EQ(w->wait_exit(30s), 0) << w->output();
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvel-e2e-" + std::to_string(::getpid()));
    remove_folders_of_ended_runs();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    service_.command({{"cmd", "user"}, {"id", "u-anna"}, {"token", "token-anna"}, {"email", "anna@example.test"},
                      {"password", "anna-pass"}, {"username", "anna"}});
    service_.command({{"cmd", "user"}, {"id", "u-boris"}, {"token", "token-boris"}, {"email", "boris@example.test"},
                      {"password", "boris-pass"}, {"username", "boris"}});
    service_.command({{"cmd", "settings"},
                      {"value",
                       {{"public_registration_enabled", true},
                        {"google_login_enabled", false},
                        {"yandex_login_enabled", false},
                        {"vk_login_enabled", false}}}});
    const auto board = [&](const char* id, const char* title, Rgb preview, json roles) {
      const std::string path = std::string("/assets/previews/") + id + ".png";
      service_.command({{"cmd", "asset"}, {"path", path}, {"body_b64", solid_png_base64(dir_ / "preview.png", preview.r, preview.g, preview.b)}});
      service_.command({{"cmd", "board"},
                        {"id", id},
                        {"record", {{"id", id}, {"title", title}, {"preview_url", service_.base_url() + path}}},
                        {"roles", std::move(roles)}});
      service_.command({{"cmd", "saved_view"}, {"board", id}, {"view", {{"x", kViewX}, {"y", kViewY}, {"zoom", 1}}}});
    };
    board("plan", "План запуска", kPlanPreview, {{"u-anna", "owner"}, {"u-boris", "editor"}});
    board("notes", "Заметки", kNotesPreview, {{"u-anna", "owner"}});
    // One ellipse on the shared board: centre (600, 200), 160 × 100.
    service_.command(
        {{"cmd", "seed_entities"},
         {"board", "plan"},
         {"entities",
          {{{"entity", 4294967297},
            {"components",
             {{{"type", "transform"}, {"position", {600, 200}}},
              {{"type", "shape"}, {"shape", "ellipse"}, {"rx", 80}, {"ry", 50}, {"fill", "#4FC3F7"}}}}}}}});
  }
  void TearDown() override { fs::remove_all(dir_); }
  // An aborted run never reaches TearDown: the folders of test processes that are gone go here.
  static void remove_folders_of_ended_runs() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("tarvel-e2e-")) continue;
      const std::string digits = name.substr(11);
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        continue;
      const pid_t pid = static_cast<pid_t>(std::stol(digits));
      if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
    }
  }

  json document(const char* board) { return service_.command({{"cmd", "document"}, {"board", board}}); }

  // A user's program ("anna" or "boris"), signed in with the saved token and the shared board's tab restored.
  UserWindow signed_in_on_plan(ui::testing::Xvfb& x, std::string name, std::string_view user = "anna",
                               const testing::ProcessEnv& extra = {}) {
    return user_on_plan(x, service_, dir_, user, std::move(name), extra);
  }

  test::ServiceStandIn service_;
  fs::path dir_;
};

// Steps 1 and 2: an empty per-user folder, the sign-in screen, the e-mail form typed with real
// keys, the dashboard with the seeded boards and their previews; a press on a board's card
// opens it in a tab, and the palette's shape tool with a real drag makes a rectangle that the
// stand-in's document holds.
TEST_F(EndToEnd, SignInOpenABoardFromTheDashboardAndDrawARectangle) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna(x, service_, dir_ / "anna", "anna");
  ASSERT_TRUE(anna.started());
  ASSERT_TRUE(anna.find_window()) << anna.output();
  anna.sign_in("anna@example.test", "anna-pass");
  if (HasFatalFailure()) return;

  // The dashboard lists both boards with their previews.
  ASSERT_TRUE(anna.wait_for(
      "dashboard_both",
      [&](const ui::Pixels& p) { return middle_of(p, kPlanPreview, 200) && middle_of(p, kNotesPreview, 200); }, 60s))
      << anna.output();
  EXPECT_EQ(file_text(anna.home() / "auth.token"), "token-anna");
  anna.open_from_dashboard(kPlanPreview, kSeededEllipse);
  if (HasFatalFailure()) return;
  EXPECT_EQ(file_text(anna.home() / "session.json"), R"({"active":1,"boards":[{"id":"plan","title":"План запуска"}]})");
  const auto ellipse = middle_of(anna.shot(), kSeededEllipse, 2000);
  ASSERT_TRUE(ellipse);
  EXPECT_NEAR(ellipse->x, on_screen(600, 200).x, 3);
  EXPECT_NEAR(ellipse->y, on_screen(600, 200).y, 3);

  // The shape tool's rectangle, then a drag from world (100, 350) to (260, 450).
  anna.input().click(kShapeTool);
  std::this_thread::sleep_for(500ms);
  anna.picture("shape_flyout");
  anna.input().click(kRectangleKind);
  std::this_thread::sleep_for(500ms);
  anna.input().drag(on_screen(100, 350), on_screen(260, 450), 12);
  std::vector<std::pair<std::string, json>> shapes;
  ASSERT_TRUE(eventually([&] { return (shapes = entities_with(document("plan"), "shape")).size() == 2; }, 20s))
      << document("plan").dump() << anna.output();
  anna.picture("rectangle");
  const auto drawn = std::ranges::find_if(shapes, [](const auto& e) { return e.first != "4294967297"; });
  ASSERT_NE(drawn, shapes.end());
  const json& fields = drawn->second["components"]["shape"]["fields"];
  EXPECT_EQ(fields.value("shape", ""), "rect") << drawn->second.dump();
  EXPECT_EQ(fields.value("size", json()), json({160, 100})) << drawn->second.dump();
  const json position = fields.value("position", json::array());
  ASSERT_EQ(position.size(), 2u) << drawn->second.dump();
  EXPECT_NEAR(position[0].get<double>(), 180, 1) << drawn->second.dump();
  EXPECT_NEAR(position[1].get<double>(), 400, 1) << drawn->second.dump();

  // Step 4 as the service sees it: the header's undo takes the rectangle out of the shared
  // document, redo brings it back.
  const auto outline = [](const ui::Pixels& p) {
    const ui::Point a = on_screen(100, 350), b = on_screen(260, 450);
    return dark_pixels(p, std::uint32_t(a.x) - 3, std::uint32_t(a.y) - 3, std::uint32_t(b.x) + 3, std::uint32_t(b.y) + 3);
  };
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("undone", [&](const ui::Pixels& p) { return outline(p) < 20; }, 10s));
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 2; }, 20s))
      << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("redone", [&](const ui::Pixels& p) { return outline(p) > 400; }, 10s));

  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Step 2, the text: a text box made with the text tool and typed into with real keys holds the
// text in the stand-in's document (keys in a native text edit are text writes, never a
// whole-value replacement, which the document refuses for a structural text).
TEST_F(EndToEnd, TextTypedIntoATextBoxReachesTheDocument) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_text");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("text_board")) << anna.output();
  anna.input().click(kTextTool);
  std::this_thread::sleep_for(500ms);
  anna.input().click(on_screen(100, 550));
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "text.content").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  // Into the new box's text, then away from it.
  const ui::Point inside = on_screen(140, 562);
  const auto into_the_text = [&] {
    anna.input().click(inside);
    std::this_thread::sleep_for(80ms);
    anna.input().click(inside);
    std::this_thread::sleep_for(800ms);
  };
  into_the_text();
  // On a loaded machine the box can still be on its way into editing (fonts loading): keys before
  // that are lost, so the first one is typed until the document shows it.
  std::string content;
  const auto typed_content = [&] {
    const auto texts = entities_with(document("plan"), "text.content");
    content = texts.empty() ? "" : texts[0].second["components"]["text.content"].value("content", "");
    return content;
  };
  bool first_try = true;
  ASSERT_TRUE(eventually(
      [&] {
        // The content is marked up ("<block …>h</block>"): the letter follows a tag's end.
        const auto shows_h = [&] { return typed_content().find(">h") != std::string::npos; };
        if (shows_h()) return true;
        // A double click the loaded program took as two clicks leaves the box unedited, and "h"
        // then picks the highlighter: Escape goes back to selecting (or leaves the edit) first.
        if (!std::exchange(first_try, false)) {
          anna.input().key("Escape");
          std::this_thread::sleep_for(300ms);
          into_the_text();
        }
        type_text(anna.input(), "h");
        return eventually(shows_h, 3s);
      },
      40s))
      << content << "\n" << anna.output();
  type_text(anna.input(), "ello");
  anna.picture("typed");
  anna.input().click(on_screen(500, 500));
  EXPECT_TRUE(eventually([&] { return typed_content().find("hello") != std::string::npos; }, 20s))
      << content << "\n" << anna.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Step 3, first half: a second program, signed in as another user on a display of its own,
// opens the same board and shows the first user's rectangle and cursor.
TEST_F(EndToEnd, ASecondUserSeesTheFirstUsersElementsAndCursor) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  UserWindow anna(x, service_, dir_ / "anna", "anna");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  anna.sign_in("anna@example.test", "anna-pass");
  if (HasFatalFailure()) return;
  anna.open_from_dashboard(kPlanPreview, kSeededEllipse);
  if (HasFatalFailure()) return;
  anna.input().click(kShapeTool);
  std::this_thread::sleep_for(500ms);
  anna.input().click(kRectangleKind);
  std::this_thread::sleep_for(500ms);
  anna.input().drag(on_screen(100, 350), on_screen(260, 450), 12);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 2; }, 20s)) << anna.output();

  UserWindow boris(second_screen.x, service_, dir_ / "boris", "boris");
  ASSERT_TRUE(boris.find_window()) << boris.output();
  boris.sign_in("boris@example.test", "boris-pass");
  if (HasFatalFailure()) return;
  boris.open_from_dashboard(kPlanPreview, kSeededEllipse);
  if (HasFatalFailure()) return;
  // Anna's rectangle: its dark outline where she drew it.
  const auto outline = [](const ui::Pixels& p) {
    const ui::Point a = on_screen(100, 350), b = on_screen(260, 450);
    return dark_pixels(p, std::uint32_t(a.x) - 3, std::uint32_t(a.y) - 3, std::uint32_t(b.x) + 3, std::uint32_t(b.y) + 3);
  };
  ASSERT_TRUE(boris.wait_for("sees_rectangle", [&](const ui::Pixels& p) { return outline(p) > 400; }, 30s))
      << boris.output();
  // Anna's pointer moves over her board: her cursor with her name appears in Boris's window,
  // on an empty part of the board where nothing else changes.
  const ui::Point far = on_screen(700, 500);
  const ui::Pixels before = boris.shot();
  const auto cursor_drawn = [&](const ui::Pixels& p) {
    return changed_pixels(before, p, std::uint32_t(far.x) - 10, std::uint32_t(far.y) - 10, std::uint32_t(far.x) + 90,
                          std::uint32_t(far.y) + 50);
  };
  ASSERT_TRUE(boris.wait_for(
      "sees_cursor",
      [&](const ui::Pixels& p) {
        anna.input().move({far.x - 5, far.y});
        anna.input().move(far);
        return cursor_drawn(p) > 100;
      },
      30s))
      << boris.output();

  // Step 4 in both windows: Anna's undo takes her rectangle out of Boris's window too, and her
  // redo brings it back there.
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("undone_here", [&](const ui::Pixels& p) { return outline(p) < 20; }, 10s));
  EXPECT_TRUE(boris.wait_for("undone_there", [&](const ui::Pixels& p) { return outline(p) < 20; }, 10s))
      << boris.output();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 2; }, 20s))
      << document("plan").dump() << anna.output();
  // Anna's cursor, drawn in Boris's window, leaves the box so that only the animation changes it.
  anna.input().move(on_screen(700, 150));
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(boris.wait_for("redone_there", [&](const ui::Pixels& p) { return outline(p) > 400; }, 10s))
      << boris.output();
  close_windows({&boris, &anna});
}

// Step 3, second half: a shape the second user drags moves in the first user's window within a
// second, and the stand-in's document holds the new place.
TEST_F(EndToEnd, AShapeTheSecondUserMovesMovesInTheFirstWindow) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_watch");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("watch_board"))
      << anna.output();
  UserWindow boris = signed_in_on_plan(second_screen.x, "boris_move", "boris");
  ASSERT_TRUE(boris.find_window()) << boris.output();
  ASSERT_TRUE(boris.wait_for_board("move_board"))
      << boris.output();
  const ui::Point from = on_screen(600, 200), to = on_screen(700, 200);
  boris.input().click(from);
  std::this_thread::sleep_for(800ms);
  slow_drag(boris.input(), from, to);
  // The other user's cursor ends on the ellipse in the watching window.
  const auto moved = [&](const ui::Pixels& p) {
    const auto m = box_middle_of(p, kSeededEllipse, 2000);
    return m && std::abs(m->x - to.x) < 4;
  };
  ASSERT_TRUE(boris.wait_for("moved_here", moved, 10s)) << boris.output();
  const auto start = std::chrono::steady_clock::now();
  const bool seen = anna.wait_for("moved_there", moved, 10s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(seen) << document("plan").dump() << boris.output();
  EXPECT_LT(took, 1s);
  // Both windows draw the ellipse where the stand-in's document now holds it.
  const auto ellipse_x = [&]() -> std::optional<double> {
    const json doc = document("plan");
    const json* components = nullptr;
    if (auto e = doc.at("entities").find("4294967297"); e != doc.at("entities").end() && e->contains("components"))
      components = &e->at("components");
    if (!components) return std::nullopt;
    for (const auto& [name, component] : components->items()) {
      const json fields = component.value("fields", json::object());
      if (auto at = fields.find("position"); at != fields.end() && at->is_array() && at->size() == 2)
        return at->at(0).get<double>();
    }
    return std::nullopt;
  };
  std::optional<double> stored;
  EXPECT_TRUE(eventually([&] { return (stored = ellipse_x()) && std::abs(*stored - 700) < 4; }, 10s))
      << document("plan").dump();
  close_windows({&boris, &anna});
}

// Step 5: the stand-in drops the first user's socket and refuses it for 5 s while she draws a
// second rectangle; once it is back, the stand-in's document holds both rectangles, each once.
TEST_F(EndToEnd, AnEditMadeWhileTheSocketIsDownArrivesOnceAfterTheReconnect) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_offline");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("offline_board")) << anna.output();
  const auto rectangle = [&](float x0, float y0) {
    anna.input().click(kShapeTool);
    std::this_thread::sleep_for(500ms);
    anna.input().click(kRectangleKind);
    std::this_thread::sleep_for(500ms);
    anna.input().drag(on_screen(x0, y0), on_screen(x0 + 160, y0 + 100), 12);
  };
  rectangle(100, 350);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 2; }, 20s)) << anna.output();
  const json dropped = service_.command({{"cmd", "ws_outage"}, {"board", "plan"}, {"user", "u-anna"}, {"ms", 5000}});
  EXPECT_EQ(dropped.value("dropped", 0), 1);
  rectangle(400, 450);
  anna.picture("offline_drawn");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(entities_with(document("plan"), "shape").size(), 2u) << "nothing reaches the service while it is down";
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 3; }, 30s))
      << document("plan").dump() << anna.output();
  std::this_thread::sleep_for(2s);
  const json after = document("plan");
  EXPECT_EQ(entities_with(after, "shape").size(), 3u) << after.dump();
  EXPECT_EQ(after.value("commits", 0), 2) << "each rectangle applied once";
  anna.picture("offline_back");
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// The selection toolbar's fill button over the selected element at `element`, once the toolbar
// shows: it stands above the element (whose top is 50 above its centre), below the header, and
// the fill button is the filled dot, the darkest of its icons.
std::optional<ui::Point> toolbar_fill_button(UserWindow& user, ui::Point element, const std::string& shot) {
  std::vector<ui::Point> buttons;
  ui::Pixels toolbar;
  const bool shown = user.wait_for(
      shot,
      [&](const ui::Pixels& p) { return (buttons = toolbar_buttons(p, 100, std::uint32_t(element.y - 52))).size() >= 3; },
      30s, &toolbar);
  if (!shown) return std::nullopt;
  return *std::ranges::max_element(buttons, {}, [&](const ui::Point& b) {
    return dark_pixels(toolbar, std::uint32_t(b.x) - 7, std::uint32_t(b.y) - 7, std::uint32_t(b.x) + 8, std::uint32_t(b.y) + 8);
  });
}

// Step 2, the toolbar: the seeded ellipse selected with a click, its selection toolbar's fill
// button opens the fill popup, and a swatch of it is the ellipse's fill in the stand-in's
// document.
TEST_F(EndToEnd, TheSelectionToolbarChangesTheFillColour) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_fill");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("fill_board"))
      << anna.output();
  const ui::Point ellipse = on_screen(600, 200);
  anna.input().click(ellipse);
  const auto fill_button = toolbar_fill_button(anna, ellipse, "toolbar");
  ASSERT_TRUE(fill_button) << anna.output();
  anna.input().click(*fill_button);
  std::optional<ui::Point> swatch;
  (void)anna.wait_for("fill_popup", [&](const ui::Pixels& p) { return (swatch = middle_of(p, kPinkSwatch, 80)).has_value(); },
                      20s);
  ASSERT_TRUE(swatch) << anna.output();
  anna.input().click(*swatch);
  std::string fill;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& [id, e] : entities_with(document("plan"), "shape"))
          if (const json& f = e["components"]["shape"]["fields"]; id == "4294967297" && f.contains("fill") && f["fill"].is_string())
            fill = f["fill"].get<std::string>();
        return fill != "#4FC3F7";
      },
      20s))
      << document("plan").dump() << anna.output();
  std::ranges::transform(fill, fill.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  EXPECT_EQ(fill, "#E91E63");
  // The ellipse's left part, beside the open popup, in its new colour.
  EXPECT_TRUE(anna.wait_for(
      "filled",
      [&](const ui::Pixels& p) {
        return pixels_of_colour(p, kPinkSwatch.r, kPinkSwatch.g, kPinkSwatch.b, 600, 250, 740, 360) > 1000;
      },
      10s));
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Step 6: closing saves the tab and the board's view; the next start restores both, signed in
// with the saved token, and the board's snapshot comes from the disk cache (If-None-Match
// answered 304).
TEST_F(EndToEnd, ClosingSavesTheTabAndViewAndTheNextStartLoadsFromTheDiskCache) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const std::int64_t seq = document("plan").at("seq");
  service_.command({{"cmd", "snapshot"}, {"board", "plan"}, {"etag", "\"plan-1\""}, {"seq", seq}, {"state", {{"entities", json::array()}}}});
  {
    UserWindow anna(x, service_, dir_ / "anna", "anna_first");
    ASSERT_TRUE(anna.find_window()) << anna.output();
    anna.sign_in("anna@example.test", "anna-pass");
    if (HasFatalFailure()) return;
    anna.open_from_dashboard(kPlanPreview, kSeededEllipse);
    if (HasFatalFailure()) return;
    // Zoomed in one step with the zoom bar's "+".
    anna.input().click(kZoomIn);
    ASSERT_TRUE(anna.wait_for(
        "zoomed",
        [&](const ui::Pixels& p) { return pixels_of_colour(p, kSeededEllipse.r, kSeededEllipse.g, kSeededEllipse.b) > 14000; },
        20s))
        << anna.output();
    anna.close();
    EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
  }
  EXPECT_EQ(file_text(dir_ / "anna" / "session.json"), R"({"active":1,"boards":[{"id":"plan","title":"План запуска"}]})");
  const json views = service_.command({{"cmd", "views"}, {"board", "plan"}}).at("views");
  ASSERT_FALSE(views.empty());
  const double zoom = views.back().value("zoom", 0.0);
  EXPECT_GT(zoom, 1.0) << views.dump();

  service_.clear_requests();
  UserWindow again(x, service_, dir_ / "anna", "anna_again");
  ASSERT_TRUE(again.find_window()) << again.output();
  ui::Pixels p;
  ASSERT_TRUE(again.wait_for(
      "restored",
      [&](const ui::Pixels& s) {
        return testing::board_header_shown(s) && pixels_of_colour(s, kSeededEllipse.r, kSeededEllipse.g, kSeededEllipse.b) > 14000;
      },
      90s, &p))
      << again.output();
  bool revalidated = false;
  for (const json& r : service_.requests())
    revalidated |= r.value("target", "") == "/boards/plan/snapshots/latest" &&
                   r["headers"].value("if-none-match", "") == "\"plan-1\"";
  EXPECT_TRUE(revalidated) << "the cached snapshot's tag went out, which the stand-in answers with 304";
  EXPECT_NE(again.output().find("board plan: cache HIT"), std::string::npos) << again.output();
  again.close();
  EXPECT_EQ(again.wait_exit(30s), 0) << again.output();
}

// Step 7: a board whose document holds an element of a kind no plugin knows and a shape with
// values of the wrong types opens; the bad ones are skipped with a warning and the rest drawn.
TEST_F(EndToEnd, ABoardWithAnUnknownElementAndInvalidValuesOpensWithTheRestDrawn) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967298},
                       {"components", {{{"type", "hologram"}, {"beam", "violet"}, {"power", 9000}}}}},
                      {{"entity", 4294967299},
                       {"components",
                        {{{"type", "shape"}, {"shape", "rect"}, {"size", "big"}, {"position", "here"}, {"fill", 42}}}}},
                      {{"entity", 4294967300},
                       {"components",
                        {{{"type", "shape"}, {"shape", "rect"}, {"size", {120, 80}}, {"position", {250, 200}},
                          {"fill", "#81C784"}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_bad_input");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  constexpr Rgb kGreen{0x81, 0xC7, 0x84};
  ASSERT_TRUE(anna.wait_for(
      "bad_input",
      [&](const ui::Pixels& p) {
        return testing::board_header_shown(p) && pixels_of_colour(p, kSeededEllipse.r, kSeededEllipse.g, kSeededEllipse.b) > 2000 &&
               pixels_of_colour(p, kGreen.r, kGreen.g, kGreen.b) > 2000;
      },
      90s))
      << anna.output();
  const auto green = middle_of(anna.shot(), kGreen, 2000);
  ASSERT_TRUE(green);
  EXPECT_NEAR(green->x, on_screen(250, 200).x, 3);
  EXPECT_NEAR(green->y, on_screen(250, 200).y, 3);
  const std::string log = anna.output();
  EXPECT_NE(log.find("hologram"), std::string::npos) << "the unknown kind is named in the log\n" << log;
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Text boxes from the text tool, and the selection toolbar's popups under Escape.
// The content of each live "text.content" of the stand-in's document (marked-up text).
std::vector<std::string> text_contents(const json& document) {
  std::vector<std::string> out;
  for (const auto& [id, e] : entities_with(document, "text.content"))
    out.push_back(e["components"]["text.content"].value("content", ""));
  return out;
}

// Cyrillic keys on the Russian layout, one at a time; the layout goes back to US after them.
void type_cyrillic(ui::testing::Xvfb& x, ui::testing::XInput& input, std::span<const char* const> keysyms,
                   bool capital_first) {
  ASSERT_TRUE(x.set_layout("ru"));
  for (std::size_t i = 0; i < keysyms.size(); ++i) {
    input.key(keysyms[i], {.shift = capital_first && i == 0});
    std::this_thread::sleep_for(150ms);
  }
  // The program reads a key's symbol in the layout in force when it takes the event: a busy
  // program switched back too soon reads the last keys as US letters.
  std::this_thread::sleep_for(1s);
  x.set_layout("us");
}

// A click with the text tool gives a box that is selected and edited at once: "Привет" typed
// straight away is drawn and reaches the document, and Escape ends the edit. A box left empty
// goes when its editing ends: the document keeps no empty box.
TEST_F(EndToEnd, TheTextToolsBoxTakesTheTypedTextAndAnEmptyOneGoesAgain) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_text_tool");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("text_tool_board")) << anna.output();

  anna.input().click(kTextTool);
  std::this_thread::sleep_for(500ms);
  const ui::Point at = on_screen(150, 480);
  anna.input().click(at);
  ASSERT_TRUE(eventually([&] { return text_contents(document("plan")).size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  anna.picture("text_box_made");
  // No double click: the keys go into the new box. The first one is typed again only when
  // the document has not shown it for a while (a loaded machine can still be on its way).
  static constexpr const char* kPrivet[] = {"Cyrillic_pe", "Cyrillic_er", "Cyrillic_i",
                                            "Cyrillic_ve", "Cyrillic_ie", "Cyrillic_te"};
  const auto content_has = [&](std::string_view text) {
    const auto texts = text_contents(document("plan"));
    return texts.size() == 1 && texts[0].find(text) != std::string::npos;
  };
  ASSERT_TRUE(eventually(
      [&] {
        type_cyrillic(x, anna.input(), std::span(kPrivet, 1), true);
        return eventually([&] { return content_has("П"); }, 5s);
      },
      30s))
      << document("plan").dump() << anna.output();
  type_cyrillic(x, anna.input(), std::span(kPrivet + 1, 5), false);
  EXPECT_TRUE(eventually([&] { return content_has("Привет"); }, 20s)) << document("plan").dump() << anna.output();
  anna.input().key("Escape");
  // The text is drawn in the box, dark on the white board.
  ui::Pixels typed;
  EXPECT_TRUE(anna.wait_for(
      "privet_typed",
      [&](const ui::Pixels& p) {
        return dark_pixels(p, std::uint32_t(at.x), std::uint32_t(at.y), std::uint32_t(at.x + 120),
                           std::uint32_t(at.y + 32)) > 60;
      },
      20s, &typed))
      << anna.output();
  std::this_thread::sleep_for(500ms);
  typed = anna.shot();
  (void)ui::write_png(typed, output_png("anna_text_tool_privet_escaped"));

  // A second box, left without text: Escape removes it, from the screen and from the document.
  anna.input().click(kTextTool);
  std::this_thread::sleep_for(500ms);
  const ui::Point empty_at = on_screen(450, 480);
  anna.input().click(empty_at);
  ASSERT_TRUE(eventually([&] { return text_contents(document("plan")).size() == 2; }, 20s))
      << document("plan").dump() << anna.output();
  ui::Pixels editing;
  ASSERT_TRUE(anna.wait_for(
      "empty_box_editing",
      [&](const ui::Pixels& p) {
        // Its selection frame and caret show where the board was blank.
        return changed_pixels(p, typed, std::uint32_t(empty_at.x) - 20, std::uint32_t(empty_at.y) - 20,
                              std::uint32_t(empty_at.x) + 220, std::uint32_t(empty_at.y) + 50) > 100;
      },
      20s, &editing));
  anna.input().key("Escape");
  EXPECT_TRUE(eventually([&] { return text_contents(document("plan")).size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  EXPECT_TRUE(content_has("Привет"));
  ui::Pixels gone;
  EXPECT_TRUE(anna.wait_for(
      "empty_box_gone",
      [&](const ui::Pixels& p) {
        return changed_pixels(p, typed, std::uint32_t(empty_at.x) - 20, std::uint32_t(empty_at.y) - 20,
                              std::uint32_t(empty_at.x) + 220, std::uint32_t(empty_at.y) + 50) == 0;
      },
      20s, &gone))
      << "the board where the empty box was looks as before it";
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Escape closes the selection toolbar's open popup first and keeps the selection; the next
// Escape is the board's.
TEST_F(EndToEnd, EscapeClosesTheOpenToolbarPopupFirst) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_escape");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("escape_board")) << anna.output();
  const ui::Point ellipse = on_screen(600, 200);
  anna.input().click(ellipse);
  const auto fill_button = toolbar_fill_button(anna, ellipse, "escape_toolbar");
  ASSERT_TRUE(fill_button) << anna.output();
  anna.input().click(*fill_button);
  ASSERT_TRUE(anna.wait_for("escape_fill_popup", [&](const ui::Pixels& p) { return middle_of(p, kPinkSwatch, 80).has_value(); },
                            20s))
      << anna.output();
  anna.input().key("Escape");
  EXPECT_TRUE(anna.wait_for("escape_popup_closed",
                            [&](const ui::Pixels& p) { return !middle_of(p, kPinkSwatch, 80).has_value(); }, 10s))
      << "the first Escape closes the popup";
  // The selection stays: its toolbar is still there.
  EXPECT_GE(toolbar_buttons(anna.shot(), 100, std::uint32_t(ellipse.y - 52)).size(), 3u);
  anna.input().key("Escape");
  std::this_thread::sleep_for(500ms);
  anna.picture("escape_second");
  EXPECT_FALSE(middle_of(anna.shot(), kPinkSwatch, 80).has_value()) << "nothing opens again";
  // The fill is as seeded: Escape changed no colour.
  for (const auto& [id, e] : entities_with(document("plan"), "shape")) {
    if (id == "4294967297") {
      EXPECT_EQ(e["components"]["shape"]["fields"].value("fill", ""), "#4FC3F7");
    }
  }
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Sticky notes.
// The palette's "Стикеры" entry (the twelfth button) and the header's board-settings button.
constexpr ui::Point kStickerTool{37, 586};
constexpr ui::Point kBoardSettings{351, 72};
constexpr Rgb kNoteYellow{0xFF, 0xF7, 0xAE};

// The "sticker" fields of the stand-in's document entity, or null.
json sticker_fields(const std::pair<std::string, json>& entity) {
  const json c = entity.second["components"].value("sticker", json::object());
  return c.value("fields", json());
}

double number_field(const json& fields, const char* key) {
  const json* v = fields.is_object() && fields.contains(key) ? &fields[key] : nullptr;
  return v && v->is_number() ? v->get<double>() : -1.0;
}

// Where the note is: a move writes the entity's "transform", which a reader takes over the note's "x".
double note_x(const std::pair<std::string, json>& entity) {
  const json t = entity.second["components"].value("transform", json::object()).value("fields", json::object());
  if (const json p = t.value("position", json()); p.is_array() && !p.empty() && p[0].is_number()) return p[0].get<double>();
  return number_field(sticker_fields(entity), "x");
}

// A note placed with the palette's sticker tool by a click is one commit of the tool's fields;
// typed into with real keys, dragged, resized by a corner, each undone and redone, it keeps the
// stand-in's document in step; the author label of a note another user wrote shows once the
// board setting is on.
TEST_F(EndToEnd, AStickyNotePlacedTypedMovedResizedAndItsAuthorShown) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  // Boris's note on the shared board, with his display name.
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967310},
                       {"components",
                        {{{"type", "sticker"}, {"x", 150}, {"y", 160}, {"width", 160}, {"height", 180},
                          {"color", "#C7E8FF"}, {"text", "Борис"}, {"authorUserId", "u-boris"},
                          {"authorDisplayName", "Boris"}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_sticker");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("sticker_board")) << anna.output();
  const auto notes = [&] {
    std::vector<std::pair<std::string, json>> out;
    for (auto& e : entities_with(document("plan"), "sticker"))
      if (e.first != "4294967310") out.push_back(std::move(e));
    return out;
  };

  anna.input().click(kStickerTool);
  std::this_thread::sleep_for(600ms);
  anna.picture("sticker_tool");
  anna.input().click(on_screen(300, 400));
  std::vector<std::pair<std::string, json>> made;
  ASSERT_TRUE(eventually([&] { return (made = notes()).size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  json fields = sticker_fields(made[0]);
  EXPECT_NEAR(number_field(fields, "x"), 300, 0.5) << fields.dump();
  EXPECT_NEAR(number_field(fields, "y"), 400, 0.5) << fields.dump();
  EXPECT_EQ(number_field(fields, "width"), 160) << fields.dump();
  EXPECT_EQ(number_field(fields, "height"), 180) << fields.dump();
  std::string colour = fields.value("color", "");
  std::ranges::transform(colour, colour.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  EXPECT_TRUE(colour == "#FFF7AE" || colour == "#FFF7AD") << fields.dump();
  // The yellow note and its shadow, centred where it was placed.
  ui::Pixels placed;
  ASSERT_TRUE(anna.wait_for(
      "sticker_placed", [&](const ui::Pixels& p) { return box_middle_of(p, kNoteYellow, 15000).has_value(); }, 20s, &placed))
      << anna.output();
  const auto note = *box_middle_of(placed, kNoteYellow, 15000);
  EXPECT_NEAR(note.x, on_screen(300, 400).x, 4);
  EXPECT_NEAR(note.y, on_screen(300, 400).y, 4);
  const ui::Point below = on_screen(300, 400 + 90 + 4);
  const auto shade = placed.at(std::uint32_t(below.x), std::uint32_t(below.y));
  EXPECT_LT(shade.r + shade.g + shade.b, 3 * 250) << "a soft shadow under the note";

  // Double-clicked and typed into with real keys: the text shows on the note and reaches "blocks".
  const ui::Point centre = on_screen(300, 400);
  const auto plain_text = [&] {
    const auto n = notes();
    return n.empty() ? std::string() : sticker_fields(n[0]).value("blocks", json()).dump();
  };
  bool first_try = true;
  ASSERT_TRUE(eventually(
      [&] {
        if (plain_text().find("\"hi") != std::string::npos) return true;
        if (!std::exchange(first_try, false)) {
          anna.input().key("Escape");
          std::this_thread::sleep_for(300ms);
        }
        anna.input().click(centre);
        std::this_thread::sleep_for(80ms);
        anna.input().click(centre);
        std::this_thread::sleep_for(800ms);
        type_text(anna.input(), "hi");
        anna.input().click(on_screen(100, 600));
        return eventually([&] { return plain_text().find("\"hi") != std::string::npos; }, 4s);
      },
      60s))
      << plain_text() << "\n" << anna.output();
  EXPECT_TRUE(anna.wait_for(
      "sticker_typed",
      [&](const ui::Pixels& p) {
        const ui::Point a = on_screen(240, 340), b = on_screen(360, 460);
        return dark_pixels(p, std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x), std::uint32_t(b.y)) > 80;
      },
      10s));

  // Dragged by 150 to the right.
  slow_drag(anna.input(), centre, on_screen(450, 400));
  ASSERT_TRUE(eventually([&] { return note_x(notes()[0]) > 449; }, 20s)) << notes()[0].second.dump() << anna.output();
  anna.picture("sticker_moved");
  // Selected: resized by its bottom-right corner handle (the frame reaches 4.8 beside the note
  // and 21 below it) to twice the size.
  const ui::Point corner = on_screen(450 + 80 + 4.8f, 400 + 90 + 21);
  slow_drag(anna.input(), corner, on_screen(450 + 240 + 4.8f, 400 + 270 + 21));
  ASSERT_TRUE(eventually([&] { return number_field(sticker_fields(notes()[0]), "width") > 200; }, 20s))
      << notes()[0].second.dump() << anna.output();
  fields = sticker_fields(notes()[0]);
  EXPECT_GT(number_field(fields, "fontSize"), 16) << fields.dump();
  const double resized = number_field(fields, "width");
  anna.picture("sticker_resized");

  // Undo takes the resize back, then the move; redo brings both again.
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return number_field(sticker_fields(notes()[0]), "width") == 160; }, 20s))
      << notes()[0].second.dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(note_x(notes()[0]) - 300) < 0.5; }, 20s)) << notes()[0].second.dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return note_x(notes()[0]) > 449; }, 20s)) << notes()[0].second.dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return number_field(sticker_fields(notes()[0]), "width") == resized; }, 20s))
      << notes()[0].second.dump();
  anna.picture("sticker_redone");

  // Authors on: Boris's name shows in small grey letters at the foot of his note, under its text.
  const ui::Point foot0 = on_screen(150 - 78, 160 + 60), foot1 = on_screen(150 + 78, 160 + 88);
  const ui::Pixels before = anna.shot();
  const auto label_shown = [&](const ui::Pixels& p) {
    return changed_pixels(before, p, std::uint32_t(foot0.x), std::uint32_t(foot0.y), std::uint32_t(foot1.x),
                          std::uint32_t(foot1.y)) > 15;
  };
  ASSERT_FALSE(label_shown(before));
  // The settings menu opens under its button: a white panel over the board's grey.
  const auto menu_open = [](const ui::Pixels& p) {
    int white = 0;
    for (std::uint32_t y = 120; y < 220; ++y)
      for (std::uint32_t xx = 345; xx < 560; ++xx) {
        const auto c = p.at(xx, y);
        white += c.r == 255 && c.g == 255 && c.b == 255;
      }
    return white > 12000;
  };
  ui::Pixels menu;
  ASSERT_TRUE(eventually(
      [&] {
        anna.input().click(kBoardSettings);
        return anna.wait_for("board_settings", menu_open, 6s, &menu);
      },
      20s))
      << anna.output();
  // Its third row, below the grid type and the background colour: "Показывать автора стикера".
  anna.input().click({458, 184});
  EXPECT_TRUE(anna.wait_for("sticker_authors", label_shown, 20s)) << anna.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Layout containers
namespace layout_e2e {

constexpr std::uint64_t kContainerId = 4294967310;
// The container: centre (260, 470), 400 × 180, so world x 60..460 and y 380..560.
constexpr float kLeft = 60, kRight = 460;
// The container's toolbar, above it once it is selected.
constexpr ui::Point kSortChip{217, 441}, kAddedToLayout{201, 518};
// With a sort chosen the toolbar is wider and shows the direction chip.
constexpr ui::Point kDirectionChip{297, 447}, kDescending{290, 530};

// The entities of the document whose "layout-item" is alive, by id, with the item's fields.
std::vector<std::pair<std::string, json>> members_of(const json& document) {
  std::vector<std::pair<std::string, json>> out;
  for (const auto& [id, entity] : entities_with(document, "layout-item")) {
    out.emplace_back(id, entity["components"]["layout-item"]["fields"]);
  }
  return out;
}

// The widths of the members' outlines, left to right, along the row of their top edges
// (world y 404) inside the container.
std::vector<int> member_widths(const ui::Pixels& p) {
  const ui::Point a = on_screen(kLeft + 4, 404), b = on_screen(kRight - 4, 404);
  std::vector<int> best;
  for (int dy = -2; dy <= 2; ++dy) {
    const auto y = std::uint32_t(a.y + float(dy));
    std::vector<int> runs;
    int run = 0;
    for (auto x = std::uint32_t(a.x); x < std::uint32_t(b.x); ++x) {
      const auto c = p.at(x, y);
      if (c.r < 0x50 && c.g < 0x50 && c.b < 0x50) {
        ++run;
      } else {
        if (run > 20) runs.push_back(run);
        run = 0;
      }
    }
    if (run > 20) runs.push_back(run);
    if (runs.size() > best.size()) best = runs;
  }
  // The outline is 2 wide on each side: round to the drawn width.
  for (int& w : best) w = (w + 4) / 10 * 10;
  return best;
}

// A move at a hand's pace that stops before the release, for a picture of the drag.
void drag_holding(ui::testing::XInput& input, ui::Point from, ui::Point to) {
  input.move(from);
  input.press();
  for (int i = 1; i <= 12; ++i) {
    input.move({from.x + (to.x - from.x) * float(i) / 12, from.y + (to.y - from.y) * float(i) / 12});
    std::this_thread::sleep_for(60ms);
  }
}

}  // namespace layout_e2e

// A container seeded through the stand-in draws through the shape plugin; three rectangles
// drawn with the palette's shape tool are dragged into it (the drop preview and the opened
// slot shown), stand in a grid and are its members in the stand-in's document; one dragged out
// leaves it, and undo and redo follow; the sort "Added To Layout" descending reverses the
// order; a rectangle copied and pasted over the container joins it at the end.
TEST_F(EndToEnd, RectanglesDraggedIntoALayoutContainerStandInItsGrid) {
  using namespace layout_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  service_.command(
      {{"cmd", "seed_entities"},
       {"board", "plan"},
       {"entities",
        {{{"entity", kContainerId},
          {"components",
           {{{"type", "entity_type"}, {"entity_type", "layout"}},
            {{"type", "disable-shape-text"}},
            {{"type", "layout"}, {"mode", "grid"}, {"gridColumns", 0}, {"gridRows", 0}, {"gapX", 16.0}, {"gapY", 16.0},
             {"padding", {{"top", 24.0}, {"right", 24.0}, {"bottom", 24.0}, {"left", 24.0}}}},
            {{"type", "transform"}, {"position", {260.0, 470.0}}, {"rotation", 0.0}, {"scale", {1.0, 1.0}}},
            {{"type", "shape"}, {"shape", "rect"}, {"size", {400.0, 180.0}}, {"fillColor", "#F8FAFC40"},
             {"strokeColor", "#94A3B8"}, {"strokeWidth", 2.0}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_layout");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("layout_board")) << anna.output();
  constexpr Rgb kBorder{0x94, 0xA3, 0xB8};
  EXPECT_TRUE(anna.wait_for("layout_container", [&](const ui::Pixels& p) {
    return pixels_of_colour(p, kBorder.r, kBorder.g, kBorder.b) > 600;
  }, 20s)) << anna.output();

  // Three rectangles 40 high and 50, 70 and 90 wide above the container.
  const float xs[] = {100, 180, 280}, ws[] = {50, 70, 90};
  for (int i = 0; i < 3; ++i) {
    anna.input().click(kShapeTool);
    std::this_thread::sleep_for(400ms);
    anna.input().click(kRectangleKind);
    std::this_thread::sleep_for(400ms);
    anna.input().drag(on_screen(xs[i], 280), on_screen(xs[i] + ws[i], 320), 12);
    std::this_thread::sleep_for(400ms);
  }
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 5; }, 20s))
      << document("plan").dump() << anna.output();
  anna.picture("layout_rectangles");

  // Each into the container, the second and third right of those already in.
  const ui::Point drops[] = {on_screen(150, 450), on_screen(420, 430), on_screen(420, 430)};
  for (int i = 0; i < 3; ++i) {
    drag_holding(anna.input(), on_screen(xs[i] + ws[i] / 2, 300), drops[i]);
    std::this_thread::sleep_for(500ms);
    anna.picture("layout_drag_" + std::to_string(i));
    anna.input().release();
    ASSERT_TRUE(eventually([&] { return members_of(document("plan")).size() == std::size_t(i + 1); }, 20s))
        << document("plan").dump() << anna.output();
  }
  // In one row from the padding corner (84, 404), 16 apart (looked at without the selection's
  // frame over them).
  const auto deselect = [&] {
    anna.input().click(on_screen(800, 560));
    std::this_thread::sleep_for(400ms);
  };
  deselect();
  ui::Pixels grid;
  EXPECT_TRUE(anna.wait_for("layout_grid", [&](const ui::Pixels& p) {
    return member_widths(p) == std::vector<int>{50, 70, 90};
  }, 10s, &grid)) << member_widths(grid).size();
  for (const auto& [id, item] : members_of(document("plan"))) {
    EXPECT_EQ(item.value("container", json()), kContainerId) << item.dump();
  }

  // The widest dragged out: its item goes; undo brings it back, redo takes it away again.
  drag_holding(anna.input(), on_screen(84 + 50 + 16 + 70 + 16 + 45, 424), on_screen(650, 430));
  std::this_thread::sleep_for(300ms);
  anna.picture("layout_dragging_out");
  anna.input().release();
  ASSERT_TRUE(eventually([&] { return members_of(document("plan")).size() == 2; }, 20s))
      << document("plan").dump() << anna.output();
  deselect();
  EXPECT_TRUE(anna.wait_for("layout_dragged_out", [&](const ui::Pixels& p) {
    return member_widths(p) == std::vector<int>{50, 70};
  }, 10s));
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return members_of(document("plan")).size() == 3; }, 20s))
      << document("plan").dump() << anna.output();
  // The document is the judge here: the program's undo of any move puts a shape at the
  // origin for now, container or not.
  anna.picture("layout_undone");
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return members_of(document("plan")).size() == 2; }, 20s))
      << document("plan").dump() << anna.output();

  // The container selected by a press on its empty part: the sort chips of its toolbar.
  anna.input().click(on_screen(400, 530));
  std::this_thread::sleep_for(800ms);
  anna.picture("layout_selected");
  anna.input().click(kSortChip);
  std::this_thread::sleep_for(800ms);
  anna.picture("layout_sort_popup");
  anna.input().click(kAddedToLayout);
  ASSERT_TRUE(eventually([&] {
    return entities_with(document("plan"), "layout").size() == 1 &&
           document("plan")["entities"][std::to_string(kContainerId)]["components"]["layout"]["fields"].value(
               "sort", json()) == json{{"key", "added_to_layout"}, {"direction", "asc"}};
  }, 20s)) << document("plan").dump() << anna.output();
  std::this_thread::sleep_for(800ms);
  anna.picture("layout_sorted_asc");
  anna.input().click(kDirectionChip);
  std::this_thread::sleep_for(800ms);
  anna.picture("layout_direction_popup");
  anna.input().click(kDescending);
  ASSERT_TRUE(eventually([&] {
    return document("plan")["entities"][std::to_string(kContainerId)]["components"]["layout"]["fields"].value(
               "sort", json()) == json{{"key", "added_to_layout"}, {"direction", "desc"}};
  }, 20s)) << document("plan").dump() << anna.output();
  // The later member now comes first.
  deselect();
  EXPECT_TRUE(anna.wait_for("layout_sorted_desc", [&](const ui::Pixels& p) {
    return member_widths(p) == std::vector<int>{70, 50};
  }, 10s));

  // The narrowest copied and pasted with the pointer over the container: it joins at the end.
  anna.input().click(on_screen(84 + 70 + 16 + 25, 424));
  std::this_thread::sleep_for(400ms);
  anna.input().key("c", {.control = true});
  std::this_thread::sleep_for(600ms);
  anna.input().move(on_screen(300, 520));
  std::this_thread::sleep_for(300ms);
  anna.input().key("v", {.control = true});
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 6; }, 20s))
      << document("plan").dump() << anna.output();
  // Order 2, the highest: first under the descending sort.
  deselect();
  EXPECT_TRUE(anna.wait_for("layout_pasted", [&](const ui::Pixels& p) {
    return member_widths(p) == std::vector<int>{50, 70, 50};
  }, 10s));
  // The spawn's commit carries the pasted element's "layout-item" too: three members there.
  EXPECT_TRUE(eventually([&] { return members_of(document("plan")).size() == 3; }, 20s)) << document("plan").dump();

  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Mind maps
// A map seeded through the stand-in, a root with two children laid out automatically: the root's
// label edited in place widens the node, the corner handle doubles it into a larger font, and the
// toolbar's direction toggle turns the map; the stand-in's document holds each step, and each is
// undone and redone.
TEST_F(EndToEnd, AMindMapRootIsTypedIntoResizedAndTurnedFromTheToolbar) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  constexpr std::uint64_t kRoot = 4294967310, kFirst = 4294967311, kSecond = 4294967312;
  const json type{{"type", "entity_type"}, {"entity_type", "mindmap-node"}};
  const auto child = [&](std::uint64_t id, int order, float y) {
    return json{{"entity", id},
                {"components",
                 {{{"type", "mindmap.node"}, {"root", kRoot}, {"parent", kRoot}, {"side", "right"}, {"order", order},
                   {"x", 460}, {"y", y}, {"zIndex", 1}},
                  type}}};
  };
  service_.command(
      {{"cmd", "seed_entities"},
       {"board", "plan"},
       {"entities",
        {{{"entity", kRoot}, {"components", {{{"type", "mindmap.node"}, {"root", kRoot}, {"x", 250}, {"y", 420}}, type}}},
         child(kFirst, 0, 384), child(kSecond, 1, 456)}}});
  const auto node = [&](std::uint64_t id) {
    const json d = document("plan");
    const json& e = d["entities"][std::to_string(id)];
    return e.contains("components") ? e["components"]["mindmap.node"].value("fields", json::object()) : json::object();
  };
  // The frame's tint of the first palette colour, and its extent along the root's row.
  constexpr Rgb kTint{234, 229, 255};
  const ui::Point root = on_screen(250, 420);
  const auto tint_extent = [&](const ui::Pixels& p) {
    std::uint32_t x0 = p.width, x1 = 0;
    for (std::uint32_t y = std::uint32_t(root.y) - 12; y < std::uint32_t(root.y) + 12; ++y)
      for (std::uint32_t x = std::uint32_t(root.x) - 250; x < std::uint32_t(root.x) + 250; ++x) {
        const auto c = p.at(x, y);
        if (std::abs(c.r - kTint.r) <= 8 && std::abs(c.g - kTint.g) <= 8 && std::abs(c.b - kTint.b) <= 8) {
          x0 = std::min(x0, x), x1 = std::max(x1, x);
        }
      }
    return x1 > x0 ? float(x1 - x0) : 0.0f;
  };

  UserWindow anna = signed_in_on_plan(x, "anna_mindmap");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("mindmap_board")) << anna.output();

  // 1. A double click on the root edits its label: the frame and the label box appear.
  const auto edit_root = [&] {
    anna.input().click(root);
    std::this_thread::sleep_for(80ms);
    anna.input().click(root);
    std::this_thread::sleep_for(500ms);
  };
  edit_root();
  ASSERT_TRUE(anna.wait_for("mindmap_editing", [&](const ui::Pixels& p) { return tint_extent(p) > 45; }, 20s))
      << anna.output();
  // 2. Typing widens the node, within 60 to 360.
  type_text(anna.input(), "Launch plan");
  ui::Pixels typed;
  ASSERT_TRUE(anna.wait_for("mindmap_typed", [&](const ui::Pixels& p) { return tint_extent(p) > 90; }, 20s, &typed))
      << anna.output();
  EXPECT_LT(tint_extent(typed), 360);
  // 3. A click away ends the edit: the document holds the title and the width.
  anna.input().click(on_screen(100, 120));
  ASSERT_TRUE(eventually([&] { return node(kRoot).value("title", "") == "Launch plan"; }, 20s))
      << node(kRoot).dump() << anna.output();
  const float width = node(kRoot).value("width", 0.0f), height = node(kRoot).value("height", 0.0f);
  EXPECT_GT(width, 90);
  EXPECT_LT(width, 360);

  // 4. Selected, the root's bottom-right corner handle dragged out to twice the size.
  anna.input().click(root);
  std::this_thread::sleep_for(500ms);
  anna.picture("mindmap_selected");
  const ui::Point corner{root.x + width / 2, root.y + height / 2};
  slow_drag(anna.input(), corner, {corner.x + width, corner.y + height});
  ASSERT_TRUE(eventually([&] { return node(kRoot).value("fontSize", 0.0f) > 30; }, 20s))
      << node(kRoot).dump() << anna.output();
  anna.picture("mindmap_resized");
  const json resized = node(kRoot);
  EXPECT_NEAR(resized.value("fontSize", 0.0f), 36, 0.5) << resized.dump();
  // The box grows by the font's own ratio, whatever the hand's drag gave.
  const float ratio = resized.value("fontSize", 0.0f) / 18;
  EXPECT_NEAR(resized.value("width", 0.0f), ratio * width, 1) << resized.dump();
  EXPECT_NEAR(resized.value("height", 0.0f), ratio * height, 1) << resized.dump();

  // 5. The toolbar's direction toggle: the first icon right of the branch colour's swatch.
  std::vector<ui::Point> buttons;
  std::optional<ui::Point> swatch;
  const float top = root.y - height;
  const auto find_toggle = [&](const ui::Pixels& p) {
    buttons = toolbar_buttons(p, 100, std::uint32_t(top) - 4);
    if (buttons.size() < 5) return false;
    const std::uint32_t row = std::uint32_t(buttons[0].y);
    float sx = 0;
    int n = 0;
    for (std::uint32_t y = row - 8; y < row + 8; ++y)
      for (std::uint32_t x = 0; x < p.width; ++x) {
        const auto c = p.at(x, y);
        if (std::abs(c.r - 0x7C) <= 12 && std::abs(c.g - 0x5C) <= 12 && std::abs(c.b - 0xFF) <= 12) sx += float(x), ++n;
      }
    swatch.reset();
    if (n >= 30) swatch = ui::Point{sx / float(n), float(row)};
    return swatch.has_value() && std::ranges::any_of(buttons, [&](const ui::Point& b) { return b.x > swatch->x + 12; });
  };
  ASSERT_TRUE(anna.wait_for("mindmap_toolbar", find_toggle, 30s)) << anna.output();
  const ui::Point toggle = *std::ranges::find_if(buttons, [&](const ui::Point& b) { return b.x > swatch->x + 12; });
  anna.input().click(toggle);
  ASSERT_TRUE(eventually([&] { return node(kRoot).value("direction", "") == "vertical"; }, 20s))
      << node(kRoot).dump() << anna.output();
  anna.picture("mindmap_vertical");

  // 6. Undo takes each step back, redo brings each again.
  const auto step = [&](ui::Point button, auto&& holds) {
    anna.input().click(button);
    return eventually([&] { return holds(node(kRoot)); }, 20s);
  };
  EXPECT_TRUE(step(kUndo, [](const json& n) { return n.value("direction", "") == "horizontal"; })) << node(kRoot).dump();
  EXPECT_TRUE(step(kUndo, [](const json& n) { return std::abs(n.value("fontSize", 0.0f) - 18) < 0.01; })) << node(kRoot).dump();
  // The seed had no title: undone, the key is gone again.
  EXPECT_TRUE(step(kUndo, [](const json& n) { return n.value("title", "").empty(); })) << node(kRoot).dump();
  EXPECT_TRUE(step(kRedo, [](const json& n) { return n.value("title", "") == "Launch plan"; })) << node(kRoot).dump();
  EXPECT_TRUE(step(kRedo, [](const json& n) { return n.value("fontSize", 0.0f) > 30; })) << node(kRoot).dump();
  EXPECT_TRUE(step(kRedo, [](const json& n) { return n.value("direction", "") == "vertical"; })) << node(kRoot).dump();
  // The children were never written: relayout is local upkeep.
  EXPECT_EQ(node(kFirst).value("x", 0.0f), 460) << node(kFirst).dump();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// The palette's mind-map tool: a click on the canvas places a root whose label is edited at once;
// typed and clicked away from, the stand-in's document holds the new root with its title.
TEST_F(EndToEnd, TheMindMapToolPlacesARootWhoseLabelIsTypedAtOnce) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  constexpr ui::Point kMindMapTool{37, 666};  // the palette's last entry, "Интеллект-карта"
  constexpr Rgb kTint{234, 229, 255};
  UserWindow anna = signed_in_on_plan(x, "anna_mindmap_tool");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("mindmap_tool_board")) << anna.output();
  anna.input().click(kMindMapTool);
  std::this_thread::sleep_for(500ms);
  const ui::Point at = on_screen(250, 500);
  anna.input().click(at);
  const auto framed = [&](const ui::Pixels& p) {
    return pixels_of_colour(p, kTint.r, kTint.g, kTint.b, std::uint32_t(at.x) - 40, std::uint32_t(at.y) - 30,
                            std::uint32_t(at.x) + 40, std::uint32_t(at.y) + 30) > 800;
  };
  ASSERT_TRUE(anna.wait_for("mindmap_tool_placed", framed, 20s)) << anna.output();
  std::this_thread::sleep_for(300ms);
  type_text(anna.input(), "Plan");
  std::this_thread::sleep_for(300ms);
  anna.input().click(on_screen(100, 120));
  std::string title;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& [id, e] : entities_with(document("plan"), "mindmap.node"))
          title = e["components"]["mindmap.node"]["fields"].value("title", "");
        return title == "Plan";
      },
      20s))
      << title << "\n" << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("mindmap_tool_titled", framed, 10s));
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Freehand ink: pen, marker and brush strokes drawn from the draw flyout, edited and erased.
constexpr ui::Point kDrawTool{37, 506};
constexpr ui::Point kSelectTool{37, 140};
// The rows of the draw flyout, counted from "Ручка"; the flyout stands higher while a drawing
// tool's options show below its rows.
constexpr int kPenRow = 0, kMarkerRow = 1, kBrushRow = 2, kEraserRow = 3;

// A hand's stroke: pressed, moved in small steps along a gentle wave, released.
void ink_drag(ui::testing::XInput& input, ui::Point from, ui::Point to, float wave) {
  input.move(from);
  input.press();
  for (int i = 1; i <= 24; ++i) {
    const float f = float(i) / 24;
    input.move({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f + wave * std::sin(f * 6.28f)});
    std::this_thread::sleep_for(30ms);
  }
  input.release();
}

void choose_drawing_tool(UserWindow& user, int row, std::string_view name) {
  const auto white = [](const ui::Pixels& p, std::uint32_t x, std::uint32_t y) {
    const auto c = p.at(x, y);
    return c.r == 255 && c.g == 255 && c.b == 255;
  };
  ui::Pixels p = user.shot();
  if (!white(p, 250, 445)) {
    user.input().click(kDrawTool);
    std::this_thread::sleep_for(600ms);
    p = user.shot();
  }
  const float first = white(p, 250, 390) ? 400.0f : 458.0f;
  user.picture(std::string(name) + "_flyout");
  user.input().click({170, first + 32.0f * float(row)});
  std::this_thread::sleep_for(600ms);
  user.picture(std::string(name) + "_chosen");
}

TEST_F(EndToEnd, InkStrokesAreDrawnEditedAndErased) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_ink");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("ink_board")) << anna.output();
  const auto strokes = [&](const char* key) { return entities_with(document("plan"), key); };

  // The pen: a black line.
  choose_drawing_tool(anna, kPenRow, "pen");
  ink_drag(anna.input(), on_screen(250, 300), on_screen(450, 300), 8);
  ASSERT_TRUE(eventually([&] { return strokes("pen.element.geometry").size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("pen", [&](const ui::Pixels& p) { return dark_pixels(p, 362, 380, 562, 425) > 300; }, 10s));

  // The marker over the seeded ellipse: a translucent yellow band, the ellipse showing through.
  choose_drawing_tool(anna, kMarkerRow, "marker");
  ink_drag(anna.input(), on_screen(540, 200), on_screen(660, 200), 0);
  ASSERT_TRUE(eventually([&] { return strokes("highlighter.element.geometry").size() == 1; }, 20s)) << document("plan").dump();
  ui::Pixels banded;
  EXPECT_TRUE(anna.wait_for("marker", [&](const ui::Pixels& p) {
    const auto c = p.at(std::uint32_t(on_screen(600, 200).x), std::uint32_t(on_screen(600, 200).y));
    return c.r > 0x90 && c.b > 0x60 && c.b < 0xE0;  // yellow over the blue fill, neither of them alone
  }, 10s, &banded));

  // The brush: a filled dark shape.
  choose_drawing_tool(anna, kBrushRow, "brush");
  ink_drag(anna.input(), on_screen(250, 450), on_screen(450, 480), 10);
  ASSERT_TRUE(eventually([&] { return strokes("freedraw.stroke").size() == 1; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("brush", [&](const ui::Pixels& p) { return dark_pixels(p, 362, 530, 562, 600) > 300; }, 10s));

  // Select the pen stroke and move it: the stroke's own component carries its new place; undo
  // and redo are one step each.
  const auto pen_of = [&] { return strokes("pen.element.geometry")[0].second["components"]["pen.element.geometry"]["value"]; };
  const json drawn_pen = pen_of();
  anna.input().click(kSelectTool);
  std::this_thread::sleep_for(400ms);
  anna.input().click(on_screen(350, 300));
  std::this_thread::sleep_for(800ms);
  anna.picture("pen_selected");
  slow_drag(anna.input(), on_screen(350, 300), on_screen(350, 340));
  ASSERT_TRUE(eventually([&] { return pen_of() != drawn_pen; }, 20s)) << document("plan").dump();
  anna.picture("pen_moved");
  const json moved_pen = pen_of();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return pen_of() == drawn_pen; }, 20s)) << document("plan").dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return pen_of() == moved_pen; }, 20s)) << document("plan").dump();
  anna.input().click(on_screen(350, 340));
  std::this_thread::sleep_for(800ms);
  anna.picture("pen_toolbar");
  // Recolour and re-thicken it from the selection toolbar's style popup, then undo both.
  anna.input().click({344, 393});
  std::this_thread::sleep_for(800ms);
  anna.picture("pen_style_popup");
  const auto pen_colour = [&] { return pen_of()["color"]; };
  anna.input().click({378, 505});  // the red swatch
  ASSERT_TRUE(eventually([&] { const json c = pen_colour(); return c[0].get<double>() > 0.7 && c[1].get<double>() < 0.4; }, 20s))
      << document("plan").dump();
  anna.input().click({480, 478});  // far along the thickness slider
  ASSERT_TRUE(eventually([&] { return pen_of()["thickness"].get<double>() > 5; }, 20s)) << document("plan").dump();
  anna.picture("pen_restyled");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return pen_of()["thickness"] == moved_pen["thickness"]; }, 20s)) << document("plan").dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return pen_colour() == moved_pen["color"]; }, 20s)) << document("plan").dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return pen_colour() != moved_pen["color"]; }, 20s)) << document("plan").dump();

  // Resize it by its lower right corner: the points take the scale, the placement stays plain.
  anna.input().click(on_screen(700, 500));
  std::this_thread::sleep_for(500ms);
  anna.input().click(on_screen(350, 340));
  std::this_thread::sleep_for(800ms);
  anna.picture("pen_reselected");
  const json before_resize = pen_of();
  slow_drag(anna.input(), {564, 451}, {664, 471});
  ASSERT_TRUE(eventually([&] { return pen_of()["thickness"] != before_resize["thickness"]; }, 20s))
      << document("plan").dump() << anna.output();
  anna.picture("pen_resized");
  EXPECT_EQ(pen_of()["scale"], json({1.0, 1.0}));
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return pen_of() == before_resize; }, 20s)) << document("plan").dump();
  anna.input().click(on_screen(700, 500));
  std::this_thread::sleep_for(500ms);

  // The eraser across all three: one commit takes them out, one undo brings them back.
  const json before = document("plan");
  choose_drawing_tool(anna, kEraserRow, "eraser");
  anna.input().move(on_screen(350, 250));
  anna.input().press();
  for (const auto& [wx, wy] : std::vector<std::pair<float, float>>{{350, 300}, {350, 380}, {350, 470}, {450, 400}, {600, 200}}) {
    for (int i = 0; i < 6; ++i) {
      anna.input().move(on_screen(wx + float(i), wy));
      std::this_thread::sleep_for(30ms);
    }
  }
  anna.input().release();
  ASSERT_TRUE(eventually([&] {
    return strokes("pen.element.geometry").empty() && strokes("highlighter.element.geometry").empty() &&
           strokes("freedraw.stroke").empty();
  }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("erased", [&](const ui::Pixels& p) {
    const auto band = p.at(std::uint32_t(on_screen(560, 200).x), std::uint32_t(on_screen(560, 200).y));
    return dark_pixels(p, 362, 380, 562, 425) < 20 && dark_pixels(p, 362, 530, 562, 600) < 20 &&
           std::abs(band.r - kSeededEllipse.r) < 8 && std::abs(band.b - kSeededEllipse.b) < 8;
  }, 10s));
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] {
    return strokes("pen.element.geometry").size() == 1 && strokes("highlighter.element.geometry").size() == 1 &&
           strokes("freedraw.stroke").size() == 1;
  }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("unerased", [&](const ui::Pixels& p) { return dark_pixels(p, 362, 530, 562, 600) > 300; }, 10s));
  for (const char* key : {"pen.element.geometry", "highlighter.element.geometry", "freedraw.stroke"}) {
    EXPECT_EQ(strokes(key)[0].second["components"][key], entities_with(before, key)[0].second["components"][key]) << key;
  }
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Animation elements.
// The palette's "Анимация" entry (the eleventh button) and the first row of its flyout, "Chemistry".
constexpr ui::Point kAnimationTool{37, 546};
constexpr ui::Point kChemistryRow{150, 476};

// The animation tool opened and the flyout's `row` chosen, each given time to show.
void choose_animation(ui::testing::XInput& input, ui::Point row) {
  input.click(kAnimationTool);
  std::this_thread::sleep_for(600ms);
  input.click(row);
  std::this_thread::sleep_for(600ms);
}

// The "animation" fields of the stand-in's document entity.
json animation_fields(const std::pair<std::string, json>& entity) {
  return entity.second["components"].value("animation", json::object()).value("fields", json());
}

// Where the element is: a move writes the entity's "transform", which a reader takes over the element's "x".
double animation_x(const std::pair<std::string, json>& entity) {
  const json t = entity.second["components"].value("transform", json::object()).value("fields", json::object());
  if (const json p = t.value("position", json()); p.is_array() && !p.empty() && p[0].is_number()) return p[0].get<double>();
  return number_field(animation_fields(entity), "x");
}

// Selection blue along the four sides of the world rectangle, in a band of 6 pixels.
int blue_on_frame(const ui::Pixels& p, float x0, float y0, float x1, float y1) {
  const ui::Point a = on_screen(x0, y0), b = on_screen(x1, y1);
  int n = 0;
  for (std::uint32_t y = std::uint32_t(a.y) - 6; y <= std::uint32_t(b.y) + 6 && y < p.height; ++y)
    for (std::uint32_t xx = std::uint32_t(a.x) - 6; xx <= std::uint32_t(b.x) + 6 && xx < p.width; ++xx) {
      const bool inside = xx > std::uint32_t(a.x) + 6 && xx + 6 < std::uint32_t(b.x) && y > std::uint32_t(a.y) + 6 &&
                          y + 6 < std::uint32_t(b.y);
      const auto c = p.at(xx, y);
      n += !inside && c.b > 180 && c.r < 140 && c.b > c.r + 60;
    }
  return n;
}

// The flyout's "Chemistry" places by a click a 200 × 200 element at the pointer and by a drag
// one of the drag's larger side; the stand-in's document holds both. The element is selected by
// a click on its box, moved and the move undone; Escape returns the tool to "select".
TEST_F(EndToEnd, AnimationsArePlacedFromTheFlyoutByClickAndByDrag) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_animation");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("animation_board")) << anna.output();
  const auto placed = [&] { return entities_with(document("plan"), "animation"); };

  anna.input().click(kAnimationTool);
  std::this_thread::sleep_for(600ms);
  anna.picture("animation_flyout");
  anna.input().click(kChemistryRow);
  std::this_thread::sleep_for(600ms);
  anna.input().click(on_screen(250, 400));
  std::vector<std::pair<std::string, json>> made;
  ASSERT_TRUE(eventually([&] { return (made = placed()).size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  json fields = animation_fields(made[0]);
  EXPECT_EQ(fields.value("filePath", ""), "Chemistry.json") << fields.dump();
  EXPECT_NEAR(number_field(fields, "x"), 250, 0.5) << fields.dump();
  EXPECT_NEAR(number_field(fields, "y"), 400, 0.5) << fields.dump();
  EXPECT_EQ(number_field(fields, "size"), 200) << fields.dump();
  EXPECT_FALSE(fields.contains("speed")) << fields.dump();
  anna.picture("animation_clicked");

  // Escape leaves the tool for "select": a further click on the board places nothing.
  choose_animation(anna.input(), kChemistryRow);
  anna.input().key("Escape");
  std::this_thread::sleep_for(400ms);
  anna.input().click(on_screen(650, 500));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(placed().size(), 1u) << document("plan").dump();

  // A drag from world (500, 350) to (620, 430) places one of size 120 at the drag's middle.
  choose_animation(anna.input(), kChemistryRow);
  slow_drag(anna.input(), on_screen(500, 350), on_screen(620, 430));
  ASSERT_TRUE(eventually([&] { return (made = placed()).size() == 2; }, 20s)) << document("plan").dump() << anna.output();
  const auto dragged = std::ranges::find_if(made, [](const auto& e) { return number_field(animation_fields(e), "size") != 200; });
  ASSERT_NE(dragged, made.end()) << document("plan").dump();
  fields = animation_fields(*dragged);
  EXPECT_NEAR(number_field(fields, "x"), 560, 0.5) << fields.dump();
  EXPECT_NEAR(number_field(fields, "y"), 390, 0.5) << fields.dump();
  EXPECT_NEAR(number_field(fields, "size"), 120, 0.5) << fields.dump();
  const std::string dragged_id = dragged->first;
  std::this_thread::sleep_for(1500ms);
  anna.picture("animation_dragged");

  // Clicked, the first element is selected: its whole box is framed until its file is read.
  const std::string first_id = std::ranges::find_if(made, [&](const auto& e) { return e.first != dragged_id; })->first;
  anna.input().click(on_screen(250, 400));
  ui::Pixels framed;
  EXPECT_TRUE(anna.wait_for(
      "animation_selected", [&](const ui::Pixels& p) { return blue_on_frame(p, 150, 300, 350, 500) > 600; }, 10s, &framed))
      << blue_on_frame(anna.shot(), 150, 300, 350, 500);

  // Moved by 100 to the right, then the move undone.
  const auto first = [&] {
    for (auto& e : placed())
      if (e.first == first_id) return e;
    return std::pair<std::string, json>{};
  };
  std::this_thread::sleep_for(800ms);  // apart from the selecting click, so no double click
  slow_drag(anna.input(), on_screen(250, 400), on_screen(350, 400));
  anna.picture("animation_moved");
  ASSERT_TRUE(eventually([&] { return std::abs(animation_x(first()) - 350) < 0.5; }, 20s))
      << first().second.dump() << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(animation_x(first()) - 250) < 0.5; }, 20s)) << first().second.dump();
  // Its outline follows it back.
  EXPECT_TRUE(anna.wait_for(
      "animation_undone", [&](const ui::Pixels& p) { return blue_on_frame(p, 150, 300, 350, 500) > 300; }, 10s))
      << blue_on_frame(anna.shot(), 150, 300, 350, 500);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Sticky notes II: a stack, a note pulled off it, its reactions, and a note's toolbar colour.
constexpr ui::Point kStickerStackToggle{177, 616};  // "Stack" under the sticker tool's swatches

// The first note of the document that is not a stack, or none.
std::optional<std::pair<std::string, json>> only_note(const json& document) {
  const auto notes = entities_with(document, "sticker");
  if (notes.size() != 1) return std::nullopt;
  return notes[0];
}

// The middle of the pure white pixels in the rectangle from `a` to `b`, when there are at least `least`.
std::optional<ui::Point> white_box_middle(const ui::Pixels& p, ui::Point a, ui::Point b, int least) {
  float x0 = b.x, y0 = b.y, x1 = a.x, y1 = a.y;
  int n = 0;
  for (auto y = std::uint32_t(a.y); y < std::uint32_t(b.y) && y < p.height; ++y)
    for (auto x = std::uint32_t(a.x); x < std::uint32_t(b.x) && x < p.width; ++x)
      if (const auto c = p.at(x, y); c.r == 255 && c.g == 255 && c.b == 255) {
        x0 = std::min(x0, float(x)), x1 = std::max(x1, float(x)), y0 = std::min(y0, float(y)), y1 = std::max(y1, float(y));
        ++n;
      }
  if (n < least) return std::nullopt;
  return ui::Point{(x0 + x1) / 2, (y0 + y1) / 2};
}

TEST_F(EndToEnd, AStackGivesANoteWhoseReactionsShowAsBadges) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_reactions");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("reactions_board")) << anna.output();

  // The sticker tool with "Stack" on: a click places a 176 × 176 stack with its title.
  anna.input().click(kStickerTool);
  std::this_thread::sleep_for(600ms);
  anna.input().click(kStickerStackToggle);
  std::this_thread::sleep_for(600ms);
  anna.picture("stack_tool");
  anna.input().click(on_screen(250, 250));
  std::vector<std::pair<std::string, json>> stacks;
  ASSERT_TRUE(eventually([&] { return (stacks = entities_with(document("plan"), "sticker-stack")).size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  // Its white card with the dark title above the top sheet.
  const auto title_shown = [](const ui::Pixels& p) {
    const ui::Point a = on_screen(250 - 80, 249.5f - 125), b = on_screen(250 + 80, 249.5f - 90);
    return dark_pixels(p, std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x), std::uint32_t(b.y)) > 100;
  };
  EXPECT_TRUE(anna.wait_for("stack_placed", title_shown, 10s)) << anna.output();
  const json stack = stacks[0].second["components"]["sticker-stack"]["fields"];
  EXPECT_EQ(stack["width"], 176);
  EXPECT_EQ(stack["blocks"][0]["spans"][0]["text"], "Sticky stack") << stack.dump();

  // The select tool: a press on the stack and a drag pull a new note off it.
  anna.input().click(kSelectTool);
  std::this_thread::sleep_for(400ms);
  anna.input().move(on_screen(250, 250));
  anna.input().press();
  for (int i = 1; i <= 10; ++i) {
    anna.input().move(on_screen(250 + 5.0f * float(i), 250 + 22.0f * float(i)));
    std::this_thread::sleep_for(60ms);
  }
  // Under the pointer, grabbed: the note's yellow has left the stack.
  const ui::Point held = on_screen(300 + 28.5f, 470 - 9.6f);
  EXPECT_TRUE(anna.wait_for("note_pulled", [&](const ui::Pixels& p) {
    const auto c = p.at(std::uint32_t(held.x), std::uint32_t(held.y));
    return c.r > 240 && c.g > 230 && c.b < 200;
  }, 10s));
  anna.input().release();
  std::optional<std::pair<std::string, json>> note;
  ASSERT_TRUE(eventually([&] { return (note = only_note(document("plan"))).has_value(); }, 20s))
      << document("plan").dump() << anna.output();
  ASSERT_TRUE(eventually([&] { return note_x(*only_note(document("plan"))) > 300; }, 20s))
      << document("plan").dump() << anna.output();
  note = only_note(document("plan"));
  anna.picture("note_dropped");
  anna.input().move(on_screen(330, 480));
  std::optional<ui::Point> button;
  ASSERT_TRUE(anna.wait_for("note_hovered", [&](const ui::Pixels& p) {
    return (button = white_box_middle(p, on_screen(240, 520), on_screen(320, 580), 400)).has_value();
  }, 10s)) << anna.output();
  anna.input().click(*button);
  // The picker's first cell holds the amber thumbs-up; a busy program shows it late.
  const ui::Point first_emoji{button->x - 20 + 26, button->y - 26 + 26};
  ASSERT_TRUE(anna.wait_for("picker", [&](const ui::Pixels& p) {
    for (int dy = -10; dy <= 10; ++dy)
      for (int dx = -10; dx <= 10; ++dx) {
        const auto x = std::uint32_t(first_emoji.x + dx), y = std::uint32_t(first_emoji.y + dy);
        if (x >= p.width || y >= p.height) continue;
        if (const auto c = p.at(x, y); std::abs(c.r - 245) < 24 && std::abs(c.g - 158) < 24 && c.b < 60) return true;
      }
    return false;
  }, 10s)) << anna.output();
  anna.input().click(first_emoji);
  std::this_thread::sleep_for(800ms);
  anna.picture("picked");
  ASSERT_TRUE(eventually([&] { return only_note(document("plan"))->second.dump().find("Thumbs up") != std::string::npos; }, 20s))
      << document("plan").dump() << anna.output();
  const auto reactions = [&] {
    const auto n = only_note(document("plan"));
    return n ? sticker_fields(*n).value("reactions", json::array()) : json();
  };
  EXPECT_EQ(reactions(), json::parse(R"([{"displayName":"anna","emoji":"Thumbs up","userId":"u-anna"}])"));
  // Away from the note the button goes and the badge stays where the button was. A badge or
  // button covers the note's lower edge with its neutral white or hover grey and its grey
  // emoji, where the note alone is yellow.
  const auto badge_at = [&](const ui::Pixels& p, ui::Point at) {
    int neutral = 0;
    for (auto y = std::uint32_t(at.y - 12); y < std::uint32_t(at.y - 8); ++y)
      for (auto x = std::uint32_t(at.x - 10); x < std::uint32_t(at.x + 10); ++x) {
        const auto c = p.at(x, y);
        neutral += std::abs(c.r - c.b) < 24;
      }
    return neutral > 60;
  };
  const ui::Point badge = *button;
  anna.input().move(on_screen(700, 550));
  EXPECT_TRUE(anna.wait_for("badge", [&](const ui::Pixels& p) {
    return badge_at(p, badge) && !badge_at(p, {badge.x + 39, badge.y});
  }, 10s)) << anna.output();

  // A click on the badge takes the reaction back; undo brings it again.
  anna.input().move(badge);
  std::this_thread::sleep_for(300ms);
  anna.input().click(badge);
  ASSERT_TRUE(eventually([&] { return reactions().empty(); }, 20s)) << document("plan").dump() << anna.output();
  anna.input().move(on_screen(700, 550));
  EXPECT_TRUE(anna.wait_for("badge_clicked", [&](const ui::Pixels& p) { return !badge_at(p, badge); }, 10s));
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return reactions().size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("badge_undone", [&](const ui::Pixels& p) { return badge_at(p, badge); }, 10s));

  // Moved by 200 to the right, the note takes its badge along.
  slow_drag(anna.input(), on_screen(329, 460), on_screen(529, 460));
  ASSERT_TRUE(eventually([&] { return note_x(*only_note(document("plan"))) > 500; }, 20s)) << document("plan").dump();
  const ui::Point moved_badge{badge.x + 200, badge.y};
  anna.input().move(on_screen(700, 250));
  EXPECT_TRUE(anna.wait_for("badge_moved", [&](const ui::Pixels& p) {
    return badge_at(p, moved_badge);
  }, 10s)) << anna.output();

  // Boris, on a screen of his own, sees the note with its badge.
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  UserWindow boris = signed_in_on_plan(second_screen.x, "boris_reactions", "boris");
  ASSERT_TRUE(boris.find_window()) << boris.output();
  ASSERT_TRUE(boris.wait_for_board("reactions_board")) << boris.output();
  EXPECT_TRUE(boris.wait_for("sees_badge", [&](const ui::Pixels& p) {
    return title_shown(p) && badge_at(p, moved_badge);
  }, 30s)) << boris.output();
  boris.close();
  EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}


// Task cards
// The palette's "Карточки" entry (the thirteenth button) and its flyout's first row, "Задача".
constexpr ui::Point kCardsTool{37, 626};
constexpr ui::Point kTaskCardRow{150, 610};
constexpr Rgb kCardAccent{0x4C, 0x6F, 0xFF};

json task_card_fields(const std::pair<std::string, json>& entity) {
  return entity.second["components"].value("task-card", json::object()).value("fields", json());
}

// A card placed from the palette is drawn at once (the accent around a white panel) with its
// title open for typing; the typed title reaches the stand-in's document with the height that
// fits it; the right edge widens the card, the bottom edge dragged up collapses it and shows the
// scroll buttons; each step is undone; the document never holds anything but the card.
TEST_F(EndToEnd, ATaskCardPlacedTypedResizedCollapsedAndUndone) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_task_card");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("task_card_board")) << anna.output();
  const auto cards = [&] { return entities_with(document("plan"), "task-card"); };
  const auto card = [&] {
    const auto c = cards();
    return c.empty() ? json() : task_card_fields(c[0]);
  };

  anna.input().click(kCardsTool);
  std::this_thread::sleep_for(600ms);
  anna.picture("task_card_flyout");
  anna.input().click(kTaskCardRow);
  std::this_thread::sleep_for(600ms);
  anna.input().click(on_screen(300, 350));
  ASSERT_TRUE(eventually([&] { return cards().size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  json fields = card();
  EXPECT_NEAR(number_field(fields, "x"), 300, 0.5) << fields.dump();
  EXPECT_NEAR(number_field(fields, "y"), 350, 0.5) << fields.dump();
  EXPECT_EQ(number_field(fields, "width"), 340) << fields.dump();
  EXPECT_NEAR(number_field(fields, "height"), 43.52, 0.01) << fields.dump();
  EXPECT_EQ(fields.value("color", ""), "#4C6FFF") << fields.dump();
  // The accent shows as a strip down the left side, the white panel fills the rest.
  const auto drawn = [&](const ui::Pixels& p) {
    const ui::Point strip = on_screen(132, 362), panel = on_screen(300, 362);
    const auto a = p.at(std::uint32_t(strip.x), std::uint32_t(strip.y));
    const auto w = p.at(std::uint32_t(panel.x), std::uint32_t(panel.y));
    return std::abs(a.r - kCardAccent.r) < 10 && std::abs(a.g - kCardAccent.g) < 10 && std::abs(a.b - kCardAccent.b) < 10 &&
           w.r > 250 && w.g > 250 && w.b > 250;
  };
  ASSERT_TRUE(anna.wait_for("task_card_placed", drawn, 20s)) << anna.output();

  // Typed into at once: three lines of title, and the height grows with them in the same write.
  type_text(anna.input(),
            "Report plan for the quarter with all the numbers and the long list of open items and owners and dates "
            "for each");
  std::this_thread::sleep_for(500ms);
  anna.input().click(on_screen(100, 600));
  ASSERT_TRUE(eventually([&] { return card().value("title", "").starts_with("Report plan"); }, 20s))
      << card().dump() << anna.output();
  fields = card();
  const double typed_height = number_field(fields, "height");
  EXPECT_GT(typed_height, 80) << fields.dump();  // three lines
  EXPECT_TRUE(anna.wait_for(
      "task_card_typed",
      [&](const ui::Pixels& p) {
        const ui::Point a = on_screen(140, 350 - 20), b = on_screen(460, 350 + 20);
        return dark_pixels(p, std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x), std::uint32_t(b.y)) > 150;
      },
      10s));

  // Selected, its right edge dragged outwards: wider, and as high as its now shorter title.
  anna.input().click(on_screen(300, 350));
  std::this_thread::sleep_for(600ms);
  anna.picture("task_card_selected");
  slow_drag(anna.input(), on_screen(470, 350), on_screen(770, 350));
  ASSERT_TRUE(eventually([&] { return number_field(card(), "width") > 600; }, 20s)) << card().dump() << anna.output();
  fields = card();
  const double wide_height = number_field(fields, "height");
  EXPECT_LT(wide_height, typed_height) << fields.dump();
  EXPECT_TRUE(fields.value("collapsedHeight", json()).is_null()) << fields.dump();
  anna.picture("task_card_widened");

  // The bottom edge dragged up: collapsed, with the two scroll buttons at the top right.
  const float cx = float(number_field(fields, "x")), cy = float(number_field(fields, "y"));
  const float half_w = float(number_field(fields, "width")) / 2;
  const float bottom = cy + float(wide_height) / 2;
  slow_drag(anna.input(), on_screen(cx, bottom), on_screen(cx, bottom - 20));
  ASSERT_TRUE(eventually([&] { return card().value("collapsedHeight", json()).is_number(); }, 20s))
      << card().dump() << anna.output();
  fields = card();
  const float top = float(number_field(fields, "y")) - float(number_field(fields, "height")) / 2;
  // The lower button (radius 6.12) scrolls the clipped title by a line.
  const ui::Point line0 = on_screen(cx - half_w + 20, top + 4), line1 = on_screen(cx + half_w - 30, top + 30);
  ui::Pixels collapsed;
  ASSERT_TRUE(anna.wait_for(
      "task_card_collapsed",
      [&](const ui::Pixels& p) {
        const ui::Point b = on_screen(cx + half_w - 5.1f - 6.12f, top + 5.1f + 6.12f);
        const auto c = p.at(std::uint32_t(b.x), std::uint32_t(b.y));
        return c.r < 150 && c.g < 150 && c.b < 170;  // the upper button's arrow
      },
      10s, &collapsed))
      << anna.output();
  // Unselected first: the selection's right handle lies over the buttons.
  anna.input().click(on_screen(100, 600));
  std::this_thread::sleep_for(400ms);
  collapsed = anna.shot();
  anna.input().click(on_screen(cx + half_w - 5.1f - 6.12f, top + 5.1f + 3.5f * 6.12f));
  EXPECT_TRUE(anna.wait_for(
      "task_card_scrolled",
      [&](const ui::Pixels& p) {
        return changed_pixels(collapsed, p, std::uint32_t(line0.x), std::uint32_t(line0.y), std::uint32_t(line1.x),
                              std::uint32_t(line1.y)) > 100;
      },
      10s))
      << anna.output();

  // Undo opens it again, then narrows it; the document only ever held the one card.
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return card().value("collapsedHeight", json()).is_null(); }, 20s)) << card().dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return number_field(card(), "width") == 340; }, 20s)) << card().dump();
  anna.picture("task_card_undone");

  // Moved by its body, then copied and pasted: a second card.
  slow_drag(anna.input(), on_screen(300, 350), on_screen(300, 550));
  ASSERT_TRUE(eventually([&] { return number_field(card(), "y") > 540; }, 20s)) << card().dump() << anna.output();
  anna.input().key("c", {.control = true});
  std::this_thread::sleep_for(600ms);
  anna.input().move(on_screen(650, 450));
  std::this_thread::sleep_for(300ms);
  anna.input().key("v", {.control = true});
  ASSERT_TRUE(eventually([&] { return cards().size() == 2; }, 20s)) << document("plan").dump() << anna.output();
  // Each card is a "task-card" of its own; its drawn parts are never in the document.
  for (const auto& c : cards()) {
    const json& components = c.second["components"];
    EXPECT_EQ(components.size(), components.contains("transform") ? 2u : 1u) << components.dump();
  }
  anna.input().click(on_screen(100, 200));
  std::this_thread::sleep_for(600ms);
  anna.picture("task_card_pasted");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return cards().size() == 1; }, 20s)) << document("plan").dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(number_field(card(), "y") - 349.5) < 1; }, 20s)) << card().dump();
  const json doc = document("plan");
  int elements = 0;
  for (const auto& [id, e] : doc.at("entities").items())
    if (e.value("alive", false) && id != "4294967297") ++elements;
  EXPECT_EQ(elements, 1) << doc.dump();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// A note selected with a click takes a colour from its toolbar's fill popup, in the window and
// in the stand-in's document; one undo brings its old colour back.
TEST_F(EndToEnd, ANotesColourComesFromTheSelectionToolbar) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967320},
                       {"components",
                        {{{"type", "sticker"}, {"x", 300}, {"y", 450}, {"width", 160}, {"height", 180},
                          {"color", "#FFF7AE"}, {"text", ""}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_note_colour");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("note_colour_board")) << anna.output();
  const ui::Point note = on_screen(300, 450);
  anna.input().click(note);
  // The note's top is 90 above its centre, where a shape's is 50.
  constexpr Rgb kCoral{0xFF, 0x87, 0x87};  // the fill popup's "#ff8787"
  std::optional<ui::Point> swatch;
  // The toolbar narrows once the font's loading mark goes: its buttons are used once they stay put.
  std::vector<ui::Point> last;
  ASSERT_TRUE(eventually([&] {
    std::this_thread::sleep_for(600ms);
    const auto now = toolbar_buttons(anna.shot(), 100, std::uint32_t(note.y - 92));
    const bool same = now.size() >= 10 && now.size() == last.size() &&
                      std::ranges::equal(now, last, [](ui::Point a, ui::Point b) { return a.x == b.x && a.y == b.y; });
    last = now;
    return same;
  }, 30s)) << anna.output();
  ASSERT_TRUE(eventually([&] {
    const auto fill_button = toolbar_fill_button(anna, {note.x, note.y - 40}, "note_toolbar");
    if (!fill_button) return false;
    anna.input().click(*fill_button);
    return anna.wait_for("note_fill_popup", [&](const ui::Pixels& p) {
    // The swatch's first exact pixel, a few pixels into it: a box around every near pixel
    // would reach the neighbouring swatches' blended edges.
    for (std::uint32_t y = 0; y < p.height && !swatch; ++y)
      for (std::uint32_t xx = 0; xx < p.width && !swatch; ++xx)
        if (const auto c = p.at(xx, y); c.r == kCoral.r && c.g == kCoral.g && c.b == kCoral.b) swatch = ui::Point{float(xx) + 6, float(y) + 6};
    return swatch.has_value();
    }, 3s);
  }, 30s)) << anna.output();
  anna.input().click(*swatch);
  const auto colour = [&] {
    for (const auto& e : entities_with(document("plan"), "sticker"))
      if (e.first == "4294967320") {
        std::string c = sticker_fields(e).value("color", "");
        std::ranges::transform(c, c.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
        return c;
      }
    return std::string();
  };
  ASSERT_TRUE(eventually([&] { return colour() == "#FF8787"; }, 20s)) << document("plan").dump() << anna.output();
  const auto coral_note = [&](const ui::Pixels& p) {
    return pixels_of_colour(p, kCoral.r, kCoral.g, kCoral.b, std::uint32_t(note.x) - 70, std::uint32_t(note.y),
                            std::uint32_t(note.x) + 70, std::uint32_t(note.y) + 80) > 8000;
  };
  EXPECT_TRUE(anna.wait_for("note_coloured", coral_note, 10s)) << anna.output();
  anna.input().key("Escape");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return colour() == "#FFF7AE"; }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("note_colour_undone", [&](const ui::Pixels& p) { return !coral_note(p); }, 10s));
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Mind maps II
// A seeded root, hovered: its "+" adds a child with a curved connector, twice; dragged, the map
// follows laid out; its toggle collapses the children behind a badge "2", which expands them;
// a second user's window draws the new nodes, and undo takes every step back.
TEST_F(EndToEnd, AMindMapGrowsFromItsHoverButtonsCollapsesAndIsUndone) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  constexpr std::uint64_t kRoot = 4294967320;
  constexpr Rgb kTint{234, 229, 255};       // the violet frame's fill, the root's and the first child's
  constexpr Rgb kPlusGlyph{102, 102, 117};  // the add buttons' "+"
  constexpr Rgb kViolet{0x7C, 0x5C, 0xFF};
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", kRoot},
                       {"components",
                        {{{"type", "mindmap.node"}, {"root", kRoot}, {"title", "Plan"}, {"width", 100}, {"x", 250}, {"y", 420}},
                         {{"type", "entity_type"}, {"entity_type", "mindmap-node"}}}}}}}});
  const auto fields = [&](const json& e) { return e["components"]["mindmap.node"].value("fields", json::object()); };
  const auto root_fields = [&] {
    const json d = document("plan");
    const json& e = d["entities"][std::to_string(kRoot)];
    return e.contains("components") ? fields(e) : json::object();
  };
  const auto children = [&] {
    std::vector<json> out;
    for (const auto& [id, e] : entities_with(document("plan"), "mindmap.node"))
      if (fields(e).value("parent", std::uint64_t{0}) == kRoot) out.push_back(fields(e));
    return out;
  };
  // The pixels of a colour in a box of half size `r` around a world point.
  const auto near = [](const ui::Pixels& p, Rgb c, float wx, float wy, float r) {
    const ui::Point at = on_screen(wx, wy);
    return pixels_of_colour(p, c.r, c.g, c.b, std::uint32_t(at.x - r), std::uint32_t(at.y - r), std::uint32_t(at.x + r),
                            std::uint32_t(at.y + r));
  };
  // The middle of the "+" glyphs right of a world point, in a band of rows.
  const auto plus_right_of = [&](const ui::Pixels& p, float wx, float wy) -> std::optional<ui::Point> {
    const ui::Point at = on_screen(wx, wy);
    float sx = 0, sy = 0;
    int n = 0;
    for (std::uint32_t y = std::uint32_t(at.y) - 14; y < std::uint32_t(at.y) + 14; ++y)
      for (std::uint32_t xx = std::uint32_t(at.x); xx < std::uint32_t(at.x) + 160; ++xx) {
        const auto c = p.at(xx, y);
        if (std::abs(c.r - kPlusGlyph.r) <= 14 && std::abs(c.g - kPlusGlyph.g) <= 14 && std::abs(c.b - kPlusGlyph.b) <= 14)
          sx += float(xx), sy += float(y), ++n;
      }
    if (n < 12) return std::nullopt;
    return ui::Point{sx / float(n), sy / float(n)};
  };

  UserWindow anna = signed_in_on_plan(x, "anna_mindmap2");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("mindmap2_board")) << anna.output();
  // The framed root with its title, laid out once its font is ready.
  const auto titled = [&](const ui::Pixels& p, float wy) {
    const ui::Point r0 = on_screen(215, wy - 12), r1 = on_screen(285, wy + 12);
    return dark_pixels(p, std::uint32_t(r0.x), std::uint32_t(r0.y), std::uint32_t(r1.x), std::uint32_t(r1.y)) > 30;
  };
  ASSERT_TRUE(anna.wait_for("mindmap2_root", [&](const ui::Pixels& p) { return near(p, kTint, 250, 420, 40) > 800 && titled(p, 420); },
                            20s))
      << anna.output();

  // 1. Hovering the root shows its add buttons; the right one adds a child, twice.
  std::optional<ui::Point> plus;
  for (int added = 1; added <= 2; ++added) {
    anna.input().move(on_screen(250, 420));
    std::this_thread::sleep_for(200ms);
    anna.input().move(on_screen(252, 421));
    ASSERT_TRUE(anna.wait_for("mindmap2_hover_" + std::to_string(added),
                              [&](const ui::Pixels& p) { return (plus = plus_right_of(p, 300, 420)).has_value(); }, 20s))
        << anna.output();
    anna.input().click(*plus);
    ASSERT_TRUE(eventually([&] { return children().size() == std::size_t(added); }, 20s))
        << document("plan").dump() << anna.output();
    std::this_thread::sleep_for(500ms);
    anna.picture("mindmap2_added_" + std::to_string(added));
  }
  auto kids = children();
  ASSERT_EQ(kids.size(), 2u);
  for (const json& k : kids) {
    EXPECT_EQ(k.value("root", std::uint64_t{0}), kRoot) << k.dump();
    EXPECT_EQ(k.value("side", ""), "right") << k.dump();
    EXPECT_GT(k.value("x", 0.0f), 300) << k.dump();
  }
  EXPECT_EQ(kids[0].value("x", 0.0f), kids[1].value("x", 0.0f));
  const float child_x = kids[0].value("x", 0.0f);
  // Laid out, the two children sit above and below the root's row.
  const auto both_children = [&](float dy) {
    return [&, dy](const ui::Pixels& p) {
      return near(p, kTint, child_x, 420 + dy - 36, 30) + near(p, kTint, child_x, 420 + dy + 36, 30) > 0 &&
             near(p, kTint, child_x, 420 + dy, 8) < 20;
    };
  };
  EXPECT_TRUE(anna.wait_for("mindmap2_two_children", both_children(0), 10s));

  // 2. A second user's window draws the same map.
  {
    SecondScreen second_screen;
    ASSERT_NE(second_screen.x.display(), nullptr);
    UserWindow boris = signed_in_on_plan(second_screen.x, "boris_mindmap2", "boris");
    ASSERT_TRUE(boris.find_window()) << boris.output();
    ASSERT_TRUE(boris.wait_for_board("mindmap2_second_board")) << boris.output();
    EXPECT_TRUE(boris.wait_for("mindmap2_second_user", both_children(0), 20s)) << boris.output();
    // The root's title, read with the board, is drawn too.
    EXPECT_TRUE(boris.wait_for("mindmap2_second_user_title", [&](const ui::Pixels& p) { return titled(p, 420); }, 20s))
        << boris.output();
    boris.close();
    EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  }

  // 3. Dragging the root moves the whole map, still laid out.
  anna.input().click(on_screen(700, 600));
  std::this_thread::sleep_for(300ms);
  slow_drag(anna.input(), on_screen(250, 420), on_screen(250, 520));
  ASSERT_TRUE(eventually([&] { return std::abs(root_fields().value("y", 0.0f) - 520) < 2; }, 20s))
      << root_fields().dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("mindmap2_dragged", both_children(100), 10s));
  // The connectors leave the old row for the new one.
  const auto connectors_at = [&](float dy) {
    const ui::Point from = on_screen(320, 420 + dy - 30), to = on_screen(child_x - 40, 420 + dy + 30);
    return pixels_of_colour(anna.shot(), kViolet.r, kViolet.g, kViolet.b, std::uint32_t(from.x), std::uint32_t(from.y),
                            std::uint32_t(to.x), std::uint32_t(to.y));
  };
  EXPECT_TRUE(eventually([&] { return connectors_at(100) > 20 && connectors_at(0) == 0; }, 10s))
      << connectors_at(100) << " " << connectors_at(0);
  anna.picture("mindmap2_dragged_connectors");

  // 4. The root's toggle collapses the children behind a badge "2"; the badge expands them.
  anna.input().move(on_screen(250, 520));
  std::this_thread::sleep_for(200ms);
  anna.input().move(on_screen(252, 521));
  std::this_thread::sleep_for(600ms);
  anna.picture("mindmap2_toggles");
  const float toggle_x = 250 + 50 + 3.6f + 6.5f;
  anna.input().click(on_screen(toggle_x, 520));
  ASSERT_TRUE(eventually([&] { return root_fields().value("collapsed", false); }, 20s)) << root_fields().dump();
  EXPECT_TRUE(anna.wait_for("mindmap2_collapsed", [&](const ui::Pixels& p) {
    return near(p, kTint, child_x, 484, 30) + near(p, kTint, child_x, 556, 30) == 0 && near(p, kViolet, 250 + 50 + 7 + 6.5f, 520, 8) > 60;
  }, 10s));
  anna.input().click(on_screen(250 + 50 + 7 + 6.5f, 520));
  ASSERT_TRUE(eventually([&] { return !root_fields().value("collapsed", true); }, 20s)) << root_fields().dump();
  EXPECT_TRUE(anna.wait_for("mindmap2_expanded", both_children(100), 10s));

  // 5. Undo: the expand, the collapse, the drag and both children.
  anna.input().click(on_screen(700, 600));
  const auto undo = [&](auto&& holds) {
    anna.input().click(kUndo);
    return eventually(holds, 20s);
  };
  EXPECT_TRUE(undo([&] { return root_fields().value("collapsed", false); })) << root_fields().dump();
  // The seed had no "collapsed": undone, the key is gone again.
  EXPECT_TRUE(undo([&] { return !root_fields().value("collapsed", false); })) << root_fields().dump();
  EXPECT_TRUE(undo([&] { return std::abs(root_fields().value("y", 0.0f) - 420) < 1; })) << root_fields().dump();
  EXPECT_TRUE(undo([&] { return children().size() == 1; })) << document("plan").dump();
  EXPECT_TRUE(undo([&] { return children().empty(); })) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("mindmap2_undone", [&](const ui::Pixels& p) {
    return near(p, kTint, 250, 420, 40) > 800 && near(p, kTint, child_x, 420, 40) == 0;
  }, 10s));
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop

// Tables
namespace tarvel::desktop {
namespace {
namespace table_e2e {

constexpr ui::Point kTableTool{37, 383};  // the palette's "Таблица"
constexpr ui::Point kPickerThreeByFour{147, 344};  // its size picker's cell of row 3, column 4
constexpr Rgb kCellLine{0x9C, 0xA3, 0xAF};
// The 3 × 4 table placed by a click at world (420, 470): its grid from x −20.75 to 860.75 and
// y 289.25 to 650.75, columns 220 wide and rows 120 high.
constexpr float kClickX = 420, kClickY = 470;
constexpr float kLeft = kClickX - 440.75f, kTop = kClickY - 180.75f;

// The document's table cells by id, and the one table.
std::vector<std::pair<std::string, json>> cells_of(const json& document) { return entities_with(document, "table.cell"); }

json fields_of(const std::pair<std::string, json>& entity, const char* component) {
  return entity.second["components"].value(component, json::object()).value("fields", json::object());
}

// The cell at (row, col) in the document, or null.
std::optional<std::pair<std::string, json>> cell_at(const json& document, int row, int col) {
  for (auto& c : cells_of(document)) {
    const json f = fields_of(c, "table.cell");
    if (f.value("row", -1) == row && f.value("col", -1) == col) return c;
  }
  return std::nullopt;
}

// A cell's drawn width from its "bounds" corners.
double bounds_width(const std::pair<std::string, json>& entity) {
  const json f = fields_of(entity, "bounds");
  if (f.contains("min") && f.contains("max")) return f["max"][0].get<double>() - f["min"][0].get<double>();
  return f.contains("size") ? f["size"][0].get<double>() : -1;
}

// Vertical runs of the cell-line grey along a row of the picture: the table's column lines.
std::vector<std::uint32_t> grey_columns(const ui::Pixels& p, std::uint32_t y) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t x = 80; x < p.width; ++x) {
    const auto c = p.at(x, y);
    // The 1.5-wide line is blended with the white cells on either side: a bluish grey, darker
    // than the board's neutral grid.
    const bool grey = std::max({c.r, c.g, c.b}) < 0xE0 && c.b - c.r >= (kCellLine.b - kCellLine.r) / 4 && std::abs(c.g - (c.r + c.b) / 2) <= 12;
    if (grey && (out.empty() || x - out.back() > 4)) out.push_back(x);
  }
  return out;
}

}  // namespace table_e2e

// The palette's table entry opens the size picker; 3 × 4 and a click place the table, drawn in
// its grey grid lines and held by the stand-in's document with its 12 cells. Cells are typed
// into and left with the arrow key, a column border and the table's corner are dragged, the
// table is moved, and undo takes the steps back one by one.
TEST_F(EndToEnd, ATableIsPlacedFromThePickerTypedIntoAndResized) {
  using namespace table_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_table");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("table_board")) << anna.output();

  // The picker's cell of row 3, column 4.
  anna.input().click(kTableTool);
  std::this_thread::sleep_for(800ms);
  anna.input().move(kPickerThreeByFour);
  std::this_thread::sleep_for(400ms);
  anna.picture("table_picker");
  anna.input().click(kPickerThreeByFour);
  std::this_thread::sleep_for(600ms);
  anna.input().click(on_screen(kClickX, kClickY));
  std::vector<std::pair<std::string, json>> cells;
  ASSERT_TRUE(eventually([&] { return (cells = cells_of(document("plan"))).size() == 12; }, 20s))
      << document("plan").dump() << anna.output();
  const auto tables = entities_with(document("plan"), "table.meta");
  ASSERT_EQ(tables.size(), 1u);
  const json meta = fields_of(tables[0], "table.meta");
  EXPECT_EQ(meta.value("rows", 0), 3);
  EXPECT_EQ(meta.value("cols", 0), 4);
  EXPECT_EQ(fields_of(tables[0], "group.members")["members"].size(), 12u);
  for (const auto& c : cells) {
    EXPECT_EQ(fields_of(c, "entity_type").value("entity_type", ""), "table-cell");
    EXPECT_EQ(std::to_string(fields_of(c, "group.member").value("group", std::uint64_t(0))), tables[0].first);
    EXPECT_EQ(fields_of(c, "shape").value("stroke", json::object()).value("color", ""), "#9CA3AF")
        << fields_of(c, "shape").dump();
  }
  // Drawn: five grey column lines across the middle row, 220 apart.
  ui::Pixels drawn;
  const std::uint32_t middle_row = std::uint32_t(on_screen(0, kTop + 180).y);
  EXPECT_TRUE(anna.wait_for(
      "table_placed", [&](const ui::Pixels& p) { return grey_columns(p, middle_row).size() == 5; }, 20s, &drawn))
      << anna.output();
  const auto lines = grey_columns(drawn, middle_row);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NEAR(float(lines[1] - lines[0]), 220, 3);

  // A cell: a double click, whose first click takes the table and whose second opens the cell;
  // typing fills it, and the arrow key at the end of its text moves to the next cell, which takes
  // the next keys. The clicks are close together: the program counts clicks by when it handles
  // them, and on a loaded machine a wider gap was sometimes handled as two single clicks.
  const ui::Point first_cell = on_screen(kLeft + 110, kTop + 180);
  static constexpr const char* kItogo[] = {"Cyrillic_i", "Cyrillic_te", "Cyrillic_o", "Cyrillic_ghe", "Cyrillic_o"};
  const auto cell_text = [&](int row, int col) {
    const auto c = cell_at(document("plan"), row, col);
    return c ? fields_of(*c, "shape").dump() : std::string();
  };
  anna.input().click(first_cell);
  std::this_thread::sleep_for(100ms);
  anna.input().click(first_cell);
  std::this_thread::sleep_for(600ms);
  anna.picture("table_cell_selected");
  type_cyrillic(x, anna.input(), kItogo, true);
  anna.input().key("Right");
  std::this_thread::sleep_for(600ms);
  type_text(anna.input(), "42");
  anna.picture("table_typed");
  // A cell's text is committed when its editing ends: on the move, and on Escape.
  EXPECT_TRUE(eventually([&] { return cell_text(1, 0).find("Итого") != std::string::npos; }, 20s))
      << cell_text(1, 0) << anna.output();
  anna.input().key("Escape");
  EXPECT_TRUE(eventually([&] { return cell_text(1, 1).find("42") != std::string::npos; }, 20s))
      << cell_text(1, 1) << anna.output();

  // The border between the first two columns dragged 50 to the left from the selected cell.
  std::this_thread::sleep_for(500ms);
  const auto width_at = [&](int row, int col) {
    const auto c = cell_at(document("plan"), row, col);
    return c ? bounds_width(*c) : -1.0;
  };
  ASSERT_NEAR(width_at(1, 0), 221.5, 0.01);
  const float border_x = kLeft + 0.75f + 220;
  slow_drag(anna.input(), on_screen(border_x, kTop + 240), on_screen(border_x - 50, kTop + 240));
  EXPECT_TRUE(eventually([&] { return std::abs(width_at(1, 0) - 171.5) < 1; }, 20s))
      << width_at(1, 0) << anna.output();
  EXPECT_NEAR(width_at(0, 1), 221.5, 1) << "the next column keeps its width";
  anna.picture("table_border_dragged");

  // The table selected again (off the board, then a cell) and its top-left corner dragged in.
  // Each click waits for the frame that shows it: on a loaded machine a drag begun before the
  // selection was drawn started on a cell instead of on the table's corner.
  const auto click_drawn = [&](ui::Point at, const char* name) {
    const ui::Pixels before = anna.shot();
    anna.input().click(at);
    EXPECT_TRUE(anna.wait_for(name, [&](const ui::Pixels& p) { return p.rgba != before.rgba; }, 20s)) << name;
  };
  click_drawn(on_screen(100, 100), "table_deselected");
  std::this_thread::sleep_for(400ms);
  click_drawn(on_screen(kLeft + 400, kTop + 60), "table_selected");
  const double last_width = width_at(0, 3);
  slow_drag(anna.input(), on_screen(kLeft, kTop), on_screen(kLeft + 150, kTop + 60));
  EXPECT_TRUE(eventually([&] { return width_at(0, 3) > 0 && width_at(0, 3) < last_width - 20; }, 20s))
      << width_at(0, 3) << anna.output();
  anna.picture("table_resized");
  const double resized = width_at(0, 3);

  // Moved by a drag inside it, then undo takes back the move, the resize and the border drag.
  const auto table_x = [&] {
    const auto t = entities_with(document("plan"), "table.meta");
    return t.empty() ? 0.0 : fields_of(t[0], "transform").value("position", json::array({0, 0}))[0].get<double>();
  };
  const double placed_x = table_x();
  slow_drag(anna.input(), on_screen(kLeft + 500, kTop + 180), on_screen(kLeft + 560, kTop + 180));
  EXPECT_TRUE(eventually([&] { return table_x() > placed_x + 50; }, 20s)) << table_x() << anna.output();
  anna.picture("table_moved");
  anna.input().click(kUndo);
  EXPECT_TRUE(eventually([&] { return std::abs(table_x() - placed_x) < 0.5; }, 20s)) << table_x();
  anna.input().click(kUndo);
  EXPECT_TRUE(eventually([&] { return std::abs(width_at(0, 3) - last_width) < 0.5; }, 20s)) << width_at(0, 3) << " after " << resized;
  anna.input().click(kUndo);
  EXPECT_TRUE(eventually([&] { return std::abs(width_at(1, 0) - 221.5) < 0.5; }, 20s)) << width_at(1, 0);
  // And the board shows it: the first column is 220 wide again.
  EXPECT_TRUE(anna.wait_for(
      "table_undone",
      [&](const ui::Pixels& p) {
        const auto l = grey_columns(p, middle_row);
        return l.size() == 5 && std::abs(float(l[1] - l[0]) - 220) <= 3;
      },
      20s))
      << anna.output();

  // Near the selected table the hover buttons show: the right "+" of the last column adds a
  // fifth column, and one undo takes it away again.
  anna.input().click(on_screen(100, 100));
  std::this_thread::sleep_for(400ms);
  anna.input().click(on_screen(kLeft + 400, kTop + 60));
  std::this_thread::sleep_for(600ms);
  const float above = kTop - 16.5f;
  anna.input().move(on_screen(kLeft + 0.75f + 3 * 220 + 100, kTop - 20));
  std::this_thread::sleep_for(300ms);
  anna.input().move(on_screen(kLeft + 0.75f + 3 * 220 + 110, kTop - 20));
  ui::Pixels hover;
  const ui::Point plus = on_screen(kLeft + 0.75f + 4 * 220, above);
  EXPECT_TRUE(anna.wait_for(
      "table_hover_buttons",
      [&](const ui::Pixels& p) { return dark_pixels(p, std::uint32_t(plus.x) - 5, std::uint32_t(plus.y) - 5, std::uint32_t(plus.x) + 5, std::uint32_t(plus.y) + 5) == 0 &&
                                        changed_pixels(p, drawn, std::uint32_t(plus.x) - 8, std::uint32_t(plus.y) - 8, std::uint32_t(plus.x) + 8, std::uint32_t(plus.y) + 8) > 20; },
      10s, &hover))
      << anna.output();
  const auto column_count = [&] {
    const auto t = entities_with(document("plan"), "table.meta");
    return t.empty() ? 0 : fields_of(t[0], "table.meta").value("cols", 0);
  };
  anna.input().click(plus);
  EXPECT_TRUE(eventually([&] { return column_count() == 5 && cells_of(document("plan")).size() == 15; }, 20s))
      << column_count() << anna.output();
  EXPECT_TRUE(cell_at(document("plan"), 2, 4).has_value());
  anna.picture("table_fifth_column");
  anna.input().click(kUndo);
  EXPECT_TRUE(eventually([&] { return column_count() == 4 && cells_of(document("plan")).size() == 12; }, 20s))
      << column_count() << anna.output();
  EXPECT_NEAR(width_at(1, 0), 221.5, 0.5) << "every cell as before";

  // The grip above the second column selects that column's cells.
  anna.input().click(on_screen(100, 100));
  std::this_thread::sleep_for(400ms);
  anna.input().click(on_screen(kLeft + 400, kTop + 60));
  std::this_thread::sleep_for(600ms);
  const ui::Point grip = on_screen(kLeft + 0.75f + 220 + 110, above);
  anna.input().move({grip.x - 30, grip.y});
  std::this_thread::sleep_for(300ms);
  anna.input().move(grip);
  std::this_thread::sleep_for(600ms);
  anna.input().click(grip);
  // Each selected cell has its own outline: blue along both edges of the second column.
  const auto blue_at = [](const ui::Pixels& p, float sx, float sy) {
    int n = 0;
    for (int dx = -3; dx <= 3; ++dx) {
      const auto c = p.at(std::uint32_t(sx + float(dx)), std::uint32_t(sy));
      n += c.b > 180 && c.r < 140 && c.b > c.g;
    }
    return n > 0;
  };
  EXPECT_TRUE(anna.wait_for(
      "table_column_selected",
      [&](const ui::Pixels& p) {
        const ui::Point a = on_screen(kLeft + 220.75f, kTop + 300), b = on_screen(kLeft + 440.75f, kTop + 60);
        const ui::Point other = on_screen(kLeft + 660.75f, kTop + 180);
        return blue_at(p, a.x, a.y) && blue_at(p, b.x, b.y) && !blue_at(p, other.x, other.y);
      },
      20s))
      << anna.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// The palette's "Макет": a drag draws a
// translucent container with its slate outline, held by the document, and the board is back on
// the select tool.
TEST_F(EndToEnd, TheLayoutToolDrawsAContainerByADrag) {
  using namespace table_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_layout_tool");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("layout_tool_board")) << anna.output();
  constexpr ui::Point kLayoutTool{37, 343};
  constexpr Rgb kOutline{0x94, 0xA3, 0xB8};
  const auto containers = [&] { return entities_with(document("plan"), "layout").size(); };

  // The drag shows its frame rectangle, outline only.
  anna.input().click(kLayoutTool);
  std::this_thread::sleep_for(500ms);
  layout_e2e::drag_holding(anna.input(), on_screen(150, 420), on_screen(390, 570));
  anna.picture("layout_tool_dragging");
  anna.input().release();
  ASSERT_TRUE(eventually([&] { return containers() == 1; }, 20s)) << document("plan").dump() << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return containers() == 0; }, 20s)) << "undone";

  anna.input().click(kLayoutTool);
  std::this_thread::sleep_for(500ms);
  slow_drag(anna.input(), on_screen(150, 420), on_screen(450, 620));
  ASSERT_TRUE(eventually([&] { return containers() == 1; }, 20s)) << document("plan").dump() << anna.output();
  const auto made = entities_with(document("plan"), "layout")[0];
  // The container's place: its transform, or its shape's position when no transform is written.
  json position = fields_of(made, "transform").value("position", json());
  if (!position.is_array()) position = fields_of(made, "shape").value("position", json::array({0, 0}));
  EXPECT_NEAR(position[0].get<double>(), 300, 1) << position.dump();
  EXPECT_NEAR(position[1].get<double>(), 520, 1) << position.dump();
  EXPECT_EQ(fields_of(made, "layout").value("mode", ""), "grid");
  // Its slate outline along the left side, blended with the board where it falls between pixels.
  const auto outline_rows = [&](const ui::Pixels& p) {
    const ui::Point top = on_screen(150, 430), bottom = on_screen(150, 610);
    int rows = 0;
    for (auto y = std::uint32_t(top.y); y < std::uint32_t(bottom.y); ++y) {
      bool found = false;
      for (int dx = -3; dx <= 3 && !found; ++dx) {
        const auto c = p.at(std::uint32_t(top.x + float(dx)), y);
        found = std::abs(c.r - kOutline.r) <= 30 && std::abs(c.g - kOutline.g) <= 30 && std::abs(c.b - kOutline.b) <= 30 &&
                c.b > c.r + 8;
      }
      rows += found;
    }
    return rows;
  };
  EXPECT_TRUE(anna.wait_for("layout_tool_container", [&](const ui::Pixels& p) { return outline_rows(p) > 150; }, 20s))
      << anna.output();
  // Back on the select tool: a press on the board makes no second container.
  slow_drag(anna.input(), on_screen(600, 420), on_screen(800, 600));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(containers(), 1u);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}


// A card another client wrote with a status, dates, an assignee and two tags is drawn with its
// meta row and tag row: the status chip in its colour, the date chip, the assignee's initials
// on the disc at the right end and the tag chips above.
TEST_F(EndToEnd, ATaskCardFromTheDocumentShowsItsRows) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  constexpr Rgb kStatus{0x22, 0xC5, 0x5E}, kTag{0xE9, 0x1E, 0x63}, kDisc{0xF5, 0x9E, 0x0B};
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967312},
                       {"components",
                        {{{"type", "task-card"}, {"title", "Release"}, {"x", 300}, {"y", 380}, {"width", 400},
                          {"height", 160}, {"titleFontSize", 20}, {"status", "st-1"}, {"statusLabel", "Готово"},
                          {"statusColor", "#22C55E"}, {"assignee", "u-boris"}, {"assigneeName", "Boris Petrov"},
                          {"assigneeColor", "#F59E0B"}, {"startDate", "2024-03-07"}, {"endDate", "2024-03-21"},
                          {"tagIds", {"t1", "t2"}},
                          {"tags", {{{"id", "t1"}, {"label", "Срочно"}, {"color", "#E91E63"}},
                                    {{"id", "t2"}, {"label", "Дизайн"}, {"color", "#E91E63"}}}}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_task_card_rows");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("task_card_rows_board")) << anna.output();
  // The card's lower half, where the two rows sit.
  const ui::Point a = on_screen(100, 355), b = on_screen(500, 440);
  const auto count = [&](const ui::Pixels& p, Rgb c) {
    return pixels_of_colour(p, c.r, c.g, c.b, std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x),
                            std::uint32_t(b.y));
  };
  ui::Pixels shown;
  EXPECT_TRUE(anna.wait_for(
      "task_card_rows",
      [&](const ui::Pixels& p) {
        // The title, once its font is in, fitted to the top of the card.
        const ui::Point t0 = on_screen(110, 320), t1 = on_screen(300, 370);
        return count(p, kStatus) > 150 && count(p, kTag) > 300 && count(p, kDisc) > 150 &&
               dark_pixels(p, std::uint32_t(t0.x), std::uint32_t(t0.y), std::uint32_t(t1.x), std::uint32_t(t1.y)) > 40;
      },
      20s, &shown))
      << count(shown, kStatus) << " " << count(shown, kTag) << " " << count(shown, kDisc) << "\n" << anna.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Audio cards
namespace audio_e2e {

// The palette's "Медиа" entry (the ninth button) and its flyout's "Audio" row.
constexpr ui::Point kMediaTool{37, 463};
constexpr ui::Point kAudioRow{150, 410};
constexpr Rgb kAccent{107, 92, 232};  // the card's violet button

// A folder first on the program's PATH whose `zenity` answers the open dialog with `clip`.
fs::path dialog_answering(const fs::path& dir, const fs::path& clip) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << clip.string() << "'\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  return bin;
}

// The "audio.source" fields of the document's cards.
std::vector<json> cards(const json& document) {
  std::vector<json> out;
  for (const auto& [id, e] : entities_with(document, "audio.source"))
    out.push_back(e["components"]["audio.source"].value("fields", json::object()));
  return out;
}

// Where the card's x is: a move writes the entity's "transform".
double card_x(const json& document) {
  for (const auto& [id, e] : entities_with(document, "audio.source")) {
    const json t = e["components"].value("transform", json::object()).value("fields", json::object());
    if (const json p = t.value("position", json()); p.is_array() && !p.empty() && p[0].is_number()) return p[0].get<double>();
    return e["components"]["audio.source"]["fields"].value("x", -1.0);
  }
  return -1.0;
}

// The card's scale: a resize writes the entity's "transform"; (1, 1) without one.
std::array<double, 2> card_scale(const json& document) {
  for (const auto& [id, e] : entities_with(document, "audio.source")) {
    const json t = e["components"].value("transform", json::object()).value("fields", json::object());
    if (const json s = t.value("scale", json()); s.is_array() && s.size() == 2 && s[0].is_number() && s[1].is_number())
      return {s[0].get<double>(), s[1].get<double>()};
    const json f = e["components"]["audio.source"]["fields"];
    if (const json s = f.value("scale", json()); s.is_array() && s.size() == 2 && s[0].is_number() && s[1].is_number())
      return {s[0].get<double>(), s[1].get<double>()};
  }
  return {1.0, 1.0};
}

// Violet pixels around a screen point: the button between the pause bars, none inside the triangle.
bool violet_at(const ui::Pixels& p, ui::Point at) {
  const auto c = p.at(std::uint32_t(at.x), std::uint32_t(at.y));
  return std::abs(c.r - kAccent.r) < 20 && std::abs(c.g - kAccent.g) < 20 && std::abs(c.b - kAccent.b) < 20;
}

}  // namespace audio_e2e

// A sound chosen through the media flyout's "Audio" is uploaded to the stand-in and placed at
// the view centre as a card (the violet play button, the file name, its time); a real click on
// the button plays it (pause bars), a second pauses it, a click at three quarters of the bar
// seeks; the card is
// selected with corner handles only, moved and resized by a corner keeping its proportions, each
// undone and redone; a second card's
// play shows the first one's play glyph again. A second user's window shows both cards; the
// stand-in's document holds the card's fields and no entity for its texts or click areas.
TEST_F(EndToEnd, AnAudioCardPlacedFromTheMediaFlyoutPlaysSeeksAndMoves) {
  using namespace audio_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const fs::path clip = dir_ / "tune.wav";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=20 '" + clip.string() + "'").c_str()), 0);
  const fs::path bin = dialog_answering(dir_, clip);
  // The software sound device writes its samples as fast as it plays them; nothing reads them,
  // and a program left running by an aborted run would fill the disk.
  UserWindow anna = signed_in_on_plan(x, "anna_audio", "anna",
                                      {{"PATH", bin.string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")},
                                       {"SDL_AUDIODRIVER", "disk"},
                                       {"SDL_DISKAUDIOFILE", "/dev/null"}});
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("audio_board")) << anna.output();

  const auto place_card = [&](std::size_t count) {
    anna.input().click(kMediaTool);
    std::this_thread::sleep_for(600ms);
    anna.picture("audio_media_flyout");
    anna.input().click(kAudioRow);
    ASSERT_TRUE(eventually([&] { return cards(document("plan")).size() == count; }, 30s))
        << document("plan").dump() << anna.output();
  };
  place_card(1);
  const json fields = cards(document("plan"))[0];
  EXPECT_EQ(fields.value("filename", ""), "tune.wav") << fields.dump();
  EXPECT_NEAR(fields.value("duration", 0.0), 20.0, 0.1) << fields.dump();
  EXPECT_NE(fields.value("url", ""), "") << fields.dump();
  EXPECT_EQ(fields.value("height", 0.0), 102.0) << "the layout's height is not committed";
  // The card at the view centre (400, 300): 300 × 95.178 in the world once laid out.
  const ui::Point button = on_screen(400 - 150 + 35.4f, 300 - 47.589f + 35.889f);
  const ui::Point bar_start = on_screen(400 - 150 + 18, 300 - 47.589f + 72.978f);
  ui::Pixels placed;
  ASSERT_TRUE(anna.wait_for("audio_placed", [&](const ui::Pixels& p) {
    return violet_at(p, {button.x - 12, button.y}) && dark_pixels(p, 420, 370, 500, 410) > 40;
  }, 20s, &placed)) << anna.output();
  EXPECT_FALSE(violet_at(placed, button)) << "the white play triangle covers the button's middle";

  // Play: the pause bars leave the button's middle violet.
  anna.input().click(button);
  EXPECT_TRUE(anna.wait_for("audio_playing", [&](const ui::Pixels& p) { return violet_at(p, button); }, 10s))
      << anna.output();
  // Paused by a second click (the software sound device plays faster than real time), then
  // seeked to three quarters of the bar (264 long): the thumb stands there.
  anna.input().click(button);
  EXPECT_TRUE(anna.wait_for("audio_paused", [&](const ui::Pixels& p) { return !violet_at(p, button); }, 10s))
      << anna.output();
  const ui::Point three_quarters{bar_start.x + 0.75f * 264, bar_start.y};
  anna.input().click(three_quarters);
  EXPECT_TRUE(anna.wait_for("audio_seeked", [&](const ui::Pixels& p) {
    // The fill reaches the thumb there; the start of the bar, seconds in, is past it at most.
    return violet_at(p, {three_quarters.x - 16, three_quarters.y}) && !violet_at(p, {three_quarters.x + 40, three_quarters.y});
  }, 10s)) << anna.output();

  // Selected by a click on its body, dragged 350 to the right; undo and redo.
  const ui::Point body = on_screen(400 + 100, 300 - 30);
  anna.input().click(body);
  std::this_thread::sleep_for(500ms);
  anna.picture("audio_selected");
  slow_drag(anna.input(), body, on_screen(400 + 450, 300 - 30));
  ASSERT_TRUE(eventually([&] { return card_x(document("plan")) > 749; }, 20s)) << document("plan").dump();
  anna.picture("audio_moved");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_x(document("plan")) - 400) < 0.5; }, 20s)) << document("plan").dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return card_x(document("plan")) > 749; }, 20s)) << document("plan").dump();

  // Its top-left corner handle dragged out: the card grows keeping its proportions; undo and redo.
  anna.input().click(on_screen(750 + 100, 300 - 30));
  std::this_thread::sleep_for(600ms);
  slow_drag(anna.input(), on_screen(750 - 150, 300 - 47.589f), on_screen(750 - 150 - 60, 300 - 47.589f - 19));
  ASSERT_TRUE(eventually([&] { return card_scale(document("plan"))[0] > 1.1; }, 20s)) << document("plan").dump();
  const auto grown = card_scale(document("plan"));
  EXPECT_NEAR(grown[0], grown[1], 1e-3) << "proportions kept";
  anna.picture("audio_resized");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_scale(document("plan"))[0] - 1) < 1e-3; }, 20s))
      << document("plan").dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_scale(document("plan"))[0] - grown[0]) < 1e-3; }, 20s))
      << document("plan").dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_scale(document("plan"))[0] - 1) < 1e-3; }, 20s))
      << document("plan").dump();

  // A second card at the centre; its play stops the first card's pause bars.
  place_card(2);
  const ui::Point first_button{button.x + 350, button.y};
  ASSERT_TRUE(anna.wait_for("audio_two_cards", [&](const ui::Pixels& p) {
    return violet_at(p, {button.x - 12, button.y}) && violet_at(p, {first_button.x - 12, first_button.y});
  }, 20s)) << anna.output();
  anna.input().click(first_button);
  EXPECT_TRUE(anna.wait_for("audio_first_plays", [&](const ui::Pixels& p) { return violet_at(p, first_button); }, 10s))
      << anna.output();
  anna.input().click(button);
  EXPECT_TRUE(anna.wait_for("audio_second_plays", [&](const ui::Pixels& p) {
    return violet_at(p, button) && !violet_at(p, first_button);
  }, 10s)) << anna.output();

  // Boris, on a screen of his own, reads both cards from the stand-in: buttons, names and times.
  {
    SecondScreen second_screen;
    ASSERT_NE(second_screen.x.display(), nullptr);
    UserWindow boris = signed_in_on_plan(second_screen.x, "boris_audio", "boris");
    ASSERT_TRUE(boris.find_window()) << boris.output();
    ASSERT_TRUE(boris.wait_for_board("audio_peer_board")) << boris.output();
    EXPECT_TRUE(boris.wait_for("audio_peer_cards", [&](const ui::Pixels& p) {
      return violet_at(p, {button.x - 12, button.y}) && violet_at(p, {first_button.x - 12, first_button.y}) &&
             dark_pixels(p, 420, 370, 500, 410) > 40;
    }, 30s)) << boris.output();
    boris.close();
    EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  }

  // The document holds the two cards and nothing of their texts or click areas.
  std::size_t entities = 0;
  const json final_document = document("plan");
  for (const auto& [id, e] : final_document.at("entities").items()) entities += e.value("alive", false) ? 1 : 0;
  EXPECT_EQ(entities, 3u) << "the seeded ellipse and the two cards";
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Web embeds
namespace embed_e2e {

// The media flyout's last row, "Встроить ссылку".
constexpr ui::Point kEmbedRow{150, 540};
constexpr Rgb kBody{240, 242, 247};  // the card's grey body panel

// An address typed a key at a time: the signs of a URL beside what type_text knows.
void type_address(ui::testing::XInput& input, std::string_view address) {
  for (const char ch : address) {
    if (ch == ':') input.key("semicolon", {.shift = true});
    else if (ch == '/') input.key("slash");
    else if (ch == '?') input.key("slash", {.shift = true});
    else if (ch == '=') input.key("equal");
    else type_text(input, std::string_view(&ch, 1));
    std::this_thread::sleep_for(60ms);
  }
}

// The box of the black pixels of the web-view surface (an empty page on the software GL).
std::optional<std::array<std::uint32_t, 4>> black_box(const ui::Pixels& p) {
  std::uint32_t x0 = p.width, y0 = p.height, x1 = 0, y1 = 0, n = 0;
  // The board below the header and right of the palette: the logo's letters are black too.
  for (std::uint32_t y = 110; y < p.height; ++y)
    for (std::uint32_t x = 70; x < p.width; ++x) {
      const auto c = p.at(x, y);
      if (c.r + c.g + c.b > 6) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      ++n;
    }
  if (n < 20000) return std::nullopt;
  return std::array<std::uint32_t, 4>{x0, y0, x1 + 1, y1 + 1};
}

std::vector<std::pair<std::string, json>> embeds(const json& document) { return entities_with(document, "iframe.source"); }

json embed_fields(const std::pair<std::string, json>& e) {
  return e.second["components"]["iframe.source"].value("fields", json::object());
}

double embed_x(const std::pair<std::string, json>& e) {
  const json t = e.second["components"].value("transform", json::object()).value("fields", json::object());
  if (const json p = t.value("position", json()); p.is_array() && !p.empty() && p[0].is_number()) return p[0].get<double>();
  return embed_fields(e).value("x", -1.0);
}

}  // namespace embed_e2e

// An address typed into the embed editor of the media flyout places a site card (card, grey
// body, eye badge, caption lines); a YouTube address places a video card with the play badge.
// A click on the selected site card opens the board's web view over its body; the cards are moved,
// one is deleted and brought back by undo with its card parts made anew; a second user's window
// shows the cards, and the stand-in's document never holds an entity for a card part.
TEST_F(EndToEnd, WebEmbedsPlacedFromTheEmbedEditorOpenMoveAndComeBack) {
  using namespace embed_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_embed");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("embed_board")) << anna.output();
  const auto entity_count = [&] {
    std::size_t n = 0;
    const json now = document("plan");
    for (const auto& [id, e] : now.at("entities").items()) n += e.value("alive", false) ? 1 : 0;
    return n;
  };

  const auto embed_address = [&](std::string_view address, std::size_t count) {
    anna.input().click(audio_e2e::kMediaTool);
    std::this_thread::sleep_for(600ms);
    anna.input().click(kEmbedRow);
    std::this_thread::sleep_for(800ms);
    anna.picture("embed_editor");
    type_address(anna.input(), address);
    std::this_thread::sleep_for(300ms);
    anna.picture("embed_address_typed");
    anna.input().key("Return", ui::Modifiers{.control = true});
    ASSERT_TRUE(eventually([&] { return embeds(document("plan")).size() == count; }, 30s))
        << document("plan").dump() << anna.output();
  };
  embed_address("https://example.com/page", 1);
  json fields = embed_fields(embeds(document("plan"))[0]);
  EXPECT_EQ(fields.value("url", ""), "https://example.com/page") << fields.dump();
  EXPECT_EQ(fields.value("kind", ""), "site") << fields.dump();
  EXPECT_EQ(fields.value("width", 0.0), 480.0) << fields.dump();
  // The site card at the view centre: the grey body, the eye in its middle, the caption below.
  ASSERT_TRUE(anna.wait_for("embed_site", [&](const ui::Pixels& p) {
    const auto body = box_middle_of(p, kBody, 40000);
    const ui::Point eye = on_screen(400, 300 - 32.3f), caption0 = on_screen(180, 300 + 110), caption1 = on_screen(620, 300 + 165);
    return body && std::abs(body->x - on_screen(400, 0).x) < 6 &&
           dark_pixels(p, std::uint32_t(eye.x) - 12, std::uint32_t(eye.y) - 8, std::uint32_t(eye.x) + 12, std::uint32_t(eye.y) + 8) > 10 &&
           dark_pixels(p, std::uint32_t(caption0.x), std::uint32_t(caption0.y), std::uint32_t(caption1.x), std::uint32_t(caption1.y)) > 60;
  }, 20s)) << anna.output();
  EXPECT_EQ(entity_count(), 2u) << "the ellipse and the embed: no card part is in the document";

  // Selected by a click, a second click on it (no double click) activates it: the board's web
  // view opens over the body panel, its rectangle the panel's on screen within a pixel.
  const ui::Point body = on_screen(400 - 150, 300 - 100);
  anna.input().click(body);
  std::this_thread::sleep_for(900ms);  // past the double-click interval
  anna.picture("embed_site_selected");
  anna.input().click(body);
  std::optional<std::array<std::uint32_t, 4>> surface;
  EXPECT_TRUE(anna.wait_for("embed_site_activated", [&](const ui::Pixels& p) { return (surface = black_box(p)).has_value(); },
                            20s)) << anna.output();
  if (surface) {
    const ui::Point top_left = on_screen(400 - 240 + 8.5f, 300 - 170 + 8.5f), bottom_right = on_screen(400 + 240 - 8.5f, 300 - 170 + 8.5f + 258.4f);
    EXPECT_NEAR(float((*surface)[0]), top_left.x, 1.5f);
    EXPECT_NEAR(float((*surface)[1]), top_left.y, 1.5f);
    EXPECT_NEAR(float((*surface)[2]), bottom_right.x, 1.5f);
    EXPECT_NEAR(float((*surface)[3]), bottom_right.y, 1.5f);
  }
  // Moved about 250 to the left by its caption band, which the web view leaves free.
  const ui::Point caption = on_screen(400 - 150, 300 + 170 - 20);
  slow_drag(anna.input(), caption, on_screen(400 - 400, 300 + 170 - 20));
  const bool moved = eventually([&] { return embed_x(embeds(document("plan"))[0]) < 200; }, 20s);
  anna.picture("embed_site_moved");
  ASSERT_TRUE(moved) << document("plan").dump();

  embed_address("https://www.youtube.com/watch?v=dQw4w9WgXcQ", 2);
  std::pair<std::string, json> video;
  for (auto& e : embeds(document("plan")))
    if (embed_fields(e).value("kind", "") == "video") video = e;
  ASSERT_FALSE(video.first.empty()) << document("plan").dump();
  EXPECT_EQ(embed_fields(video).value("height", 0.0), 360.0);
  // The play triangle: dark in the badge's middle, the badge white around it.
  ASSERT_TRUE(anna.wait_for("embed_video", [&](const ui::Pixels& p) {
    const ui::Point play = on_screen(400, 300 - 180 + 8.5f + (360 - 68.4f - 17) / 2);
    return dark_pixels(p, std::uint32_t(play.x) - 6, std::uint32_t(play.y) - 6, std::uint32_t(play.x) + 6, std::uint32_t(play.y) + 6) > 20;
  }, 20s)) << anna.output();
  EXPECT_EQ(entity_count(), 3u);

  // The video card selected and deleted, then undone: one card, drawn again with its parts.
  const ui::Point video_body = on_screen(400 + 150, 300 - 100);
  anna.input().click(video_body);
  std::this_thread::sleep_for(600ms);
  anna.input().key("Delete");
  ASSERT_TRUE(eventually([&] { return embeds(document("plan")).size() == 1; }, 20s)) << document("plan").dump();
  anna.picture("embed_video_deleted");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return embeds(document("plan")).size() == 2; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("embed_video_back", [&](const ui::Pixels& p) {
    const ui::Point play = on_screen(400, 300 - 180 + 8.5f + (360 - 68.4f - 17) / 2);
    return dark_pixels(p, std::uint32_t(play.x) - 6, std::uint32_t(play.y) - 6, std::uint32_t(play.x) + 6, std::uint32_t(play.y) + 6) > 20;
  }, 20s)) << anna.output();
  EXPECT_EQ(entity_count(), 3u) << "undo brought back the embed alone";

  // Boris, on a screen of his own, reads both cards from the stand-in.
  {
    SecondScreen second_screen;
    ASSERT_NE(second_screen.x.display(), nullptr);
    UserWindow boris = signed_in_on_plan(second_screen.x, "boris_embed", "boris");
    ASSERT_TRUE(boris.find_window()) << boris.output();
    ASSERT_TRUE(boris.wait_for_board("embed_peer_board")) << boris.output();
    EXPECT_TRUE(boris.wait_for("embed_peer_cards", [&](const ui::Pixels& p) {
      const ui::Point play = on_screen(400, 300 - 180 + 8.5f + (360 - 68.4f - 17) / 2);
      const auto body = box_middle_of(p, kBody, 40000);
      const ui::Point caption0 = on_screen(180, 300 + 180 - 60), caption1 = on_screen(620, 300 + 180 - 5);
      return body &&
             dark_pixels(p, std::uint32_t(play.x) - 6, std::uint32_t(play.y) - 6, std::uint32_t(play.x) + 6,
                         std::uint32_t(play.y) + 6) > 20 &&
             dark_pixels(p, std::uint32_t(caption0.x), std::uint32_t(caption0.y), std::uint32_t(caption1.x),
                         std::uint32_t(caption1.y)) > 60;
    }, 30s)) << boris.output();
    boris.close();
    EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  }
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Animation playback.
// Pixels of the world rectangle that differ between two pictures.
int box_changes(const ui::Pixels& a, const ui::Pixels& b, float x0, float y0, float x1, float y1) {
  const ui::Point p0 = on_screen(x0, y0), p1 = on_screen(x1, y1);
  int n = 0;
  for (std::uint32_t y = std::uint32_t(p0.y); y < std::uint32_t(p1.y) && y < a.height && y < b.height; ++y)
    for (std::uint32_t x = std::uint32_t(p0.x); x < std::uint32_t(p1.x) && x < a.width && x < b.width; ++x) {
      const auto c = a.at(x, y), d = b.at(x, y);
      n += std::abs(int(c.r) - int(d.r)) + std::abs(int(c.g) - int(d.g)) + std::abs(int(c.b) - int(d.b)) > 30;
    }
  return n;
}

// "Chemistry" placed from the flyout loads from the stand-in and plays: pictures some frames
// apart differ inside the element's box and nowhere far outside it.
TEST_F(EndToEnd, APlacedAnimationPlays) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_playing");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("playing_board")) << anna.output();
  choose_animation(anna.input(), kChemistryRow);
  anna.input().click(on_screen(250, 400));
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "animation").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  // Away from the element, so that no hover or selection changes its picture.
  anna.input().move(on_screen(700, 150));
  ui::Pixels before;
  ASSERT_TRUE(anna.wait_for(
      "animation_playing_0", [&](const ui::Pixels& p) { return box_changes(p, anna.shot(), 150, 300, 350, 500) > 50; },
      20s, &before))
      << anna.output();
  std::this_thread::sleep_for(300ms);
  const ui::Pixels after = anna.shot();
  anna.picture("animation_playing_1");
  EXPECT_GT(box_changes(before, after, 150, 300, 350, 500), 50);
  EXPECT_EQ(box_changes(before, after, 400, 150, 600, 250), 0);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// "Management" (300 × 150) in a 200 × 200 box: once its file is read, the element is framed and
// hit by the fitted 200 × 100 rectangle, not by its box.
constexpr ui::Point kManagementRow{150, 511};

TEST_F(EndToEnd, ANonSquareAnimationIsFramedAndHitByItsFittedRectangle) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_fitted");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("fitted_board")) << anna.output();
  choose_animation(anna.input(), kManagementRow);
  anna.input().click(on_screen(400, 400));
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "animation").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  anna.input().move(on_screen(700, 150));
  // Playing means read: the size of the composition is known from then on.
  ui::Pixels seen;
  ASSERT_TRUE(anna.wait_for(
      "fitted_playing", [&](const ui::Pixels& p) { return box_changes(p, anna.shot(), 300, 350, 500, 450) > 30; }, 20s, &seen))
      << anna.output();
  // Inside the box, above the fitted rectangle: nothing is selected.
  anna.input().click(on_screen(400, 320));
  std::this_thread::sleep_for(800ms);
  EXPECT_LT(blue_on_frame(anna.shot(), 300, 350, 500, 450), 100);
  anna.picture("fitted_missed");
  anna.input().click(on_screen(400, 400));
  EXPECT_TRUE(anna.wait_for(
      "fitted_selected", [&](const ui::Pixels& p) { return blue_on_frame(p, 300, 350, 500, 450) > 400; }, 10s))
      << blue_on_frame(anna.shot(), 300, 350, 500, 450);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// An animation placed in one window plays in a second user's window too.
TEST_F(EndToEnd, AnAnimationPlacedByOneUserPlaysForAnother) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_shares_animation");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("shared_board")) << anna.output();
  UserWindow boris = signed_in_on_plan(second_screen.x, "boris_sees_animation", "boris");
  ASSERT_TRUE(boris.find_window()) << boris.output();
  ASSERT_TRUE(boris.wait_for_board("shared_board")) << boris.output();
  choose_animation(anna.input(), kChemistryRow);
  anna.input().click(on_screen(250, 400));
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "animation").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  // Anna's cursor, drawn in Boris's window, leaves the box so that only the animation changes it.
  anna.input().move(on_screen(700, 150));
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(boris.wait_for(
      "animation_playing_here", [&](const ui::Pixels& p) { return box_changes(p, boris.shot(), 150, 300, 350, 500) > 50; },
      20s))
      << boris.output();
  close_windows({&boris, &anna});
}

}  // namespace
}  // namespace tarvel::desktop

// Images
namespace tarvel::desktop {
namespace {

constexpr ui::Point kMediaTool{37, 466};
constexpr ui::Point kMediaImageRow{170, 383}, kMediaFileRow{170, 479};  // rows of the media flyout

// A picture of four quadrants: red top-left, green top-right, blue bottom-left, yellow bottom-right.
void write_quadrants_png(const fs::path& file, std::uint32_t w, std::uint32_t h) {
  ui::Pixels p;
  p.width = w;
  p.height = h;
  p.rgba.resize(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* c = &p.rgba[(std::size_t(y) * w + x) * 4];
      const bool right = x >= w / 2, bottom = y >= h / 2;
      c[0] = right == bottom ? 255 : 0;
      c[1] = right ? 255 : 0;
      c[2] = bottom && !right ? 255 : 0;
      c[3] = 255;
    }
  ASSERT_TRUE(ui::write_png(p, file.string()).has_value());
}

// A stand-in for the desktop's file dialog: it answers with the path the test wrote last.
fs::path answering_zenity(const fs::path& dir) {
  fs::create_directories(dir / "bin");
  const fs::path script = dir / "bin" / "zenity";
  std::ofstream(script) << "#!/bin/sh\ncat '" << (dir / "zenity-answer.txt").string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  return dir / "zenity-answer.txt";
}

// Anna's program on the shared board (saved token and tab), its file dialogs the stand-in above.
UserWindow anna_with_dialogs(ui::testing::Xvfb& x, const test::ServiceStandIn& service, const fs::path& dir,
                             std::string name) {
  const char* path = ::getenv("PATH");
  return user_on_plan(x, service, dir, "anna", std::move(name),
                      {{"PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}});
}

bool near_colour(ui::Pixels::Rgba c, Rgb want) {
  return std::abs(c.r - want.r) < 16 && std::abs(c.g - want.g) < 16 && std::abs(c.b - want.b) < 16;
}

// The "transform" fields of a document entity, else those of the component it was made with.
json placed_fields(const std::pair<std::string, json>& entity, const char* component) {
  const json t = entity.second["components"].value("transform", json::object()).value("fields", json());
  if (t.is_object() && !t.empty()) return t;
  return entity.second["components"].value(component, json::object()).value("fields", json::object());
}

double placed_x(const std::pair<std::string, json>& entity, const char* component) {
  const json f = placed_fields(entity, component);
  if (const json p = f.value("position", json()); p.is_array() && !p.empty() && p[0].is_number()) return p[0].get<double>();
  return f.value("x", -1.0);
}

double placed_scale(const std::pair<std::string, json>& entity, const char* component) {
  const json s = placed_fields(entity, component).value("scale", json());
  return s.is_array() && !s.empty() && s[0].is_number() ? s[0].get<double>() : 1.0;
}

// From the palette's media flyout "Image" uploads a picture the file dialog names; it lands in
// the middle of the view, selected, drawn with its quadrants where they belong; a drag moves it,
// a corner handle resizes it and undo takes both back; the stand-in's document holds what was
// written; an uploaded three-frame GIF animates.
TEST_F(EndToEnd, AnUploadedPictureIsPlacedDrawnMovedResizedAndAGifAnimates) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const fs::path answer = answering_zenity(dir_);
  write_quadrants_png(dir_ / "quadrants.png", 640, 480);
  std::ofstream(answer) << (dir_ / "quadrants.png").string() << "\n";
  UserWindow anna = anna_with_dialogs(x, service_, dir_, "anna_image");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("image_board")) << anna.output();
  const auto images = [&] { return entities_with(document("plan"), "image.source"); };
  const auto image_fields = [](const std::pair<std::string, json>& e) {
    return e.second["components"]["image.source"].value("fields", json::object());
  };

  anna.input().click(kMediaTool);
  std::this_thread::sleep_for(600ms);
  anna.picture("media_flyout");
  anna.input().click(kMediaImageRow);
  std::vector<std::pair<std::string, json>> made;
  ASSERT_TRUE(eventually([&] { return (made = images()).size() == 1; }, 40s)) << document("plan").dump() << anna.output();
  json fields = image_fields(made[0]);
  EXPECT_EQ(fields.value("width", 0.0), 640) << fields.dump();
  EXPECT_EQ(fields.value("height", 0.0), 480) << fields.dump();
  EXPECT_FALSE(fields.value("object_key", "").empty()) << fields.dump();
  EXPECT_NE(fields.value("url", "").find("/files/"), std::string::npos) << fields.dump();
  EXPECT_NEAR(placed_x(made[0], "image.source"), kViewX, 0.5);

  // The quadrants, where they belong: the picture spans world (80, 60)–(720, 540).
  const auto quadrants_at = [&](float cx, float cy) {
    return [=](const ui::Pixels& p) {
      const auto at = [&](float wx, float wy) {
        const ui::Point s = on_screen(wx, wy);
        return p.at(std::uint32_t(s.x), std::uint32_t(s.y));
      };
      return near_colour(at(cx - 160, cy - 120), {255, 0, 0}) && near_colour(at(cx + 160, cy - 120), {0, 255, 0}) &&
             near_colour(at(cx - 160, cy + 120), {0, 0, 255}) && near_colour(at(cx + 160, cy + 120), {255, 255, 0});
    };
  };
  ASSERT_TRUE(anna.wait_for("image_placed", quadrants_at(kViewX, kViewY), 30s)) << anna.output();

  // Dragged by 50 to the right.
  slow_drag(anna.input(), on_screen(400, 300), on_screen(450, 300));
  ASSERT_TRUE(eventually([&] { return placed_x(images()[0], "image.source") > 449; }, 20s))
      << images()[0].second.dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("image_moved", quadrants_at(450, kViewY), 10s));
  // Resized by its bottom-right corner handle, at world (770, 540).
  slow_drag(anna.input(), on_screen(770, 540), on_screen(850, 600));
  ASSERT_TRUE(eventually([&] { return placed_scale(images()[0], "image.source") > 1.05; }, 20s))
      << images()[0].second.dump() << anna.output();
  anna.picture("image_resized");

  // Undo takes the resize back, then the move.
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(placed_scale(images()[0], "image.source") - 1) < 1e-3; }, 20s))
      << images()[0].second.dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(placed_x(images()[0], "image.source") - kViewX) < 0.5; }, 20s))
      << images()[0].second.dump();
  EXPECT_TRUE(anna.wait_for("image_undone", quadrants_at(kViewX, kViewY), 10s));

  // A three-frame GIF of red, green and blue, half a second each, placed over it: it animates.
  std::vector<test::GifFrameSpec> frames(3);
  for (std::uint8_t i = 0; i < 3; ++i) {
    frames[i].width = 200;
    frames[i].height = 100;
    frames[i].indices.assign(200 * 100, std::uint8_t(i + 1));
    frames[i].delay_cs = 50;
  }
  std::ofstream(dir_ / "blink.gif", std::ios::binary)
      << test::gif_file(200, 100, {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF}, frames);
  std::ofstream(answer) << (dir_ / "blink.gif").string() << "\n";
  anna.input().key("Escape");
  anna.input().click(kMediaTool);
  std::this_thread::sleep_for(600ms);
  anna.input().click(kMediaImageRow);
  ASSERT_TRUE(eventually([&] { return images().size() == 2; }, 40s)) << document("plan").dump() << anna.output();
  std::array<bool, 3> seen{};
  const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // The GIF's middle, beside the selection's frame, off the photo's quadrant boundaries.
  const ui::Point middle = on_screen(kViewX + 40, kViewY + 20);
  EXPECT_TRUE(eventually(
      [&] {
        const ui::Pixels p = anna.shot();
        const auto c = p.at(std::uint32_t(middle.x), std::uint32_t(middle.y));
        for (std::size_t i = 0; i < 3; ++i)
          if (near_colour(c, colours[i]) && !seen[i]) {
            seen[i] = true;
            (void)ui::write_png(p, output_png("anna_image_gif_" + std::to_string(i)));
          }
        return seen[0] && seen[1] && seen[2];
      },
      30s))
      << seen[0] << seen[1] << seen[2] << "\n" << anna.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// A picture and a file card another client wrote into the document are drawn in our window:
// the picture fetched from the stand-in, the card with its red badge and captions; the peer's
// live move of the picture reaches our screen.
TEST_F(EndToEnd, APictureAndAFileCardAPeerWroteAreDrawn) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  write_quadrants_png(dir_ / "peer.png", 200, 150);
  const std::string png = file_text(dir_ / "peer.png");
  service_.command({{"cmd", "asset"},
                    {"path", "/files/peer-quadrants.png"},
                    {"body_b64", client::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()))}});
  service_.command(
      {{"cmd", "seed_entities"},
       {"board", "plan"},
       {"entities",
        {{{"entity", 4294967320},
          {"components",
           {{{"type", "image.source"}, {"url", service_.base_url() + "/files/peer-quadrants.png"}, {"object_key", ""},
             {"filename", "peer.png"}, {"x", 250}, {"y", 470}, {"width", 200}, {"height", 150}, {"zIndex", 1}},
            {{"type", "transform"}, {"position", {250, 470}}}}}},
         {{"entity", 4294967321},
          {"components",
           {{{"type", "file"}, {"x", 650}, {"y", 450}, {"fileName", "notes.txt"}, {"sizeBytes", 2048},
             {"labelFillColor", {0.8, 0.1, 0.1, 1}}, {"fillColor", "#FFFFFF"}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_peer_media");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  const auto at = [](const ui::Pixels& p, float wx, float wy) {
    const ui::Point s = on_screen(wx, wy);
    return p.at(std::uint32_t(s.x), std::uint32_t(s.y));
  };
  EXPECT_TRUE(anna.wait_for(
      "peer_media",
      [&](const ui::Pixels& p) {
        return near_colour(at(p, 200, 430), {255, 0, 0}) && near_colour(at(p, 300, 430), {0, 255, 0}) &&
               near_colour(at(p, 200, 510), {0, 0, 255}) && near_colour(at(p, 300, 510), {255, 255, 0}) &&
               near_colour(at(p, 650 - 55, 450 - 28), {0xCC, 0x1A, 0x1A}) &&
               dark_pixels(p, std::uint32_t(on_screen(590, 537).x), std::uint32_t(on_screen(590, 537).y),
                           std::uint32_t(on_screen(710, 558).x), std::uint32_t(on_screen(710, 558).y)) > 30;
      },
      60s))
      << anna.output();
  // The peer moves the picture 200 to the right while our window is open, written as our moves
  // are (its "transform") and sent to the open sockets as that client's commit.
  service_.command({{"cmd", "set_field"}, {"board", "plan"}, {"entity", 4294967320}, {"component", "transform"},
                    {"field", "position"}, {"value", {450, 470}}, {"broadcast", true}});
  EXPECT_TRUE(anna.wait_for(
      "peer_media_moved",
      [&](const ui::Pixels& p) {
        return near_colour(at(p, 400, 430), {255, 0, 0}) && near_colour(at(p, 500, 430), {0, 255, 0}) &&
               near_colour(at(p, 400, 510), {0, 0, 255}) && near_colour(at(p, 500, 510), {255, 255, 0}) &&
               !near_colour(at(p, 200, 430), {255, 0, 0}) && !near_colour(at(p, 200, 510), {0, 0, 255});
      },
      20s))
      << anna.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop

// File cards
namespace tarvel::desktop {
namespace {

// Pixels of text (below `level` on every channel) in the world rectangle [x0, x1) × [y0, y1)
// of the board's saved view.
int dark_in_world(const ui::Pixels& p, float x0, float y0, float x1, float y1, int level = 0x50) {
  const ui::Point a = on_screen(x0, y0), b = on_screen(x1, y1);
  int n = 0;
  for (auto y = std::uint32_t(a.y); y < std::uint32_t(b.y) && y < p.height; ++y)
    for (auto x = std::uint32_t(a.x); x < std::uint32_t(b.x) && x < p.width; ++x) {
      const auto c = p.at(x, y);
      n += c.r < level && c.g < level && c.b < level;
    }
  return n;
}

// From the palette's media flyout "File" uploads a 1,536-byte report.pdf: a card with the badge
// "PDF", the name and "1.50 KB" under it lands in the middle of the view; the selection's download
// button saves the stand-in's bytes; a drag moves it with its captions, a corner resizes it with
// its proportions kept, and undo takes both back, as the stand-in's document shows.
TEST_F(EndToEnd, AnUploadedFileBecomesACardThatIsSavedMovedAndResized) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const fs::path answer = answering_zenity(dir_);
  std::string pdf = "%PDF-1.4\n";
  pdf.resize(1536, 'x');
  std::ofstream(dir_ / "report.pdf", std::ios::binary) << pdf;
  std::ofstream(answer) << (dir_ / "report.pdf").string() << "\n";
  UserWindow anna = anna_with_dialogs(x, service_, dir_, "anna_file");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("file_board")) << anna.output();
  const auto cards = [&] { return entities_with(document("plan"), "file"); };
  const auto card_fields = [](const std::pair<std::string, json>& e) {
    return e.second["components"]["file"].value("fields", json::object());
  };

  anna.input().click(kMediaTool);
  std::this_thread::sleep_for(600ms);
  anna.input().click(kMediaFileRow);
  std::vector<std::pair<std::string, json>> made;
  ASSERT_TRUE(eventually([&] { return (made = cards()).size() == 1; }, 40s)) << document("plan").dump() << anna.output();
  const json fields = card_fields(made[0]);
  EXPECT_EQ(fields.value("fileName", ""), "report.pdf") << fields.dump();
  EXPECT_EQ(fields.value("sizeBytes", 0), 1536) << fields.dump();
  EXPECT_EQ(fields.value("label", ""), "PDF") << fields.dump();
  EXPECT_TRUE(fields.value("labelFillColor", json()).is_array()) << fields.dump();
  EXPECT_NEAR(placed_x(made[0], "file"), kViewX, 0.5);

  // The black badge with white letters at (370, 272), the name and the size under the card.
  const auto card_drawn = [&](float cx) {
    return [=](const ui::Pixels& p) {
      const ui::Point badge = on_screen(cx - 30, kViewY - 28);
      const auto c = p.at(std::uint32_t(badge.x) - 30, std::uint32_t(badge.y));
      return c.r < 40 && c.g < 40 && c.b < 40 && dark_in_world(p, cx - 60, kViewY + 87, cx + 60, kViewY + 108) > 40 &&
             dark_in_world(p, cx - 60, kViewY + 124, cx + 60, kViewY + 140, 0xA0) > 20;  // the grey size
    };
  };
  ui::Pixels placed;
  ASSERT_TRUE(anna.wait_for("file_placed", card_drawn(kViewX), 30s, &placed)) << anna.output();

  // The selection toolbar's first button downloads the file to where the save dialog says.
  const std::vector<ui::Point> buttons = toolbar_buttons(placed, 200, 325);
  ASSERT_FALSE(buttons.empty());
  std::ofstream(answer) << (dir_ / "saved.pdf").string() << "\n";
  anna.input().click(buttons.front());
  ASSERT_TRUE(eventually([&] { return file_text(dir_ / "saved.pdf") == pdf; }, 30s)) << anna.output();

  // Dragged by 100 to the right: the captions go with it.
  slow_drag(anna.input(), on_screen(kViewX, kViewY), on_screen(kViewX + 100, kViewY));
  ASSERT_TRUE(eventually([&] { return placed_x(cards()[0], "file") > kViewX + 99; }, 20s)) << cards()[0].second.dump();
  EXPECT_TRUE(anna.wait_for("file_moved", card_drawn(kViewX + 100), 10s));
  // Resized by its bottom-right corner handle, which stands beyond the size caption.
  const ui::Point corner = on_screen(kViewX + 100 + 124, kViewY + 145.3f);
  slow_drag(anna.input(), corner, {corner.x + 60, corner.y + 20});
  ASSERT_TRUE(eventually([&] { return placed_scale(cards()[0], "file") > 1.05; }, 20s))
      << cards()[0].second.dump() << anna.output();
  const json scale = placed_fields(cards()[0], "file").value("scale", json());
  ASSERT_TRUE(scale.is_array() && scale.size() == 2) << scale.dump();
  EXPECT_NEAR(scale[0].get<double>(), scale[1].get<double>(), 1e-4) << "proportions kept";
  anna.picture("file_resized");

  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(placed_scale(cards()[0], "file") - 1) < 1e-3; }, 20s))
      << cards()[0].second.dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(placed_x(cards()[0], "file") - kViewX) < 0.5; }, 20s))
      << cards()[0].second.dump();
  EXPECT_TRUE(anna.wait_for("file_undone", card_drawn(kViewX), 10s));
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// PDF pages
// The "Loading…" card's light grey (white paper is not it) in the rectangle [x0, x1) × [y0, y1).
int loading_card_pixels(const ui::Pixels& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  int n = 0;
  for (std::uint32_t y = y0; y < y1 && y < p.height; ++y)
    for (std::uint32_t x = x0; x < x1 && x < p.width; ++x) {
      const auto c = p.at(x, y);
      n += std::abs(c.r - 247) <= 3 && std::abs(c.g - 247) <= 3 && std::abs(c.b - 250) <= 3;
    }
  return n;
}

// Two pages seeded through the stand-in at half size: the text page of a real PDF converted by
// mutool, served on the stand-in's page route, draws its lines in our window; a page whose URL
// answers 404 keeps its "Loading…" card with one warn line; the cards never reach the document.
TEST_F(EndToEnd, SeededPdfPagesDrawTheirTextAndAMissingPageKeepsItsCard) {
  const auto pdf = pdf_fixture::make_pdf(dir_ / "pdf", pdf_fixture::solid_png(4, 4, 0x80808080u),
                                         pdf_fixture::solid_png(4, 4, 0x2060C0FFu));
  ASSERT_TRUE(pdf);
  const auto pages = pdf_fixture::convert_to_svg(*pdf);
  ASSERT_EQ(pages.size(), 2u);
  const std::string path = "/boards/plan/pdf/d1/pages/0.svg";
  service_.command({{"cmd", "pdf_page_svg"}, {"path", path}, {"text", pages[0]}});
  const auto pdf_page = [&](std::uint64_t id, float x, const std::string& url) {
    return json{{"entity", id},
                {"components",
                 {{{"type", "pdf.page"}, {"svgUrl", url}, {"docId", "d1"}, {"position", {x, 300}},
                   {"width", 306}, {"height", 396}, {"pageCount", 2}}}}};
  };
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities", {pdf_page(4294967301, 250, service_.base_url() + path),
                                  pdf_page(4294967302, 650, service_.base_url() + "/boards/plan/pdf/d1/pages/9.svg")}}});
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "pdf");
  ASSERT_TRUE(anna.started());
  ASSERT_TRUE(anna.find_window()) << anna.output();
  // Page A spans window x 209..515, y 205..601; its heading and body lines are dark ink on
  // white paper. Page B (609..915) keeps the light card with its grey border and label.
  const auto card_pixels = [](const ui::Pixels& p) { return loading_card_pixels(p, 640, 250, 880, 550); };
  // The label "Loading…" in the card's middle: grey text pixels, none of them black.
  const auto label_pixels = [](const ui::Pixels& p) {
    int n = 0;
    for (std::uint32_t y = 380; y < 430; ++y)
      for (std::uint32_t x = 680; x < 840; ++x) {
        const auto c = p.at(x, y);
        n += c.r < 200 && c.r > 60 && c.b > c.r;
      }
    return n;
  };
  ui::Pixels shown;
  EXPECT_TRUE(anna.wait_for("pdf_pages", [&](const ui::Pixels& p) {
    return dark_pixels(p, 220, 215, 505, 590) > 150 && card_pixels(p) > 30000 && label_pixels(p) > 30;
  }, 90s, &shown)) << anna.output();
  EXPECT_GT(dark_pixels(shown, 220, 215, 505, 590), 150);
  EXPECT_GT(card_pixels(shown), 30000);
  EXPECT_GT(label_pixels(shown), 30);
  // The document holds the two pages and nothing of the cards.
  const json doc = document("plan");
  EXPECT_EQ(entities_with(doc, "pdf.page").size(), 2u) << doc.dump();
  std::size_t alive = 0;
  for (const auto& [id, e] : doc.at("entities").items()) alive += e.value("alive", false);
  EXPECT_EQ(alive, 3u) << doc.dump();  // the ellipse and the two pages
  const std::string out = anna.output();
  EXPECT_NE(out.find("[pdf] failed to load page"), std::string::npos) << out;
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop

// flip cards
namespace tarvel::desktop {
namespace {

// The flyout's second row under "Карточки", below "Задача".
constexpr ui::Point kFlipCardRow{150, 646};
constexpr Rgb kFaceGreen{0xF1, 0xF8, 0xD4};

json flip_card_fields(const std::pair<std::string, json>& entity) {
  return entity.second["components"].value("flip-card", json::object()).value("fields", json());
}

bool near_colour(const ui::Pixels& p, ui::Point at, Rgb c) {
  const auto v = p.at(std::uint32_t(at.x), std::uint32_t(at.y));
  return std::abs(v.r - c.r) < 8 && std::abs(v.g - c.g) < 8 && std::abs(v.b - c.b) < 8;
}

// A card placed from the palette is drawn on its green face with the flip button, its text open
// for typing; the typed text reaches the stand-in's document; the flip button turns it over with
// a squash half-way, the document shows the back; undo turns it back.
TEST_F(EndToEnd, AFlipCardPlacedTypedAndFlipped) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_flip_card");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("flip_card_board")) << anna.output();
  const auto cards = [&] { return entities_with(document("plan"), "flip-card"); };
  const auto card = [&] {
    const auto c = cards();
    return c.empty() ? json() : flip_card_fields(c[0]);
  };

  anna.input().click(kCardsTool);
  std::this_thread::sleep_for(600ms);
  anna.picture("flip_card_flyout");
  anna.input().click(kFlipCardRow);
  std::this_thread::sleep_for(600ms);
  anna.input().click(on_screen(400, 330));
  ASSERT_TRUE(eventually([&] { return cards().size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  json fields = card();
  EXPECT_EQ(number_field(fields, "width"), 300) << fields.dump();
  EXPECT_EQ(number_field(fields, "height"), 420) << fields.dump();
  EXPECT_EQ(fields.value("activeSide", ""), "front") << fields.dump();
  // The face fills the card; the white button sits at its foot.
  const float button_y = 330 + 210 - 19.5f - 21.75f;
  ASSERT_TRUE(anna.wait_for(
      "flip_card_placed",
      [&](const ui::Pixels& p) {
        const auto b = p.at(std::uint32_t(on_screen(330, button_y).x), std::uint32_t(on_screen(330, button_y).y));
        return near_colour(p, on_screen(270, 140), kFaceGreen) && b.r > 245 && b.g > 245 && b.b > 245;
      },
      20s))
      << anna.output();

  type_text(anna.input(), "Question");
  std::this_thread::sleep_for(500ms);
  anna.input().click(on_screen(100, 600));
  ASSERT_TRUE(eventually([&] { return card()["front"].dump().find("Question") != std::string::npos; }, 20s))
      << card().dump() << anna.output();
  anna.picture("flip_card_typed");

  // The flip button: the face squashes towards the middle, then the back shows. The squash lasts
  // 280 ms of the program's clock, in which a loaded machine may present no frame at all, so a
  // picture of it is kept when one is caught; the plugin's tests pin the squash on a set clock.
  anna.input().click(on_screen(400, button_y));
  const auto start = std::chrono::steady_clock::now();
  for (bool squashed = false; !squashed && std::chrono::steady_clock::now() - start < 2s;) {
    const ui::Pixels p = anna.shot();
    squashed = !near_colour(p, on_screen(262, 330), kFaceGreen) && near_colour(p, on_screen(400, 330), kFaceGreen);
    if (squashed) (void)ui::write_png(p, output_png("anna_flip_card_mid_flip"));
  }
  ASSERT_TRUE(eventually([&] { return card().value("activeSide", "") == "back"; }, 20s)) << card().dump() << anna.output();
  // With nothing else happening the window shows the flip to its end: the card is selected, so
  // the drag cache stands in for the board, and the squash its plugin writes retakes the picture.
  EXPECT_TRUE(anna.wait_for(
      "flip_card_back", [&](const ui::Pixels& p) { return near_colour(p, on_screen(262, 330), kFaceGreen); }, 10s))
      << anna.output();

  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return card().value("activeSide", "") == "front"; }, 20s)) << card().dump();
  EXPECT_NE(card()["front"].dump().find("Question"), std::string::npos) << card().dump();

  // Moved by its body, then copied and pasted: a second card, each one "flip-card" whose drawn
  // parts are never in the document; undo takes the copy away.
  anna.input().click(on_screen(100, 600));
  std::this_thread::sleep_for(400ms);
  slow_drag(anna.input(), on_screen(330, 180), on_screen(330, 230));
  // A move writes the entity's "transform", which a reader takes over the card's "y".
  const auto card_y = [&] {
    const auto c = cards();
    if (c.empty()) return 0.0;
    const json t = c[0].second["components"].value("transform", json::object()).value("fields", json::object());
    if (const json p = t.value("position", json()); p.is_array() && p.size() > 1 && p[1].is_number()) return p[1].get<double>();
    return number_field(flip_card_fields(c[0]), "y");
  };
  ASSERT_TRUE(eventually([&] { return card_y() > 370; }, 20s)) << document("plan").dump() << anna.output();
  anna.input().key("c", {.control = true});
  std::this_thread::sleep_for(600ms);
  anna.input().move(on_screen(800, 400));
  std::this_thread::sleep_for(300ms);
  anna.input().key("v", {.control = true});
  ASSERT_TRUE(eventually([&] { return cards().size() == 2; }, 20s)) << document("plan").dump() << anna.output();
  for (const auto& c : cards()) {
    const json& components = c.second["components"];
    EXPECT_EQ(components.size(), components.contains("transform") ? 2u : 1u) << components.dump();
  }
  anna.input().click(on_screen(100, 600));
  std::this_thread::sleep_for(600ms);
  anna.picture("flip_card_pasted");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return cards().size() == 1; }, 20s)) << document("plan").dump();

  // Selected and resized by its lower right corner: a larger card of the same proportions; undone.
  const float y = float(card_y());
  anna.input().click(on_screen(330, y - 150));
  std::this_thread::sleep_for(600ms);
  slow_drag(anna.input(), on_screen(550, y + 210), on_screen(610, y + 290));
  ASSERT_TRUE(eventually([&] { return number_field(card(), "width") > 330; }, 20s)) << card().dump() << anna.output();
  EXPECT_NEAR(number_field(card(), "height") / number_field(card(), "width"), 1.4, 0.02) << card().dump();
  anna.picture("flip_card_resized");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return number_field(card(), "width") == 300; }, 20s)) << card().dump();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Video cards and link badges
namespace video_e2e {

constexpr ui::Point kMediaVideoRow{170, 447};  // the media flyout's "Video", between "Audio" and "File"

std::vector<std::pair<std::string, json>> video_cards(const json& document) {
  return entities_with(document, "video.source");
}
json video_fields(const std::pair<std::string, json>& e) {
  return e.second["components"]["video.source"].value("fields", json::object());
}

// A 480 × 270 card of the test clip's poster centred at world (cx, cy): the white play triangle
// on its disc, the disc's darkened blue stripe beside it, the poster's yellow stripe outside the
// disc, and the dark pill in the bottom-right corner (left of its text).
bool card_drawn_at(const ui::Pixels& p, float cx, float cy) {
  const auto at = [&](float x, float y) {
    const ui::Point s = on_screen(cx + x, cy + y);
    return p.at(std::uint32_t(s.x), std::uint32_t(s.y));
  };
  const auto triangle = at(7, 0), disc = at(-22, 0), stripe = at(40, -60), pill = at(164, 107);
  return triangle.r > 230 && triangle.g > 230 && triangle.b > 230 && disc.b > 90 && disc.b < 190 && disc.r < 40 &&
         stripe.r > 200 && stripe.g > 200 && stripe.b < 80 && std::max({pill.r, pill.g, pill.b}) < 150;
}

// White pixels of the length ("00:02") inside the pill of a 480 × 270 card at world (cx, cy).
int length_pixels(const ui::Pixels& p, float cx, float cy) {
  const ui::Point pill = on_screen(cx + 192, cy + 107);
  int white = 0;
  for (int dy = -8; dy <= 8; ++dy)
    for (int dx = -25; dx <= 25; ++dx) {
      const auto c = p.at(std::uint32_t(pill.x + dx), std::uint32_t(pill.y + dy));
      white += c.r > 200 && c.g > 200 && c.b > 200;
    }
  return white;
}

}  // namespace video_e2e

// A 2-second 640 × 360 clip chosen through the media flyout's "Video" is uploaded with its
// ffmpeg poster and placed at the view centre as a 480 × 270 card: the poster, the dark pill with
// its length, the play disc and the file name below. A click selects it, a second plays it;
// a drag moves it and a corner drag grows it keeping its
// proportions, each undone and redone. A second user's window draws the card, and the document
// holds no entity for its texts. Reopened, the poster comes from the disk cache.
TEST_F(EndToEnd, AVideoCardPlacedFromTheMediaFlyoutIsDrawnPlayedMovedAndResized) {
  using namespace video_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const fs::path clip = dir_ / "clip.mp4";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=2:size=640x360:rate=25 "
                         "-pix_fmt yuv420p '" + clip.string() + "'").c_str()), 0);
  const fs::path answer = answering_zenity(dir_);
  std::ofstream(answer) << clip.string() << "\n";
  UserWindow anna = anna_with_dialogs(x, service_, dir_, "anna_video");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("video_board")) << anna.output();

  anna.input().click(kMediaTool);
  std::this_thread::sleep_for(600ms);
  anna.picture("video_media_flyout");
  anna.input().click(kMediaVideoRow);
  std::vector<std::pair<std::string, json>> made;
  ASSERT_TRUE(eventually([&] { return (made = video_cards(document("plan"))).size() == 1; }, 60s))
      << document("plan").dump() << anna.output();
  const json fields = video_fields(made[0]);
  EXPECT_EQ(fields.value("filename", ""), "clip.mp4") << fields.dump();
  EXPECT_NEAR(fields.value("duration", 0.0), 2.0, 0.1) << fields.dump();
  EXPECT_EQ(fields.value("width", 0.0), 480) << fields.dump();
  EXPECT_EQ(fields.value("height", 0.0), 270) << fields.dump();
  EXPECT_NE(fields.value("poster_url", "").find("/files/"), std::string::npos) << fields.dump();
  EXPECT_FALSE(fields.value("poster_object_key", "").empty()) << fields.dump();
  EXPECT_NEAR(placed_x(made[0], "video.source"), kViewX, 0.5);

  // Drawn: poster, pill, disc; "00:02" white in the pill and the name dark under the card.
  ui::Pixels placed;
  ASSERT_TRUE(anna.wait_for("video_placed", [&](const ui::Pixels& p) { return card_drawn_at(p, kViewX, kViewY); },
                            30s, &placed)) << anna.output();
  EXPECT_GT(length_pixels(placed, kViewX, kViewY), 15) << "the length in the pill";
  const ui::Point name = on_screen(kViewX - 240, kViewY + 135);
  EXPECT_GT(dark_pixels(placed, std::uint32_t(name.x), std::uint32_t(name.y), std::uint32_t(name.x + 90),
                        std::uint32_t(name.y + 30)), 20) << "the file name below the card";

  // A click selects it; a second plays it: the player decodes the clip.
  const ui::Point body = on_screen(kViewX - 150, kViewY - 80);
  anna.input().click(body);
  std::this_thread::sleep_for(600ms);
  anna.picture("video_selected");
  anna.input().click(body);
  EXPECT_TRUE(eventually([&] { return anna.output().find("video: decode finished") != std::string::npos; }, 20s))
      << anna.output();
  anna.picture("video_playing");

  // The playing video covers the card; once the clip has run out and the card is let go
  // (Escape), a press-drag moves it 350 to the right; undo and redo.
  std::this_thread::sleep_for(3s);
  anna.input().key("Escape");
  std::this_thread::sleep_for(600ms);
  anna.picture("video_played");
  const auto card_x = [&] {
    const auto c = video_cards(document("plan"));
    return c.size() == 1 ? placed_x(c[0], "video.source") : -1.0;
  };
  slow_drag(anna.input(), body, on_screen(kViewX - 150 + 350, kViewY - 80));
  ASSERT_TRUE(eventually([&] { return card_x() > kViewX + 250; }, 20s)) << document("plan").dump();
  const double moved_x = card_x();
  EXPECT_TRUE(anna.wait_for("video_moved", [&](const ui::Pixels& p) { return card_drawn_at(p, float(moved_x), kViewY); },
                            10s)) << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_x() - kViewX) < 0.5; }, 20s)) << document("plan").dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_x() - moved_x) < 0.5; }, 20s)) << document("plan").dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_x() - kViewX) < 0.5; }, 20s)) << document("plan").dump();

  // Its top-left corner handle dragged out: the card grows keeping its proportions; undo.
  anna.input().click(body);
  std::this_thread::sleep_for(600ms);
  slow_drag(anna.input(), on_screen(kViewX - 240, kViewY - 135), on_screen(kViewX - 240 - 48, kViewY - 135 - 27));
  ASSERT_TRUE(eventually([&] {
    const auto c = video_cards(document("plan"));
    return c.size() == 1 && placed_scale(c[0], "video.source") > 1.1;
  }, 20s)) << document("plan").dump();
  {
    const json t = placed_fields(video_cards(document("plan"))[0], "video.source");
    const json sc = t.value("scale", json());
    ASSERT_TRUE(sc.is_array() && sc.size() == 2) << t.dump();
    EXPECT_NEAR(sc[0].get<double>(), sc[1].get<double>(), 1e-3) << "proportions kept";
  }
  anna.picture("video_resized");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] {
    const auto c = video_cards(document("plan"));
    return c.size() == 1 && std::abs(placed_scale(c[0], "video.source") - 1) < 1e-3;
  }, 20s)) << document("plan").dump();

  // Boris, on a screen of his own, draws the card from the stand-in's document and poster.
  {
    SecondScreen second_screen;
    ASSERT_NE(second_screen.x.display(), nullptr);
    fs::create_directories(dir_ / "boris");
    std::ofstream(dir_ / "boris" / "auth.token") << "token-boris";
    std::ofstream(dir_ / "boris" / "session.json") << R"({"active":1,"boards":[{"id":"plan","title":"План запуска"}]})";
    UserWindow boris(second_screen.x, service_, dir_ / "boris", "boris_video");
    ASSERT_TRUE(boris.find_window()) << boris.output();
    ASSERT_TRUE(boris.wait_for_board("video_peer_board")) << boris.output();
    EXPECT_TRUE(boris.wait_for("video_peer_card", [&](const ui::Pixels& p) {
      return card_drawn_at(p, kViewX, kViewY) && length_pixels(p, kViewX, kViewY) > 15;
    }, 30s)) << boris.output();
    boris.close();
    EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  }

  // The document holds the card and nothing of its texts.
  std::size_t entities = 0;
  const json final_document = document("plan");
  for (const auto& [id, e] : final_document.at("entities").items()) entities += e.value("alive", false) ? 1 : 0;
  EXPECT_EQ(entities, 2u) << "the seeded ellipse and the card";
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();

  // Reopened with the card's upload address gone stale (a peer's edit to an address nothing
  // serves): the poster is fetched by the board's presigned address for its object key and
  // comes from the disk cache, whose copy was stored under the upload's other query.
  const std::string poster_url = fields.value("poster_url", "");
  const std::size_t files_at = poster_url.find("/files/");
  ASSERT_NE(files_at, std::string::npos) << poster_url;
  const std::string poster_path = poster_url.substr(files_at, poster_url.find('?', files_at) - files_at);
  ASSERT_NE(poster_url.find('?'), std::string::npos) << "the upload's address has a query: " << poster_url;
  service_.command({{"cmd", "set_field"}, {"board", "plan"}, {"entity", made[0].first}, {"component", "video.source"},
                    {"field", "poster_url"}, {"value", service_.base_url() + "/files/expired-poster.png?signature=old"}});
  service_.clear_requests();
  UserWindow reopened = anna_with_dialogs(x, service_, dir_, "anna_video_reopened");
  ASSERT_TRUE(reopened.find_window()) << reopened.output();
  EXPECT_TRUE(reopened.wait_for("video_reopened", [&](const ui::Pixels& p) {
    return card_drawn_at(p, kViewX, kViewY) && length_pixels(p, kViewX, kViewY) > 15;
  }, 60s)) << reopened.output();
  std::vector<std::string> presigns, downloads;
  for (const json& r : service_.requests()) {
    const std::string target = r.value("target", "");
    if (target.starts_with("/boards/plan/files/presign?")) presigns.push_back(target);
    if (target.starts_with("/files/")) downloads.push_back(target);
  }
  EXPECT_EQ(std::ranges::count(presigns, "/boards/plan/files/presign?key=" + poster_path.substr(7)), 1)
      << "the board's URL map asks once for the poster's object key: " << json(presigns).dump();
  EXPECT_TRUE(downloads.empty()) << "the poster's bytes come from the disk cache: " << json(downloads).dump();
  EXPECT_EQ(reopened.output().find("Video poster load failed"), std::string::npos) << reopened.output();
  reopened.close();
  EXPECT_EQ(reopened.wait_exit(30s), 0) << reopened.output();
}

// Two shapes a peer linked: one to an outside page, with the service's favicon address, and one
// to the ellipse on this board. The first badge shows the stand-in's favicon for that page (one
// request), the second the arrow (no request); a click on the first hands its address to the
// system browser, a click on the second flies the camera to the ellipse.
TEST_F(EndToEnd, LinkBadgesShowTheirFaviconAndAClickOpensTheLink) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const std::string page = "https://example.test/page";
  const std::string favicon = service_.base_url() + "/link/favicon?url=https%3A%2F%2Fexample.test%2Fpage";
  service_.command(
      {{"cmd", "seed_entities"},
       {"board", "plan"},
       {"entities",
        {{{"entity", 4294967330},
          {"components",
           {{{"type", "shape"}, {"shape", "rect"}, {"size", {200, 120}}, {"position", {250, 450}}, {"fill", "#81C784"}},
            {{"type", "link"}, {"url", page}, {"faviconUrl", favicon}}}}},
         {{"entity", 4294967331},
          {"components",
           {{{"type", "shape"}, {"shape", "rect"}, {"size", {160, 100}}, {"position", {700, 450}}, {"fill", "#81C784"}},
            {{"type", "link"}, {"url", service_.base_url() + "/board/plan?entity_id=4294967297"}}}}}}}});
  // The browser: a script that writes down the address it was given.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path opened = dir_ / "opened.txt";
  std::ofstream(bin / "browser") << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(bin / "browser", fs::perms::owner_all);
  fs::create_directories(dir_ / "anna");
  std::ofstream(dir_ / "anna" / "auth.token") << "token-anna";
  std::ofstream(dir_ / "anna" / "session.json") << R"({"active":1,"boards":[{"id":"plan","title":"План запуска"}]})";
  UserWindow anna(x, service_, dir_ / "anna", "anna_links", {{"BROWSER", (bin / "browser").string()}});
  ASSERT_TRUE(anna.find_window()) << anna.output();

  // The badges: 24 pixels inset 4 from each box's top-right corner, (350, 390) and (780, 400).
  const ui::Point first = on_screen(350 - 16, 390 + 16), second = on_screen(780 - 16, 400 + 16);
  constexpr Rgb kFavicon{185, 94, 108};  // the stand-in's colour for the page
  const auto favicon_requests = [&] {
    int n = 0;
    for (const json& r : service_.requests()) n += r.value("target", "").find("/link/favicon") != std::string::npos;
    return n;
  };
  ui::Pixels shown;
  ASSERT_TRUE(anna.wait_for("link_badges", [&](const ui::Pixels& p) {
    const auto c = p.at(std::uint32_t(first.x), std::uint32_t(first.y));
    const auto b = p.at(std::uint32_t(second.x + 6), std::uint32_t(second.y - 6));
    return near_colour(c, kFavicon) && b.r > 240 && b.g > 240 && b.b > 240;
  }, 30s, &shown)) << anna.output();
  int arrow = 0;
  for (int dy = -10; dy <= 10; ++dy)
    for (int dx = -10; dx <= 10; ++dx) {
      const auto c = shown.at(std::uint32_t(second.x + dx), std::uint32_t(second.y + dy));
      arrow += c.b > 180 && int(c.b) - int(c.r) > 60;
    }
  EXPECT_GT(arrow, 10) << "the arrow of the link into the board";
  EXPECT_EQ(favicon_requests(), 1) << "one request, for the outside page only";

  // A click on the outside page's badge hands the address to the browser.
  anna.input().click(first);
  ASSERT_TRUE(eventually([&] { return file_text(opened).find(page) != std::string::npos; }, 10s)) << anna.output();
  // A click on the other flies the camera to the ellipse: it ends in the middle of the view.
  anna.input().click(second);
  // The flight ends zoomed in on the ellipse: the view's middle and 60 pixels either side of it.
  EXPECT_TRUE(anna.wait_for("link_flown", [&](const ui::Pixels& p) {
    const ui::Point c = on_screen(kViewX, kViewY);
    return near_colour(p.at(std::uint32_t(c.x), std::uint32_t(c.y)), kSeededEllipse) &&
           near_colour(p.at(std::uint32_t(c.x - 60), std::uint32_t(c.y)), kSeededEllipse) &&
           near_colour(p.at(std::uint32_t(c.x + 60), std::uint32_t(c.y)), kSeededEllipse);
  }, 10s)) << anna.output();
  EXPECT_EQ(file_text(opened).find("board/plan"), std::string::npos) << "the board's own link opens no browser";
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Lottie animations II
// The element's drawn side in the stand-in's document: its "size" times a resize's "scale".
double animation_side(const std::pair<std::string, json>& entity) {
  const json t = entity.second["components"].value("transform", json::object()).value("fields", json::object());
  double scale = 1.0;
  if (const json s = t.value("scale", json()); s.is_array() && !s.empty() && s[0].is_number()) scale = s[0].get<double>();
  return number_field(animation_fields(entity), "size") * scale;
}

// Pixels in the world rectangle that are "Chemistry"'s: its cream background (blue below red and
// green) or its blue ball (neither the board's grey nor the light blue of the plan's ellipse).
int chemistry_pixels(const ui::Pixels& p, float x0, float y0, float x1, float y1, bool ball) {
  const ui::Point a = on_screen(x0, y0), b = on_screen(x1, y1);
  int n = 0;
  for (std::uint32_t y = std::uint32_t(a.y); y < std::uint32_t(b.y) && y < p.height; ++y)
    for (std::uint32_t x = std::uint32_t(a.x); x < std::uint32_t(b.x) && x < p.width; ++x) {
      const auto c = p.at(x, y);
      n += ball ? c.r < 90 && c.g < 175 && c.b > 200 : c.r > 230 && c.g > 230 && c.b + 8 < c.r;
    }
  return n;
}

// "Chemistry", playing, is resized by its corner handle and goes on playing in the larger box;
// undo takes the size back. Then the view is panned away until the element is off the board area
// and back again: it is drawn there once more and plays on.
TEST_F(EndToEnd, AnAnimationResizedWhilePlayingAndPannedAwayAndBackPlaysOn) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_resize_pan");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("resize_pan_board")) << anna.output();
  choose_animation(anna.input(), kChemistryRow);
  anna.input().click(on_screen(250, 400));
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "animation").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  const auto side = [&] {
    const auto all = entities_with(document("plan"), "animation");
    return all.size() == 1 ? animation_side(all[0]) : 0.0;
  };
  const auto plays_in = [&](const char* name, float x0, float y0, float x1, float y1) {
    return anna.wait_for(name, [&](const ui::Pixels& p) { return box_changes(p, anna.shot(), x0, y0, x1, y1) > 50; }, 20s);
  };
  anna.input().move(on_screen(700, 150));
  ASSERT_TRUE(plays_in("resize_pan_playing", 150, 300, 350, 500)) << anna.output();
  EXPECT_EQ(chemistry_pixels(anna.shot(), 360, 310, 420, 570, false), 0);

  // Selected, its bottom-right corner dragged 80 further out while it plays.
  anna.input().click(on_screen(250, 400));
  ASSERT_TRUE(anna.wait_for(
      "resize_pan_selected", [&](const ui::Pixels& p) { return blue_on_frame(p, 150, 300, 350, 500) > 400; }, 10s))
      << blue_on_frame(anna.shot(), 150, 300, 350, 500);
  std::this_thread::sleep_for(800ms);  // apart from the selecting click, so no double click
  slow_drag(anna.input(), on_screen(350, 500), on_screen(430, 580));
  ASSERT_TRUE(eventually([&] { return std::abs(side() - 280) < 1.0; }, 20s)) << document("plan").dump() << anna.output();
  anna.input().move(on_screen(700, 150));
  // It plays, and its picture fills the larger box, beyond the old one too.
  EXPECT_TRUE(plays_in("resize_pan_resized", 150, 300, 430, 580)) << anna.output();
  EXPECT_GT(chemistry_pixels(anna.shot(), 360, 310, 420, 570, false), 8000);
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(side() - 200) < 0.5; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(plays_in("resize_pan_undone", 150, 300, 350, 500)) << anna.output();
  EXPECT_EQ(chemistry_pixels(anna.shot(), 360, 310, 420, 570, false), 0);

  // Deselected, then the view panned 700 to the left: the element's place shows the bare board.
  anna.input().key("Escape");
  std::this_thread::sleep_for(400ms);
  // A pan as a hand makes it: the right button held while the pointer moves.
  slow_drag(anna.input(), on_screen(750, 150), on_screen(50, 150), ui::MouseButton::Right);
  EXPECT_TRUE(anna.wait_for(
      "resize_pan_away", [&](const ui::Pixels& p) { return chemistry_pixels(p, 150, 300, 350, 500, true) == 0; }, 10s));
  std::this_thread::sleep_for(1500ms);
  // Back again: it is drawn where it was and plays on.
  slow_drag(anna.input(), on_screen(50, 150), on_screen(750, 150), ui::MouseButton::Right);
  anna.input().move(on_screen(700, 150));
  EXPECT_TRUE(anna.wait_for(
      "resize_pan_returned", [&](const ui::Pixels& p) { return chemistry_pixels(p, 150, 300, 350, 500, true) > 300; }, 10s));
  EXPECT_TRUE(plays_in("resize_pan_back", 150, 300, 350, 500)) << anna.output();
  EXPECT_EQ(entities_with(document("plan"), "animation").size(), 1u);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop

// PDF pages from the palette
namespace tarvel::desktop {
namespace {

constexpr ui::Point kMediaPdfRow{170, 511};
// At 50 % (two presses of the zoom's "−") the 612 × 792 page at the view centre spans window
// x 359..665, y 205..601, and its toolbar's next-page and spread buttons stand above it.
constexpr ui::Point kZoomOut{887, 733};
constexpr ui::Point kNextPage{401, 163}, kSpreadPages{439, 163};

// The document's pages, with their "pdf.page" fields.
std::vector<std::pair<std::string, json>> pdf_page_entities(const json& document) { return entities_with(document, "pdf.page"); }
json pdf_page_fields(const std::pair<std::string, json>& e) {
  return e.second["components"]["pdf.page"].value("fields", json::object());
}

// The drawing page's blue rectangle (PDF 72..172 × 500..550) in a window whose view puts world
// (x, y) at ((x − 400) · zoom + 512, (y − 300) · zoom + 403.5), for a page centred at (400 + dx, 300).
int page_blue(const ui::Pixels& p, float zoom, float dx = 0) {
  const auto at = [&](float wx, float wy) { return ui::Point{(wx + dx - 400) * zoom + 512, (wy - 300) * zoom + 403.5f}; };
  const ui::Point a = at(400 - 306 + 76, 300 - 396 + 246), b = at(400 - 306 + 168, 300 - 396 + 288);
  return pixels_of_colour(p, 0, 0, 255, std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x), std::uint32_t(b.y));
}

// Grey or darker ink (toolbar labels, small text) in the rectangle [x0, x1) × [y0, y1).
int grey_ink(const ui::Pixels& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  int n = 0;
  for (std::uint32_t y = y0; y < y1 && y < p.height; ++y)
    for (std::uint32_t x = x0; x < x1 && x < p.width; ++x) n += p.at(x, y).r < 0x90 && p.at(x, y).g < 0x90;
  return n;
}

// The "Loading…" card's light grey in the page's rectangle at 50 %.
int card_grey(const ui::Pixels& p) { return loading_card_pixels(p, 365, 210, 660, 596); }

// From the palette's media flyout "PDF" the file dialog's PDF is uploaded, converted by the
// stand-in and its first page placed in the middle of the view, drawn with its text in our
// window and in a second user's; selected, its toolbar's next-page button switches it to the
// drawing page in both windows without the loading card showing again; the spread button
// inserts the other page beside it and undo takes it away; a drag moves the page and undo
// puts it back.
TEST_F(EndToEnd, APdfFromThePaletteIsPlacedSwitchedAndFollowedByAPeer) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const auto pdf = pdf_fixture::make_pdf(dir_ / "pdf", pdf_fixture::solid_png(4, 4, 0x80808080u),
                                         pdf_fixture::solid_png(4, 4, 0x2060C0FFu));
  ASSERT_TRUE(pdf);
  const fs::path answer = answering_zenity(dir_);
  std::ofstream(answer) << pdf->string() << "\n";
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  UserWindow anna = anna_with_dialogs(x, service_, dir_, "anna_pdf");
  UserWindow boris = signed_in_on_plan(second_screen.x, "boris_pdf", "boris");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(boris.find_window()) << boris.output();
  ASSERT_TRUE(anna.wait_for_board("pdf_board")) << anna.output();
  ASSERT_TRUE(boris.wait_for_board("pdf_board")) << boris.output();
  const auto pages = [&] { return pdf_page_entities(document("plan")); };

  anna.input().click(kMediaTool);
  std::this_thread::sleep_for(600ms);
  anna.picture("pdf_media_flyout");
  anna.input().click(kMediaPdfRow);
  std::vector<std::pair<std::string, json>> placed;
  ASSERT_TRUE(eventually([&] { return (placed = pages()).size() == 1; }, 40s)) << document("plan").dump() << anna.output();
  json fields = pdf_page_fields(placed[0]);
  EXPECT_EQ(fields.value("pageIndex", -1), 0) << fields.dump();
  EXPECT_EQ(fields.value("pageCount", 0), 2) << fields.dump();
  EXPECT_TRUE(fields.value("svgUrl", "").ends_with("/pages/0.svg")) << fields.dump();
  EXPECT_NEAR(placed_x(placed[0], "pdf.page"), kViewX, 0.5) << placed[0].second.dump();
  // The text page at 100 %: its forty body lines fill the window's middle, here and for Boris.
  const auto text_lines = [](const ui::Pixels& p) { return dark_pixels(p, 280, 110, 740, 690) > 3000; };
  ASSERT_TRUE(anna.wait_for("pdf_placed", text_lines, 60s)) << anna.output();
  EXPECT_TRUE(boris.wait_for("pdf_seen", text_lines, 30s)) << boris.output();

  // Zoomed out to 50 % and selected with a click: the toolbar shows "1 / 2" between its arrows.
  anna.input().click(kZoomOut);
  std::this_thread::sleep_for(800ms);
  anna.input().click(kZoomOut);
  std::this_thread::sleep_for(800ms);
  anna.input().click({512, 580});
  const auto toolbar_shown = [](const ui::Pixels& p) {
    return pixels_of_colour(p, 255, 255, 255, 300, 150, 720, 176) > 8000 && grey_ink(p, 340, 155, 380, 172) > 20;
  };
  ASSERT_TRUE(anna.wait_for("pdf_selected", toolbar_shown, 10s)) << anna.output();

  // The next page: the drawing page in both windows, the old page shown until the new one is built.
  anna.input().click(kNextPage);
  bool card_shown = false;
  ui::Pixels last;
  const bool switched = eventually([&] {
    last = anna.shot();
    card_shown = card_shown || card_grey(last) > 20000;
    return page_blue(last, 0.5f) > 800;
  }, 30s);
  (void)ui::write_png(last, output_png("anna_pdf_pdf_switched"));
  EXPECT_TRUE(switched) << anna.output();
  EXPECT_FALSE(card_shown) << "the loading card showed during the switch";
  ASSERT_TRUE(eventually([&] { return pdf_page_fields(pages()[0]).value("pageIndex", -1) == 1; }, 20s))
      << document("plan").dump();
  EXPECT_TRUE(pdf_page_fields(pages()[0]).value("svgUrl", "").ends_with("/pages/1.svg")) << document("plan").dump();
  EXPECT_TRUE(boris.wait_for("pdf_peer_switched", [](const ui::Pixels& p) { return page_blue(p, 1) > 3000; }, 30s))
      << boris.output();

  // The spread button inserts the other page; undo takes it away again.
  anna.input().click(kSpreadPages);
  ASSERT_TRUE(eventually([&] { return pages().size() == 2; }, 30s)) << document("plan").dump() << anna.output();
  std::this_thread::sleep_for(1500ms);
  anna.picture("pdf_spread");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return pages().size() == 1; }, 20s)) << document("plan").dump() << anna.output();

  // Clicked away from and dragged by its body 100 window pixels (200 in the world), then back by
  // undo; Boris's page follows. The spread's undo took the inserted page, so whichever page it
  // shows now, its ink stands 200 further right for him (at 100 % the text's lines in window
  // x 278..517, the drawing's blue rectangle at 278..378).
  const bool text_page = pdf_page_fields(pages()[0]).value("pageIndex", -1) == 0;
  const auto page_at = [&](float dx) {
    return [=](const ui::Pixels& p) {
      return text_page ? dark_pixels(p, std::uint32_t(300 + dx), 110, std::uint32_t(460 + dx), 690) > 1500
                       : page_blue(p, 1, dx) > 3000;
    };
  };
  anna.input().click({200, 650});
  std::this_thread::sleep_for(600ms);
  slow_drag(anna.input(), {512, 580}, {612, 580});
  ASSERT_TRUE(eventually([&] { return placed_x(pages()[0], "pdf.page") > kViewX + 199; }, 20s)) << document("plan").dump();
  anna.picture("pdf_moved");
  EXPECT_TRUE(boris.wait_for("pdf_peer_moved", page_at(200), 20s)) << boris.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(placed_x(pages()[0], "pdf.page") - kViewX) < 0.5; }, 20s))
      << document("plan").dump();
  EXPECT_TRUE(boris.wait_for("pdf_peer_moved_back", page_at(0), 20s)) << boris.output();
  close_windows({&anna, &boris});
}

}  // namespace
}  // namespace tarvel::desktop

// Voting
namespace tarvel::desktop {
namespace {

constexpr ui::Point kVotingButton{477, 72};        // the header's last button, the check mark
constexpr ui::Point kStartVoting{578, 508};        // the setup form's "Начать голосование"
constexpr ui::Point kEndVoting{621, 139};          // the organiser panel's "Завершить голосование"

// The badges stand 7 pixels inside the top-right corner of each candidate: the seeded ellipse
// (520..680 × 150..250) and the rectangle seeded here (190..310 × 410..490).
const ui::Point kEllipseBadge = on_screen(673, 157), kRectBadge = on_screen(303, 417);

enum class Badge { none, plus, count, result };
// What the 20 × 20 pixels in a badge's middle show: white with the violet "+", the violet of a
// count, or the orange-red of a result at the top of the ranking.
Badge badge_at(const ui::Pixels& p, ui::Point c) {
  int white = 0, violet = 0, red = 0;
  for (auto y = std::uint32_t(c.y - 10); y < std::uint32_t(c.y + 10); ++y)
    for (auto x = std::uint32_t(c.x - 10); x < std::uint32_t(c.x + 10); ++x) {
      const auto v = p.at(x, y);
      white += v.r > 245 && v.g > 245 && v.b > 245;
      violet += v.b > 200 && v.r < 180 && v.b - v.r > 60 && v.g < 190;
      red += v.r > 180 && v.g < 140 && v.b < 110;
    }
  if (red > 150) return Badge::result;
  if (violet > 150) return Badge::count;
  if (white > 150 && violet > 4) return Badge::plus;
  return Badge::none;
}

// Anna selects the seeded ellipse and a rectangle with a marquee and starts a voting on them
// from the header; Boris's window invites him and he joins. Each casts a vote by a click on a
// candidate's "+" badge: the other window shows the count badge. Ended by Anna, both candidates
// show their result in Boris's window.
TEST_F(EndToEnd, VotesCastInOneWindowShowAsBadgesInTheOther) {
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967298},
                       {"components",
                        {{{"type", "transform"}, {"position", {250, 450}}},
                         {{"type", "shape"}, {"shape", "rect"}, {"size", {120, 80}}, {"fill", "#FFB74D"}}}}}}}});
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_voting");
  UserWindow boris = signed_in_on_plan(second_screen.x, "boris_voting", "boris");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(boris.find_window()) << boris.output();
  ASSERT_TRUE(anna.wait_for_board("voting_board")) << anna.output();
  ASSERT_TRUE(boris.wait_for_board("voting_board")) << boris.output();
  const auto voting = [&](const char* user) {
    return service_.command({{"cmd", "voting"}, {"board", "plan"}, {"user", user}}).value("voting", json::object());
  };
  const auto count = [&](const char* candidate) {
    return voting("u-anna").value("counts", json::object()).value(candidate, -1);
  };
  const auto badges = [](Badge ellipse, Badge rect) {
    return [=](const ui::Pixels& p) { return badge_at(p, kEllipseBadge) == ellipse && badge_at(p, kRectBadge) == rect; };
  };
  // A hand moves to a badge before it presses it.
  const auto vote_on = [](UserWindow& w, ui::Point badge) {
    w.input().move({badge.x - 30, badge.y + 30});
    std::this_thread::sleep_for(300ms);
    w.input().move(badge);
    std::this_thread::sleep_for(300ms);
    w.input().click(badge);
    std::this_thread::sleep_for(300ms);
    w.input().move(on_screen(900, 650));
  };

  slow_drag(anna.input(), on_screen(170, 130), on_screen(700, 510));
  std::this_thread::sleep_for(600ms);
  anna.input().click(kVotingButton);
  std::this_thread::sleep_for(800ms);
  anna.picture("voting_setup");
  anna.input().click(kStartVoting);
  ASSERT_TRUE(eventually([&] { return voting("u-anna").value("status", "") == "active"; }, 20s)) << anna.output();
  EXPECT_EQ(voting("u-anna")["candidateIds"], json({"4294967297", "4294967298"}));
  // With no further input Anna sees a "+" on each candidate, still selected.
  EXPECT_TRUE(anna.wait_for("voting_started", badges(Badge::plus, Badge::plus), 20s)) << anna.output();
  anna.input().click(on_screen(100, 650));

  // Boris joins from the invitation and votes for the ellipse; Anna's window counts it.
  std::optional<ui::Point> join;
  ASSERT_TRUE(boris.wait_for("voting_invited", [&](const ui::Pixels& p) {
    return (join = middle_of(p, {0x7C, 0x3A, 0xED}, 300)).has_value();
  }, 20s)) << boris.output();
  boris.input().click(*join);
  ASSERT_TRUE(eventually([&] { return voting("u-boris").value("myStatus", "") == "joined"; }, 20s)) << boris.output();
  boris.input().move(on_screen(120, 640));
  ASSERT_TRUE(boris.wait_for("voting_joined", badges(Badge::plus, Badge::plus), 20s)) << boris.output();
  vote_on(boris, kEllipseBadge);
  ASSERT_TRUE(eventually([&] { return count("4294967297") == 1; }, 20s)) << voting("u-boris").dump() << boris.output();
  EXPECT_TRUE(anna.wait_for("voting_sees_boris_vote", badges(Badge::count, Badge::plus), 20s)) << anna.output();

  // Anna votes for the rectangle; Boris's window counts both.
  vote_on(anna, kRectBadge);
  ASSERT_TRUE(eventually([&] { return count("4294967298") == 1; }, 20s)) << voting("u-anna").dump() << anna.output();
  EXPECT_TRUE(boris.wait_for("voting_sees_anna_vote", badges(Badge::count, Badge::count), 20s)) << boris.output();

  // Ended by Anna: one vote each is the top of the ranking, so both show the deepest colour.
  anna.input().click(kEndVoting);
  ASSERT_TRUE(eventually([&] { return voting("u-anna").value("status", "") == "ended"; }, 20s)) << anna.output();
  boris.input().move(on_screen(140, 620));
  EXPECT_TRUE(boris.wait_for("voting_results", badges(Badge::result, Badge::result), 20s)) << boris.output();
  close_windows({&anna, &boris});
}

}  // namespace
}  // namespace tarvel::desktop

// Icons
namespace tarvel::desktop {
namespace {

constexpr ui::Point kIconTool{37, 423};   // the palette's smiley: the icon and emoji picker
constexpr ui::Point kHexagonIcon{300, 493};  // the icon tab's blue hexagon, "badge"

// The hexagon's blue (a gradient of it, with a darker rim) in the 48 × 48 box around world (x, y).
int hexagon_pixels(const ui::Pixels& p, float x, float y) {
  const ui::Point c = on_screen(x, y);
  int n = 0;
  for (auto py = std::uint32_t(c.y - 24); py < std::uint32_t(c.y + 24); ++py)
    for (auto px = std::uint32_t(c.x - 24); px < std::uint32_t(c.x + 24); ++px) {
      const auto v = p.at(px, py);
      n += v.b > 170 && v.r < 90 && v.g > 90;
    }
  return n;
}

// The document's icons and where they stand: a move writes the entity's "transform".
std::vector<std::pair<std::string, json>> icons(const json& document) { return entities_with(document, "svg.icon"); }
double icon_x(const std::pair<std::string, json>& e) {
  const json t = e.second["components"].value("transform", json::object()).value("fields", json::object());
  if (const json p = t.value("position", json()); p.is_array() && !p.empty() && p[0].is_number()) return p[0].get<double>();
  return e.second["components"]["svg.icon"].value("value", json::object()).value("x", -1.0);
}

// The picker's icon tab arms the icon tool with the hexagon; a click places it, 48 × 48, drawn
// from the stand-in's atlas. Dragged 150 to the right, the move is undone, and so is the
// placement, which redo brings back; a second user's window reads the icon where it stands.
TEST_F(EndToEnd, AnIconFromThePickerIsDrawnMovedUndoneAndReadByASecondWindow) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_icon");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("icon_board")) << anna.output();
  const auto placed = [&] { return icons(document("plan")); };
  const auto drawn_at = [](float wx) {
    return [=](const ui::Pixels& p) { return hexagon_pixels(p, wx, 450) > 600 && hexagon_pixels(p, 750 - wx, 450) < 20; };
  };

  anna.input().click(kIconTool);
  ASSERT_TRUE(anna.wait_for("icon_picker", [](const ui::Pixels& p) {
    const auto c = p.at(std::uint32_t(kHexagonIcon.x), std::uint32_t(kHexagonIcon.y));
    return c.b > 170 && c.r < 90;
  }, 20s)) << anna.output();
  anna.input().click(kHexagonIcon);
  std::this_thread::sleep_for(600ms);
  anna.input().click(on_screen(300, 450));
  std::vector<std::pair<std::string, json>> made;
  ASSERT_TRUE(eventually([&] { return (made = placed()).size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  const json value = made[0].second["components"]["svg.icon"].value("value", json::object());
  EXPECT_EQ(value.value("icon", ""), "badge") << value.dump();
  EXPECT_EQ(value.value("atlas", ""), "/assets/svg/icons.atlas") << value.dump();
  EXPECT_EQ(value.value("width", 0), 48) << value.dump();
  EXPECT_NEAR(icon_x(made[0]), 300, 0.5) << value.dump();
  ASSERT_TRUE(anna.wait_for("icon_placed", drawn_at(300), 30s)) << anna.output();

  // Selected by a click (its handles and toolbar), then dragged.
  anna.input().click(on_screen(300, 450));
  std::this_thread::sleep_for(600ms);
  anna.picture("icon_selected");
  slow_drag(anna.input(), on_screen(300, 450), on_screen(450, 450));
  ASSERT_TRUE(eventually([&] { return icon_x(placed()[0]) > 449; }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("icon_moved", drawn_at(450), 10s)) << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(icon_x(placed()[0]) - 300) < 0.5; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("icon_move_undone", drawn_at(300), 10s)) << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return placed().empty(); }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("icon_undone", [](const ui::Pixels& p) { return hexagon_pixels(p, 300, 450) < 20; }, 10s))
      << anna.output();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return placed().size() == 1; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("icon_redone", drawn_at(300), 10s)) << anna.output();

  {
    SecondScreen second_screen;
    ASSERT_NE(second_screen.x.display(), nullptr);
    UserWindow boris = signed_in_on_plan(second_screen.x, "boris_icon", "boris");
    ASSERT_TRUE(boris.find_window()) << boris.output();
    ASSERT_TRUE(boris.wait_for_board("icon_board")) << boris.output();
    EXPECT_TRUE(boris.wait_for("icon_read", drawn_at(300), 30s)) << boris.output();
    boris.close();
    EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  }
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop

// Task cards II
namespace tarvel::desktop {
namespace {

// The fields of the document's one task card, or null.
json task_card_fields(const json& document) {
  const auto cards = entities_with(document, "task-card");
  return cards.empty() ? json() : cards[0].second["components"]["task-card"].value("fields", json());
}

// A card on a board of a project with statuses and a tag, and two members: selected, its
// toolbar's popups give it a status, a date range typed into the date popup, Boris as its
// assignee and the tag, each reaching the stand-in's document; the card draws its status chip
// and tag chip, and a second user's window reads them.
TEST_F(EndToEnd, ATaskCardTakesAStatusDatesAnAssigneeAndATagFromItsPopups) {
  constexpr Rgb kStatus{0x22, 0xC5, 0x5E}, kTag{0xE9, 0x1E, 0x63};
  service_.command({{"cmd", "owned_project"},
                    {"id", "proj-1"},
                    {"owner", "u-anna"},
                    {"shared", {"u-boris"}},
                    {"statuses", {{{"id", "st-1"}, {"label", "Готово"}, {"color", "#22C55E"}},
                                  {{"id", "st-2"}, {"label", "В работе"}, {"color", "#3B82F6"}}}},
                    {"tags", {{{"id", "t1"}, {"label", "Срочно"}, {"color", "#E91E63"}}}}});
  service_.command({{"cmd", "board"},
                    {"id", "plan"},
                    {"record", {{"id", "plan"}, {"title", "План запуска"}, {"project_id", "proj-1"},
                                {"preview_url", service_.base_url() + "/assets/previews/plan.png"}}},
                    {"members", {{{"user_id", "u-anna"}, {"role", "owner"}, {"username", "anna"}},
                                 {{"user_id", "u-boris"}, {"role", "editor"}, {"username", "Boris Petrov"}}}}});
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967312},
                       {"components",
                        {{{"type", "task-card"}, {"title", "Release"}, {"x", 300}, {"y", 380}, {"width", 400},
                          {"height", 160}, {"titleFontSize", 20}}}}}}}});
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_task_popups");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("task_popups_board")) << anna.output();
  const auto card = [&] { return task_card_fields(document("plan")); };
  // The card fits its height to the title once the font is in: 400 wide, centred on y 380.
  ASSERT_TRUE(anna.wait_for("task_fitted", [](const ui::Pixels& p) { return dark_pixels(p, 225, 465, 320, 500) > 40; }, 30s))
      << anna.output();
  anna.input().click({450, 483});
  std::vector<ui::Point> found;
  ASSERT_TRUE(anna.wait_for("task_selected", [&](const ui::Pixels& p) {
    return (found = toolbar_buttons(p, 380, 450)).size() >= 4;
  }, 10s)) << anna.output();
  // The toolbar stands above the card, whose top moves up as its rows make it higher: the first
  // white band down the column x = 240 (the card's is the second). Its popup buttons are status,
  // dates, assignee and tags, each popup's rows below its button.
  const auto button = [&](std::size_t i) {
    const ui::Pixels p = anna.shot();
    std::uint32_t y0 = 0, y = 150;
    for (; y < 700; ++y) {
      const auto c = p.at(240, y);
      const bool white = c.r == 255 && c.g == 255 && c.b == 255;
      if (white && !y0) y0 = y;
      if (!white && y0) {
        if (y - y0 >= 20) break;
        y0 = 0;
      }
    }
    const std::vector<ui::Point> row = toolbar_buttons(p, y0, y);
    return row.size() > i ? row[i] : found[i];
  };
  const auto pick = [&](std::size_t i, float dx, float dy, std::string_view name) {
    const ui::Point b = button(i);
    anna.input().click(b);
    std::this_thread::sleep_for(1200ms);
    anna.picture(std::string("task_popup_") + std::string(name));
    anna.input().click({b.x - 14 + dx, b.y + 44 + dy});
    std::this_thread::sleep_for(600ms);
  };

  pick(0, 60, 0, "status");  // "Готово", the first row
  ASSERT_TRUE(eventually([&] { return card().value("status", "") == "st-1"; }, 20s)) << card().dump() << anna.output();
  pick(2, 77, 32, "assignee");  // "Boris Petrov", the second row
  ASSERT_TRUE(eventually([&] { return card().value("assignee", "") == "u-boris"; }, 20s)) << card().dump() << anna.output();
  pick(3, 60, 0, "tags");  // "Срочно"
  ASSERT_TRUE(eventually([&] { return card().value("tagIds", json::array()) == json({"t1"}); }, 20s))
      << card().dump() << anna.output();
  // The dates typed into the popup's two fields and applied.
  const ui::Point dates = button(1);
  anna.input().click(dates);
  std::this_thread::sleep_for(1200ms);
  anna.input().click({dates.x + 94, dates.y + 50});
  std::this_thread::sleep_for(300ms);
  type_text(anna.input(), "2024-03-07");
  anna.input().click({dates.x + 94, dates.y + 90});
  std::this_thread::sleep_for(300ms);
  type_text(anna.input(), "2024-03-21");
  anna.picture("task_popup_dates");
  anna.input().click({dates.x + 38, dates.y + 128});
  ASSERT_TRUE(eventually([&] { return card().value("startDate", "") == "2024-03-07" && card().value("endDate", "") == "2024-03-21"; },
                         20s))
      << card().dump() << anna.output();
  anna.input().key("Escape");
  std::this_thread::sleep_for(400ms);
  anna.input().click(on_screen(100, 650));

  // The title and, under it, the green status chip and the pink tag chip, here and for Boris.
  const auto rows_drawn = [&](const ui::Pixels& p) {
    return pixels_of_colour(p, kStatus.r, kStatus.g, kStatus.b, 212, 380, 612, 600) > 150 &&
           pixels_of_colour(p, kTag.r, kTag.g, kTag.b, 212, 380, 612, 600) > 150 && dark_pixels(p, 225, 443, 320, 470) > 40;
  };
  EXPECT_TRUE(anna.wait_for("task_rows", rows_drawn, 20s)) << anna.output();
  {
    SecondScreen second_screen;
    ASSERT_NE(second_screen.x.display(), nullptr);
    UserWindow boris = signed_in_on_plan(second_screen.x, "boris_task_popups", "boris");
    ASSERT_TRUE(boris.find_window()) << boris.output();
    ASSERT_TRUE(boris.wait_for_board("task_popups_board")) << boris.output();
    EXPECT_TRUE(boris.wait_for("task_rows_read", rows_drawn, 30s)) << boris.output();
    boris.close();
    EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  }
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Links and video cards, second block
namespace links_e2e {

constexpr Rgb kPageFavicon{185, 94, 108};  // the stand-in's favicon colour for https://example.test/page
constexpr Rgb kLinkedGreen{0x81, 0xC7, 0x84};  // the seeded rectangles' fill

// The url of the "link" component of the document's entity `id`, or none.
std::optional<std::string> link_url(const json& document, const std::string& id) {
  for (const auto& [eid, e] : entities_with(document, "link"))
    if (eid == id) return e["components"]["link"]["fields"].value("url", std::string());
  return std::nullopt;
}

int favicon_requests(const json& requests) {
  int n = 0;
  for (const json& r : requests) n += r.value("target", "").find("/link/favicon") != std::string::npos;
  return n;
}

// The link button of the selection toolbar over an element whose top is at screen row `top`:
// the icons stand 38 pixels apart, the last 20 in from the white panel's right end, and the
// link is the fifth from the end (copy link, link, delete, lock, send back, bring forward).
std::optional<ui::Point> toolbar_link_button(UserWindow& user, std::uint32_t top, const std::string& shot,
                                             int from_end = 5) {
  std::vector<ui::Point> buttons;
  ui::Pixels toolbar;
  // Its own toolbar, not the one of the element selected before: just above the element.
  const auto shown = [&](const ui::Pixels& p) {
    buttons = toolbar_buttons(p, 100, top - 2);
    return buttons.size() >= 6 && buttons.front().y + 70 > float(top);
  };
  if (!user.wait_for(shot, shown, 30s, &toolbar))
    return std::nullopt;
  const std::uint32_t y = std::uint32_t(buttons.front().y);
  const auto right_end = [&](const ui::Pixels& p) {
    std::uint32_t right = 0;
    for (std::uint32_t x = 100; x < p.width; ++x) {
      const auto c = p.at(x, y);
      if (c.r == 255 && c.g == 255 && c.b == 255) right = x;
    }
    return right;
  };
  // The toolbar narrows once the font's loading mark goes: its end is used once it stays put.
  std::uint32_t right = right_end(toolbar);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(600ms);
    const std::uint32_t again = right_end(user.shot());
    if (again == right) break;
    right = again;
  }
  return ui::Point{float(right) - 20 - 38.0f * float(from_end - 1), float(y)};
}

}  // namespace links_e2e

// A rectangle selected, its toolbar's link popup opened and https://example.test/page typed and
// saved: the badge shows its arrow, then the stand-in's favicon for the page (one request, for
// that page); Ctrl+Z takes link and badge away and Ctrl+Shift+Z brings both back without a new
// request. "Copy element link" on the ellipse, pasted as the second rectangle's link, gives it a
// badge with no favicon request; deleting the ellipse takes that link, and the board reopened
// from the stand-in shows the rectangle without one. A link whose favicon is answered 404 keeps
// its arrow and is warned about once.
TEST_F(EndToEnd, ALinkTypedIntoThePopupIsUndoneRedoneAndALinkToAnElementGoesWithIt) {
  using namespace links_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const std::string missing = "https://missing.test/";
  service_.command({{"cmd", "favicon"}, {"url", missing}, {"answer", "status"}, {"status", 404}});
  service_.command(
      {{"cmd", "seed_entities"},
       {"board", "plan"},
       {"entities",
        {{{"entity", 4294967330},
          {"components",
           {{{"type", "shape"}, {"shape", "rect"}, {"size", {200, 120}}, {"position", {250, 450}}, {"fill", "#81C784"}}}}},
         {{"entity", 4294967331},
          {"components",
           {{{"type", "shape"}, {"shape", "rect"}, {"size", {160, 100}}, {"position", {700, 450}}, {"fill", "#81C784"}}}}},
         {{"entity", 4294967332},
          {"components",
           {{{"type", "shape"}, {"shape", "rect"}, {"size", {120, 80}}, {"position", {120, 180}}, {"fill", "#81C784"}},
            {{"type", "link"},
             {"url", missing},
             {"faviconUrl", service_.base_url() + "/link/favicon?url=https%3A%2F%2Fmissing.test%2F"}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_link_popup");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("link_popup_board")) << anna.output();

  // A: selected by a click on its body, its toolbar's link button, the address typed, Enter.
  anna.input().click(on_screen(200, 480));
  const auto link_button = toolbar_link_button(anna, std::uint32_t(on_screen(250, 390).y), "link_popup_toolbar");
  ASSERT_TRUE(link_button) << anna.output();
  anna.input().click(*link_button);
  std::this_thread::sleep_for(600ms);
  anna.picture("link_popup_open");
  embed_e2e::type_address(anna.input(), "https://example.test/page");
  anna.input().key("Return");
  ASSERT_TRUE(eventually([&] { return link_url(document("plan"), "4294967330") == "https://example.test/page"; }, 20s))
      << document("plan").dump() << anna.output();
  // The badge 24 pixels inset 4 from A's top-right corner (350, 390): the favicon once loaded.
  const ui::Point badge = on_screen(350 - 16, 390 + 16);
  const auto favicon_shown = [&](const ui::Pixels& p) {
    return near_colour(p.at(std::uint32_t(badge.x), std::uint32_t(badge.y)), kPageFavicon);
  };
  ASSERT_TRUE(anna.wait_for("link_popup_favicon", favicon_shown, 30s)) << anna.output();
  int page_requests = 0;
  for (const json& r : service_.requests())
    page_requests += r.value("target", "").find("/link/favicon?url=https%3A%2F%2Fexample.test%2Fpage") != std::string::npos;
  EXPECT_EQ(page_requests, 1) << anna.output();
  const int requests_after_save = favicon_requests(service_.requests());

  // Undo on the board takes the link and its badge; redo brings both back from the texture kept.
  anna.input().click(on_screen(450, 620));  // the empty board: the keys go to it
  std::this_thread::sleep_for(400ms);
  anna.input().key("z", {.control = true});
  ASSERT_TRUE(eventually([&] { return !link_url(document("plan"), "4294967330"); }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("link_popup_undone", [&](const ui::Pixels& p) {
    return near_colour(p.at(std::uint32_t(badge.x), std::uint32_t(badge.y)), kLinkedGreen);  // A where the badge was
  }, 10s)) << anna.output();
  anna.input().key("z", {.shift = true, .control = true});
  ASSERT_TRUE(eventually([&] { return link_url(document("plan"), "4294967330") == "https://example.test/page"; }, 20s))
      << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("link_popup_redone", favicon_shown, 10s)) << anna.output();
  EXPECT_EQ(favicon_requests(service_.requests()), requests_after_save) << "redo asks for nothing";

  // "Copy element link" on the ellipse, pasted into B's link popup.
  anna.input().click(on_screen(600, 200));
  const auto copy_button = toolbar_link_button(anna, std::uint32_t(on_screen(600, 150).y), "link_copy_toolbar", 6);
  ASSERT_TRUE(copy_button) << anna.output();
  anna.input().click(*copy_button);
  std::this_thread::sleep_for(600ms);
  anna.input().click(on_screen(660, 480));
  const auto b_button = toolbar_link_button(anna, std::uint32_t(on_screen(700, 400).y), "link_b_toolbar");
  ASSERT_TRUE(b_button) << anna.output();
  anna.input().click(*b_button);
  std::this_thread::sleep_for(600ms);
  anna.input().key("v", {.control = true});
  std::this_thread::sleep_for(400ms);
  anna.picture("link_b_pasted");
  anna.input().key("Return");
  std::optional<std::string> b_link;
  ASSERT_TRUE(eventually([&] { return (b_link = link_url(document("plan"), "4294967331")).has_value(); }, 20s))
      << document("plan").dump() << anna.output();
  EXPECT_NE(b_link->find("/board/plan?entity_id=4294967297"), std::string::npos) << *b_link;
  // B's badge: the arrow of a link into the board, and no favicon request for it.
  const ui::Point b_badge = on_screen(780 - 16, 400 + 16);
  EXPECT_TRUE(anna.wait_for("link_b_badge", [&](const ui::Pixels& p) {
    int arrow = 0;
    for (int dy = -10; dy <= 10; ++dy)
      for (int dx = -10; dx <= 10; ++dx) {
        const auto c = p.at(std::uint32_t(b_badge.x + dx), std::uint32_t(b_badge.y + dy));
        arrow += c.b > 180 && int(c.b) - int(c.r) > 60;
      }
    return arrow > 10;
  }, 10s)) << anna.output();
  EXPECT_EQ(favicon_requests(service_.requests()), requests_after_save) << "a link into the board asks for no favicon";

  // The ellipse deleted: B's link goes with it, in the document too.
  anna.input().click(on_screen(600, 200));
  std::this_thread::sleep_for(600ms);
  anna.input().key("Delete");
  ASSERT_TRUE(eventually([&] { return !link_url(document("plan"), "4294967331"); }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("link_target_deleted", [&](const ui::Pixels& p) {
    return near_colour(p.at(std::uint32_t(b_badge.x), std::uint32_t(b_badge.y)), kLinkedGreen);
  }, 10s)) << "B's badge gone in the window too";

  // The 404 favicon: warned about once, its badge keeps the arrow.
  const std::string log = anna.output();
  std::size_t warnings = 0;
  for (auto at = log.find("Favicon load failed for"); at != std::string::npos; at = log.find("Favicon load failed for", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << log;
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();

  // Reopened from the stand-in (the ellipse is gone): A shows its favicon, B has no link, no badge.
  UserWindow again = signed_in_on_plan(x, "anna_link_reopened");
  ASSERT_TRUE(again.find_window()) << again.output();
  ui::Pixels reopened;
  ASSERT_TRUE(again.wait_for("link_reopened", [&](const ui::Pixels& p) {
    return testing::board_header_shown(p) && favicon_shown(p);
  }, 60s, &reopened)) << again.output();
  EXPECT_TRUE(near_colour(reopened.at(std::uint32_t(b_badge.x), std::uint32_t(b_badge.y)), kLinkedGreen))
      << "no badge on B";
  EXPECT_FALSE(link_url(document("plan"), "4294967331"));
  again.close();
  EXPECT_EQ(again.wait_exit(30s), 0) << again.output();
}

}  // namespace
}  // namespace tarvel::desktop

// Icons written by a peer
namespace tarvel::desktop {
namespace {

// A peer writes the hexagon into the open board with the keys "name" and "atlas_url", as one
// opaque value beside its "transform": our window draws it from the stand-in's atlas. The peer's
// move of it, written as our moves are, reaches our screen; our own drag of the peer's icon
// writes its "transform" and undo takes it back.
TEST_F(EndToEnd, AnIconAPeerWroteIsDrawnAndFollowsThePeersMove) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_peer_icon");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("peer_icon_board")) << anna.output();
  constexpr std::uint64_t kIcon = 4294967330;
  const auto drawn_at = [](float wx, float away) {
    return [=](const ui::Pixels& p) { return hexagon_pixels(p, wx, 450) > 600 && hexagon_pixels(p, away, 450) < 20; };
  };

  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"broadcast", true},
                    {"entities",
                     {{{"entity", kIcon},
                       {"opaque", {"svg.icon"}},
                       {"components",
                        {{{"type", "svg.icon"}, {"name", "badge"}, {"atlas_url", "/assets/svg/icons.atlas"},
                          {"x", 250}, {"y", 450}, {"width", 48}, {"height", 48}},
                         {{"type", "transform"}, {"position", {250, 450}}, {"rotation", 0}, {"scale", {1, 1}}}}}}}}});
  ASSERT_TRUE(anna.wait_for("peer_icon_drawn", drawn_at(250, 450), 30s)) << anna.output();

  service_.command({{"cmd", "set_field"}, {"board", "plan"}, {"entity", kIcon}, {"component", "transform"},
                    {"field", "position"}, {"value", {450, 450}}, {"broadcast", true}});
  ASSERT_TRUE(anna.wait_for("peer_icon_moved", drawn_at(450, 250), 20s)) << anna.output();

  // Our drag of the peer's icon, 100 to the left, and its undo.
  const auto at_x = [&] {
    const auto all = icons(document("plan"));
    return all.size() == 1 ? icon_x(all[0]) : -1.0;
  };
  slow_drag(anna.input(), on_screen(450, 450), on_screen(350, 450));
  ASSERT_TRUE(eventually([&] { return std::abs(at_x() - 350) < 1; }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("peer_icon_dragged", drawn_at(350, 450), 10s)) << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(at_x() - 450) < 1; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("peer_icon_drag_undone", drawn_at(450, 350), 10s)) << anna.output();
  // The value still names the badge, under the peer's key or, once rewritten, under ours.
  const auto all = icons(document("plan"));
  ASSERT_EQ(all.size(), 1u);
  const json value = all[0].second["components"]["svg.icon"].value("value", json::object());
  EXPECT_EQ(value.value("icon", value.value("name", "")), "badge") << value.dump();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Icons a peer wrote badly, beside a good one: values of the wrong kinds (drawn at the default
// 24 × 24), atlases that answer 404, an HTML page and a truncated atlas (each one warning, never
// drawn), a glyph name of a megabyte and an icon without a name. None of them stops the board:
// the good icon and the seeded ellipse draw, and the program closes cleanly.
TEST_F(EndToEnd, BadIconsAPeerWroteLeaveTheRestOfTheBoardDrawn) {
  const std::string atlas = file_text(fs::path(TARVEL_SERVICE_DIR) / "icons" / "svg" / "icons.atlas");
  ASSERT_GT(atlas.size(), 1000u);
  const auto push = [&](const char* path, const std::string& body) {
    service_.command({{"cmd", "asset"}, {"path", path},
                      {"body_b64", client::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()))}});
  };
  push("/assets/svg/page.atlas", "<!doctype html><html><body>Not an atlas</body></html>");
  push("/assets/svg/cut.atlas", atlas.substr(0, atlas.size() / 2));
  const auto icon = [](std::uint64_t id, float x, json value) {
    value["type"] = "svg.icon";
    value["x"] = x, value["y"] = 450;
    return json{{"entity", id},
                {"opaque", {"svg.icon"}},
                {"components", {value, {{"type", "transform"}, {"position", {x, 450}}, {"rotation", 0}, {"scale", {1, 1}}}}}};
  };
  const json good{{"icon", "badge"}, {"atlas", "/assets/svg/icons.atlas"}, {"width", 48}, {"height", 48}};
  const auto with_atlas = [&](const char* url) {
    json v = good;
    v["atlas"] = url;
    return v;
  };
  json long_name = good;
  long_name["icon"] = std::string(1 << 20, 'b');
  json nameless = good;
  nameless.erase("icon");
  const json wrong_kinds{{"name", "badge"}, {"atlas_url", "/assets/svg/icons.atlas"}, {"width", "wide"},
                         {"height", true}, {"opacity", json::array({1})}, {"color", 42}, {"size", "big"}};
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {icon(4294967350, 150, wrong_kinds), icon(4294967351, 250, good),
                      icon(4294967352, 350, with_atlas("/assets/svg/missing.atlas")),
                      icon(4294967353, 450, with_atlas("/assets/svg/page.atlas")),
                      icon(4294967354, 550, with_atlas("/assets/svg/cut.atlas")), icon(4294967355, 650, long_name),
                      icon(4294967356, 750, nameless)}}});
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_bad_icons");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  const auto drawn = [](const ui::Pixels& p) {
    const int small = hexagon_pixels(p, 150, 450);
    bool others_blank = true;
    for (float wx : {350.0f, 450.0f, 550.0f, 650.0f, 750.0f}) others_blank = others_blank && hexagon_pixels(p, wx, 450) < 20;
    return hexagon_pixels(p, 250, 450) > 600 && small > 100 && small < 500 && others_blank &&
           middle_of(p, kSeededEllipse, 2000).has_value();
  };
  ui::Pixels shown;
  EXPECT_TRUE(anna.wait_for("bad_icons", drawn, 60s, &shown)) << anna.output();
  EXPECT_GT(hexagon_pixels(shown, 250, 450), 600);
  EXPECT_GT(hexagon_pixels(shown, 150, 450), 100) << "wrong kinds read as missing: 24 × 24";
  EXPECT_LT(hexagon_pixels(shown, 150, 450), 500);
  const std::string out = anna.output();
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  for (const char* url : {"/assets/svg/missing.atlas", "/assets/svg/page.atlas", "/assets/svg/cut.atlas"})
    EXPECT_EQ(count(std::string("SVG atlas load failed for ") + url), 1u) << url << "\n" << out.substr(0, 20000);
  EXPECT_NE(out.find("Missing icon name"), std::string::npos) << "the nameless icon is logged, not built";
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << out.substr(0, 20000);
}

}  // namespace
}  // namespace tarvel::desktop

// PDF pages in the program
namespace tarvel::desktop {
namespace {

// Page SVGs as the converter writes them: a 612 × 792 sheet in PDF points.
std::string page_svg(const std::string& body, const std::string& prolog = "") {
  return prolog +
         "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='612' height='792' "
         "viewBox='0 0 612 792'>" +
         body + "</svg>";
}

// The quarter-size page centred at world (cx, 450) on screen, inset by 8 pixels from its edges.
struct ScreenRect {
  std::uint32_t x0, y0, x1, y1;
};
ScreenRect quarter_page(float cx, float cy = 450) {
  const ui::Point a = on_screen(cx - 76.5f + 8, cy - 99 + 8), b = on_screen(cx + 76.5f - 8, cy + 99 - 8);
  return {std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x), std::uint32_t(b.y)};
}
int card_in(const ui::Pixels& p, ScreenRect r) { return loading_card_pixels(p, r.x0, r.y0, r.x1, r.y1); }
int colour_in(const ui::Pixels& p, Rgb c, ScreenRect r) { return pixels_of_colour(p, c.r, c.g, c.b, r.x0, r.y0, r.x1, r.y1); }

// Four pages a peer seeded at quarter size, each served by the stand-in: a good page with a green
// square; text that is not XML; a page whose document type declaration holds an entity bomb; and
// a red and a blue square around a fan-out chain of uses that doubles thirty times. The good page
// draws, the two refused pages keep their "Loading…" cards, the chain is cut at its budget with
// one warn line and both squares drawn, and the seeded ellipse draws beside them. A card's page,
// still loading, is selected by a click on its card, copied and pasted under the pointer as a
// page alone, deleted and brought back by undo like any element.
TEST_F(EndToEnd, BrokenAndHostilePagesKeepTheirCardsAndALoadingPageIsCopiedDeletedAndUndone) {
  constexpr Rgb kGreen{0, 160, 0}, kRed{255, 0, 0}, kBlue{0, 0, 255};
  std::string chain = "<path id='glyph' d='M0 0 L1 0 L1 1 Z'/><g id='l0'><use xlink:href='#glyph'/></g>";
  for (int i = 1; i <= 30; ++i)
    chain += "<g id='l" + std::to_string(i) + "'><use xlink:href='#l" + std::to_string(i - 1) + "'/><use xlink:href='#l" +
             std::to_string(i - 1) + "'/></g>";
  std::string entities = "<!ENTITY a 'aaaaaaaaaa'>";
  for (char c = 'b'; c <= 'j'; ++c) {
    entities += std::string("<!ENTITY ") + c + " '";
    for (int i = 0; i < 10; ++i) entities += std::string("&") + char(c - 1) + ";";
    entities += "'>";
  }
  struct Page {
    const char* name;
    float cx;
    std::string svg;
  };
  const Page pages[] = {
      {"good", 120, page_svg("<path fill='#00A000' d='M106 196 L506 196 L506 596 L106 596 Z'/>")},
      {"text", 300, "plain words, not a page <svg"},
      {"bomb", 480, page_svg("<text>&j;</text>", "<?xml version='1.0'?><!DOCTYPE svg [" + entities + "]>")},
      {"chain", 660, page_svg("<defs>" + chain + "</defs><path fill='#FF0000' d='M60 60 L260 60 L260 260 L60 260 Z'/>"
                              "<use xlink:href='#l30'/><path fill='#0000FF' d='M350 500 L550 500 L550 700 L350 700 Z'/>")},
  };
  json seeded = json::array();
  std::uint64_t id = 4294967341;
  for (const Page& page : pages) {
    const std::string path = std::string("/boards/plan/pdf/") + page.name + "/pages/0.svg";
    service_.command({{"cmd", "pdf_page_svg"}, {"path", path}, {"text", page.svg}});
    seeded.push_back({{"entity", id++},
                      {"components",
                       {{{"type", "pdf.page"}, {"svgUrl", service_.base_url() + path}, {"docId", page.name},
                         {"position", {page.cx, 450}}, {"width", 153}, {"height", 198}, {"pageCount", 1}}}}});
  }
  service_.command({{"cmd", "seed_entities"}, {"board", "plan"}, {"entities", seeded}});
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_pdf_program");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("pdf_program_board")) << anna.output();

  const ScreenRect good = quarter_page(120), text = quarter_page(300), bomb = quarter_page(480), cut = quarter_page(660);
  const auto board_drawn = [&](const ui::Pixels& p) {
    return colour_in(p, kGreen, good) > 8000 && card_in(p, good) < 100 && card_in(p, text) > 12000 &&
           card_in(p, bomb) > 12000 && colour_in(p, kRed, cut) > 1500 && colour_in(p, kBlue, cut) > 1500 &&
           card_in(p, cut) < 100 && middle_of(p, kSeededEllipse, 2000).has_value();
  };
  ui::Pixels shown;
  EXPECT_TRUE(anna.wait_for("pdf_program_pages", board_drawn, 60s, &shown)) << anna.output();
  EXPECT_GT(colour_in(shown, kGreen, good), 8000);
  EXPECT_GT(card_in(shown, text), 12000);
  EXPECT_GT(card_in(shown, bomb), 12000);
  EXPECT_GT(colour_in(shown, kRed, cut), 1500);
  EXPECT_GT(colour_in(shown, kBlue, cut), 1500);
  {
    const std::string out = anna.output();
    EXPECT_NE(out.find("/pdf/chain/pages/0.svg is cut short at its limit of referenced elements"), std::string::npos) << out;
    // Not XML is no failure of the load: no warn line, as for any page the converter cannot have written.
    EXPECT_EQ(out.find("failed to load page " + service_.base_url() + "/boards/plan/pdf/text"), std::string::npos) << out;
  }

  const auto alive = [&] {
    const json doc = document("plan");
    std::size_t n = 0;
    for (const auto& [key, e] : doc.at("entities").items()) n += e.value("alive", false);
    return n;
  };
  const auto page_count = [&] { return entities_with(document("plan"), "pdf.page").size(); };
  ASSERT_EQ(alive(), 5u) << "the ellipse and the four pages: no card reaches the document";

  // The not-XML page, selected by a click on its card, copied and pasted with the pointer at
  // world (250, 160): one page more, with the same address, drawn as a card of its own.
  anna.input().click(on_screen(300, 450));
  std::this_thread::sleep_for(600ms);
  anna.picture("pdf_program_card_selected");
  anna.input().key("c", {.control = true});
  std::this_thread::sleep_for(600ms);
  anna.input().move(on_screen(250, 160));
  std::this_thread::sleep_for(300ms);
  anna.input().key("v", {.control = true});
  ASSERT_TRUE(eventually([&] { return page_count() == 5; }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_EQ(alive(), 6u) << "the page alone was copied, not its card";
  std::string pasted_id;
  for (const auto& page : entities_with(document("plan"), "pdf.page"))
    if (pdf_page_fields(page).value("docId", "") == "text" && page.first != "4294967342") pasted_id = page.first;
  ASSERT_FALSE(pasted_id.empty()) << document("plan").dump();
  const ScreenRect pasted = quarter_page(250, 160);
  EXPECT_TRUE(anna.wait_for("pdf_program_pasted", [&](const ui::Pixels& p) { return card_in(p, pasted) > 12000; }, 20s))
      << anna.output();

  // The pasted page, still loading, is deleted with its card and brought back by undo.
  anna.input().click(on_screen(100, 650));
  std::this_thread::sleep_for(400ms);
  anna.input().click(on_screen(250, 160));
  std::this_thread::sleep_for(600ms);
  anna.input().key("Delete");
  ASSERT_TRUE(eventually([&] { return page_count() == 4; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("pdf_program_deleted", [&](const ui::Pixels& p) {
    return card_in(p, pasted) < 100 && card_in(p, text) > 12000;
  }, 20s)) << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return page_count() == 5; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("pdf_program_undone", [&](const ui::Pixels& p) {
    return card_in(p, pasted) > 12000 && board_drawn(p);
  }, 20s)) << anna.output();
  EXPECT_EQ(alive(), 6u);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Another writer switches a page of the open board to its next page, written as our toolbar
// writes it (the page's "svgUrl" and "pageIndex"): our window draws the new page, and the old one
// stays until it is built, with no loading card between.
TEST_F(EndToEnd, APageSwitchAnotherWriterMakesIsDrawnWithoutTheCard) {
  constexpr Rgb kGreen{0, 160, 0}, kBlue{0, 0, 255};
  const std::string first = "/boards/plan/pdf/sw/pages/0.svg", second = "/boards/plan/pdf/sw/pages/1.svg";
  service_.command({{"cmd", "pdf_page_svg"}, {"path", first},
                    {"text", page_svg("<path fill='#00A000' d='M106 196 L506 196 L506 596 L106 596 Z'/>")}});
  service_.command({{"cmd", "pdf_page_svg"}, {"path", second},
                    {"text", page_svg("<path fill='#0000FF' d='M106 196 L506 196 L506 596 L106 596 Z'/>")}});
  constexpr std::uint64_t kPage = 4294967360;
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", kPage},
                       {"components",
                        {{{"type", "pdf.page"}, {"svgUrl", service_.base_url() + first}, {"docId", "sw"}, {"pageIndex", 0},
                          {"position", {300, 450}}, {"width", 153}, {"height", 198}, {"pageCount", 2}}}}}}}});
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_pdf_switch");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  const ScreenRect r = quarter_page(300);
  ASSERT_TRUE(anna.wait_for("pdf_switch_first", [&](const ui::Pixels& p) { return colour_in(p, kGreen, r) > 8000; }, 60s))
      << anna.output();
  service_.command({{"cmd", "set_field"}, {"board", "plan"}, {"entity", kPage}, {"component", "pdf.page"},
                    {"field", "svgUrl"}, {"value", service_.base_url() + second}, {"broadcast", true}});
  service_.command({{"cmd", "set_field"}, {"board", "plan"}, {"entity", kPage}, {"component", "pdf.page"},
                    {"field", "pageIndex"}, {"value", 1}, {"broadcast", true}});
  bool card_shown = false;
  ui::Pixels last;
  const bool switched = eventually([&] {
    last = anna.shot();
    card_shown = card_shown || card_in(last, r) > 1000;
    return colour_in(last, kBlue, r) > 8000 && colour_in(last, kGreen, r) < 100;
  }, 30s);
  (void)ui::write_png(last, output_png("anna_pdf_switch_second"));
  EXPECT_TRUE(switched) << anna.output();
  EXPECT_FALSE(card_shown) << "the loading card showed during the switch";
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop
