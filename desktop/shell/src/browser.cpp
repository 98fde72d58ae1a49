/*
 * Starts an external program for a URL and collects its exit status on a detached thread, so the
 * caller does not wait for it. A failed start and a non-zero exit both end as a warning in the
 * log.
 */
#include "tarvel/desktop/shell/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "tarvel/utils/log.hpp"

// POSIX leaves the declaration of this variable to the program; it passes the current environment
// on to the child.
extern char** environ;

namespace tarvel::desktop::shell {
namespace {

constexpr std::string_view kTarget = "tarvel::platform";

void warn(std::string_view program, std::string_view what) {
  utils::log(utils::LogLevel::Warn, kTarget,
             "failed to open browser via " + std::string(program) + ": " + std::string(what));
}

}  // namespace

std::string opener_program(const EnvLookup& env) {
  auto chosen = env("BROWSER");
  return chosen && !chosen->empty() ? std::move(*chosen) : std::string("xdg-open");
}

void open_in_browser(std::string_view url) { open_with(opener_program(), url); }

void open_with(std::string_view program, std::string_view url) {
  std::string prog(program);
  std::string arg(url);
  // The argument array takes pointers to mutable characters, hence the local string copies.
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (const int err = ::posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ); err != 0) {
    warn(prog, std::strerror(err));
    return;
  }
  // The opener may wait for the handler; reap it off the caller's thread.
  std::thread([pid, prog = std::move(prog)] {
    int status = 0;
    // A signal can interrupt the wait, in which case it is simply repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) warn(prog, "exit status " + std::to_string(WEXITSTATUS(status)));
  }).detach();
}

}  // namespace tarvel::desktop::shell
