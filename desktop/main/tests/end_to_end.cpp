/*
 * Drives real program processes through an X server and judges them by their screenshots and by
 * the service's document. The picture helpers turn pixels into click points or counts, the input
 * helpers turn text and drags into paced key and pointer events, and the document helpers read
 * entities out of the service's JSON. A UserWindow starts its process when constructed, but its
 * input and screenshots exist only after find_window() has succeeded. The fixture's SetUp seeds
 * users, boards and one ellipse whose ids, tokens and colours the other helpers rely on, so a
 * change there has to be matched here.
 */
#include "end_to_end.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace tarvel::desktop::end_to_end {

// Undoes the saved view that SetUp stores for each board at zoom 1. The seeded ellipse at world
// (600, 200) lands at 600 - 400 + 512 = 712 and 200 - 300 + 39 + 364.5 = 303.5. Once a test pans
// or zooms the board, the result no longer fits.
ui::Point on_screen(float x, float y) {
  return {x - kViewX + kWidth / 2.0f, y - kViewY + 39.0f + (kHeight - 39.0f) / 2.0f};
}

std::string output_png(std::string_view name) {
  return std::string(TARVEL_MAIN_TEST_OUTPUT_DIR) + "/e2e_" + std::string(name) + ".png";
}

// The box starts inside out, so the first matching pixel sets all four sides. A channel may be off
// by up to 12, which admits slightly blended pixels. One stray pixel of the colour elsewhere
// stretches the box, and `least` has to be at least 1 for an empty match to give none.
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

// Reads a single column, 100 pixels left of the middle, which is x = 412 in the 1024-pixel window.
// The result is halfway between the first and last violet row, so gaps between them do not move
// it. Fewer than 20 rows are not taken for the button.
std::optional<float> submit_button_row(const ui::Pixels& p) {
  std::vector<std::uint32_t> rows;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const auto c = p.at(p.width / 2 - 100, y);
    if (c.b > 200 && c.r > 90 && c.r < 150 && c.g < 120) rows.push_back(y);
  }
  if (rows.size() < 20) return std::nullopt;
  return float(rows.front() + rows.back()) / 2;
}

// The far edges are cut to the picture, so a rectangle reaching past it is counted only as far as
// it goes. A pixel is dark when each of its channels is below 0x50.
int dark_pixels(const ui::Pixels& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  int n = 0;
  for (std::uint32_t y = y0; y < y1 && y < p.height; ++y)
    for (std::uint32_t x = x0; x < x1 && x < p.width; ++x) {
      const auto c = p.at(x, y);
      n += c.r < 0x50 && c.g < 0x50 && c.b < 0x50;
    }
  return n;
}

// The three channel differences are added up before the comparison: 10 in each channel makes 30
// and does not count, 11 in each makes 33 and does. The rectangle is cut to what both pictures
// cover.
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

// Finds the panel by its pure white rows and then the icons by runs of dark columns. Nothing left
// of x = 100 is looked at, which keeps the tool palette (its buttons are at x = 37) out of it.
// Without a panel the list is empty.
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
  // At least 20 rows also put the middle row 9 or more below the picture's top, so that `y - 4`
  // below cannot wrap around.
  if (rows.size() < 20) return out;
  const std::uint32_t y = (rows.front() + rows.back()) / 2;
  std::optional<std::uint32_t> start;
  std::uint32_t last_dark = 0;
  for (std::uint32_t x = 100; x < p.width; ++x) {
    bool dark = false;
    // Nine rows, from 4 above the middle to 4 below, so an icon whose strokes miss the exact
    // middle row is still seen.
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

bool near_colour(ui::Pixels::Rgba c, Rgb want) {
  return std::abs(c.r - want.r) < 16 && std::abs(c.g - want.g) < 16 && std::abs(c.b - want.b) < 16;
}

int loading_mark_pixels(const ui::Pixels& p, std::uint32_t y) {
  int n = 0;
  // The rows are unsigned, so the subtraction is made only when it cannot wrap. The span is y - 10
  // up to and including y + 9, over the whole width of the window.
  for (std::uint32_t row = y > 10 ? y - 10 : 0; row < y + 10 && row < p.height; ++row)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const auto c = p.at(x, row);
      n += c.r > 120 && c.b > 200 && c.b - c.r > 25 && c.b - c.g > 30;
    }
  return n;
}

