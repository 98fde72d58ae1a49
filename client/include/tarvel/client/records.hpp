#pragma once
// The records the client and the service exchange about document changes, presence and
// public settings, with their exact JSON forms. Objects the client writes list their keys in
// ascending byte order; readers take keys in any order.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

namespace tarvel::client {

// One document update of the board, as sent to the service.
struct ClientYrsEnvelope {
  std::string encoding;  // "yrs-v1"
  std::int32_t protocol_version = 0;
  std::int32_t schema_version = 0;
  std::int64_t base_generation = 0;
  std::int64_t observed_seq = 0;
  std::uint64_t writer_client_id = 0;
  std::string update_b64;  // standard base64 with padding
  friend bool operator==(const ClientYrsEnvelope&, const ClientYrsEnvelope&) = default;
};

// One commit of this client on its way to the service, kept until acknowledged.
struct PendingCommit {
  std::string event_type;  // "world_commit" or "board_commit"
  nlohmann::json payload;
  std::optional<std::string> client_event_id;
  std::optional<ClientYrsEnvelope> yrs;
  friend bool operator==(const PendingCommit&, const PendingCommit&) = default;
};

struct BoardParticipant {
  std::string user_id;
  std::string display_name;
  std::optional<std::string> profile_picture_url;
  friend bool operator==(const BoardParticipant&, const BoardParticipant&) = default;
};

struct PublicServerSettings {
  bool public_registration_enabled = false;
  bool google_login_enabled = false;
  bool yandex_login_enabled = false;
  bool vk_login_enabled = false;
  friend bool operator==(const PublicServerSettings&, const PublicServerSettings&) = default;
};

// Null when absent, else the object with the seven keys.
nlohmann::json envelope_to_json(const std::optional<ClientYrsEnvelope>& envelope);
// The object form (seven keys, others skipped) or the seven-element array form; every value of
// its exact type and range.
std::expected<ClientYrsEnvelope, std::string> envelope_from_json(const nlohmann::json& value);

// {client_event_id, event_type, payload, yrs}: the form the pending-commit file stores.
nlohmann::json pending_commit_to_json(const PendingCommit& commit);
// The readable records in order; unreadable values are skipped, an unreadable envelope is
// dropped from its record.
std::vector<PendingCommit> parse_pending_commits(std::span<const nlohmann::json> values);

// The realtime "commit" message of a pending commit.
nlohmann::json build_commit_message(const PendingCommit& commit, std::string_view session_id);
// The binary form: u32 big-endian length of the header JSON, the JSON with yrs.update_b64
// emptied, the raw update bytes. None when the message must go as text.
std::optional<std::vector<std::uint8_t>> commit_binary_frame(const nlohmann::json& message);

// The participants of a "sessions_update" users list; unreadable elements are skipped.
std::vector<BoardParticipant> parse_session_users(std::span<const nlohmann::json> users);

// The body of the public settings request.
std::expected<PublicServerSettings, std::string> read_public_server_settings(std::string_view body);

}  // namespace tarvel::client
