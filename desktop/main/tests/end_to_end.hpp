#pragma once
// The program end to end, as its users see it: real `tarvel` processes under Xvfb against the
// service stand-in, driven by real pointer and key events. The stand-in's own yjs document is
// the judge of what reached the service. Every step writes its screenshot.
//
// The fixture every end-to-end case shares: the board seeded on the stand-in, a user's program
// on an X server, the palette's controls, and the helpers that read pictures and the document.
// The cases stand one file per element kind or screen beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

#include "tarvel/utils/json.hpp"

#include "program_process.hpp"
#include "program_x11.hpp"
#include "stand_in.hpp"
#include "xvfb_fixture.hpp"

namespace tarvel::desktop::end_to_end {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::file_text;
using testing::middle_of;
using testing::pixels_of_colour;
using testing::Rgb;
using testing::solid_png_base64;

constexpr std::uint32_t kWidth = 1024, kHeight = 768;

constexpr Rgb kPlanPreview{0x7E, 0x57, 0xC2};
constexpr Rgb kNotesPreview{0x26, 0xA6, 0x9A};
constexpr Rgb kSeededEllipse{0x4F, 0xC3, 0xF7};
constexpr Rgb kPinkSwatch{0xE9, 0x1E, 0x63};  // the fill popup's "#E91E63"

// Controls of the board screen in a 1024 × 768 window.
constexpr ui::Point kSelectTool{37, 140};
constexpr ui::Point kTextTool{37, 183};
constexpr ui::Point kShapeTool{37, 263};
constexpr ui::Point kRectangleKind{100, 223};  // first of the shape tool's flyout
constexpr ui::Point kMediaTool{37, 463};       // the palette's "Медиа", the ninth button
constexpr ui::Point kMediaImageRow{170, 383}, kMediaFileRow{170, 479};  // rows of the media flyout
constexpr ui::Point kDrawTool{37, 506};
// The palette's "Карточки" entry (the thirteenth button).
constexpr ui::Point kCardsTool{37, 626};
constexpr ui::Point kZoomIn{987, 733};
constexpr ui::Point kUndo{537, 72}, kRedo{567, 72};

// The board's saved view puts world (x, y) at window (x + 112, y + 103.5): its centre (400,
// 300) at the middle of the board area below the 39-pixel tab strip.
constexpr float kViewX = 400, kViewY = 300;
ui::Point on_screen(float x, float y);

std::string output_png(std::string_view name);

// The middle of the box around the pixels of a colour, when there are at least `least`: unlike
// their mean, it stays put when a remote cursor and its name cover part of a shape.
std::optional<ui::Point> box_middle_of(const ui::Pixels& p, Rgb c, int least);
// The e-mail form's violet submit button: the middle row of its pixels in the window's middle.
std::optional<float> submit_button_row(const ui::Pixels& p);
// Dark pixels (an outline, text) in the rectangle [x0, x1) × [y0, y1).
int dark_pixels(const ui::Pixels& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1);
// Pixels of the rectangle that differ between two screenshots by more than a few levels.
int changed_pixels(const ui::Pixels& a, const ui::Pixels& b, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                   std::uint32_t y1);
// The selection toolbar's buttons between rows y0 and y1: the white panel's middle row, and
// the middles of the dark icons along it, left to right.
std::vector<ui::Point> toolbar_buttons(const ui::Pixels& p, std::uint32_t y0, std::uint32_t y1);
bool near_colour(ui::Pixels::Rgba c, Rgb want);
// Pixels of the toolbar's font-loading mark (its light violet spinner) in the rows within 10 of `y`.
int loading_mark_pixels(const ui::Pixels& p, std::uint32_t y);

// A drag at a hand's pace: pressed, moved in ten steps, released. `press_after_ms` keeps the
// press that long after the input before it (past the double-click time after a click).
void slow_drag(ui::testing::XInput& input, ui::Point from, ui::Point to, ui::MouseButton button = ui::MouseButton::Left,
               unsigned press_after_ms = 0);
// Past the double-click time: the next press that far after the click before it is a click of its own.
inline constexpr unsigned kApart = 800;
// One key press per character, with Shift where the US layout needs it.
void type_text(ui::testing::XInput& input, std::string_view text);
// An address typed a key at a time: the signs of a URL beside what type_text knows.
void type_address(ui::testing::XInput& input, std::string_view address);
// Cyrillic keys on the Russian layout, one at a time; the layout goes back to US after them.
class UserWindow;
void type_cyrillic(ui::testing::Xvfb& x, UserWindow& user, std::span<const char* const> keysyms, bool capital_first);

// The entities of the stand-in's document whose components hold `type`.
std::vector<std::pair<std::string, json>> entities_with(const json& document, std::string_view type);
// The fields of the entity's `component`, or an empty object.
json fields_of(const std::pair<std::string, json>& entity, const char* component);
// A number among the fields, or −1.
double number_field(const json& fields, const char* key);
// The "transform" fields of a document entity, else those of the component it was made with.
json placed_fields(const std::pair<std::string, json>& entity, const char* component);
double placed_x(const std::pair<std::string, json>& entity, const char* component);
double placed_scale(const std::pair<std::string, json>& entity, const char* component);

// A program of one user on an X server of its own.
class UserWindow {
 public:
  UserWindow(ui::testing::Xvfb& x, const test::ServiceStandIn& service, const fs::path& home, std::string name,
             const testing::ProcessEnv& extra = {});
  bool started() const { return process_ && process_->started(); }
  std::string output() const { return file_text(output_); }
  const fs::path& home() const { return home_; }

