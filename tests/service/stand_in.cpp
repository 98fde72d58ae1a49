/*
 * Starts a Node.js server as a child process and talks to it in JSON, one object per line. The
 * constructor waits for the server's first line, which carries the port that base_url() needs.
 * Later traffic goes through command(), which writes one line and takes the next one as its
 * answer, so calls must not overlap. A failed start, write or answer prints a message and aborts.
 */
#include "stand_in.hpp"

#include <cstdio>
#include <cstdlib>

namespace tarvel::test {
namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "service stand-in: %s\n", message.c_str());
  std::abort();
}

std::vector<std::string> server_argv(bool tls) {
  std::vector<std::string> args = {TARVEL_NODE, std::string(TARVEL_SERVICE_DIR) + "/server.mjs"};
  if (tls) {
    args.insert(args.end(), {"--tls", std::string(TARVEL_SERVICE_CERT_DIR) + "/cert.pem",
                             std::string(TARVEL_SERVICE_CERT_DIR) + "/key.pem"});
  }
  return args;
}

}  // namespace

std::string ServiceStandIn::ca_file() { return std::string(TARVEL_SERVICE_CERT_DIR) + "/cert.pem"; }

ServiceStandIn::ServiceStandIn(Options options) : tls_(options.tls), server_(server_argv(options.tls)) {
  if (!server_.started()) fail("could not start node");
  const auto hello = nlohmann::json::parse(read_line());
  port_ = hello.at("port").get<int>();
}

ServiceStandIn::~ServiceStandIn() = default;

std::string ServiceStandIn::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string ServiceStandIn::read_line() {
  auto line = server_.read_line(std::chrono::seconds(20));
  if (!line) fail("no answer from the server");
  return std::move(*line);
}

nlohmann::json ServiceStandIn::command(nlohmann::json cmd) {
  const int id = next_id_++;
  cmd["_req"] = id;
  // dump() without an indent escapes newlines inside strings, so a command always fills exactly
  // one line.
  if (!server_.write_line(cmd.dump())) fail("write to the server failed");
  auto answer = nlohmann::json::parse(read_line());
  // An answer without an "ok" field counts as failed.
  if (!answer.value("ok", false)) fail("command " + cmd.dump() + " failed: " + answer.dump());
  return answer;
}

std::vector<nlohmann::json> ServiceStandIn::requests() {
  return command({{"cmd", "log"}}).at("requests").get<std::vector<nlohmann::json>>();
}

void ServiceStandIn::clear_requests() { command({{"cmd", "clear_log"}}); }

}  // namespace tarvel::test
