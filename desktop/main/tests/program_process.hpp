#pragma once
// The program as a child process of a test: started with changes to the test's environment,
// its output in a file, stopped with whatever it started; waiting for conditions, files and
// screen colours, and the request log the stand-in writes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/base64.hpp"
#include "tarvel/ui/render/offscreen.hpp"

extern char** environ;

namespace tarvel::desktop::testing {

using ProcessEnv = std::map<std::string, std::optional<std::string>>;  // none: removed

class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, const ProcessEnv& changes, const std::filesystem::path& output) {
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
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit status once it ended within the time; none when it is still running.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

// What a program a test starts sees: the test's display, the stand-in's address for the
// service and its assets, a per-user folder of its own, and none of the machine's sign-in or
// board settings.
inline ProcessEnv program_env(const std::string& display, const std::string& service_url,
                              const std::filesystem::path& home) {
  return {{"DISPLAY", display},
          {"SDL_VIDEODRIVER", "x11"},
          {"TARVEL_API", service_url},
          {"TARVEL_ASSET_BASE", service_url},
          {"TARVEL_SESSION_FILE", (home / "session.json").string()},
          {"TARVEL_CACHE_DIR", (home / "cache").string()},
          {"HOME", home.string()},
          {"XDG_CONFIG_HOME", std::nullopt},
          {"XDG_CACHE_HOME", std::nullopt},
          {"TARVEL_EMAIL", std::nullopt},
          {"TARVEL_PASSWORD", std::nullopt},
          {"TARVEL_BOARD_ID", std::nullopt}};
}

inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A 320×180 picture of one colour, as a board preview: the base64 of its PNG, written to `file`
// on the way; empty when it cannot be written.
inline std::string solid_png_base64(const std::filesystem::path& file, int r, int g, int b) {
  ui::Pixels p;
  p.width = 320;
  p.height = 180;
  p.rgba.resize(std::size_t(p.width) * p.height * 4);
  for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
    p.rgba[i] = std::uint8_t(r);
    p.rgba[i + 1] = std::uint8_t(g);
    p.rgba[i + 2] = std::uint8_t(b);
    p.rgba[i + 3] = 255;
  }
  if (!ui::write_png(p, file.string())) return {};
  const std::string bytes = file_text(file);
  return client::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Checks again 20 ms after a check, or twice as long as the check took: one that takes
// screenshots then costs at most a third of a core beside the program it waits on.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + limit;
  for (;;) {
    const auto start = clock::now();
    if (condition()) return true;
    const auto now = clock::now();
    if (now > end) return false;
    std::this_thread::sleep_for(std::max<clock::duration>(std::chrono::milliseconds(20), 2 * (now - start)));
  }
}

// The board screen is up: its header's blue logo mark is on screen.
inline bool board_header_shown(const ui::Pixels& p) {
  int blue = 0;
  for (std::uint32_t y = 50; y < 95 && y < p.height; ++y)
    for (std::uint32_t x = 20; x < 60 && x < p.width; ++x) {
      const auto c = p.at(x, y);
      blue += c.b > c.r + 40 && c.b > c.g + 40;
    }
  return blue > 100;
}

struct Rgb {
  int r, g, b;
};

// The middle of the pixels within a few levels of a colour in the rectangle [x0, x1) × [y0, y1),
// when there are at least `least`.
inline std::optional<ui::Point> middle_of(const ui::Pixels& p, Rgb c, int least, std::uint32_t x0 = 0,
                                          std::uint32_t y0 = 0, std::uint32_t x1 = UINT32_MAX,
                                          std::uint32_t y1 = UINT32_MAX) {
  double sx = 0, sy = 0;
  int n = 0;
  for (std::uint32_t y = y0; y < p.height && y < y1; ++y)
    for (std::uint32_t x = x0; x < p.width && x < x1; ++x) {
      const auto px = p.at(x, y);
      if (std::abs(px.r - c.r) <= 12 && std::abs(px.g - c.g) <= 12 && std::abs(px.b - c.b) <= 12) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  if (n < least) return std::nullopt;
  return ui::Point{float(sx / n), float(sy / n)};
}

// Pixels within a few levels of the colour on every channel, in the rectangle [x0, x1) × [y0, y1).
inline int pixels_of_colour(const ui::Pixels& p, int r, int g, int b, std::uint32_t x0 = 0, std::uint32_t y0 = 0,
                            std::uint32_t x1 = UINT32_MAX, std::uint32_t y1 = UINT32_MAX) {
  int n = 0;
  for (std::uint32_t y = y0; y < p.height && y < y1; ++y)
    for (std::uint32_t x = x0; x < p.width && x < x1; ++x) {
      const auto c = p.at(x, y);
      n += std::abs(c.r - r) <= 12 && std::abs(c.g - g) <= 12 && std::abs(c.b - b) <= 12;
    }
  return n;
}

// The middles of the sign-in card's buttons: the bands of rows with the buttons' dark text in
// the middle of the window, top to bottom.
inline std::vector<ui::Point> sign_in_buttons(const ui::Pixels& p) {
  std::vector<ui::Point> middles;
  // A plain flag beside the top row: GCC 12 takes an optional's value here for unset.
  bool in_band = false;
  std::uint32_t top = 0;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    int dark = 0;
    for (std::uint32_t x = p.width / 2 - 150; x < p.width / 2 + 150; ++x) {
      const auto c = p.at(x, y);
      dark += c.r < 0x50 && c.g < 0x50 && c.b < 0x50;
    }
    if (dark > 0 && !in_band) {
      in_band = true;
      top = y;
    }
    if (dark == 0 && in_band) {
      middles.push_back(ui::Point{float(p.width / 2), float(top + y) / 2});
      in_band = false;
    }
  }
  return middles;
}

// The stand-in's requests of one method and target, from its request log file.
inline std::vector<nlohmann::json> logged_requests(const std::filesystem::path& log, std::string_view method,
                                                   std::string_view target) {
  std::vector<nlohmann::json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_object() && request.value("method", "") == method && request.value("target", "") == target)
      out.push_back(std::move(request));
  }
  return out;
}

}  // namespace tarvel::desktop::testing
