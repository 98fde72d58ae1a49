#pragma once
// Boards whose realtime link runs against the service stand-in: each holds a real crdt::Doc,
// applies what its link hands it and commits its own edits as document updates. With a clock
// for the supervisor's pause that the test moves, and a recorder of the client's log lines.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "stand_in.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/client/realtime_supervisor.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::client::testing {

namespace tasks = utils::tasks;
using std::chrono::milliseconds;

// Polls a condition for up to `limit` of real time.
inline bool eventually(const std::function<bool()>& done, milliseconds limit = milliseconds(10'000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// The supervisor's pause on a clock of the test's own: every pause is recorded, and it ends
// when the test releases it (at once when automatic); the clock then moves by its length.
class PauseClock {
 public:
  explicit PauseClock(bool automatic = false) : automatic_(automatic) {}

  std::function<tasks::Task<void>(milliseconds)> waiter() {
    return [this](milliseconds d) { return pause(d); };
  }
  milliseconds now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::vector<milliseconds> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  bool wait_for_pauses(std::size_t n) {
    return eventually([&] { return pauses().size() >= n; });
  }
  void release() { (void)releases_.first.send(0); }

 private:
  tasks::Task<void> pause(milliseconds d) {
    {
      std::lock_guard lock(mutex_);
      pauses_.push_back(d);
    }
    if (!automatic_) (void)co_await releases_.second.recv();
    std::lock_guard lock(mutex_);
    now_ += d;
  }

  bool automatic_;
  mutable std::mutex mutex_;
  milliseconds now_{0};
  std::vector<milliseconds> pauses_;
  std::pair<tasks::Sender<int>, tasks::Receiver<int>> releases_ = tasks::unbounded_channel<int>();
};

// The client's log lines while it lives; stamped with a pause clock when given one.
class LogRecorder {
 public:
  struct Line {
    utils::LogLevel level;
    std::string text;
    milliseconds at{0};
  };
  explicit LogRecorder(const PauseClock* clock = nullptr) : clock_(clock) {
    previous_ = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view text) {
      if (target != "tarvel_client") return;
      std::lock_guard lock(mutex_);
      lines_.push_back({level, std::string(text), clock_ ? clock_->now() : milliseconds(0)});
    });
  }
  ~LogRecorder() { utils::set_log_sink(previous_); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<Line> starting_with(std::string_view prefix) const {
    std::vector<Line> out;
    for (auto& l : lines()) {
      if (l.text.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }
  bool wait_for(std::string_view prefix, std::size_t count = 1) {
    return eventually([&] { return starting_with(prefix).size() >= count; });
  }

 private:
  const PauseClock* clock_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  utils::LogSink previous_;
};

// One component of one entity of an entities snapshot, or null.
inline nlohmann::json component_of(const nlohmann::json& snapshot, std::uint64_t id, std::string_view type) {
  for (const auto& entity : snapshot.at("entities")) {
    if (entity.at("id") != id) continue;
    for (const auto& c : entity.at("components")) {
      if (c.value("type", "") == type) return c;
    }
  }
  return nullptr;
}

inline crdt::Bytes decode_b64(const std::string& text) { return base64_decode(text).value(); }

// The authority's document as the stand-in holds it, read into a document of ours.
inline nlohmann::json authority_snapshot(test::ServiceStandIn& service, const std::string& board) {
  crdt::Doc doc(1);
  const auto update = decode_b64(service.command({{"cmd", "ws_stats"}, {"board", board}}).at("update_b64"));
  EXPECT_TRUE(doc.apply_update(update));
  auto snapshot = core::yrs_map::read_entities_snapshot(doc);
  EXPECT_TRUE(snapshot) << snapshot.error().message();
  return snapshot ? *snapshot : nlohmann::json();
}

// Gives the board its schema version, so that commits can be written into it.
inline void prepare_board(test::ServiceStandIn& service, const std::string& board) {
  service.command({{"cmd", "board"}, {"id", board}});
  service.command({{"cmd", "edit"}, {"board", board}, {"map", "meta"}, {"key", "schema_version"}, {"value", 1}});
}

// One open board: its document, its link's channels and the runtime the link runs on.
class LinkedBoard {
 public:
  LinkedBoard(test::ServiceStandIn& service, std::string board, std::string session, std::uint64_t client_id,
              std::optional<std::filesystem::path> pending_path = std::nullopt)
      : service_(service), doc_(std::make_shared<crdt::Doc>(client_id)) {
    make_channels();
    config_.api_base = service.base_url();
    config_.board_id = std::move(board);
    config_.session_id = std::move(session);
    config_.display_name = "Tester";
    config_.token = "test-token";
    // A canonical link keeps its commits in a file; without one it could keep none. The file
    // lies in memory where the system has /dev/shm: every commit and every ack saves it with
    // a flush, about a millisecond each on a disk, which would double the soak's time.
    if (!pending_path) {
      std::error_code ec;
      const std::filesystem::path shm = "/dev/shm";
      const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
      own_pending_dir_ = base / ("tarvel-link-" + std::to_string(::getpid()) + "-" + config_.session_id);
      pending_path = *own_pending_dir_ / "pending.json";
    }
    config_.pending_path = std::move(pending_path);
  }
  ~LinkedBoard() {
    runtime_.reset();
    std::error_code ignored;
    if (own_pending_dir_) std::filesystem::remove_all(*own_pending_dir_, ignored);
  }

  // The document base and its cursor, as board loading gets them.
  void load() {
    const auto base = service_.command({{"cmd", "base"}, {"board", config_.board_id}});
    ASSERT_TRUE(doc_->apply_update(decode_b64(base.at("update_b64"))));
    const std::int64_t seq = base.at("seq");
    config_.canonical = CanonicalCursor{seq, base.at("generation")};
    config_.initial_seq = seq;
    generation_ = base.at("generation");
    observed_seq_ = seq;
  }
  void event_mode() {
    config_.canonical.reset();
  }

  // Spawns the supervisor on a fresh runtime; what was queued before is sent once it connects.
  void start(RealtimeSupervisorOptions options = {}) {
    config_.ws_url = realtime_ws_url(config_.api_base, config_.board_id, config_.session_id, config_.display_name,
                                     config_.canonical.has_value());
    if (options.api.request_timeout == ApiClientOptions{}.request_timeout) options.api.request_timeout = milliseconds(10'000);
    runtime_ = std::make_unique<tasks::Runtime>();
    runtime_->spawn(realtime_supervisor(*runtime_, config_, std::move(link_ends_), std::move(out_rx_), std::move(options)));
  }
  // The tab closes: the runtime is dropped with the link in whatever state it is. The board
  // gets new channels for a later start.
  void kill() {
    runtime_.reset();
    make_channels();
  }

  // Writes the mutations into the document and queues the commit; its client event id.
  std::string commit(const std::vector<core::YrsMutation>& mutations, std::optional<std::string> id = std::nullopt) {
    auto local = core::yrs_map::apply_mutations(*doc_, mutations, schema_);
    EXPECT_TRUE(local) << local.error().message();
    if (!local) return {};
    return send_update(local->update, std::move(id));
  }
  std::string send_update(std::span<const std::uint8_t> update, std::optional<std::string> id = std::nullopt) {
    if (!id) id = "ce-" + config_.session_id + "-" + std::to_string(++commits_);
    ClientYrsEnvelope envelope{"yrs-v1", 1, 1, generation_, observed_seq_, doc_->client_id(), base64_encode(update)};
    const nlohmann::json payload = {{"actions", nlohmann::json::array()}};
    EXPECT_TRUE(outgoing_.send(RealtimeOutgoing::Commit{{"world_commit", payload, id, envelope}}));
    return *id;
  }
  void preview(nlohmann::json payload) { EXPECT_TRUE(outgoing_.send(RealtimeOutgoing::Preview{std::move(payload)})); }

  // Takes what the link handed over: updates go into the document, the rest is kept.
  void pump() {
    while (auto event = events_.try_recv()) {
      if (auto* update = std::get_if<RemoteUpdate>(&*event)) {
        auto applied = core::yrs_map::transact_remote_update(*doc_, update->update);
        EXPECT_TRUE(applied) << applied.error().message();
        observed_seq_ = std::max(observed_seq_, update->seq);
        ++updates_;
      } else {
        others_.push_back(std::move(*event));
      }
    }
  }
  bool pump_until(const std::function<bool()>& done, milliseconds limit = milliseconds(10'000)) {
    return eventually([&] {
      pump();
      return done();
    }, limit);
  }
  // Whether the link has ended: the supervisor dropped the far end of the board's queue.
  bool link_ended() const { return runtime_ && outgoing_.is_closed(); }

  nlohmann::json snapshot() {
    auto s = core::yrs_map::read_entities_snapshot(*doc_);
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : nlohmann::json();
  }

  template <class T>
  std::vector<T> others_of() const {
    std::vector<T> out;
    for (const auto& e : others_) {
      if (auto* hit = std::get_if<T>(&e)) out.push_back(*hit);
    }
    return out;
  }

  RealtimeConfig& config() { return config_; }
  crdt::Doc& doc() { return *doc_; }
  std::size_t updates() const { return updates_; }
  std::int64_t observed_seq() const { return observed_seq_; }
  tasks::Receiver<PresenceEvent>& presence() { return presence_; }
  tasks::Receiver<std::vector<BoardParticipant>>& participants() { return participants_; }
  tasks::Receiver<RealtimeEvent>& events() { return events_; }
  tasks::Sender<RealtimeOutgoing>& outgoing() { return outgoing_; }

 private:
  void make_channels() {
    auto [event_tx, event_rx] = tasks::unbounded_channel<RealtimeEvent>();
    auto [presence_tx, presence_rx] = tasks::unbounded_channel<PresenceEvent>();
    auto [users_tx, users_rx] = tasks::unbounded_channel<std::vector<BoardParticipant>>();
    auto [out_tx, out_rx] = tasks::unbounded_channel<RealtimeOutgoing>();
    events_ = std::move(event_rx);
    presence_ = std::move(presence_rx);
    participants_ = std::move(users_rx);
    outgoing_ = std::move(out_tx);
    out_rx_ = std::move(out_rx);
    link_ends_ = RealtimeChannels{std::move(event_tx), std::move(presence_tx), std::move(users_tx)};
  }

  test::ServiceStandIn& service_;
  std::shared_ptr<crdt::Doc> doc_;
  core::yrs_map::DocSchemaTable schema_;
  RealtimeConfig config_;
  tasks::Receiver<RealtimeEvent> events_;
  tasks::Receiver<PresenceEvent> presence_;
  tasks::Receiver<std::vector<BoardParticipant>> participants_;
  tasks::Sender<RealtimeOutgoing> outgoing_;
  tasks::Receiver<RealtimeOutgoing> out_rx_;  // the link's ends until it starts
  RealtimeChannels link_ends_;
  std::unique_ptr<tasks::Runtime> runtime_;
  std::optional<std::filesystem::path> own_pending_dir_;
  std::vector<RealtimeEvent> others_;
  std::int64_t observed_seq_ = 0;
  std::int64_t generation_ = 1;
  std::size_t updates_ = 0;
  std::size_t commits_ = 0;
};

}  // namespace tarvel::client::testing
