// The `tarvel` program as its user meets it, under Xvfb against the service stand-in, each
// figure beside a bare SDL window (bench/program/window_peer.cpp) in the same run:
// - start to dashboard shown: the process started with a saved token until the dashboard's
//   board preview is on screen, against the peer's start until its first frame is on screen
//   (both watched by the same screenshots, which bound the resolution to a capture's time),
//   with the CPU time each spent until then;
// - dashboard to board drawn: a press on the 10,000-shape board's card until its shapes show;
// - idle CPU: the program signed in with one open board (one ellipse, or 10,000 shapes) and no
//   input, its CPU time (every thread, from /proc) over a window of TARVEL_IDLE_SECONDS (10 s),
//   against the peer waiting for events and the peer clearing and swapping every 100 ms (both
//   measured once per run). The main thread's wake-ups per second and the X server's CPU over
//   the same window are reported beside it.
// - playing CPU: the same with a board of two palette "Chemistry" animations in view, playing.
// - a peer's move shown: another client moves the small board's ellipse, until the program's
//   window shows it moved.
// The program logs what TARVEL_LOG asks for (into the run's folder, kept with TARVEL_KEEP_RUNS);
// TARVEL_BENCH_SHOTS names a folder for the screenshots watched; TARVEL_PROGRAM_PREFIX runs the
// program under a tool (the CPU figures are then the tool's process).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "program_process.hpp"
#include "program_x11.hpp"
#include "stand_in.hpp"
#include "tarvel/client/base64.hpp"
#include "xvfb_fixture.hpp"

namespace {

using namespace tarvel;
using namespace std::chrono_literals;
using desktop::testing::ChildProcess;
using desktop::testing::ProcessEnv;
using desktop::testing::pixels_of_colour;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 1024, kHeight = 768;
using desktop::testing::middle_of;
using desktop::testing::Rgb;
constexpr Rgb kPreview{0x7E, 0x57, 0xC2};
constexpr Rgb kLargePreview{0xEF, 0x6C, 0x00};
constexpr Rgb kEllipse{0x4F, 0xC3, 0xF7};
constexpr Rgb kPeerClear{0x33, 0x66, 0xCC};
const std::string kLargeBoard = "large";
const std::string kAnimationBoard = "animations";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

fs::path work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tarvel-program-bench-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  // Registered after the path is made, so it runs before the path is destroyed.
  static const bool removed_at_exit = [] {
    return !std::getenv("TARVEL_KEEP_RUNS") && std::atexit([] { fs::remove_all(dir); }) == 0;
  }();
  (void)removed_at_exit;
  return dir;
}

