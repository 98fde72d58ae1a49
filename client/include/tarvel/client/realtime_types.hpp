#pragma once
// What the realtime link of a board keeps, takes and hands to the board.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/records.hpp"
#include "tarvel/core/world_command.hpp"

namespace tarvel::client {

struct CanonicalCursor {
  std::int64_t seq = 0;              // highest canonical update sequence number handed to the board
  std::int64_t base_generation = 0;  // never changed by the link
  friend bool operator==(const CanonicalCursor&, const CanonicalCursor&) = default;
};

// Built once per board session; read-only for the link.
struct RealtimeConfig {
  std::optional<CanonicalCursor> canonical;  // present: canonical mode
  std::string ws_url;
  std::string api_base;
  std::string board_id;
  std::string session_id;
  std::string display_name;
  std::optional<std::string> token;
  std::optional<std::filesystem::path> pending_path;
  std::int64_t initial_seq = 0;
};

// Survives reconnects: the supervisor owns it and lends it to one session at a time.
struct RealtimeLinkState {
  std::int64_t last_seq = 0;
  std::optional<CanonicalCursor> canonical;
  std::vector<PendingCommit> pending;  // oldest first
  std::set<std::string> sent_ids;      // sent by us, echo not seen yet
};

struct RemoteCommands {
  std::vector<core::WorldCommand> commands;
};
struct RemoteUpdate {
  std::vector<std::uint8_t> update;
  std::int64_t seq = 0;
  friend bool operator==(const RemoteUpdate&, const RemoteUpdate&) = default;
};
struct IdOrdinal {
  std::uint64_t ordinal = 0;
  friend bool operator==(const IdOrdinal&, const IdOrdinal&) = default;
};
struct Resync {
  friend bool operator==(const Resync&, const Resync&) = default;
};
struct CommitRejected {
  std::string reason;
  std::optional<std::string> client_event_id;
  friend bool operator==(const CommitRejected&, const CommitRejected&) = default;
};
using RealtimeEvent = std::variant<RemoteCommands, RemoteUpdate, IdOrdinal, Resync, CommitRejected>;

struct PresenceEvent {
  std::string user_id;
  nlohmann::json payload;
  friend bool operator==(const PresenceEvent&, const PresenceEvent&) = default;
};

// What the board queues for its link: a commit, or a presence payload.
struct RealtimeOutgoing {
  struct Commit {
    PendingCommit commit;
  };
  struct Preview {
    nlohmann::json payload;
    // Sent instead of `payload` when set: a payload whose peers read its keys in order.
    std::optional<nlohmann::ordered_json> ordered{};
  };
  RealtimeOutgoing(Commit commit) : message(std::move(commit)) {}    // NOLINT: either kind is an outgoing message
  RealtimeOutgoing(Preview preview) : message(std::move(preview)) {}  // NOLINT
  std::variant<Commit, Preview> message;
};

// How one session ended: Stop ends the supervisor, the others reconnect.
struct SessionOutcome {
  enum class Kind { Stop, Disconnected, Failed };
  Kind kind = Kind::Stop;
  std::string error;  // Failed only
  friend bool operator==(const SessionOutcome&, const SessionOutcome&) = default;
};

}  // namespace tarvel::client
