#pragma once
// The service stand-in for tests: starts server.mjs under Node.js on 127.0.0.1 with a port
// of the system's choice, sends it JSON commands and reads its request log.

#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "line_process.hpp"

namespace tarvel::test {

class ServiceStandIn {
 public:
  struct Options {
    bool tls = false;  // HTTPS with the fixture's certificate for 127.0.0.1
  };
  ServiceStandIn() : ServiceStandIn(Options{}) {}
  explicit ServiceStandIn(Options options);
  ~ServiceStandIn();
  ServiceStandIn(const ServiceStandIn&) = delete;
  ServiceStandIn& operator=(const ServiceStandIn&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base_url() const;
  // The certificate the TLS variant serves, to be trusted as a test CA.
  static std::string ca_file();

  // Sends one command ({"cmd": ...}) and returns the answer; a failed command aborts the test
  // program with the server's message.
  nlohmann::json command(nlohmann::json cmd);
  // Every request the server saw so far: {method, target, headers, body, port}; the port is
  // the client end of the connection that carried it.
  std::vector<nlohmann::json> requests();
  void clear_requests();

 private:
  // The server's next line; a server that says nothing for 20 s aborts the test program.
  std::string read_line();

  bool tls_ = false;
  LineProcess server_;
  int port_ = 0;
  int next_id_ = 1;
};

}  // namespace tarvel::test
