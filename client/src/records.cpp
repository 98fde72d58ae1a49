/*
 * Converts between the client's records and JSON: envelopes, pending commits, session participants
 * and public server settings. Envelopes and settings are read strictly and give an error text for
 * a bad value, while the two list parsers skip entries they cannot use and keep the rest. An
 * envelope is first reduced to seven value pointers, so its object and array forms share one set
 * of checks. build_commit_message makes the JSON message that commit_binary_frame can repack with
 * the update as raw bytes.
 */
#include "tarvel/client/records.hpp"

#include <limits>
#include <set>

#include "json_text.hpp"
#include "tarvel/client/base64.hpp"

namespace tarvel::client {
namespace {

// This order is also the order of an envelope in array form and of the indexes in
// envelope_from_values. Moving a key would misread arrays and name the wrong field in errors.
constexpr std::string_view kEnvelopeKeys[] = {"encoding",     "protocol_version", "schema_version", "base_generation",
                                              "observed_seq", "writer_client_id", "update_b64"};

// Accepts an integer in either of the library's storage kinds; a float such as 1.0 gives nullopt.
std::optional<std::int64_t> signed_in(const nlohmann::json& v, std::int64_t lo, std::int64_t hi) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Compared as unsigned, 2^63 is above the int64 maximum and is refused; casting first would
    // turn it negative. No test against lo is needed, because the value is at least 0 and the
    // callers pass a negative lo.
    if (u > static_cast<std::uint64_t>(hi)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_of(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The parser stores non-negative integers as unsigned, but a JSON value built from a signed C++
  // integer stays signed. So a signed 5 is accepted here too, and -1 is refused.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Reads the seven values in declared order.
std::expected<ClientYrsEnvelope, std::string> envelope_from_values(const nlohmann::json* const (&v)[7]) {
  ClientYrsEnvelope e;
  auto fail = [](std::string_view key) { return std::unexpected("invalid envelope field `" + std::string(key) + "`"); };
  if (!v[0]->is_string()) return fail(kEnvelopeKeys[0]);
  e.encoding = v[0]->get<std::string>();
  constexpr auto i32lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto i32hi = std::numeric_limits<std::int32_t>::max();
  constexpr auto i64lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto i64hi = std::numeric_limits<std::int64_t>::max();
  const auto protocol = signed_in(*v[1], i32lo, i32hi);
  if (!protocol) return fail(kEnvelopeKeys[1]);
  const auto schema = signed_in(*v[2], i32lo, i32hi);
  if (!schema) return fail(kEnvelopeKeys[2]);
  const auto generation = signed_in(*v[3], i64lo, i64hi);
  if (!generation) return fail(kEnvelopeKeys[3]);
  const auto observed = signed_in(*v[4], i64lo, i64hi);
  if (!observed) return fail(kEnvelopeKeys[4]);
  const auto writer = unsigned_of(*v[5]);
  if (!writer) return fail(kEnvelopeKeys[5]);
  if (!v[6]->is_string()) return fail(kEnvelopeKeys[6]);
  // Both values passed the 32-bit range check above, so the narrowing casts lose nothing.
  e.protocol_version = static_cast<std::int32_t>(*protocol);
  e.schema_version = static_cast<std::int32_t>(*schema);
  e.base_generation = *generation;
  e.observed_seq = *observed;
  e.writer_client_id = *writer;
  e.update_b64 = v[6]->get<std::string>();
  return e;
}

}  // namespace

// A missing envelope becomes null, so the "yrs" key is present in a commit either way.
nlohmann::json envelope_to_json(const std::optional<ClientYrsEnvelope>& envelope) {
  if (!envelope) return nullptr;
  return {{"encoding", envelope->encoding},
          {"protocol_version", envelope->protocol_version},
          {"schema_version", envelope->schema_version},
          {"base_generation", envelope->base_generation},
          {"observed_seq", envelope->observed_seq},
          {"writer_client_id", envelope->writer_client_id},
          {"update_b64", envelope->update_b64}};
}

std::expected<ClientYrsEnvelope, std::string> envelope_from_json(const nlohmann::json& value) {
  const nlohmann::json* fields[7] = {};
  if (value.is_object()) {
    for (std::size_t i = 0; i < 7; ++i) {
      // Keys outside the seven are ignored. A key holding null counts as present here and then
      // fails its type check.
      const auto it = value.find(kEnvelopeKeys[i]);
      if (it == value.end()) return std::unexpected("missing envelope field `" + std::string(kEnvelopeKeys[i]) + "`");
      fields[i] = &*it;
    }
  } else if (value.is_array()) {
    // Array values are known only by position, so the length must match exactly; six values give
    // "envelope array of 6 values".
    if (value.size() != 7) return std::unexpected("envelope array of " + std::to_string(value.size()) + " values");
    for (std::size_t i = 0; i < 7; ++i) fields[i] = &value[i];
  } else {
    return std::unexpected(std::string("envelope is neither an object nor an array"));
  }
  return envelope_from_values(fields);
}

nlohmann::json pending_commit_to_json(const PendingCommit& commit) {
  return {{"client_event_id", commit.client_event_id ? nlohmann::json(*commit.client_event_id) : nlohmann::json()},
          {"event_type", commit.event_type},
          {"payload", commit.payload},
          {"yrs", envelope_to_json(commit.yrs)}};
}

// Reads back what pending_commit_to_json writes. Dropped entries leave no gap, so an index in the
// result need not match the index in the input.
std::vector<PendingCommit> parse_pending_commits(std::span<const nlohmann::json> values) {
  std::vector<PendingCommit> out;
  for (const auto& v : values) {
    if (!v.is_object()) continue;
    const auto type = v.find("event_type");
    if (type == v.end() || !type->is_string()) continue;
    const auto payload = v.find("payload");
    // Only a missing payload drops the entry; null or another JSON type is kept as it is.
    if (payload == v.end()) continue;
    PendingCommit c;
    c.event_type = type->get<std::string>();
    c.payload = *payload;
    if (const auto id = v.find("client_event_id"); id != v.end() && id->is_string()) {
      c.client_event_id = id->get<std::string>();
    }
    if (const auto yrs = v.find("yrs"); yrs != v.end()) {
      // An envelope that does not parse, including the null written for a commit without one,
      // leaves yrs empty and still keeps the commit.
      if (auto e = envelope_from_json(*yrs)) c.yrs = std::move(*e);
    }
    out.push_back(std::move(c));
  }
  return out;
}

nlohmann::json build_commit_message(const PendingCommit& commit, std::string_view session_id) {
  return {{"type", "commit"},
          {"event_type", commit.event_type},
          {"payload", commit.payload},
          {"client_event_id", commit.client_event_id ? nlohmann::json(*commit.client_event_id) : nlohmann::json()},
          {"session_id", session_id},
          {"yrs", envelope_to_json(commit.yrs)}};
}

// The frame is a 4-byte big-endian header length, the header as JSON text, then the decoded
// update. nullopt means the message has no update that can be sent this way: no "yrs" object, or
// an update that is missing, empty or not valid base64.
std::optional<std::vector<std::uint8_t>> commit_binary_frame(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto yrs = message.find("yrs");
  if (yrs == message.end() || !yrs->is_object()) return std::nullopt;
  const auto b64 = yrs->find("update_b64");
  if (b64 == yrs->end() || !b64->is_string() || b64->get_ref<const std::string&>().empty()) return std::nullopt;
  auto update = base64_decode(b64->get_ref<const std::string&>());
  if (!update) return std::nullopt;
  nlohmann::json header = message;
  // The update follows the header as raw bytes, so its text is blanked in this copy; the caller's
  // message is unchanged.
  header["yrs"]["update_b64"] = "";
  const std::string text = json_dump(header);
  // The length prefix has 32 bits, and a longer header would be cut off by the cast below.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(text.size());
  std::vector<std::uint8_t> frame;
  frame.reserve(4 + text.size() + update->size());
  // Writes the highest byte first: a header of 300 bytes, 0x0000012C, gives 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(n >> shift));
  frame.insert(frame.end(), text.begin(), text.end());
  frame.insert(frame.end(), update->begin(), update->end());
  return frame;
}

std::vector<BoardParticipant> parse_session_users(std::span<const nlohmann::json> users) {
  std::vector<BoardParticipant> out;
  for (const auto& u : users) {
    if (!u.is_object()) continue;
    const auto id = u.find("user_id");
    if (id == u.end() || !id->is_string()) continue;
    BoardParticipant p;
    p.user_id = id->get<std::string>();
    auto name = u.find("display_name");
    // The username stands in only when display_name is absent. A display_name that is present but
    // not a string leaves the field at its default.
    if (name == u.end()) name = u.find("username");
    if (name != u.end() && name->is_string()) p.display_name = name->get<std::string>();
    if (const auto pic = u.find("profile_picture_url"); pic != u.end() && pic->is_string()) {
      p.profile_picture_url = pic->get<std::string>();
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::expected<PublicServerSettings, std::string> read_public_server_settings(std::string_view body) {
  // A key twice in the top-level object is refused, so it is checked while parsing.
  std::set<std::string> seen;
  bool duplicate = false;
  auto value = parse_json_text(body);
  if (!value) return std::unexpected(std::move(value.error()));
  try {
    // This second parse serves only to watch the keys, because the parsed object can no longer
    // show that a key came twice.
    const nlohmann::json checked = nlohmann::json::parse(body, [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
      // Depth 1 is the top-level object, so for {"a":1,"a":2} the second insert fails and sets the
      // flag. The tests before the insert keep nested keys out of the set, and they may repeat.
      if (depth == 1 && event == nlohmann::json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second) {
        duplicate = true;
      }
      return true;
    });
    (void)checked;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (duplicate) return std::unexpected(std::string("duplicate field in public settings"));
  bool* fields[4];
  PublicServerSettings s;
  // These pointers follow the order of kKeys, which is also the order of the array form; the three
  // must change together.
  fields[0] = &s.public_registration_enabled;
  fields[1] = &s.google_login_enabled;
  fields[2] = &s.yandex_login_enabled;
  fields[3] = &s.vk_login_enabled;
  static constexpr std::string_view kKeys[] = {"public_registration_enabled", "google_login_enabled",
                                               "yandex_login_enabled", "vk_login_enabled"};
  if (value->is_object()) {
    for (std::size_t i = 0; i < 4; ++i) {
      const auto it = value->find(kKeys[i]);
      // A missing key keeps the default from PublicServerSettings, whereas a null is an error.
      if (it == value->end()) continue;
      if (!it->is_boolean()) return std::unexpected("invalid type for `" + std::string(kKeys[i]) + "`, expected a boolean");
      *fields[i] = it->get<bool>();
    }
    return s;
  }
  if (value->is_array()) {
    // A shorter array is accepted: [true, false] sets the first two settings and leaves the other
    // two at their defaults.
    if (value->size() > 4) return std::unexpected(std::string("public settings array longer than 4"));
    for (std::size_t i = 0; i < value->size(); ++i) {
      if (!(*value)[i].is_boolean()) return std::unexpected(std::string("public settings array holds a non-boolean"));
      *fields[i] = (*value)[i].get<bool>();
    }
    return s;
  }
  return std::unexpected(std::string("public settings are neither an object nor an array"));
}

}  // namespace tarvel::client
