#pragma once
// Handlers that call the service, against the stand-in (never through a proxy), with the
// native file dialogs answering from a script.

#include <memory>
#include <string>

#include "stand_in.hpp"
#include "tarvel/desktop/platform/file_dialogs.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop::testing {

class ServiceTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unset_env(var);
    set_env("TARVEL_API", service.base_url());
    utils::net::service_base().set(service.base_url());  // as the program's start does from TARVEL_API
    previous_dialogs_ = platform::set_file_dialogs(dialogs);
  }
  void TearDown() override {
    platform::set_file_dialogs(previous_dialogs_);
    utils::net::service_base().set(std::nullopt);
    UpdateTest::TearDown();
  }

  std::size_t requests_to(const std::string& method, const std::string& target) {
    std::size_t n = 0;
    for (const nlohmann::json& r : service.requests()) n += r.at("method") == method && r.at("target") == target;
    return n;
  }

  tarvel::test::ServiceStandIn service;
  std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();

 private:
  std::shared_ptr<platform::FileDialogs> previous_dialogs_;
};

}  // namespace tarvel::desktop::testing
