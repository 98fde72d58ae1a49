#pragma once
// A stand-in service per test and a client for it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "stand_in.hpp"
#include "tarvel/client/api_client.hpp"

namespace tarvel::client::testing {

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment could divert requests meant for the local service.
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(var);
    }
    service_.command({{"cmd", "board"}, {"id", "b1"}});
  }

  ApiClient client(std::optional<std::string> token = "test-token", ApiClientOptions options = {}) {
    // Only a timeout equal to the default is replaced, so a test can choose another one but cannot
    // ask for the default itself.
    if (options.request_timeout == ApiClientOptions{}.request_timeout) options.request_timeout = std::chrono::seconds(10);
    return new_api_client(service_.base_url() + "/", std::move(token), options).value();
  }

  // Every request the service saw for a path (query excluded).
  std::vector<nlohmann::json> requests_to(const std::string& path) {
    std::vector<nlohmann::json> out;
    for (auto& r : service_.requests()) {
      const std::string target = r.at("target").get<std::string>();
      // Without a question mark find() returns npos, and substr() then keeps the whole target.
      if (target.substr(0, target.find('?')) == path) out.push_back(std::move(r));
    }
    return out;
  }

  void fault(nlohmann::json knob) {
    knob["cmd"] = "fault";
    service_.command(std::move(knob));
  }

  tarvel::test::ServiceStandIn service_;
};

}  // namespace tarvel::client::testing
