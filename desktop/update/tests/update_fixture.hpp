#pragma once
// What the update tests share: a private folder holding the session file (and beside it the
// boards' pending-commit files), a clock the test sets, captured log records, environment
// variables restored afterwards, a browser stand-in that records what it was asked to open,
// and a way to run a task's futures.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/update/update.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::desktop::testing {

// One element-props patch a handler sent to the board.
struct SentProps {
  std::string type;
  std::vector<std::uint64_t> ids;
  nlohmann::json patch;
};

struct LogRecord {
  utils::LogLevel level;
  std::string target;
  std::string message;
};

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarvel-update-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    set_env("TARVEL_SESSION_FILE", (dir_ / "session.json").string());
    // As the program's start-up hands it to the boards: their pending-commit files lie beside it.
    board::set_session_file_path(dir_ / "session.json");
    board::set_now_ms([this] { return now_; });
    previous_sink_ = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view text) {
      std::lock_guard lock(log_mutex_);
      logs_.push_back({level, std::string(target), std::string(text)});
    });
    for (const char* name : {"TARVEL_EMAIL", "TARVEL_PASSWORD", "TARVEL_API", "TARVEL_ASSET_BASE", "BROWSER",
                             "TARVEL_WINSPARKLE_APPCAST_URL", "TARVEL_WINSPARKLE_EDDSA_PUBLIC_KEY",
                             "TARVEL_GOOGLE_CLIENT_ID", "TARVEL_GOOGLE_CLIENT_SECRET"})
      unset_env(name);
    board::active_board_id_tls().clear();
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    {
      auto registry = board::board_runtimes_tls();
      for (const auto& [id, session] : registry.map()) board::remove_open_board(id);
      registry.map().clear();
    }
    board::active_board_id_tls().clear();
    board::set_session_file_path(std::nullopt);
    board::set_now_ms({});
    utils::set_log_sink(previous_sink_);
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

  // BROWSER points at a script that appends each address it gets to a file, after its
  // process id: the opener is not waited for, so the ids give the order of the starts.
  void record_browser() {
    const auto script = dir_ / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf \"$$ %s\\n\" \"$@\" >> '" << (dir_ / "opened.txt").string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    set_env("BROWSER", script.string());
  }
  // The addresses in the order the openers started, once `expected` have arrived (or after
  // 10 s); then a moment more, so that an opener started by mistake is seen too.
  std::vector<std::string> opened_urls(std::size_t expected) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_opened().size() < expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto opened = read_opened();
    std::stable_sort(opened.begin(), opened.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> urls;
    for (auto& [pid, url] : opened) urls.push_back(std::move(url));
    return urls;
  }

  std::vector<LogRecord> logs() {
    std::lock_guard lock(log_mutex_);
    return logs_;
  }

  std::optional<std::string> read_file(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The messages the task yields: its immediate ones, then those of its futures, run on a
  // runtime and awaited.
  std::vector<Message> run(AppTask task) {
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
        auto send = [&](Message m) {
          std::lock_guard lock(mutex);
          results.push_back(std::move(m));
          arrived.notify_all();
        };
        boost::asio::co_spawn(runtime.executor(), future->start(send), boost::asio::detached);
      }
    }
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(60), [&] { return results.size() == futures; });
    EXPECT_EQ(results.size(), futures);
    for (Message& m : results) out.push_back(std::move(m));
    return out;
  }

  const std::filesystem::path& dir() const { return dir_; }

  double now_ = 1'000'000.0;

 private:
  std::vector<std::pair<long, std::string>> read_opened() const {
    std::vector<std::pair<long, std::string>> lines;
    std::ifstream in(dir_ / "opened.txt");
    for (std::string line; std::getline(in, line);) {
      const auto space = line.find(' ');
      if (space == std::string::npos) continue;
      lines.emplace_back(std::stol(line.substr(0, space)), line.substr(space + 1));
    }
    return lines;
  }

  void remember_env(const std::string& name) {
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
