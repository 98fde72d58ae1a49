// The program end to end, as its users see it: real `tarvel` processes under Xvfb against the
// service stand-in, driven by real pointer and key events. The stand-in's own yjs document is
// the judge of what reached the service. Every step writes its screenshot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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
void slow_drag(ui::testing::XInput& input, ui::Point from, ui::Point to) {
  input.move(from);
  input.press();
  for (int i = 1; i <= 10; ++i) {
    input.move({from.x + (to.x - from.x) * float(i) / 10, from.y + (to.y - from.y) * float(i) / 10});
    std::this_thread::sleep_for(60ms);
  }
  input.release();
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

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvel-e2e-" + std::to_string(::getpid()));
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

  json document(const char* board) { return service_.command({{"cmd", "document"}, {"board", board}}); }

  // Anna's program, signed in with her saved token and the shared board's tab restored.
  UserWindow signed_in_on_plan(ui::testing::Xvfb& x, std::string name) {
    fs::create_directories(dir_ / "anna");
    std::ofstream(dir_ / "anna" / "auth.token") << "token-anna";
    std::ofstream(dir_ / "anna" / "session.json") << R"({"active":1,"boards":[{"id":"plan","title":"План запуска"}]})";
    return UserWindow(x, service_, dir_ / "anna", std::move(name));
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
  EXPECT_TRUE(boris.wait_for("redone_there", [&](const ui::Pixels& p) { return outline(p) > 400; }, 10s))
      << boris.output();
  boris.close();
  anna.close();
  EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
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
  fs::create_directories(dir_ / "boris");
  std::ofstream(dir_ / "boris" / "auth.token") << "token-boris";
  std::ofstream(dir_ / "boris" / "session.json") << R"({"active":1,"boards":[{"id":"plan","title":"План запуска"}]})";
  UserWindow boris(second_screen.x, service_, dir_ / "boris", "boris_move");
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
  boris.close();
  anna.close();
  EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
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

  // The flip button: the face squashes towards the middle, then the back shows.
  anna.input().click(on_screen(400, button_y));
  bool squashed = false;
  const auto start = std::chrono::steady_clock::now();
  while (!squashed && std::chrono::steady_clock::now() - start < 2s) {
    const ui::Pixels p = anna.shot();
    if (!near_colour(p, on_screen(262, 330), kFaceGreen) && near_colour(p, on_screen(400, 330), kFaceGreen)) {
      squashed = true;
      (void)ui::write_png(p, output_png("anna_flip_card_mid_flip"));
    }
  }
  EXPECT_TRUE(squashed);
  ASSERT_TRUE(eventually([&] { return card().value("activeSide", "") == "back"; }, 20s)) << card().dump() << anna.output();
  // The window shows the animation's last frames only once something wakes it (here the
  // pointer): the board's frames after the flip's half-way point are computed but not presented.
  anna.input().move(on_screen(700, 600));
  std::this_thread::sleep_for(300ms);
  anna.input().move(on_screen(720, 620));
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

}  // namespace
}  // namespace tarvel::desktop