// The pointer reaches `from` before the press and `to` before the release. A drag from (100, 100)
// to (200, 150) passes (110, 105) first and holds the button for at least 600 ms.
void slow_drag(ui::testing::XInput& input, ui::Point from, ui::Point to, ui::MouseButton button,
               unsigned press_after_ms) {
  input.move(from);
  input.press(button, press_after_ms);
  for (int i = 1; i <= 10; ++i) {
    input.move({from.x + (to.x - from.x) * float(i) / 10, from.y + (to.y - from.y) * float(i) / 10});
    std::this_thread::sleep_for(60ms);  // a hand's pace; a slow program takes several steps at once
  }
  input.release(button);
}

// Letters and digits are their own key names; a capital is sent as its small letter with Shift. A
// character with no branch here presses nothing and only costs the pause.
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
    // A person's pace; the program takes the keys however they come (a slow frame takes several).
    std::this_thread::sleep_for(120ms);
  }
}

// Signs are handled here and everything else goes on to type_text one character at a time, which
// also brings its pause. The view on `ch` lives only for that call.
void type_address(ui::testing::XInput& input, std::string_view address) {
  for (const char ch : address) {
    if (ch == ':') input.key("semicolon", {.shift = true});
    else if (ch == '/') input.key("slash");
    else if (ch == '?') input.key("slash", {.shift = true});
    else if (ch == '=') input.key("equal");
    else type_text(input, std::string_view(&ch, 1));
  }
}

// Needs a window already found, since it sends through the user's input. Shift goes with the first
// key only, and only when `capital_first` is set. A failed layout change ends this function but
// not the test that called it.
void type_cyrillic(ui::testing::Xvfb& x, UserWindow& user, std::span<const char* const> keysyms, bool capital_first) {
  ASSERT_TRUE(x.set_layout("ru"));
  for (std::size_t i = 0; i < keysyms.size(); ++i) {
    user.input().key(keysyms[i], {.shift = capital_first && i == 0});
    std::this_thread::sleep_for(120ms);  // a person's pace, as type_text
  }
  // The program reads a key's symbol in the layout in force when it takes the event: the
  // layout goes back once it has taken the last key.
  user.drawn();
  x.set_layout("us");
}

// Both the entity and the component must be marked alive, so an entity whose component was removed
// is not counted for that type. The pairs hold copies, which stay as they were when the document
// changes. A document without "entities" throws.
std::vector<std::pair<std::string, json>> entities_with(const json& document, std::string_view type) {
  std::vector<std::pair<std::string, json>> out;
  for (const auto& [id, entity] : document.at("entities").items()) {
    // A peer may have written anything under a key: only live entity maps count.
    if (!entity.is_object() || entity.value("alive", json()) != true || !entity.contains("components")) continue;
    const json& components = entity.at("components");
    if (components.contains(type) && components.at(type).value("alive", false)) out.emplace_back(id, entity);
  }
  return out;
}

// The entity has to have "components", as those returned by entities_with do. A missing component
// or missing fields give an empty object instead of an exception.
json fields_of(const std::pair<std::string, json>& entity, const char* component) {
  return entity.second["components"].value(component, json::object()).value("fields", json::object());
}

// A missing key, a value that is not a number and fields that are not an object all give -1, so a
// stored -1 cannot be told from them.
double number_field(const json& fields, const char* key) {
  const json* v = fields.is_object() && fields.contains(key) ? &fields[key] : nullptr;
  return v && v->is_number() ? v->get<double>() : -1.0;
}

// The two sources are never merged: once the transform has any field, a field it lacks is not
// looked up in the component.
json placed_fields(const std::pair<std::string, json>& entity, const char* component) {
  const json t = entity.second["components"].value("transform", json::object()).value("fields", json());
  if (t.is_object() && !t.empty()) return t;
  return entity.second["components"].value(component, json::object()).value("fields", json::object());
}

