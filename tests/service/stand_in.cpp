#include "stand_in.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace tarvel::test {
namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "service stand-in: %s\n", message.c_str());
  std::abort();
}

}  // namespace

std::string ServiceStandIn::ca_file() { return std::string(TARVEL_SERVICE_CERT_DIR) + "/cert.pem"; }

ServiceStandIn::ServiceStandIn(Options options) : tls_(options.tls) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string script = std::string(TARVEL_SERVICE_DIR) + "/server.mjs";
  const std::string cert = std::string(TARVEL_SERVICE_CERT_DIR) + "/cert.pem";
  const std::string key = std::string(TARVEL_SERVICE_CERT_DIR) + "/key.pem";
  std::vector<std::string> args = {TARVEL_NODE, script};
  if (tls_) args.insert(args.end(), {"--tls", cert, key});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, TARVEL_NODE, &actions, nullptr, argv.data(), environ) != 0) fail("could not start node");
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_server_ = in[1];
  from_server_ = out[0];
  const auto hello = nlohmann::json::parse(read_line(std::chrono::seconds(20)));
  port_ = hello.at("port").get<int>();
}

ServiceStandIn::~ServiceStandIn() {
  ::close(to_server_);  // the server exits when its input ends
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    ::usleep(10'000);
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(from_server_);
}

std::string ServiceStandIn::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string ServiceStandIn::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) fail("no answer from the server");
    pollfd p{from_server_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(from_server_, buf, sizeof buf);
    if (n <= 0) fail("the server ended");
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

nlohmann::json ServiceStandIn::command(nlohmann::json cmd) {
  const int id = next_id_++;
  cmd["_req"] = id;
  std::string line = cmd.dump() + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(to_server_, rest.data(), rest.size());
    if (n <= 0) fail("write to the server failed");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  auto answer = nlohmann::json::parse(read_line(std::chrono::seconds(20)));
  if (!answer.value("ok", false)) fail("command " + cmd.dump() + " failed: " + answer.dump());
  return answer;
}

std::vector<nlohmann::json> ServiceStandIn::requests() {
  return command({{"cmd", "log"}}).at("requests").get<std::vector<nlohmann::json>>();
}

void ServiceStandIn::clear_requests() { command({{"cmd", "clear_log"}}); }

}  // namespace tarvel::test