// One user and one board with a preview, a saved view and an ellipse.
test::ServiceStandIn& service() {
  static test::ServiceStandIn* s = [] {
    auto* stand_in = new test::ServiceStandIn();
    stand_in->command({{"cmd", "user"}, {"id", "u-anna"}, {"token", "token-anna"}, {"email", "anna@example.test"},
                       {"password", "anna-pass"}, {"username", "anna"}});
    const std::string path = "/assets/previews/plan.png";
    stand_in->command({{"cmd", "asset"}, {"path", path}, {"body_b64", desktop::testing::solid_png_base64(work_dir() / "preview.png", kPreview.r, kPreview.g, kPreview.b)}});
    stand_in->command({{"cmd", "board"},
                       {"id", "plan"},
                       {"record", {{"id", "plan"}, {"title", "План запуска"}, {"preview_url", stand_in->base_url() + path}}},
                       {"roles", {{"u-anna", "owner"}}}});
    stand_in->command({{"cmd", "saved_view"}, {"board", "plan"}, {"view", {{"x", 400}, {"y", 300}, {"zoom", 1}}}});
    stand_in->command(
        {{"cmd", "seed_entities"},
         {"board", "plan"},
         {"entities",
          {{{"entity", 4294967297},
            {"components",
             {{{"type", "transform"}, {"position", {600, 200}}},
              {{"type", "shape"}, {"shape", "ellipse"}, {"rx", 80}, {"ry", 50}, {"fill", "#4FC3F7"}}}}}}}});
    // The 10,000-shape board: rows of 100 shapes 30 apart, its middle in view.
    const std::string large_path = "/assets/previews/large.png";
    stand_in->command({{"cmd", "asset"},
                       {"path", large_path},
                       {"body_b64", desktop::testing::solid_png_base64(work_dir() / "large.png", kLargePreview.r,
                                                                       kLargePreview.g, kLargePreview.b)}});
    stand_in->command(
        {{"cmd", "board"},
         {"id", kLargeBoard},
         {"record", {{"id", kLargeBoard}, {"title", kLargeBoard}, {"preview_url", stand_in->base_url() + large_path}}},
         {"roles", {{"u-anna", "owner"}}}});
    stand_in->command({{"cmd", "seed_shapes"}, {"board", kLargeBoard}, {"count", 10'000}});
    stand_in->command({{"cmd", "saved_view"}, {"board", kLargeBoard}, {"view", {{"x", 1500}, {"y", 1500}, {"zoom", 1}}}});
    // Two of the palette's "Chemistry" animations as its flyout places them (200 wide), in view
    // beside the ellipse.
    stand_in->command({{"cmd", "board"},
                       {"id", kAnimationBoard},
                       {"record", {{"id", kAnimationBoard}, {"title", kAnimationBoard}, {"preview_url", stand_in->base_url() + path}}},
                       {"roles", {{"u-anna", "owner"}}}});
    stand_in->command({{"cmd", "saved_view"}, {"board", kAnimationBoard}, {"view", {{"x", 400}, {"y", 300}, {"zoom", 1}}}});
    json entities = json::array(
        {{{"entity", 4294967297},
          {"components",
           {{{"type", "transform"}, {"position", {600, 200}}},
            {{"type", "shape"}, {"shape", "ellipse"}, {"rx", 80}, {"ry", 50}, {"fill", "#4FC3F7"}}}}}});
    for (const auto& [id, x, y] : {std::tuple{4294967298u, 250, 420}, std::tuple{4294967299u, 620, 470}})
      entities.push_back({{"entity", id},
                          {"components",
                           {{{"type", "transform"}, {"position", {x, y}}},
                            {{"type", "animation"}, {"filePath", "Chemistry.json"}, {"x", x}, {"y", y}, {"size", 200}}}}});
    stand_in->command({{"cmd", "seed_entities"}, {"board", kAnimationBoard}, {"entities", entities}});
    return stand_in;
  }();
  return *s;
}

ui::testing::Xvfb& display() {
  static ui::testing::Xvfb& x = [&]() -> ui::testing::Xvfb& {
    auto& server = ui::testing::xvfb();
    // The pointer rests off every window: the programs see no input.
    const ui::NativeHandle root{ui::NativeHandle::Kind::X11, desktop::testing::root_window(server.display()), 0};
    ui::testing::XInput(server.display(), root).move({0, 0});
    return server;
  }();
  return x;
}

// A fresh per-user folder with the saved token; with a board id that board's tab restored.
fs::path user_folder(std::optional<std::string> board = std::nullopt) {
  static int runs = 0;
  const fs::path home = work_dir() / ("run-" + std::to_string(++runs));
  fs::create_directories(home);
  std::ofstream(home / "auth.token") << "token-anna";
  if (board)
    std::ofstream(home / "session.json") << json{{"active", 1}, {"boards", {{{"id", *board}, {"title", *board}}}}}.dump();
  return home;
}

std::unique_ptr<ChildProcess> start_program(const fs::path& home) {
  ui::testing::Xvfb& x = display();
  ProcessEnv env = desktop::testing::program_env(desktop::testing::display_name(x.display()), service().base_url(), home);
  // The stand-in is on the loopback: no proxy of the machine's.
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env[proxy] = std::nullopt;
  }
  // A tool to run the program under (a profiler), from TARVEL_PROGRAM_PREFIX: its full path and
  // its arguments, separated by blanks.
  std::vector<std::string> argv;
  if (const char* prefix = std::getenv("TARVEL_PROGRAM_PREFIX")) {
    std::istringstream words(prefix);
    for (std::string w; words >> w;) argv.push_back(w);
  }
  argv.push_back(TARVEL_PROGRAM);
  auto p = std::make_unique<ChildProcess>(argv, env, home / "output.txt");
  if (!p->started()) p.reset();
  return p;
}

std::unique_ptr<ChildProcess> start_peer(const char* mode) {
  ui::testing::Xvfb& x = display();
  auto p = std::make_unique<ChildProcess>(
      std::vector<std::string>{TARVEL_WINDOW_PEER, mode},
      ProcessEnv{{"DISPLAY", desktop::testing::display_name(x.display())}, {"SDL_VIDEODRIVER", "x11"}},
      work_dir() / (std::string("peer-") + mode + ".txt"));
  if (!p->started()) p.reset();
  return p;
}

// Seconds from `t0` until the window of this title shows a picture that satisfies `shown`.
template <class F>
std::optional<double> until_shown(Clock::time_point t0, const char* title, F shown, std::chrono::seconds limit) {
  ui::testing::Xvfb& x = display();
  std::optional<std::uintptr_t> window;
  const auto end = t0 + limit;
  while (!(window = desktop::testing::find_window(x.display(), title))) {
    if (Clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
  ui::testing::XInput input(x.display(), ui::NativeHandle{ui::NativeHandle::Kind::X11, *window, 0});
  // With TARVEL_BENCH_SHOTS the captures go to that folder, one every half second and the last.
  const char* shots = std::getenv("TARVEL_BENCH_SHOTS");
  static int waits = 0;
  ++waits;
  auto next_shot = t0;
  for (;;) {
    const ui::Pixels p = input.screenshot(kWidth, kHeight);
    const double at = seconds_since(t0);
    const bool met = shown(p);
    if (shots && (met || Clock::now() >= next_shot)) {
      (void)ui::write_png(p, std::string(shots) + "/" + std::to_string(waits) + "-" + title + "-" +
                                 std::to_string(int(at * 1000)) + "ms.png");
      next_shot += 500ms;
    }
    if (met) return at;
    if (Clock::now() > end) return std::nullopt;
  }
}

// User and system time of every thread of the process, ended ones too, in seconds.
std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state … cmajflt
  double user = 0, system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  return (user + system) / double(::sysconf(_SC_CLK_TCK));
}

// How often the process's main thread was switched in.
std::optional<double> main_thread_switches(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  double total = 0;
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    for (const std::string_view key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"})
      if (line.starts_with(key)) {
        total += std::strtod(line.c_str() + key.size(), nullptr);
        found = true;
      }
  }
  if (!found) return std::nullopt;
  return total;
}

double idle_window_seconds() {
  const char* v = std::getenv("TARVEL_IDLE_SECONDS");
  const double s = v ? std::strtod(v, nullptr) : 0.0;
  return s > 0 ? s : 10.0;
}

struct IdleFigures {
  double cpu_percent = 0, wakeups_per_second = 0, x_server_percent = 0;
};

// The CPU of a shown, settled process over the idle window.
std::optional<IdleFigures> idle_figures(pid_t pid) {
  const pid_t x_server = display().pid();
  const auto cpu0 = cpu_seconds(pid), x0 = cpu_seconds(x_server);
  const auto switches0 = main_thread_switches(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_window_seconds()));
  const auto cpu1 = cpu_seconds(pid), x1 = cpu_seconds(x_server);
  const auto switches1 = main_thread_switches(pid);
  const double wall = seconds_since(t0);
  if (!cpu0 || !cpu1 || !switches0 || !switches1 || !x0 || !x1) return std::nullopt;
  return IdleFigures{100.0 * (*cpu1 - *cpu0) / wall, (*switches1 - *switches0) / wall, 100.0 * (*x1 - *x0) / wall};
}

bool board_shown(const ui::Pixels& p) {
  return desktop::testing::board_header_shown(p) && pixels_of_colour(p, kEllipse.r, kEllipse.g, kEllipse.b) > 2000;
}
// The large board's shapes: many pixels of the board area below the header are not white.
bool large_board_shown(const ui::Pixels& p) {
  if (!desktop::testing::board_header_shown(p)) return false;
  int coloured = 0;
  for (std::uint32_t y = 150; y < p.height; ++y)
    for (std::uint32_t x = 120; x < p.width; ++x) {
      const auto c = p.at(x, y);
      coloured += c.r < 200 || c.g < 200 || c.b < 200;
    }
  return coloured > 50'000;
}
bool dashboard_shown(const ui::Pixels& p) { return pixels_of_colour(p, kPreview.r, kPreview.g, kPreview.b) > 200; }
bool peer_shown(const ui::Pixels& p) {
  return pixels_of_colour(p, kPeerClear.r, kPeerClear.g, kPeerClear.b) > int(kWidth * kHeight / 2);
}

// After the first picture, what the program still does on its own (board activity, fonts).
constexpr auto kSettle = 3s;

void BM_StartToDashboard(benchmark::State& state) {
  double program_s = 0, peer_s = 0, program_cpu_s = 0, peer_cpu_s = 0;
  for (auto _ : state) {
    {
      const auto t0 = Clock::now();
      auto peer = start_peer("wait");
      const auto shown = peer ? until_shown(t0, "Window peer", peer_shown, 30s) : std::nullopt;
      if (!shown) {
        state.SkipWithError("the window peer never showed its frame");
        return;
      }
      peer_s += *shown;
      peer_cpu_s += cpu_seconds(peer->pid()).value_or(0);
    }
    const fs::path home = user_folder();
    const auto t0 = Clock::now();
    auto program = start_program(home);
    const auto shown = program ? until_shown(t0, "Tarvel", dashboard_shown, 60s) : std::nullopt;
    if (!shown) {
      state.SkipWithError(("the dashboard never showed: " + desktop::testing::file_text(home / "output.txt")).c_str());
      return;
    }
    program_s += *shown;
    program_cpu_s += cpu_seconds(program->pid()).value_or(0);
    state.SetIterationTime(*shown);
  }
  const double n = double(state.iterations());
  state.counters["program_ms"] = program_s * 1000 / n;
  state.counters["peer_window_ms"] = peer_s * 1000 / n;
  state.counters["ratio_to_peer"] = peer_s > 0 ? program_s / peer_s : 0;
  // CPU time (every thread) until shown: the software renderer's threads draw the frames.
  state.counters["program_cpu_ms"] = program_cpu_s * 1000 / n;
  state.counters["peer_cpu_ms"] = peer_cpu_s * 1000 / n;
}
BENCHMARK(BM_StartToDashboard)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Dashboard to board drawn: from a press on the 10,000-shape board's card on a settled dashboard
// until the board's shapes are on screen (a fresh folder each time, so no disk cache).
void BM_DashboardToLargeBoardDrawn(benchmark::State& state) {
  double total_s = 0;
  for (auto _ : state) {
    const fs::path home = user_folder();
    auto program = start_program(home);
    std::optional<ui::Point> card;
    const auto card_shown = [&](const ui::Pixels& p) { return (card = middle_of(p, kLargePreview, 200)).has_value(); };
    if (!program || !until_shown(Clock::now(), "Tarvel", card_shown, 60s)) {
      state.SkipWithError(("the dashboard never showed: " + desktop::testing::file_text(home / "output.txt")).c_str());
      return;
    }
    std::this_thread::sleep_for(kSettle);
    const auto window = desktop::testing::find_window(display().display(), "Tarvel");
    if (!window) {
      state.SkipWithError("the program's window is gone");
      return;
    }
    ui::testing::XInput input(display().display(), ui::NativeHandle{ui::NativeHandle::Kind::X11, *window, 0});
    const auto t0 = Clock::now();
    input.click(*card);
    const auto shown = until_shown(t0, "Tarvel", large_board_shown, 60s);
    if (!shown) {
      state.SkipWithError(("the board never showed: " + desktop::testing::file_text(home / "output.txt")).c_str());
      return;
    }
    total_s += *shown;
    state.SetIterationTime(*shown);
  }
  state.counters["click_to_drawn_ms"] = total_s * 1000 / double(state.iterations());
}
BENCHMARK(BM_DashboardToLargeBoardDrawn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

struct PeerIdle {
  IdleFigures waiting, swapping;
};

// The peers' idle figures, measured once per run.
std::optional<PeerIdle> peer_idle() {
  static const std::optional<PeerIdle> figures = []() -> std::optional<PeerIdle> {
    std::optional<IdleFigures> measured[2];
    const char* modes[2] = {"wait", "swap"};
    for (int i = 0; i < 2; ++i) {
      const auto t0 = Clock::now();
      auto peer = start_peer(modes[i]);
      if (!peer || !until_shown(t0, "Window peer", peer_shown, 30s)) return std::nullopt;
      std::this_thread::sleep_for(kSettle);
      measured[i] = idle_figures(peer->pid());
      if (!measured[i]) return std::nullopt;
    }
    return PeerIdle{*measured[0], *measured[1]};
  }();
  return figures;
}

// The program on `board` once `shown` holds and it has settled, with its CPU over the
// idle window; none, with the reason given to the benchmark, when it never shows.
struct SettledProgram {
  std::unique_ptr<ChildProcess> process;
  IdleFigures figures;
};
template <class F>
std::optional<SettledProgram> settled_board(benchmark::State& state, const std::string& board, F shown) {
  const fs::path home = user_folder(board);
  const auto t0 = Clock::now();
  auto tarvel = start_program(home);
  if (!tarvel || !until_shown(t0, "Tarvel", shown, 90s)) {
    state.SkipWithError(("the board never showed: " + desktop::testing::file_text(home / "output.txt")).c_str());
    return std::nullopt;
  }
  std::this_thread::sleep_for(kSettle);
  const auto figures = idle_figures(tarvel->pid());
  if (!figures) {
    state.SkipWithError("no CPU times in /proc");
    return std::nullopt;
  }
  return SettledProgram{std::move(tarvel), *figures};
}

// The program with one board open, the small one (0) or the 10,000-shape one.
void BM_IdleCpu(benchmark::State& state) {
  const bool large = state.range(0) > 0;
  for (auto _ : state) {
    const auto peers = peer_idle();
    if (!peers) {
      state.SkipWithError("the window peer never showed its frame");
      return;
    }
    auto tarvel = settled_board(state, large ? kLargeBoard : std::string("plan"), large ? large_board_shown : board_shown);
    if (!tarvel) return;
    const IdleFigures* program = &tarvel->figures;
    state.SetIterationTime(idle_window_seconds());
    state.counters["program_pct"] = program->cpu_percent;
    state.counters["program_wakeups_per_s"] = program->wakeups_per_second;
    state.counters["program_x_server_pct"] = program->x_server_percent;
    state.counters["wait_peer_pct"] = peers->waiting.cpu_percent;
    state.counters["swap_peer_pct"] = peers->swapping.cpu_percent;
    state.counters["swap_peer_wakeups_per_s"] = peers->swapping.wakeups_per_second;
    state.counters["swap_peer_x_server_pct"] = peers->swapping.x_server_percent;
    state.counters["ratio_to_swap_peer"] =
        peers->swapping.cpu_percent > 0 ? program->cpu_percent / peers->swapping.cpu_percent : 0;
  }
}
BENCHMARK(BM_IdleCpu)->ArgName("shapes")->Arg(0)->Arg(10'000)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

// A peer's move seen: the program on the small board, settled; the stand-in sends another
// client's move of the ellipse 100 to the side to the open socket, and the time runs until the
// program's window shows the ellipse there (the Part's goal: within a second). Beside it, one
// capture's time, which bounds the resolution of the figure.
void BM_PeerMoveShown(benchmark::State& state) {
  auto tarvel = settled_board(state, "plan", board_shown);
  if (!tarvel) return;
  const auto window = desktop::testing::find_window(display().display(), "Tarvel");
  if (!window) {
    state.SkipWithError("the program's window is gone");
    return;
  }
  ui::testing::XInput input(display().display(), ui::NativeHandle{ui::NativeHandle::Kind::X11, *window, 0});
  const auto start = middle_of(input.screenshot(kWidth, kHeight), kEllipse, 2000);
  if (!start) {
    state.SkipWithError("no ellipse on screen");
    return;
  }
  double total_s = 0, capture_s = 0;
  int moves = 0;
  for (auto _ : state) {
    const bool right = moves++ % 2 == 0;
    const int to_x = right ? start->x + 100 : start->x;
    const auto t0 = Clock::now();
    service().command({{"cmd", "set_field"}, {"board", "plan"}, {"entity", 4294967297u}, {"component", "transform"},
                       {"field", "position"}, {"value", {right ? 700 : 600, 200}}, {"broadcast", true}});
    const auto shown = until_shown(t0, "Tarvel", [&](const ui::Pixels& p) {
      const auto m = middle_of(p, kEllipse, 2000);
      return m && std::abs(m->x - to_x) < 4;
    }, 30s);
    if (!shown) {
      state.SkipWithError("the peer's move never showed");
      return;
    }
    state.SetIterationTime(*shown);
    total_s += *shown;
    const auto c0 = Clock::now();
    (void)input.screenshot(kWidth, kHeight);
    capture_s += seconds_since(c0);
  }
  const double n = double(state.iterations());
  state.counters["shown_ms"] = total_s * 1000 / n;
  state.counters["capture_ms"] = capture_s * 1000 / n;
  state.counters["ratio_to_goal"] = total_s / n / 1.0;
}
BENCHMARK(BM_PeerMoveShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// How many times a second the first animation's box on screen shows a new picture, watched for
// `seconds`: the frames a user sees, beside the CPU they cost.
double shown_changes_per_second(double seconds);  // below, beside Xlib's macros

// The program with the board of two playing animations open: its CPU over the same window,
// against the peer clearing and swapping every 100 ms, and how often the animations show anew.
void BM_TwoAnimationsPlayingCpu(benchmark::State& state) {
  for (auto _ : state) {
    const auto peers = peer_idle();
    if (!peers) {
      state.SkipWithError("the window peer never showed its frame");
      return;
    }
    // The documents load from the stand-in and start playing while it settles.
    auto tarvel = settled_board(state, kAnimationBoard, board_shown);
    if (!tarvel) return;
    const IdleFigures* program = &tarvel->figures;
    if (const char* shots = std::getenv("TARVEL_BENCH_SHOTS")) {
      if (const auto window = desktop::testing::find_window(display().display(), "Tarvel")) {
        ui::testing::XInput input(display().display(), ui::NativeHandle{ui::NativeHandle::Kind::X11, *window, 0});
        for (int k = 0; k < 2; ++k) {
          (void)ui::write_png(input.screenshot(kWidth, kHeight), std::string(shots) + "/animations-" + std::to_string(k) + ".png");
          std::this_thread::sleep_for(150ms);
        }
      }
    }
    state.SetIterationTime(idle_window_seconds());
    state.counters["shown_frames_per_s"] = shown_changes_per_second(3.0);
    state.counters["program_cores"] = program->cpu_percent / 100;
    state.counters["program_wakeups_per_s"] = program->wakeups_per_second;
    state.counters["program_x_server_pct"] = program->x_server_percent;
    state.counters["swap_peer_pct"] = peers->swapping.cpu_percent;
    state.counters["ratio_to_swap_peer"] =
        peers->swapping.cpu_percent > 0 ? program->cpu_percent / peers->swapping.cpu_percent : 0;
  }
}
BENCHMARK(BM_TwoAnimationsPlayingCpu)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace

// Xlib's macros (Window, None, …) would clash with the toolkit's names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

double shown_changes_per_second(double seconds) {
  const auto window = desktop::testing::find_window(display().display(), "Tarvel");
  if (!window) return 0;
  Display* d = static_cast<Display*>(display().display());
  // The box of the animation at world (250, 420) under the saved view, 200 on a side, read
  // straight from the server: a capture takes a millisecond or so, well under a frame.
  constexpr int x0 = 262, y0 = 424, side = 200;
  const auto box = [&] {
    std::vector<char> out;
    if (XImage* image = XGetImage(d, ::Window(*window), x0, y0, side, side, AllPlanes, ZPixmap)) {
      out.assign(image->data, image->data + std::ptrdiff_t(image->bytes_per_line) * side);
      XDestroyImage(image);
    }
    return out;
  };
  int changes = 0;
  std::vector<char> last = box();
  const auto t0 = Clock::now();
  while (seconds_since(t0) < seconds) {
    std::vector<char> now = box();
    changes += now != last;
    last = std::move(now);
  }
  return changes / seconds_since(t0);
}

}  // namespace