// A position array comes first, so [600, 200] gives 600; without one the plain "x" field is read,
// and -1 stands for neither.
double placed_x(const std::pair<std::string, json>& entity, const char* component) {
  const json f = placed_fields(entity, component);
  if (const json p = f.value("position", json()); p.is_array() && !p.empty() && p[0].is_number()) return p[0].get<double>();
  return f.value("x", -1.0);
}

// Reads the horizontal factor only. An element without a stored scale counts as unscaled, 1.0.
double placed_scale(const std::pair<std::string, json>& entity, const char* component) {
  const json s = placed_fields(entity, component).value("scale", json());
  return s.is_array() && !s.empty() && s[0].is_number() ? s[0].get<double>() : 1.0;
}

UserWindow::UserWindow(ui::testing::Xvfb& x, const test::ServiceStandIn& service, const fs::path& home, std::string name,
                       const testing::ProcessEnv& extra)
    : x_(x), home_(home), name_(std::move(name)) {
  fs::create_directories(home_);
  testing::ProcessEnv env = testing::program_env(testing::display_name(x_.display()), service.base_url(), home_);
  env["TARVEL_LOG"] = "info,tarvel::platform=off";
  // Leaks found at exit would otherwise change the exit status that close_windows compares with 0.
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  // Applied last, so a test's own settings win over the ones above, as the PATH of
  // anna_with_dialogs does.
  for (const auto& [k, v] : extra) env[k] = v;
  // The counter is shared by all windows of the test process, so a program started again in the
  // same home gets an output file of its own. It is raised here and only read on the next line,
  // which keeps both names equal.
  process_.emplace(std::vector<std::string>{TARVEL_PROGRAM}, env, home_ / ("output-" + std::to_string(++runs_) + ".txt"));
  output_ = home_ / ("output-" + std::to_string(runs_) + ".txt");
}

// Input and frame questions are created only once the window is there. Methods that send input,
// take screenshots or call drawn() use them unchecked, so a test has to stop when this returns
// false.
bool UserWindow::find_window() {
  if (!eventually([&] { return (window_ = testing::find_window(x_.display(), "Tarvel")).has_value(); }, 120s))
    return false;
  input_.emplace(x_.display(), ui::NativeHandle{ui::NativeHandle::Kind::X11, *window_, 0});
  questions_.emplace(testing::display_name(x_.display()));
  return true;
}

// The failure is not fatal: the test goes on, and later steps may fail after it.
void UserWindow::drawn(std::chrono::milliseconds limit) {
  if (!questions_->ask(x_.display(), *window_, limit)) ADD_FAILURE() << name_ << ": no frame after the input within " << limit.count() << " ms";
}

bool UserWindow::fonts_loaded(std::chrono::milliseconds limit) {
  // The text plugin asks for a font in the frames after the selection that shows it.
  drawn();
  drawn();
  return eventually(
      [&] {
        // Read anew on each check, because the program goes on writing to it.
        const std::string log = output();
        const auto loading = log.rfind("fonts loading:");
        return loading == std::string::npos || log.rfind("fonts loaded") > loading;
      },
      limit);
}

// `before` has to be taken ahead of the action whose effect is awaited. With the default `half`, a
// point at (100, 200) compares x 70 to 129 and y 192 to 207, 960 pixels, of which more than 20
// must differ.
bool UserWindow::changed_at(std::string_view name, const ui::Pixels& before, ui::Point at, ui::Point half, int least,
                            std::chrono::milliseconds limit) {
  // Cut at zero while still a float, since converting a negative float to an unsigned number is
  // undefined.
  const auto x0 = std::uint32_t(std::max(0.0f, at.x - half.x)), y0 = std::uint32_t(std::max(0.0f, at.y - half.y));
  const auto x1 = std::uint32_t(at.x + half.x), y1 = std::uint32_t(at.y + half.y);
  return wait_for(name, [&](const ui::Pixels& p) { return changed_pixels(before, p, x0, y0, x1, y1) > least; }, limit);
}

// Any screenshot meets the condition; the call is made for the file that wait_for writes.
void UserWindow::picture(std::string_view name) {
  (void)wait_for(name, [](const ui::Pixels&) { return true; }, 0ms);
}

