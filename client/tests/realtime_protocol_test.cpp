/*
 * Tests the functions that turn one realtime frame, or one outgoing item, into changes of the link
 * state, calls on a sink and an optional outcome that ends the session. The fixture holds a
 * config, a state and a recording sink; a test feeds it JSON text, binary envelopes or outgoing
 * records, then looks at what the sink got and what the state kept. It starts in canonical mode,
 * with a document cursor; event-mode tests clear the cursor in both config and state first.
 * Further tests save pending commits to real files under the temporary directory, and compare two
 * ways of building a commit frame on seeded random records.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <fstream>
#include <string>
#include <vector>

#include "tarvel/client/base64.hpp"
#include "tarvel/client/pending_file.hpp"
#include "tarvel/client/presence_preview.hpp"
#include "tarvel/client/realtime_protocol.hpp"
#include "tarvel/client/records.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::client {
namespace {

using nlohmann::json;

// Stands in for the board and keeps what the handlers deliver, in order of arrival. Setting
// board_gone makes event() answer false, which the handlers take as the board being closed;
// presences and participant lists are recorded regardless.
struct RecordingSink : RealtimeSink {
  std::vector<RealtimeEvent> events;
  std::vector<PresenceEvent> presences;
  std::vector<std::vector<BoardParticipant>> lists;
  bool board_gone = false;
  bool event(RealtimeEvent e) override {
    // Checked before the push, so a refused event leaves no trace in events.
    if (board_gone) return false;
    events.push_back(std::move(e));
    return true;
  }
  void presence(PresenceEvent e) override { presences.push_back(std::move(e)); }
  void participants(std::vector<BoardParticipant> users) override { lists.push_back(std::move(users)); }
};

// Builds one envelope by hand, so the reader is tested against fixed bytes and not against the
// client's own writer. A four-byte length comes first, then the body: a byte 1, seq in eight
// bytes, four zero bytes, the lengths of id and update in four bytes each, then the id and the
// update. For frame_of(5, "a", {1}) the body is 1+8+4+4+4+1+1 = 23 bytes and the result 27.
std::vector<std::uint8_t> frame_of(std::int64_t seq, std::string_view id, std::vector<std::uint8_t> update) {
  std::vector<std::uint8_t> body;
  // Appends the low bytes of v, most significant first: be(5, 4) gives 0, 0, 0, 5.
  auto be = [&body](std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  body.push_back(1);
  be(static_cast<std::uint64_t>(seq), 8);
  be(0, 4);
  be(id.size(), 4);
  be(update.size(), 4);
  body.insert(body.end(), id.begin(), id.end());
  body.insert(body.end(), update.begin(), update.end());
  std::vector<std::uint8_t> out;
  // The prefix counts the body without its own four bytes, so it can be written only once the body
  // is complete.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(body.size() >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A minimal commit with an empty payload and no document envelope. Passing nullopt leaves the id
// open, which the canonical-mode test needs to see one assigned.
PendingCommit commit_with(std::optional<std::string> id) {
  return PendingCommit{"world_commit", json::object(), std::move(id), std::nullopt};
}

// Config and state each carry the cursor, and a test that wants event mode has to reset both. The
// session id "me" is what marks a message as the client's own.
class RealtimeProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.session_id = "me";
    config_.canonical = CanonicalCursor{6, 3};
    // The handlers advance the copy in the state; it starts at seq 6, generation 3, so tests can
    // use numbers on either side of 6.
    state_.canonical = config_.canonical;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name keep tests that run in parallel out of each other's files. The
    // directory is not created here: saving a commit has to create it.
    pending_dir_ = std::filesystem::temp_directory_path() /
                   ("rt_protocol_kept_" + std::to_string(::getpid()) + "_" + test->name());
    config_.pending_path = pending_dir_ / "b1.json";
  }
  // Removing a directory that was never created is no error, so tests that save nothing need no
  // special case.
  void TearDown() override { std::filesystem::remove_all(pending_dir_); }
  std::optional<SessionOutcome> text(const json& message) { return handle_text_frame(config_, state_, message.dump(), sink_); }
  // Keeps order and duplicates, so a comparison shows exactly which entries were removed.
  std::vector<std::optional<std::string>> pending_ids() const {
    std::vector<std::optional<std::string>> ids;
    for (const auto& c : state_.pending) ids.push_back(c.client_event_id);
    return ids;
  }

  std::filesystem::path pending_dir_;
  RealtimeConfig config_;
  RealtimeLinkState state_;
  RecordingSink sink_;
};

TEST_F(RealtimeProtocol, SequenceNumbersReadAsSigned64OrZero) {
  // A string, a fraction, a missing member and a number past the signed range all read as 0. The
  // last number is 2^64-1, which a plain cast would turn into -1; it is parsed from text so that
  // it is stored as unsigned.
  const std::vector<std::pair<json, std::int64_t>> cases = {
      {json{{"seq", 7}}, 7},
      {json{{"seq", -3}}, -3},
      {json{{"seq", "7"}}, 0},
      {json{{"seq", 7.5}}, 0},
      {json::parse(R"({"seq":18446744073709551615})"), 0},
      {json::object(), 0},
  };
  for (const auto& [message, want] : cases) EXPECT_EQ(message_seq(message), want) << message.dump();
}

TEST_F(RealtimeProtocol, UpdatesBelowTheCursorAreStillAppliedAndTheCursorOnlyRises) {
  // Two zero bytes encode to "AAA=", the same update text that other tests write out directly.
  const std::string b64 = base64_encode(std::vector<std::uint8_t>{0, 0});
  EXPECT_FALSE(text({{"type", "yrs_update"}, {"seq", 8}, {"yupdate", b64}}));
  // Seq 5 is below both the start at 6 and the 8 just seen. It still reaches the sink, but the
  // cursor stays at the maximum of 8.
  EXPECT_FALSE(text({{"type", "yrs_update"}, {"seq", 5}, {"yupdate", b64}}));
  ASSERT_EQ(sink_.events.size(), 2u);
  EXPECT_EQ(std::get<RemoteUpdate>(sink_.events[0]).seq, 8);
  EXPECT_EQ(std::get<RemoteUpdate>(sink_.events[1]).seq, 5);
  EXPECT_EQ(state_.canonical->seq, 8);
  EXPECT_EQ(state_.canonical->base_generation, 3);
}

TEST_F(RealtimeProtocol, BinaryFramesHandEveryEnvelopeInOrder) {
  auto bytes = frame_of(5, "a", {1});
  // 9 comes before 8 so that a cursor simply set to the last envelope would end at 8 and fail the
  // check below.
  for (auto seq : {9, 8}) {
    auto more = frame_of(seq, "b", {2});
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  EXPECT_FALSE(handle_binary_frame(config_, state_, bytes, sink_));
  ASSERT_EQ(sink_.events.size(), 3u);
  EXPECT_EQ(std::get<RemoteUpdate>(sink_.events[1]), (RemoteUpdate{{2}, 9}));
  EXPECT_EQ(state_.canonical->seq, 9);

  // The first two envelopes are still complete, yet neither is delivered: the frame is checked to
  // its end before anything is handed on.
  bytes.pop_back();  // truncated: the whole frame is refused
  sink_.events.clear();
  EXPECT_FALSE(handle_binary_frame(config_, state_, bytes, sink_));
  EXPECT_TRUE(sink_.events.empty());
}

TEST_F(RealtimeProtocol, UpdatesAreIgnoredInEventModeAndBadBase64IsRefused) {
  EXPECT_FALSE(text({{"type", "yrs_update"}, {"seq", 9}, {"yupdate", "@@@"}}));
  // From here on the updates are well formed, and the absent cursor alone is the reason they are
  // dropped, in text and binary form alike.
  config_.canonical.reset();
  state_.canonical.reset();
  EXPECT_FALSE(text({{"type", "yrs_update"}, {"seq", 9}, {"yupdate", "AAA="}}));
  EXPECT_FALSE(handle_binary_frame(config_, state_, frame_of(9, "a", {1}), sink_));
  EXPECT_TRUE(sink_.events.empty());
}

TEST_F(RealtimeProtocol, ClosedBoardStopsTheSession) {
  sink_.board_gone = true;
  // A default SessionOutcome is a Stop, as the nack tests also show. An empty optional would not
  // equal it, so this checks that the session really ends.
  EXPECT_EQ(text({{"type", "yrs_update"}, {"seq", 9}, {"yupdate", "AAA="}}), SessionOutcome{});
  // The cursor stays at 6 although the update carried 9: one the board did not take must not count
  // as received.
  EXPECT_EQ(state_.canonical->seq, 6);
}

TEST_F(RealtimeProtocol, UnreadableTextFramesAreIgnored) {
  // In turn: no JSON, JSON that is no object, a type that is no string, an unknown type, and no
  // type. Each is skipped without ending the session.
  for (std::string_view frame : {"not json", "[]", R"({"type":5})", R"({"type":"unknown"})", R"({"seq":3})"}) {
    EXPECT_FALSE(handle_text_frame(config_, state_, frame, sink_)) << frame;
  }
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_TRUE(sink_.presences.empty());
}

// Builds a commit with one despawn as its forward action. The entity id 2^33 does not fit in 32
// bits, so a reader that narrows it would lose it. Members of extra are merged in at the top
// level, replacing those of the same name.
json despawn_commit(std::int64_t seq, json extra) {
  json message = {{"type", "commit"}, {"seq", seq},
                  {"payload", {{"actions", json::array({{{"forward", json::array({{{"type", "despawn"}, {"entity", 1ull << 33}}})},
                                                         {"inverse", json::array()}}})}}}};
  message.update(extra);
  return message;
}

TEST_F(RealtimeProtocol, CommitsInEventModeComeFromOtherSessionsOnly) {
  config_.canonical.reset();
  state_.canonical.reset();
  // The client's own commit is not applied but still moves last_seq to 1, which is why the foreign
  // commit with seq 1 that follows counts as already seen.
  EXPECT_FALSE(text(despawn_commit(1, {{"session_id", "me"}})));
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_FALSE(text(despawn_commit(1, {{"session_id", "other"}})));  // same seq: ignored
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_FALSE(text(despawn_commit(2, {{"session_id", "other"}})));
  EXPECT_FALSE(text(despawn_commit(3, json::object())));  // no session: foreign
  ASSERT_EQ(sink_.events.size(), 2u);
  EXPECT_EQ(std::get<RemoteCommands>(sink_.events[0]).commands.size(), 1u);
  EXPECT_EQ(state_.last_seq, 3);
}

TEST_F(RealtimeProtocol, CommitsInCanonicalModeNeverApplyTheirActions) {
  // "x" marks a commit this client sent. Its return from the server clears the mark; "y" was never
  // sent from here, and even so yields no event.
  state_.sent_ids = {"x"};
  EXPECT_FALSE(text(despawn_commit(1, {{"client_event_id", "x"}})));
  EXPECT_TRUE(state_.sent_ids.empty());
  EXPECT_FALSE(text(despawn_commit(2, {{"client_event_id", "y"}})));
  EXPECT_TRUE(sink_.events.empty());  // the foreign change arrives as its document update
  EXPECT_EQ(state_.last_seq, 2);
}

TEST_F(RealtimeProtocol, AckRemovesEveryPendingCommitWithTheId) {
  // "a" is queued twice, so removing just the first match would leave one behind.
  state_.pending = {commit_with("a"), commit_with("b"), commit_with("a")};
  state_.sent_ids = {"a", "b"};
  EXPECT_FALSE(text({{"type", "ack"}, {"client_event_id", "a"}}));
  // An id that is no string matches nothing and leaves the list as it was.
  EXPECT_FALSE(text({{"type", "ack"}, {"client_event_id", 5}}));
  EXPECT_EQ(pending_ids(), (std::vector<std::optional<std::string>>{"b"}));
  // An ack does not clear sent_ids; the mark goes when the commit itself comes back, as the
  // canonical-mode test above shows.
  EXPECT_EQ(state_.sent_ids.size(), 2u);
}

TEST_F(RealtimeProtocol, NackPaths) {
  // One nack with the outcome, the ids left pending and the rejection expected; an empty rejected
  // means that no event may be sent.
  struct Case {
    json message;
    SessionOutcome::Kind end;
    std::vector<std::optional<std::string>> pending;
    std::optional<CommitRejected> rejected;
  };
  // Only the JSON boolean true makes a nack retryable: the session disconnects and the list stays
  // whole. The string "true" counts as a refusal. Refusing "b" drops it and what was queued after
  // it, so a, b, c, d becomes a. An unknown or missing id drops nothing but still stops the
  // session, and a missing reason gets a default text.
  const std::vector<Case> cases = {
      {{{"type", "nack"}, {"client_event_id", "b"}, {"retryable", true}}, SessionOutcome::Kind::Disconnected, {"a", "b", "c", "d"}, {}},
      {{{"type", "nack"}, {"client_event_id", "b"}, {"retryable", "true"}, {"reason", "bad"}},
       SessionOutcome::Kind::Stop, {"a"}, CommitRejected{"bad", "b"}},
      {{{"type", "nack"}, {"client_event_id", "z"}}, SessionOutcome::Kind::Stop, {"a", "b", "c", "d"},
       CommitRejected{"canonical commit rejected", "z"}},
      {{{"type", "nack"}}, SessionOutcome::Kind::Stop, {"a", "b", "c", "d"}, CommitRejected{"canonical commit rejected", std::nullopt}},
  };
  for (const auto& c : cases) {
    // Refilled for each case, since a refusal shortens the list.
    state_.pending = {commit_with("a"), commit_with("b"), commit_with("c"), commit_with("d")};
    state_.sent_ids = {"a", "b"};
    sink_.events.clear();
    auto end = text(c.message);
    ASSERT_TRUE(end) << c.message.dump();
    EXPECT_EQ(end->kind, c.end) << c.message.dump();
    EXPECT_EQ(pending_ids(), c.pending) << c.message.dump();
    if (c.rejected) {
      ASSERT_EQ(sink_.events.size(), 1u);
      EXPECT_EQ(std::get<CommitRejected>(sink_.events[0]), *c.rejected);
    } else {
      EXPECT_TRUE(sink_.events.empty());
    }
  }
}

TEST_F(RealtimeProtocol, ResyncAndOrdinal) {
  // A negative ordinal is dropped without an event, so the two events counted below are 42 and the
  // resync.
  EXPECT_FALSE(text({{"type", "id_ordinal"}, {"ordinal", -1}}));
  EXPECT_FALSE(text({{"type", "id_ordinal"}, {"ordinal", 42}}));
  // A resync both tells the board and ends the session.
  EXPECT_EQ(text({{"type", "resync"}}), SessionOutcome{});
  ASSERT_EQ(sink_.events.size(), 2u);
  EXPECT_EQ(std::get<IdOrdinal>(sink_.events[0]).ordinal, 42u);
  EXPECT_TRUE(std::holds_alternative<Resync>(sink_.events[1]));
}

TEST_F(RealtimeProtocol, PresenceFromOthersOnly) {
  // Skipped because the payload's client_id equals the session id; the next message is skipped for
  // having no payload. The third shows that the sender may also be named by "userId".
  text({{"type", "preview"}, {"payload", {{"client_id", "me"}}}, {"user_id", "u"}});
  text({{"type", "preview"}, {"user_id", "u"}});
  text({{"type", "preview"}, {"payload", {{"x", 1}}}, {"userId", "v"}});
  // Entries of a list are judged one by one: the own entry and the null payload are passed over,
  // and "w" after them still arrives.
  text({{"type", "cursors"}, {"users", json::array({{{"payload", {{"client_id", "me"}}}}, {{"payload", nullptr}},
                                                     {{"payload", {{"y", 2}}}, {"user_id", "w"}}})}});
  text({{"type", "cursors"}, {"users", "nope"}});
  EXPECT_EQ(sink_.presences, (std::vector<PresenceEvent>{{"v", {{"x", 1}}}, {"w", {{"y", 2}}}}));
}

// A peer's element previews reach the board within what a frame applies: of "transforms" the
// first kMaxPreviewTransforms entries whose numbers are finite f32, scales and sides within their
// bound; bad handle edits and cursors are dropped; the rest of the payload stays as it came.
TEST_F(RealtimeProtocol, PresencePreviewsAreBoundedWhereTheyAreRead) {
  // A valid entry that comes first in the lists built by with(), so each case shows that a bad
  // neighbour is dropped alone.
  const json good = {{"entity", 7}, {"position", {1.5, -2}}, {"scale", {2, 1}}, {"rotation", 0.5}, {"width", 30}, {"height", 40}};
  const auto with = [&](json entry) { return json{{"mode", "move"}, {"transforms", json::array({good, std::move(entry)})}}; };
  const auto kept = [&](std::initializer_list<json> entries) { return json{{"mode", "move"}, {"transforms", entries}}; };
  json many = {{"mode", "move"}, {"transforms", json::array()}};
  // Five entries over the limit, numbered from 0, so the expected list shows that the first ones
  // are kept and the last five cut.
  for (std::size_t i = 0; i < kMaxPreviewTransforms + 5; ++i) many["transforms"].push_back({{"entity", i}});
  json many_kept = many;
  many_kept["transforms"].erase(many_kept["transforms"].begin() + kMaxPreviewTransforms, many_kept["transforms"].end());
  struct Case {
    const char* name;
    json payload, delivered;
  };
  // The largest finite f32 is about 3.4e38, so 1e39 and -1e300 fit a double but not an f32. 1e6 is
  // finite and fails only the side bound. A payload whose sole member is dropped is still
  // delivered, as an empty object.
  const Case cases[] = {
      {"as our select tool sends", with({{"entity", 8}, {"position", {0, 0}}}),
       kept({good, {{"entity", 8}, {"position", {0, 0}}}})},
      {"missing members are the board's defaults", with({{"entity", 8}}), kept({good, {{"entity", 8}}})},
      {"a position past f32", with({{"entity", 8}, {"position", {1e39, 0}}}), kept({good})},
      {"a position of one number", with({{"entity", 8}, {"position", {1}}}), kept({good})},
      {"a scale past the side bound", with({{"entity", 8}, {"scale", {1e6, 1}}}), kept({good})},
      {"a rotation past f32", with({{"entity", 8}, {"rotation", -1e300}}), kept({good})},
      {"a width of 0", with({{"entity", 8}, {"width", 0}, {"height", 5}}), kept({good})},
      {"a height past the side bound", with({{"entity", 8}, {"width", 5}, {"height", 1e6}}), kept({good})},
      {"an entry that is no object", with(3), kept({good})},
      {"more entries than a frame applies", many, many_kept},
      {"transforms that are no list, carried as they came", {{"mode", "move"}, {"transforms", "x"}},
       {{"mode", "move"}, {"transforms", "x"}}},
      {"a handle edit past f32", {{"handle_edit", {{"entity", 7}, {"handle_id", 1}, {"position", {0, 1e39}}}}}, json::object()},
      {"a handle edit", {{"handle_edit", {{"entity", 7}, {"handle_id", 1}, {"position", {0, 1}}}}},
       {{"handle_edit", {{"entity", 7}, {"handle_id", 1}, {"position", {0, 1}}}}}},
      {"a cursor past f32", {{"cursor", {{"x", 1e39}, {"y", 0}}}, {"timer", 1}}, {{"timer", 1}}},
      {"a laser past f32", {{"laser", {{"x", 0}, {"y", -1e39}}}}, json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.presences.clear();
    // The same payload goes through a single preview and through a cursor list, and both routes
    // must trim it alike.
    text({{"type", "preview"}, {"payload", c.payload}, {"user_id", "u"}});
    text({{"type", "cursors"}, {"users", json::array({{{"payload", c.payload}, {"user_id", "w"}}})}});
    ASSERT_EQ(sink_.presences.size(), 2u);
    EXPECT_EQ(sink_.presences[0].payload, c.delivered);
    EXPECT_EQ(sink_.presences[1].payload, c.delivered);
  }
}

TEST_F(RealtimeProtocol, SessionsUpdateAlwaysSendsAList) {
  // Without "users" the sink still gets a call, with an empty list.
  text({{"type", "sessions_update"}});
  text({{"type", "sessions_update"}, {"users", json::array({{{"user_id", "u"}, {"display_name", "Ann"}}})}});
  ASSERT_EQ(sink_.lists.size(), 2u);
  EXPECT_TRUE(sink_.lists[0].empty());
  ASSERT_EQ(sink_.lists[1].size(), 1u);
  EXPECT_EQ(sink_.lists[1][0].user_id, "u");
}

TEST_F(RealtimeProtocol, PreviewGetsTheDisplayNameUnlessItHasOne) {
  config_.display_name = "Ann";
  auto step = handle_outgoing(config_, state_, RealtimeOutgoing::Preview{{{"x", 1}}}, sink_);
  ASSERT_TRUE(step.frame);
  // The exact text can be compared because nlohmann's default object keeps its keys sorted. That
  // puts display_name before x, whatever the order of insertion.
  EXPECT_EQ(*step.frame, (WsFrame{false, R"({"payload":{"display_name":"Ann","x":1},"session_id":"me","type":"preview"})"}));
  step = handle_outgoing(config_, state_, RealtimeOutgoing::Preview{{{"display_name", "Bob"}}}, sink_);
  EXPECT_EQ(step.frame->data, R"({"payload":{"display_name":"Bob"},"session_id":"me","type":"preview"})");
}

TEST_F(RealtimeProtocol, CommitInCanonicalModeIsKeptOnceWithAnId) {
  auto step = handle_outgoing(config_, state_, RealtimeOutgoing::Commit{commit_with(std::nullopt)}, sink_);
  ASSERT_TRUE(step.frame);
  ASSERT_EQ(state_.pending.size(), 1u);
  const std::string id = *state_.pending[0].client_event_id;
  // 36 characters is the length of a UUID in text form. The same id must stand in the record, its
  // payload, the sent set and the frame, or a later ack could not be matched to the commit.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(state_.pending[0].payload["client_event_id"], id);
  EXPECT_TRUE(state_.sent_ids.contains(id));
  EXPECT_EQ(json::parse(step.frame->data)["client_event_id"], id);

  // The commit now carries its id, so it is sent again but not added a second time, in memory or
  // in the file.
  step = handle_outgoing(config_, state_, RealtimeOutgoing::Commit{state_.pending[0]}, sink_);  // queued again
  EXPECT_TRUE(step.frame);
  EXPECT_EQ(state_.pending.size(), 1u);
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_EQ(load_pending_commits(*config_.pending_path).size(), 1u);
}

// Without a file only an empty list is kept: a commit is refused with a text saying so, and
// withdrawn before it is sent. Event mode keeps nothing and touches no file.
TEST_F(RealtimeProtocol, PendingCommitsAreKeptOnlyWhereAFileHoldsThem) {
  // One combination of mode, file path and number of commits, with the error expected from
  // keep_pending, if any.
  struct Case {
    bool canonical;
    bool path;
    std::size_t commits;
    std::optional<std::string> error;
    bool file;  // whether a file is left afterwards
  };
  // With a path but no commits no file is left, so an absent file and an empty list mean the same.
  const Case cases[] = {
      {true, false, 0, std::nullopt, false},
      {true, false, 1, "no pending-commit file for 1 commits", false},
      {true, false, 2, "no pending-commit file for 2 commits", false},
      {true, true, 0, std::nullopt, false},
      {true, true, 2, std::nullopt, true},
      {false, false, 1, std::nullopt, false},
      {false, true, 1, std::nullopt, false},
  };
  const auto file = *config_.pending_path;
  for (const auto& c : cases) {
    std::filesystem::remove_all(pending_dir_);
    // Each case works on its own copy, because resetting the cursor or the path must not carry
    // over to the next.
    RealtimeConfig config = config_;
    if (!c.canonical) config.canonical.reset();
    if (!c.path) config.pending_path.reset();
    RealtimeLinkState state;
    for (std::size_t i = 0; i < c.commits; ++i) state.pending.push_back(commit_with(std::to_string(i)));
    const auto kept = keep_pending(config, state);
    // Reads as mode, path and count: "102" is canonical mode without a path and with two commits.
    const std::string label = std::to_string(c.canonical) + std::to_string(c.path) + std::to_string(c.commits);
    if (c.error) {
      ASSERT_FALSE(kept) << label;
      EXPECT_EQ(kept.error(), *c.error) << label;
    } else {
      // The streamed text is evaluated only when the check fails, so error() is not read from a
      // successful result.
      EXPECT_TRUE(kept) << label << ": " << kept.error();
    }
    EXPECT_EQ(std::filesystem::exists(file), c.file) << label;
    if (c.file) {
      EXPECT_EQ(load_pending_commits(file), state.pending) << label;
    }
  }

  // The same refusal through handle_outgoing: the commit leaves both the list and the sent set,
  // the board is told to resync, and the session ends with no frame.
  config_.pending_path.reset();
  auto step = handle_outgoing(config_, state_, RealtimeOutgoing::Commit{commit_with("new")}, sink_);
  EXPECT_FALSE(step.frame);
  EXPECT_EQ(step.end, SessionOutcome{});
  EXPECT_TRUE(state_.pending.empty());
  EXPECT_FALSE(state_.sent_ids.contains("new"));
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Resync>(sink_.events[0]));
}

TEST_F(RealtimeProtocol, CommitThatCannotBeSavedIsWithdrawn) {
  const auto dir = std::filesystem::temp_directory_path() / ("rt_protocol_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  config_.pending_path = dir / "pending.json";
  // Fills the list to its limit, so one more commit makes the save fail. The size checked below
  // shows that only the new entry was taken back.
  for (std::size_t i = 0; i < kMaxPendingCommits; ++i) state_.pending.push_back(commit_with(std::to_string(i)));
  auto step = handle_outgoing(config_, state_, RealtimeOutgoing::Commit{commit_with("new")}, sink_);
  EXPECT_FALSE(step.frame);
  EXPECT_EQ(step.end, SessionOutcome{});
  EXPECT_EQ(state_.pending.size(), kMaxPendingCommits);
  EXPECT_FALSE(state_.sent_ids.contains("new"));
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Resync>(sink_.events[0]));

  // With room again the same id goes through, since the withdrawal left no trace of it. One kept
  // entry plus the new one makes the two read from the file.
  state_.pending.resize(1);
  step = handle_outgoing(config_, state_, RealtimeOutgoing::Commit{commit_with("new")}, sink_);
  EXPECT_TRUE(step.frame);
  EXPECT_EQ(load_pending_commits(*config_.pending_path).size(), 2u);
  std::filesystem::remove_all(dir);
}

TEST_F(RealtimeProtocol, CommitInEventModeIsSentAsItIs) {
  config_.canonical.reset();
  state_.canonical.reset();
  auto step = handle_outgoing(config_, state_, RealtimeOutgoing::Commit{commit_with(std::nullopt)}, sink_);
  ASSERT_TRUE(step.frame);
  EXPECT_FALSE(step.frame->binary);
  // In event mode no id is generated; the member is sent as null, and neither the list nor the
  // sent set records the commit.
  EXPECT_TRUE(json::parse(step.frame->data)["client_event_id"].is_null());
  EXPECT_TRUE(state_.pending.empty());
  EXPECT_TRUE(state_.sent_ids.empty());
}

TEST_F(RealtimeProtocol, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
  // 0xff can never occur in UTF-8, and 0xc3 opens a two-byte sequence that is cut off here. Each
  // becomes U+FFFD, three bytes long, so three bytes in become seven out.
  const std::string bad = "a\xff\xc3";
  const std::string replaced = "a\xEF\xBF\xBD\xEF\xBF\xBD";
  config_.display_name = bad;
  auto preview = handle_outgoing(config_, state_, RealtimeOutgoing::Preview{{{"name", bad}}}, sink_);
  ASSERT_TRUE(preview.frame);
  EXPECT_EQ(json::parse(preview.frame->data)["payload"], (json{{"display_name", replaced}, {"name", replaced}}));

  for (const bool binary : {false, true}) {
    PendingCommit commit{bad, json{{"text", bad}}, bad, std::nullopt};
    // An envelope whose update decodes is what switches the frame to binary. These four base64
    // characters stand for three bytes, the 3 subtracted below.
    if (binary) commit.yrs = ClientYrsEnvelope{"yrs-v1", 1, 1, 3, 0, 7, "AAEC"};
    auto step = handle_outgoing(config_, state_, RealtimeOutgoing::Commit{commit}, sink_);
    ASSERT_TRUE(step.frame) << binary;
    EXPECT_EQ(step.frame->binary, binary);
    std::string_view text = step.frame->data;
    if (binary) text = text.substr(4, text.size() - 4 - 3);  // the header JSON between length and update
    const json sent = json::parse(text);
    EXPECT_EQ(sent["event_type"], replaced);
    EXPECT_EQ(sent["client_event_id"], replaced);
    EXPECT_EQ(sent["payload"]["text"], replaced);
  }
  EXPECT_TRUE(sink_.events.empty());
}

// The frame written straight from the record against the one of the built message, on seeded
// records: texts that need escaping or are not UTF-8, numbers at their limits, envelopes
// without an update or with one that does not decode, nested payloads.
TEST(CommitFrame, IsTheFrameOfTheBuiltMessage) {
  // A fixed seed repeats the same records on every run, so the round number in a failure is enough
  // to find its record.
  std::mt19937_64 rng(20261218);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // The text with a zero byte is given its length explicitly; from a plain literal the string
  // would end before it.
  const std::vector<std::string> texts = {"", "ce-1", "world_commit", "yrs-v1", "Доска", "a\"b", "back\\slash",
                                          "tab\there", "nl\n", std::string("nul\0x", 5), "\x7f", "a\xff\xc3",
                                          "\xe2\x82", "😀", "6f1c2e9a-0b1d-4c3e-9f00-1234567890ab"};
  const std::vector<std::int64_t> numbers = {0, 1, -1, 41, std::numeric_limits<std::int32_t>::max(),
                                             std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int64_t>::max(),
                                             std::numeric_limits<std::int64_t>::min()};
  const auto text = [&] { return texts[pick(texts.size())]; };
  const auto number = [&] { return numbers[pick(numbers.size())]; };
  // A std::function, because the lambda has to call itself. Below depth 3 only the five scalar
  // cases can be drawn, so containers nest at most four deep and the recursion ends.
  std::function<json(int)> value = [&](int depth) -> json {
    switch (pick(depth > 3 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return number();
      case 3: return static_cast<double>(number()) / 7.0;
      case 4: return text();
      case 5: {
        json a = json::array();
        for (std::size_t i = pick(4); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        for (std::size_t i = pick(4); i > 0; --i) o[text()] = value(depth + 1);
        return o;
      }
    }
  };
  // Draws the four kinds equally often: empty, two malformed texts, and proper base64 of 0 to 599
  // random bytes.
  const auto update = [&]() -> std::string {
    switch (pick(4)) {
      case 0: return "";
      case 1: return "AAE";  // not a multiple of four
      case 2: return "AB==";  // unused bits set
      default: {
        std::vector<std::uint8_t> bytes(pick(600));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        return base64_encode(bytes);
      }
    }
  };
  int binary = 0;
  for (int round = 0; round < 3000; ++round) {
    PendingCommit commit{text(), value(0), std::nullopt, std::nullopt};
    if (pick(4) != 0) commit.client_event_id = text();
    if (pick(5) != 0) {
      // Draws inside braces run left to right, which keeps the records the same across compilers.
      // The casts keep the low 32 bits, so the largest 64-bit number becomes -1 and the smallest
      // 0.
      commit.yrs = ClientYrsEnvelope{text(), static_cast<std::int32_t>(number()), static_cast<std::int32_t>(number()),
                                     number(), number(), rng(), update()};
    }
    const std::string session = text();
    const json message = build_commit_message(commit, session);
    const auto bytes = commit_binary_frame(message);
    // The reference result: binary if the built message yields a binary frame, otherwise its JSON
    // text. The replace handler is needed because dump() throws on text that is not UTF-8.
    const WsFrame expected = bytes ? WsFrame{true, std::string(bytes->begin(), bytes->end())}
                                   : WsFrame{false, message.dump(-1, ' ', false, json::error_handler_t::replace)};
    binary += expected.binary;
    ASSERT_EQ(commit_frame(commit, session), expected) << "round " << round;
  }
  // Guards against a run that compares text frames alone. If just the proper base64 updates go out
  // as binary, that is about 3000 × 4/5 × 1/4 = 600 rounds, well above the bound.
  EXPECT_GT(binary, 300);  // both forms are compared
}

// A pending-commit file that cannot be written: its path is a directory with something in it.
class RealtimeProtocolPendingFile : public RealtimeProtocol {
 protected:
  void SetUp() override {
    // The base must run first, because it sets pending_path, which is replaced below.
    RealtimeProtocol::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("rt_pending_log_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "b1.json");
    // The file inside keeps the directory from being removed as if it were a file or replaced by
    // one, so both kinds of save fail. The temporary stream closes at the end of the statement.
    std::ofstream(dir_ / "b1.json" / "x") << "x";
    config_.pending_path = dir_ / "b1.json";
    // The log sink is global and this one captures the fixture, so the previous one is kept to be
    // put back.
    previous_ = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view text) {
      if (level == utils::LogLevel::Warn && target == "tarvel_client") warnings_.emplace_back(text);
    });
  }
  void TearDown() override {
    // Restored before the rest is torn down, so that no later log line reaches a fixture that is
    // gone.
    utils::set_log_sink(previous_);
    std::filesystem::remove_all(dir_);
    RealtimeProtocol::TearDown();
  }

  std::filesystem::path dir_;
  std::vector<std::string> warnings_;
  utils::LogSink previous_;
};

TEST_F(RealtimeProtocolPendingFile, FailedSavesAfterAckAndNackAreLoggedWithTheFileAndTheError) {
  const std::string path = config_.pending_path->string();
  state_.pending = {commit_with("a")};
  // The ack empties the list, and saving an empty list means removing the file, hence "cannot
  // remove". The failed save is only logged; the session goes on.
  EXPECT_FALSE(text({{"type", "ack"}, {"client_event_id", "a"}}));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_TRUE(warnings_[0].starts_with("realtime: pending commits not saved: cannot remove " + path + ": "))
      << warnings_[0];

  state_.pending = {commit_with("a"), commit_with("b"), commit_with("c")};
  // Here "a" stays pending, so the save has to write a file and fails with "cannot replace". The
  // list in memory is cut all the same. Only the start of the warning is compared, as the rest is
  // the system's own error text.
  EXPECT_EQ(text({{"type", "nack"}, {"client_event_id", "b"}}), SessionOutcome{});
  EXPECT_EQ(pending_ids(), (std::vector<std::optional<std::string>>{"a"}));
  ASSERT_EQ(warnings_.size(), 2u);
  EXPECT_TRUE(warnings_[1].starts_with("realtime: pending commits not saved: cannot replace " + path + ": "))
      << warnings_[1];

  // No file to remove is success, and nothing is logged.
  std::filesystem::remove_all(dir_);
  state_.pending = {commit_with("a")};
  EXPECT_FALSE(text({{"type", "ack"}, {"client_event_id", "a"}}));
  // Still the two warnings from before.
  EXPECT_EQ(warnings_.size(), 2u);
}

}  // namespace
}  // namespace tarvel::client
