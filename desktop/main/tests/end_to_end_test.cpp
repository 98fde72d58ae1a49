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
  // The toolbar stands above the ellipse (whose top is 50 above its centre), below the
  // header; its fill button is the filled dot, the darkest of its icons.
  std::vector<ui::Point> buttons;
  ui::Pixels toolbar;
  ASSERT_TRUE(anna.wait_for(
      "toolbar",
      [&](const ui::Pixels& p) { return (buttons = toolbar_buttons(p, 100, std::uint32_t(ellipse.y - 52))).size() >= 3; },
      30s, &toolbar))
      << anna.output();
  const ui::Point fill_button = *std::ranges::max_element(buttons, {}, [&](const ui::Point& b) {
    return dark_pixels(toolbar, std::uint32_t(b.x) - 7, std::uint32_t(b.y) - 7, std::uint32_t(b.x) + 8, std::uint32_t(b.y) + 8);
  });
  anna.input().click(fill_button);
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

}  // namespace
}  // namespace tarvel::desktop