// Each step waits for its screen before it clicks. A failed wait ends this method only, so the
// caller has to check for the failure itself or go on with a program that is not signed in.
void UserWindow::sign_in(std::string_view email, std::string_view password) {
  std::vector<ui::Point> buttons;
  // Exactly one button is expected because SetUp switches the other sign-in providers off;
  // enabling one there would make this wait run out.
  ASSERT_TRUE(wait_for("sign_in", [&](const ui::Pixels& p) { return (buttons = testing::sign_in_buttons(p)).size() == 1; },
                       90s))
      << output();
  input_->click(buttons[0]);
  std::optional<float> submit;
  ASSERT_TRUE(wait_for("email_form", [&](const ui::Pixels& p) { return (submit = submit_button_row(p)).has_value(); },
                       30s))
      << output();
  // The fields are found from the submit button: e-mail 100 pixels above its middle, password 50
  // above. A change in the form's spacing has to be followed here.
  click({kWidth / 2.0f, *submit - 100});
  type_text(*input_, email);
  click({kWidth / 2.0f, *submit - 50});
  type_text(*input_, password);
  // Lets the program take the last typed characters, so that they are in the picture.
  drawn();
  picture("email_form_typed");
  input_->key("Return");
}

// In here `drawn` is the colour and hides the method of that name. The header alone does not end
// the second wait; the board's content must be on screen too.
void UserWindow::open_from_dashboard(Rgb preview, Rgb drawn) {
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

// Only for a board with the seeded ellipse in view, which SetUp puts on "plan" and not on "notes".
bool UserWindow::wait_for_board(std::string_view name) {
  return wait_for(
      name,
      [&](const ui::Pixels& p) { return testing::board_header_shown(p) && middle_of(p, kSeededEllipse, 2000).has_value(); },
      90s);
}

// Only asks the window to close; wait_exit tells whether the program ended.
void UserWindow::close() { ui::testing::request_close(x_.display(), *window_); }

// When the time is up the answer stays none, even if the program ends during the dump. The dump
// can add more than a minute to `limit`, as the debugger alone may take 60 seconds. The program is
// not killed here.
std::optional<int> UserWindow::wait_exit(std::chrono::milliseconds limit) {
  const auto status = process_->wait(limit);
  if (status || process_->pid() <= 0) return status;
  const std::string pid = std::to_string(process_->pid());
  const std::string out = "'" + output_.string() + "'";
  // Everything, error messages included, is appended to the program's output file, so a test that
  // prints output() after a failed wait shows it. A debugger that is not installed leaves just its
  // error there.
  const std::string dump = "{ echo '--- still running: state and kernel wait of each thread'; for t in /proc/" + pid +
                           "/task/*; do echo \"$t $(cut -d' ' -f3 $t/stat) $(cat $t/wchan)\"; done; "
                           "timeout 60 gdb -p " + pid + " -batch -nx -ex 'thread apply all bt 20'; } >> " + out + " 2>&1";
  (void)std::system(dump.c_str());
  return status;
}

std::optional<long> UserWindow::peak_rss_kib() const {
  if (!process_ || process_->pid() <= 0) return std::nullopt;
  std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
  // The number parser skips the blanks after the label and stops at the unit: "VmHWM:   51200 kB"
  // gives 51200. A process that has ended but is not yet collected has no such line, hence none.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return std::nullopt;
}

// Both files must be complete before the constructor starts the program; each temporary stream
// closes at the end of its statement. The token matches the one SetUp registers only for "anna"
// and "boris".
UserWindow user_on_plan(ui::testing::Xvfb& x, const test::ServiceStandIn& service, const fs::path& dir,
                        std::string_view user, std::string name, const testing::ProcessEnv& extra) {
  const fs::path home = dir / user;
  fs::create_directories(home);
  std::ofstream(home / "auth.token") << "token-" << user;
  std::ofstream(home / "session.json") << R"({"active":1,"boards":[{"id":"plan","title":"План запуска"}]})";
  return UserWindow(x, service, home, std::move(name), extra);
}

// The script reads the answer file each time it is called, so a test can change the answer between
// dialogs. Until the file is written, the script fails as `cat` does. The returned path is the
// file to write, not the script.
fs::path answering_zenity(const fs::path& dir) {
  fs::create_directories(dir / "bin");
  const fs::path script = dir / "bin" / "zenity";
  std::ofstream(script) << "#!/bin/sh\ncat '" << (dir / "zenity-answer.txt").string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  return dir / "zenity-answer.txt";
}

// Does not create the script: answering_zenity must have been called with the same `dir` before a
// dialog opens. The folder goes in front of the old PATH, so its script is found before an
// installed one while other programs stay reachable.
UserWindow anna_with_dialogs(ui::testing::Xvfb& x, const test::ServiceStandIn& service, const fs::path& dir,
                             std::string name) {
  const char* path = ::getenv("PATH");
  return user_on_plan(x, service, dir, "anna", std::move(name),
                      {{"PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}});
}

void close_windows(std::initializer_list<UserWindow*> windows) {
  for (UserWindow* w : windows) w->close();
  // An expectation, not an assertion, so the remaining windows are still waited for when one
  // fails. A program still running gives none, which differs from 0 and fails too.
  for (UserWindow* w : windows) EXPECT_EQ(w->wait_exit(30s), 0) << w->output();
}

// `element` is in window coordinates. For the seeded ellipse at y = 303.5 the rows 100 to 250 are
// searched. Fewer than three buttons count as a toolbar not yet shown.
std::optional<ui::Point> toolbar_fill_button(UserWindow& user, ui::Point element, const std::string& shot) {
  std::vector<ui::Point> buttons;
  ui::Pixels toolbar;
  const bool shown = user.wait_for(
      shot,
      [&](const ui::Pixels& p) { return (buttons = toolbar_buttons(p, 100, std::uint32_t(element.y - 52))).size() >= 3; },
      30s, &toolbar);
  if (!shown) return std::nullopt;
  // `toolbar` is the screenshot the buttons were found in, so both agree. Dark pixels are counted
  // in a 15 × 15 box around each middle, and the leftmost button wins a tie.
  return *std::ranges::max_element(buttons, {}, [&](const ui::Point& b) {
    return dark_pixels(toolbar, std::uint32_t(b.x) - 7, std::uint32_t(b.y) - 7, std::uint32_t(b.x) + 8, std::uint32_t(b.y) + 8);
  });
}

void EndToEnd::SetUp() {
  dir_ = fs::temp_directory_path() / ("tarvel-e2e-" + std::to_string(::getpid()));
  remove_folders_of_ended_runs();
  // An earlier run with the same process id may have left this folder, and the cleanup above
  // passes over its own id.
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
  // The preview is one solid colour, by which open_from_dashboard finds the board's card; two
  // boards therefore need clearly different colours.
  const auto board = [&](const char* id, const char* title, Rgb preview, json roles) {
    const std::string path = std::string("/assets/previews/") + id + ".png";
    service_.command({{"cmd", "asset"}, {"path", path}, {"body_b64", solid_png_base64(dir_ / "preview.png", preview.r, preview.g, preview.b)}});
    service_.command({{"cmd", "board"},
                      {"id", id},
                      {"record", {{"id", id}, {"title", title}, {"preview_url", service_.base_url() + path}}},
                      {"roles", std::move(roles)}});
    // The view on_screen() assumes.
    service_.command({{"cmd", "saved_view"}, {"board", id}, {"view", {{"x", kViewX}, {"y", kViewY}, {"zoom", 1}}}});
  };
  board("plan", "План запуска", kPlanPreview, {{"u-anna", "owner"}, {"u-boris", "editor"}});
  // Boris has no role on this board, unlike the shared one above.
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

void EndToEnd::TearDown() { fs::remove_all(dir_); }

// Takes the process id from the folder's name, "tarvel-e2e-4711" giving 4711, and keeps the folder
// while a process with that id exists. Errors of listing and removing go to `ec` and do not fail
// the test.
void EndToEnd::remove_folders_of_ended_runs() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("tarvel-e2e-")) continue;
    // 11 is the length of the prefix checked above; without that check a shorter name would throw
    // here.
    const std::string digits = name.substr(11);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 is not delivered and only asks whether the process exists. Another user's process
    // answers with a different error than ESRCH, so its folder stays.
    if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
  }
}

}  // namespace tarvel::desktop::end_to_end
