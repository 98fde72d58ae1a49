/*
 * Turns incoming frames into sink events and outgoing messages into frames, without touching the
 * socket. Text frames are dispatched by their "type", and binary frames carry document updates;
 * both deliver updates through hand_update. An empty result means carry on, an outcome ends the
 * session. The link state joins the two directions: handle_outgoing records a canonical commit in
 * pending and sent_ids, an ack takes it out of pending, its echo takes the id out of sent_ids, and
 * a final nack does both.
 */
#include "tarvel/client/realtime_protocol.hpp"

#include "commit_text.hpp"
#include "json_text.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "tarvel/client/base64.hpp"
#include "tarvel/client/events.hpp"
#include "tarvel/client/pending_file.hpp"
#include "tarvel/client/presence_preview.hpp"
#include "tarvel/client/sign_in.hpp"
#include "tarvel/core/yrs_map/wire.hpp"
#include "tarvel/utils/log.hpp"
#include "log_target.hpp"

namespace tarvel::client {

using nlohmann::json;

namespace {


SessionOutcome stop() { return {SessionOutcome::Kind::Stop, {}}; }
SessionOutcome disconnected() { return {SessionOutcome::Kind::Disconnected, {}}; }

// Wrong type and absence both give nullopt, which equals no string. Comparing the result directly
// with a session id is therefore false for a missing member, even if that id is empty.
std::optional<std::string> text_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string user_id_of(const json& object) {
  if (auto id = text_member(object, "user_id")) return *id;
  if (auto id = text_member(object, "userId")) return *id;
  return {};
}

// Absent and explicit null look alike to the callers, which skip both. The result is a copy, so it
// can be moved on while the message stays intact.
json member_or_null(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

// Updates are applied even below the cursor: applying one twice is harmless, while dropping
// one never applied would leave every later update waiting for it. The cursor only rises.
std::optional<SessionOutcome> hand_update(RealtimeLinkState& state, std::vector<std::uint8_t> update,
                                          std::int64_t seq, RealtimeSink& sink) {
  // The sink comes first: if it refuses, the cursor must not count an update nobody took.
  if (!sink.event(RemoteUpdate{std::move(update), seq})) return stop();
  if (state.canonical) state.canonical->seq = std::max(state.canonical->seq, seq);
  return std::nullopt;
}

std::optional<SessionOutcome> on_yrs_update(RealtimeLinkState& state, const json& message, RealtimeSink& sink) {
  if (!state.canonical) return std::nullopt;
  // An update without a usable number gets 0. It is still delivered, and the cursor stays where it
  // is.
  const std::int64_t seq = message_seq(message);
  auto text = text_member(message, "yupdate");
  if (!text) return std::nullopt;
  auto bytes = base64_decode(*text);
  if (!bytes) {
    utils::log(utils::LogLevel::Warn, kClientLogTarget, "invalid yrs_update base64: not canonical standard base64");
    return std::nullopt;
  }
  return hand_update(state, std::move(*bytes), seq, sink);
}

std::optional<SessionOutcome> on_commit(const RealtimeConfig& config, RealtimeLinkState& state, const json& message,
                                        RealtimeSink& sink) {
  const std::int64_t seq = message_seq(message);
  // Catch-up may already have delivered this commit. With last_seq 12, a commit numbered 12 is
  // dropped and 13 is handled.
  if (seq <= state.last_seq) return std::nullopt;
  bool own = false;
  if (config.canonical) {
    auto id = message_client_event_id(message);
    // The id is erased as it is recognised, just as in catch-up, so each sent id answers for one
    // echo.
    own = id && state.sent_ids.erase(*id) > 0;
  } else {
    own = text_member(message, "session_id") == config.session_id;
  }
  if (!own) {
    // In canonical mode the document update carries the change; its actions would apply it
    // a second time.
    std::vector<core::WorldCommand> commands;
    if (!config.canonical) commands = commands_from_events(std::span(&message, 1));
    if (!commands.empty() && !sink.event(RemoteCommands{std::move(commands)})) return stop();
  }
  // Own commits count as seen too, or the next catch-up would ask for them again. The check at the
  // top makes this a rise in every case.
  state.last_seq = seq;
  return std::nullopt;
}

// Settles one pending commit and rewrites the stored list. The id stays in sent_ids on purpose:
// the echo may come after the ack, and on_commit still has to know it as ours.
std::optional<SessionOutcome> on_ack(const RealtimeConfig& config, RealtimeLinkState& state, const json& message) {
  auto id = text_member(message, "client_event_id");
  if (!id) return std::nullopt;
  std::erase_if(state.pending, [&](const PendingCommit& c) { return c.client_event_id == id; });
  (void)keep_pending(config, state);
  return std::nullopt;
}

// A retryable refusal only drops the link: pending stays whole, and the next session sends it
// again after its catch-up. Any other refusal removes the commit, reports it through
// CommitRejected and stops, so the supervisor does not reconnect.
std::optional<SessionOutcome> on_nack(const RealtimeConfig& config, RealtimeLinkState& state, const json& message,
                                      RealtimeSink& sink) {
  auto id = text_member(message, "client_event_id");
  auto retryable = message.find("retryable");
  if (retryable != message.end() && retryable->is_boolean() && retryable->get<bool>()) return disconnected();
  if (id) {
    auto first = std::ranges::find_if(state.pending, [&](const PendingCommit& c) { return c.client_event_id == id; });
    // Everything queued after the refused commit goes with it: with a, b, c pending, a nack for b
    // leaves a. An id that is not in the list gives end() and removes nothing.
    state.pending.erase(first, state.pending.end());
    state.sent_ids.erase(*id);
    (void)keep_pending(config, state);
  }
  auto reason = text_member(message, "reason").value_or("canonical commit rejected");
  (void)sink.event(CommitRejected{std::move(reason), std::move(id)});
  return stop();
}

void on_preview(const RealtimeConfig& config, const json& message, RealtimeSink& sink) {
  json payload = member_or_null(message, "payload");
  // The sender's client_id holds its session id, so this drops our own preview. A payload without
  // one counts as someone else's.
  if (payload.is_null() || text_member(payload, "client_id") == config.session_id) return;
  sink.presence(PresenceEvent{user_id_of(message), bounded_presence_preview(std::move(payload))});
}

// The list form of on_preview, with the same filter for each entry. A malformed entry is skipped
// and the others are still delivered.
void on_cursors(const RealtimeConfig& config, const json& message, RealtimeSink& sink) {
  auto users = message.find("users");
  if (users == message.end() || !users->is_array()) return;
  for (const auto& entry : *users) {
    if (!entry.is_object()) continue;
    json payload = member_or_null(entry, "payload");
    if (payload.is_null() || text_member(payload, "client_id") == config.session_id) continue;
    sink.presence(PresenceEvent{user_id_of(entry), bounded_presence_preview(std::move(payload))});
  }
}

// A message without a users array still reports an empty list, so the sink is called for every
// sessions_update.
void on_sessions_update(const json& message, RealtimeSink& sink) {
  auto users = message.find("users");
  std::vector<BoardParticipant> list;
  if (users != message.end() && users->is_array()) {
    const std::vector<json> elements(users->begin(), users->end());
    list = parse_session_users(elements);
  }
  sink.participants(std::move(list));
}

}  // namespace

// Returns 0 for whatever is not a usable sequence number: no object, no member, a string, a
// fraction, or a value above the signed 64-bit range. 9223372036854775808, one past the maximum,
// gives 0, where a plain cast would turn it negative.
std::int64_t message_seq(const json& message) {
  if (!message.is_object()) return 0;
  auto it = message.find("seq");
  if (it == message.end()) return 0;
  // Must be tested first: is_number_integer is true for unsigned values as well, and would skip
  // the range check.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

std::optional<std::string> message_client_event_id(const json& message) {
  if (!message.is_object()) return std::nullopt;
  // A top-level member decides alone. If it is there but not a string, the result is nullopt and
  // the payload is not consulted.
  if (message.contains("client_event_id")) return text_member(message, "client_event_id");
  auto payload = message.find("payload");
  if (payload == message.end()) return std::nullopt;
  return text_member(*payload, "client_event_id");
}

// Builds one of two forms. The binary one is a 4-byte length, a JSON head of that length, and then
// the raw update bytes, which avoids sending them as base64. A commit without an envelope, or
// whose update is empty or does not decode, goes out as plain JSON text.
WsFrame commit_frame(const PendingCommit& commit, std::string_view session_id) {
  const ClientYrsEnvelope* e = commit.yrs ? &*commit.yrs : nullptr;
  auto update = e && !e->update_b64.empty() ? base64_decode(e->update_b64) : std::nullopt;
  if (!update) return {false, json_dump(build_commit_message(commit, session_id))};
  // The binary form written straight from the record: the message, its copy with the update
  // emptied and the frame would each copy the payload.
  std::string frame(4, '\0');
  // Only a capacity estimate; a longer head makes the string grow as usual.
  frame.reserve(4 + 320 + e->encoding.size() + update->size());
  append_commit_head(frame, commit);
  frame += R"(,"session_id":)";
  append_json_string(frame, session_id);
  frame += R"(,"type":"commit","yrs":)";
  // The envelope is written with an empty update because the decoded bytes follow the head.
  append_envelope(frame, *e, "");
  frame += '}';
  const std::size_t n = frame.size() - 4;
  // The length field has 32 bits, so a larger head falls back to the text form.
  if (n > std::numeric_limits<std::uint32_t>::max()) return {false, json_dump(build_commit_message(commit, session_id))};
  // Most significant byte first: a head of 300 bytes is 0x12C and gives 00 00 01 2C.
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
  frame.append(reinterpret_cast<const char*>(update->data()), update->size());
  return {true, std::move(frame)};
}

// Passes the whole current list to storage, so it is called after each change to pending. A
// failure is logged here; the ack and nack handlers carry on regardless, while handle_outgoing
// refuses to send a commit that was not saved.
std::expected<void, std::string> keep_pending(const RealtimeConfig& config, const RealtimeLinkState& state) {
  // Only canonical mode keeps commits. An event-mode ack must not wipe a file that an earlier
  // canonical opening of the board left for its next one.
  if (!config.canonical) return {};
  auto saved = save_pending_commits(config.pending_path, state.pending);
  if (!saved) utils::log(utils::LogLevel::Warn, kClientLogTarget, "realtime: pending commits not saved: " + saved.error());
  return saved;
}

// Text that does not parse, has no type or has an unknown one is ignored, so a message this client
// does not understand does not end the session.
std::optional<SessionOutcome> handle_text_frame(const RealtimeConfig& config, RealtimeLinkState& state,
                                                std::string_view text, RealtimeSink& sink) {
  auto parsed = parse_json_text(text);
  if (!parsed) return std::nullopt;
  const json& message = *parsed;
  auto type = text_member(message, "type");
  if (!type) return std::nullopt;
  if (*type == "yrs_update") return on_yrs_update(state, message, sink);
  if (*type == "commit") return on_commit(config, state, message, sink);
  if (*type == "ack") return on_ack(config, state, message);
  if (*type == "nack") return on_nack(config, state, message, sink);
  if (*type == "resync") {
    utils::log(utils::LogLevel::Warn, kClientLogTarget, "realtime: server requested resync (lagged) — reloading");
    (void)sink.event(Resync{});
    // Stop rather than Disconnected: the supervisor must not reconnect with the old state once a
    // resync is asked for.
    return stop();
  }
  if (*type == "id_ordinal") {
    auto ordinal = message.find("ordinal");
    // The parser stores non-negative integers as unsigned, so a negative or fractional ordinal is
    // ignored.
    if (ordinal != message.end() && ordinal->is_number_unsigned()) (void)sink.event(IdOrdinal{ordinal->get<std::uint64_t>()});
    return std::nullopt;
  }
  // The presence handlers return nothing: a lost preview or participant list does not end the
  // session.
  if (*type == "preview") on_preview(config, message, sink);
  if (*type == "cursors") on_cursors(config, message, sink);
  if (*type == "sessions_update") on_sessions_update(message, sink);
  return std::nullopt;
}

// One frame may hold several updates, delivered in their order until the sink refuses one. If the
// frame does not decode, none of it is applied and the session goes on.
std::optional<SessionOutcome> handle_binary_frame(const RealtimeConfig& /*config*/, RealtimeLinkState& state,
                                                  std::span<const std::uint8_t> bytes, RealtimeSink& sink) {
  if (!state.canonical) return std::nullopt;
  auto frames = core::yrs_map::decode_update_frames(bytes);
  if (!frames) {
    utils::log(utils::LogLevel::Warn, kClientLogTarget, "invalid binary yrs_update: " + frames.error());
    return std::nullopt;
  }
  for (auto& frame : *frames) {
    if (auto end = hand_update(state, std::move(frame.update_bytes), frame.seq, sink)) return end;
  }
  return std::nullopt;
}

// Returns a frame to write or an outcome that ends the session. Previews are wrapped and
// forgotten; a canonical commit is first recorded and saved, so that it can be sent again after a
// lost link.
OutgoingStep handle_outgoing(const RealtimeConfig& config, RealtimeLinkState& state, RealtimeOutgoing outgoing,
                             RealtimeSink& sink) {
  if (auto* preview = std::get_if<RealtimeOutgoing::Preview>(&outgoing.message); preview && preview->ordered) {
    nlohmann::ordered_json payload = std::move(*preview->ordered);
    // A name already in the payload wins over the configured one.
    if (!config.display_name.empty() && payload.is_object() && !payload.contains("display_name")) {
      payload["display_name"] = config.display_name;
    }
    // Keys are listed in sorted order by hand, since this type keeps insertion order. The outer
    // message thus matches the sorted form below, while the payload keeps its own order.
    nlohmann::ordered_json message = {{"payload", std::move(payload)}, {"session_id", config.session_id}, {"type", "preview"}};
    // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
    // would throw.
    return {WsFrame{false, message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)}, std::nullopt};
  }
  if (auto* preview = std::get_if<RealtimeOutgoing::Preview>(&outgoing.message)) {
    json payload = std::move(preview->payload);
    if (!config.display_name.empty() && payload.is_object() && !payload.contains("display_name")) {
      payload["display_name"] = config.display_name;
    }
    json message = json::object();  // nlohmann's object keeps keys sorted
    message["payload"] = std::move(payload);
    message["session_id"] = config.session_id;
    message["type"] = "preview";
    return {WsFrame{false, json_dump(message)}, std::nullopt};
  }
  PendingCommit commit = std::move(std::get<RealtimeOutgoing::Commit>(outgoing.message).commit);
  if (config.canonical) {
    // Ack, nack and echo all find the commit by this id, so it needs one before it is recorded. An
    // id chosen by the caller is kept.
    if (!commit.client_event_id) commit.client_event_id = new_uuid_string();
    const std::string id = *commit.client_event_id;
    if (commit.payload.is_object()) commit.payload["client_event_id"] = id;
    state.sent_ids.insert(id);
    // A commit whose id is already pending is sent again without a second entry.
    const bool known = std::ranges::any_of(state.pending, [&](const PendingCommit& c) { return c.client_event_id == id; });
    if (!known) {
      // The list's copy is the one sent: the record itself is not needed again.
      state.pending.push_back(std::move(commit));
      // Saved before it is sent: a commit the service has seen must also be in the file. If saving
      // fails, the new entry and its id are taken back, nothing is sent, and the session stops
      // with a resync.
      if (!keep_pending(config, state)) {
        state.pending.pop_back();
        state.sent_ids.erase(id);
        (void)sink.event(Resync{});
        return {std::nullopt, stop()};
      }
      return {commit_frame(state.pending.back(), config.session_id), std::nullopt};
    }
  }
  // Reached by event-mode commits and by canonical ones that were already pending.
  return {commit_frame(commit, config.session_id), std::nullopt};
}

}  // namespace tarvel::client
