/*
 * Pins the JSON and binary forms of the client's records, and the base64 they use. A PendingCommit
 * goes through build_commit_message, and commit_binary_frame turns that message into a frame or
 * returns nothing, in which case the text form is the one to send. The readers differ in
 * strictness: envelopes and public settings are refused as a whole, while the lists of commits and
 * users lose only the elements or fields that cannot be read.
 */
#include <gtest/gtest.h>

#include "tarvel/client/base64.hpp"
#include "tarvel/client/records.hpp"

namespace tarvel::client {
namespace {

using nlohmann::json;

// The same record as envelope_object() below, with a different number in each numeric field so
// that two swapped fields show up. The update "AAEC" stands for the bytes 00 01 02.
ClientYrsEnvelope envelope(std::string update_b64 = "AAEC") {
  return {"yrs-v1", 1, 2, 7, 41, 123456789, std::move(update_b64)};
}

json envelope_object() {
  return json::parse(R"({"encoding":"yrs-v1","protocol_version":1,"schema_version":2,"base_generation":7,
                         "observed_seq":41,"writer_client_id":123456789,"update_b64":"AAEC"})");
}

TEST(Envelope, WritesSortedKeysAndReadsBothForms) {
  // Whole texts can be compared because nlohmann::json keeps object keys sorted, whatever order
  // they were set in.
  EXPECT_EQ(envelope_to_json(envelope()).dump(),
            R"({"base_generation":7,"encoding":"yrs-v1","observed_seq":41,"protocol_version":1,"schema_version":2,)"
            R"("update_b64":"AAEC","writer_client_id":123456789})");
  EXPECT_EQ(envelope_to_json(std::nullopt), json());
  EXPECT_EQ(envelope_from_json(envelope_object()).value(), envelope());
  // The array form carries the values without keys, in the order of the struct's fields.
  EXPECT_EQ(envelope_from_json(json::parse(R"(["yrs-v1",1,2,7,41,123456789,"AAEC"])")).value(), envelope());
}

TEST(Envelope, RefusesWrongTypesRangesAndShapes) {
  // Each edit spoils one field. 2147483648 and -2147483649 lie one step outside 32 signed bits,
  // and 9223372036854775808 one step above 64 signed bits. 1.0 is refused although it is a whole
  // number, because JSON holds it as a float.
  const std::pair<const char*, json> edits[] = {
      {"writer_client_id", -1},
      {"protocol_version", 2147483648LL},
      {"schema_version", -2147483649LL},
      {"observed_seq", 1.5},
      {"base_generation", 1.0},
      {"base_generation", 9223372036854775808ULL},
      {"encoding", 1},
      {"update_b64", nullptr},
  };
  for (const auto& [key, value] : edits) {
    json v = envelope_object();
    v[key] = value;
    EXPECT_FALSE(envelope_from_json(v).has_value()) << key << " = " << value;
  }
  json missing = envelope_object();
  missing.erase("observed_seq");
  EXPECT_FALSE(envelope_from_json(missing).has_value());
  json extra = envelope_object();
  extra["extra"] = 5;
  EXPECT_EQ(envelope_from_json(extra).value(), envelope());
  // The array form must have exactly seven elements: six and eight are both refused, whereas an
  // unknown key in the object form is ignored.
  EXPECT_FALSE(envelope_from_json(json::parse(R"(["yrs-v1",1,2,7,41,123456789])")).has_value());
  EXPECT_FALSE(envelope_from_json(json::parse(R"(["yrs-v1",1,2,7,41,123456789,"AAEC",0])")).has_value());
  EXPECT_FALSE(envelope_from_json("yrs").has_value());
  json max = envelope_object();
  max["writer_client_id"] = 18446744073709551615ULL;
  // The lowest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
  // in a long long literal.
  max["observed_seq"] = -9223372036854775807LL - 1;
  EXPECT_TRUE(envelope_from_json(max).has_value());
}

TEST(CommitMessage, ListsItsKeysSortedWithNullsForWhatIsAbsent) {
  const PendingCommit bare{"board_commit", json{{"a", 1}}, std::nullopt, std::nullopt};
  const json message = build_commit_message(bare, "sess-1");
  // An absent id or envelope is written as an explicit null; the key is not left out.
  EXPECT_EQ(message.dump(),
            R"({"client_event_id":null,"event_type":"board_commit","payload":{"a":1},"session_id":"sess-1",)"
            R"("type":"commit","yrs":null})");
  EXPECT_EQ(commit_binary_frame(message), std::nullopt);  // no envelope: text only
}

TEST(CommitMessage, BinaryFrameIsLengthHeaderJsonThenRawUpdate) {
  const PendingCommit commit{"world_commit", json{{"actions", json::array()}}, "ce-1", envelope("AAEC")};
  const auto frame = commit_binary_frame(build_commit_message(commit, "s"));
  ASSERT_TRUE(frame.has_value());
  // The header repeats the whole message, but with update_b64 emptied, since the decoded bytes
  // follow it.
  const std::string header =
      R"({"client_event_id":"ce-1","event_type":"world_commit","payload":{"actions":[]},"session_id":"s","type":"commit",)"
      R"("yrs":{"base_generation":7,"encoding":"yrs-v1","observed_seq":41,"protocol_version":1,"schema_version":2,)"
      R"("update_b64":"","writer_client_id":123456789}})";
  // The length is four bytes, highest first. This header has 263 bytes, 0x0107, so the frame
  // starts 00 00 01 07 and both low bytes are put to use.
  std::vector<std::uint8_t> expected = {0, 0, static_cast<std::uint8_t>(header.size() >> 8),
                                        static_cast<std::uint8_t>(header.size() & 0xFF)};
  expected.insert(expected.end(), header.begin(), header.end());
  expected.insert(expected.end(), {0x00, 0x01, 0x02});
  EXPECT_EQ(*frame, expected);
}

TEST(CommitMessage, UpdatesThatAreNotCanonicalBase64GoAsText) {
  // "AAE=" gives the bytes 00 01 and "AA==" the byte 00. "AAE" lacks its padding, "AB==" sets bits
  // that no byte uses, and "AA*C" leaves the alphabet.
  for (const char* b64 : {"", "AAE", "AAE=", "AA==", "AB==", "A===", "AA*C", "AAEC===="}) {
    const PendingCommit commit{"world_commit", json::object(), "ce", envelope(b64)};
    const json message = build_commit_message(commit, "s");
    const bool canonical = std::string_view(b64) == "AAE=" || std::string_view(b64) == "AA==";
    EXPECT_EQ(commit_binary_frame(message).has_value(), canonical) << b64;
    EXPECT_EQ(message["yrs"]["update_b64"], b64);  // the text form carries it unchanged
  }
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalPadding) {
  // FB FF 00 splits into the six-bit values 62, 63, 60 and 0, so the two characters in which the
  // alphabets differ both appear: "+/8A" against "-_8A".
  const std::vector<std::uint8_t> bytes = {0xFB, 0xFF, 0x00, 0x10, 0x83};
  EXPECT_EQ(base64_encode(bytes), "+/8AEIM=");
  EXPECT_EQ(base64_url_encode_unpadded(bytes), "-_8AEIM");
  EXPECT_EQ(base64_decode("+/8AEIM="), bytes);
  EXPECT_EQ(base64_decode(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(base64_decode("+/8AEIN="), std::nullopt);  // unused bits set
  EXPECT_EQ(base64_decode("-_8AEIM="), std::nullopt);
  EXPECT_EQ(base64_decode("=AAA"), std::nullopt);
}

TEST(PendingCommits, SkipUnreadableElementsAndDropUnreadableEnvelopes) {
  const json values = json::parse(R"([
    {"event_type": "world_commit", "payload": null},
    {"event_type": 5, "payload": {}},
    {"event_type": "x"},
    "text",
    {"event_type": "world_commit", "payload": [1], "client_event_id": 7, "yrs": {"encoding": "yrs-v1"}},
    {"event_type": "board_commit", "payload": {}, "client_event_id": "c", "yrs": ["yrs-v1",1,2,7,41,123456789,"AAEC"]}
  ])");
  // A reference into values, not a copy, so values must outlive it.
  const auto& array = values.get_ref<const json::array_t&>();
  const auto commits = parse_pending_commits(array);
  // Three of six survive. A null payload counts as present, but a missing one drops the commit, as
  // does an event type that is not a string. The fifth element stays and loses only its numeric id
  // and its incomplete envelope.
  ASSERT_EQ(commits.size(), 3u);
  EXPECT_EQ(commits[0], (PendingCommit{"world_commit", nullptr, std::nullopt, std::nullopt}));
  EXPECT_EQ(commits[1], (PendingCommit{"world_commit", json::array({1}), std::nullopt, std::nullopt}));
  EXPECT_EQ(commits[2], (PendingCommit{"board_commit", json::object(), "c", envelope()}));
  EXPECT_EQ(pending_commit_to_json(commits[0]).dump(),
            R"({"client_event_id":null,"event_type":"world_commit","payload":null,"yrs":null})");
}

TEST(SessionUsers, ChooseTheDisplayNameKeyFirstThenItsValue) {
  const json users = json::parse(R"([
    {"user_id": "a", "display_name": null, "username": "ann"},
    {"user_id": "b", "username": "bob", "profile_picture_url": "https://p/b.png"},
    {"user_id": 3, "display_name": "x"},
    {"user_id": "c", "display_name": "Цой", "profile_picture_url": 5},
    {"user_id": "d"}
  ])");
  const auto& array = users.get_ref<const json::array_t&>();
  // A display_name key wins even when its value is null, so "a" gets an empty name and not "ann";
  // username counts only when that key is missing. A numeric user_id drops the user, a numeric
  // picture only the picture.
  EXPECT_EQ(parse_session_users(array), (std::vector<BoardParticipant>{{"a", "", std::nullopt},
                                                                       {"b", "bob", "https://p/b.png"},
                                                                       {"c", "Цой", std::nullopt},
                                                                       {"d", "", std::nullopt}}));
}

TEST(PublicSettings, ObjectAndArrayForms) {
  struct Case {
    const char* body;
    std::optional<PublicServerSettings> settings;
  };
  // Missing fields stay false and unknown keys are ignored, but one null, one number or a fifth
  // array element refuses the whole body. A repeated key is refused too, which takes more than a
  // plain json::parse, as that quietly keeps the last value.
  const Case cases[] = {
      {"{}", PublicServerSettings{}},
      {R"({"google_login_enabled": true, "other": [1]})", PublicServerSettings{false, true, false, false}},
      {R"({"google_login_enabled": null})", std::nullopt},
      {R"({"vk_login_enabled": 1})", std::nullopt},
      {R"({"vk_login_enabled": true, "vk_login_enabled": false})", std::nullopt},
      {"[true]", PublicServerSettings{true, false, false, false}},
      {"[true, false, true, true]", PublicServerSettings{true, false, true, true}},
      {"[true, null]", std::nullopt},
      {"[true, true, true, true, true]", std::nullopt},
      {"\"on\"", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_public_server_settings(c.body);
    EXPECT_EQ(got.has_value(), c.settings.has_value()) << c.body;
    // Both sides must hold a value before they are dereferenced; a mismatch was already reported
    // above.
    if (got && c.settings) {
      EXPECT_EQ(*got, *c.settings) << c.body;
    }
  }
}

}  // namespace
}  // namespace tarvel::client
