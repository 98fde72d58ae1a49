#pragma once
// What the service-task tests share: a stand-in service, environment variables restored
// afterwards, captured log records, and a way to run a task's futures to their messages.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include "tarvel/utils/json.hpp"

#include "stand_in.hpp"
#include "tarvel/desktop/network/app_task.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::desktop::testing {

struct LogRecord {
  utils::LogLevel level;
  std::string target;
  std::string message;
};

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy settings of the developer's shell could divert the loopback requests, and the other
    // variables could change the address, the account or the browser that a task uses.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "TARVEL_EMAIL", "TARVEL_PASSWORD", "TARVEL_API", "BROWSER", "TARVEL_GOOGLE_AUTH_URL",
                             "TARVEL_GOOGLE_TOKEN_URL"})
      unset_env(name);
    // The process id separates test programs running at once and the counter separates the tests
    // of one program, as in tarvel-network-4711-0. A directory left behind by an earlier process
    // with the same id is removed first.
    dir_ = std::filesystem::temp_directory_path() /
           ("tarvel-network-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Records can come from runtime threads, hence the lock. The views are copied into strings
    // because the record outlives the call.
    previous_sink_ = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view text) {
      std::lock_guard lock(log_mutex_);
      logs_.push_back({level, std::string(target), std::string(text)});
    });
    service_.command({{"cmd", "board"}, {"id", "b1"}});
    utils::net::service_base().set(service_.base_url());  // as the program's start does from TARVEL_API
  }

  void TearDown() override {
    utils::net::service_base().set(std::nullopt);
    // The installed sink captures this fixture, so it has to be replaced before the fixture is
    // destroyed.
    utils::set_log_sink(previous_sink_);
    for (const auto& [name, value] : saved_env_) {
      // A variable that was unset is unset again, which is not the same as setting it to an empty
      // string.
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::filesystem::remove_all(dir_);
  }

  void set_env(const std::string& name, const std::string& value) {
    remember_env(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset_env(const std::string& name) {
    remember_env(name);
    ::unsetenv(name.c_str());
  }

  std::string api() const { return service_.base_url(); }

  // The messages the task yields: its immediate ones, then those of its futures, run on a
  // runtime and awaited.
  static std::vector<Message> run(AppTask task, std::chrono::seconds wait = std::chrono::seconds(60)) {
    std::vector<Message> out;
    utils::tasks::Runtime runtime;
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t futures = 0;
    std::vector<Message> results;
    for (auto& action : task.actions()) {
      if (auto* done = std::get_if<AppTask::Done>(&action)) {
        out.push_back(done->message);
      } else if (auto* future = std::get_if<AppTask::Future>(&action)) {
        ++futures;
        // Runs on the runtime's side and refers to locals of this function, which is why the
        // function blocks below for the answers.
        auto send = [&](Message m) {
          std::lock_guard lock(mutex);
          results.push_back(std::move(m));
          arrived.notify_all();
        };
        boost::asio::co_spawn(runtime.executor(), future->start(send), boost::asio::detached);
      }
    }
    std::unique_lock lock(mutex);
    // The count is tested before sleeping, so answers that arrived earlier are not missed. After
    // the time limit the expectation fails and the messages received so far are returned.
    arrived.wait_for(lock, wait, [&] { return results.size() == futures; });
    EXPECT_EQ(results.size(), futures);
    for (Message& m : results) out.push_back(std::move(m));
    return out;
  }

  // The one message of a one-future task, as its payload record.
  template <class Payload>
  static Payload one(AppTask task) {
    auto messages = run(std::move(task));
    EXPECT_EQ(messages.size(), 1u);
    // EXPECT_EQ does not stop the test, so the size is tested again before front(), which is
    // undefined on an empty vector. A mismatch returns a default payload, so Payload must be
    // default-constructible.
    if (messages.size() != 1 || messages.front().kind() != MessageKindOf<Payload>::value) {
      ADD_FAILURE() << "unexpected message";
      return Payload{};
    }
    return std::move(messages.front().template get<Payload>());
  }

  // Every request the service saw for a path (query excluded).
  std::vector<nlohmann::json> requests_to(const std::string& path) {
    std::vector<nlohmann::json> out;
    for (auto& r : service_.requests()) {
      const std::string target = r.at("target").get<std::string>();
      // Without a question mark find gives npos and the whole target is compared; "/projects?x=1"
      // and "/projects" both match "/projects".
      if (target.substr(0, target.find('?')) == path) out.push_back(std::move(r));
    }
    return out;
  }

  void fault(nlohmann::json knob) {
    knob["cmd"] = "fault";
    service_.command(std::move(knob));
  }

  std::vector<LogRecord> logs() {
    std::lock_guard lock(log_mutex_);
    return logs_;
  }

  std::optional<std::string> read_file(const std::filesystem::path& path) const {
    // A file that cannot be opened gives nullopt, while an empty file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  const std::filesystem::path& dir() const { return dir_; }

  tarvel::test::ServiceStandIn service_;

 private:
  void remember_env(const std::string& name) {
    // Only the first change is recorded. When a test sets BROWSER twice, the second call must not
    // save the first test value as the original.
    if (saved_env_.count(name)) return;
    const char* value = ::getenv(name.c_str());
    saved_env_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }

  static inline int counter_ = 0;
  std::filesystem::path dir_;
  std::map<std::string, std::optional<std::string>> saved_env_;
  utils::LogSink previous_sink_;
  std::mutex log_mutex_;
  std::vector<LogRecord> logs_;
};

}  // namespace tarvel::desktop::testing
