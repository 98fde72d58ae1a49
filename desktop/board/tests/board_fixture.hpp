#pragma once
// Boards seeded in the service stand-in through a yjs client, loaded as the
// loading task would leave them, on a headless GPU device, with a session folder of their own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "board_peer.hpp"
#include "session_folder.hpp"
#include "stand_in.hpp"
#include "thread_census.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop::board::testing {

using nlohmann::json;

// Waits, bounded, for a condition that another process or thread makes true.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The ids of two {id: value} maps whose values differ, each with both values, named by side: a
// report the size of the difference.
inline std::string differences(const json& a, const json& b, const std::string& a_name = "here",
                               const std::string& b_name = "there") {
  std::string out;
  for (const auto& [id, value] : a.items()) {
    if (!b.contains(id)) out += id + " only " + a_name + ": " + value.dump() + "\n";
    else if (b[id] != value) out += id + " " + a_name + " " + value.dump() + " " + b_name + " " + b[id].dump() + "\n";
  }
  for (const auto& [id, value] : b.items()) {
    if (!a.contains(id)) out += id + " only " + b_name + ": " + value.dump() + "\n";
  }
  return out;
}

// Log records, kept for the test to look at.
struct LogCapture {
  LogCapture() {
    previous = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view message) {
      lines.push_back({level, std::string(target), std::string(message)});
    });
  }
  ~LogCapture() { utils::set_log_sink(previous); }
  struct Line {
    utils::LogLevel level;
    std::string target;
    std::string message;
  };
  bool has(std::string_view text) const {
    for (const auto& l : lines)
      if (l.message.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<Line> lines;
  utils::LogSink previous;
};

class BoardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(var);
    }
  }

  void SetUp() override {
    auto created = gpu::Instance::create_headless();
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    instance = *created;
    auto devices = instance.request_adapter().request_device("board_test_device");
    ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
    device = devices->device;
    queue = devices->queue;
  }

  // A board "id" in the stand-in whose document holds schema version 2 and the entities
  // that one yjs transaction of `ops` writes.
  void seed(const std::string& id, const json& ops) {
    service.command({{"cmd", "board"}, {"id", id}, {"record", {{"id", id}, {"title", "Доска " + id}}}});
    service.command({{"cmd", "edit"}, {"board", id}, {"map", "meta"}, {"key", "schema_version"}, {"value", 2}});
    if (ops.empty()) return;
    board_peer::YjsDoc writer(yjs, "seed-" + id, 77, board_peer::board_modes());
    writer.apply(base_of(id));
    const auto update = writer.commit(ops);
    service.command({{"cmd", "apply"}, {"board", id}, {"update_b64", client::base64_encode(update)}});
  }

  std::vector<std::uint8_t> base_of(const std::string& id) {
    const json base = service.command({{"cmd", "base"}, {"board", id}});
    auto bytes = client::base64_decode(base.at("update_b64").get<std::string>());
    return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>{};
  }

  // The board as the loading task leaves it for a canonical service board.
  LoadedBoard loaded(const std::string& id) {
    const json base = service.command({{"cmd", "base"}, {"board", id}});
    LoadedBoard board;
    board.board_id = id;
    board.title = "Доска " + id;
    board.grid_type = "dots";
    board.background_color = "#FFFFFF";
    const std::int64_t seq = base.at("seq");
    board.connection = BoardConnection{seq, service.base_url(), id, "test-token", seq};
    board.canonical = CanonicalBase{base_of(id), {}, base.at("generation"), seq, true, true};
    return board;
  }

  json ws_stats(const std::string& id) { return service.command({{"cmd", "ws_stats"}, {"board", id}}); }
  std::size_t sockets(const std::string& id) { return ws_stats(id).at("sockets").get<std::size_t>(); }

  // The WebSocket request targets the stand-in saw for a board.
  std::vector<std::string> ws_targets(const std::string& id) {
    std::vector<std::string> out;
    const std::string path = "/boards/" + id + "/ws";
    for (const auto& r : service.requests()) {
      const std::string t = r.at("target");
      if (t.rfind(path + "?", 0) == 0) out.push_back(t);
    }
    return out;
  }

  SessionFolder session_folder{"tarvel-board"};  // outlives the boards a test leaves behind
  tarvel::test::ServiceStandIn service;
  board_peer::YjsProcess yjs;
  gpu::Instance instance;
  gpu::Device device;
  gpu::Queue queue;
};

}  // namespace tarvel::desktop::board::testing