  bool find_window();
  ui::testing::XInput& input() { return *input_; }
  // Returns once the program has taken every input sent so far and run the round that took it
  // (its frame drawn): what the next step needs of it when that is all it needs, instead of a
  // pause that assumes a frame rate. A failure when it does not answer within `limit`.
  void drawn(std::chrono::milliseconds limit = 60s);
  // Once no font is loading, as the program's log says: controls that mark a loading font
  // (the toolbar's font name) have their final place. Ask once the control shows.
  bool fonts_loaded(std::chrono::milliseconds limit = 30s);
  // A click, and the frame that took it.
  void click(ui::Point at) {
    input_->click(at);
    drawn();
  }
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
  void picture(std::string_view name);
  // Screenshots until the box of `half` around `at` differs from `before` in more than `least`
  // pixels (the last one written under `name`): a popup's row, a toolbar's chip or a hover
  // button drawn where the next click goes.
  bool changed_at(std::string_view name, const ui::Pixels& before, ui::Point at, ui::Point half = {30, 8},
                  int least = 20, std::chrono::milliseconds limit = 20s);
  // Signs in through the e-mail form with real keys.
  void sign_in(std::string_view email, std::string_view password);
  // From the dashboard, the board whose preview has this colour; until its screen shows `drawn`.
  void open_from_dashboard(Rgb preview, Rgb drawn);
  // The board screen with the seeded ellipse drawn.
  bool wait_for_board(std::string_view name);
  void close();
  // A SIGTERM, as a session manager or `kill` sends it.
  void terminate() { ::kill(process_->pid(), SIGTERM); }
  // Its exit status once it ended within the time. Still running, it has the state and the
  // stack of each of its threads written to its output first, so a failure tells where it stood.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // The program's peak resident memory so far (VmHWM), in KiB; none once it has ended.
  std::optional<long> peak_rss_kib() const;

 private:
  static inline int runs_ = 0;
  ui::testing::Xvfb& x_;
  fs::path home_;
  fs::path output_;
  std::string name_;
  std::optional<testing::ChildProcess> process_;
  std::optional<std::uintptr_t> window_;
  std::optional<ui::testing::XInput> input_;
  std::optional<testing::DrawnQuestions> questions_;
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
                        std::string_view user, std::string name, const testing::ProcessEnv& extra = {});
// A stand-in for the desktop's file dialog: it answers with the path the test wrote last.
fs::path answering_zenity(const fs::path& dir);
// Anna's program on the shared board (saved token and tab), its file dialogs the stand-in above.
UserWindow anna_with_dialogs(ui::testing::Xvfb& x, const test::ServiceStandIn& service, const fs::path& dir,
                             std::string name);

// Closes every window first, so the programs end together, then expects each to end cleanly.
void close_windows(std::initializer_list<UserWindow*> windows);

// The selection toolbar's fill button over the selected element at `element`, once the toolbar
// shows: it stands above the element (whose top is 50 above its centre), below the header, and
// the fill button is the filled dot, the darkest of its icons.
std::optional<ui::Point> toolbar_fill_button(UserWindow& user, ui::Point element, const std::string& shot);

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // An aborted run never reaches TearDown: the folders of test processes that are gone go here.
  static void remove_folders_of_ended_runs();

  json document(const char* board) { return service_.command({{"cmd", "document"}, {"board", board}}); }

  // A user's program ("anna" or "boris"), signed in with the saved token and the shared board's tab restored.
  UserWindow signed_in_on_plan(ui::testing::Xvfb& x, std::string name, std::string_view user = "anna",
                               const testing::ProcessEnv& extra = {}) {
    return user_on_plan(x, service_, dir_, user, std::move(name), extra);
  }

  test::ServiceStandIn service_;
  fs::path dir_;
};

}  // namespace tarvel::desktop::end_to_end
