// The tick's shared-state steps through `update`: the timer between two participants on the
// stand-in (revisions, the end rung and sent once), voting's end and vote casts, the avatar
// downloads with their back-off, shared audio following a remote player, and the scheduled
// start.
#include <gtest/gtest.h>

#include <cstring>

#include "board_session_fixture.hpp"
#include "shared_state_steps.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/media/audio_playback.hpp"
#include "tarvel/desktop/media/media_clock.hpp"
#include "tarvel/desktop/media/video_playback.hpp"
#include "tarvel/plugins/audio-element/components.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/ui/render/offscreen.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// A WAV file of silence: 16-bit mono PCM at 8 kHz.
// A card's sound of that length, its other fields at their defaults.
plugin_audio_element::AudioSource sound_of(float duration) {
  plugin_audio_element::AudioSource source;
  source.duration = duration;
  return source;
}

// The buffer starts zeroed, so only the 44 header bytes are written and the samples stay silent.
// One second gives 8000 samples, 16000 data bytes and a vector of 16044.
std::vector<std::uint8_t> silent_wav(double seconds) {
  const std::uint32_t rate = 8000, samples = static_cast<std::uint32_t>(seconds * rate), data = samples * 2;
  std::vector<std::uint8_t> out(44 + data, 0);
  // Copies exactly four bytes, without the terminator, so each tag must be four characters long;
  // that is why "fmt " carries a trailing space.
  auto put = [&](std::size_t at, const char* text) { std::memcpy(out.data() + at, text, 4); };
  // Writes the lowest byte first, as WAV requires, whatever the byte order of the machine running
  // the test.
  auto u32 = [&](std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i)); };
  auto u16 = [&](std::size_t at, std::uint16_t v) { out[at] = std::uint8_t(v), out[at + 1] = std::uint8_t(v >> 8); };
  // The RIFF size leaves out its own first 8 bytes, hence 36 + data and not 44 + data. The format
  // chunk is 16 bytes long: format 1 (PCM), one channel.
  put(0, "RIFF"), u32(4, 36 + data), put(8, "WAVE"), put(12, "fmt "), u32(16, 16), u16(20, 1), u16(22, 1);
  // The byte rate is 8000 * 2 = 16000, a frame takes 2 bytes and a sample has 16 bits; these must
  // agree with the sizes computed above.
  u32(24, rate), u32(28, rate * 2), u16(32, 2), u16(34, 16), put(36, "data"), u32(40, data);
  return out;
}

class SharedState : public testing::BoardSessionTest {
 protected:
  void SetUp() override {
    BoardSessionTest::SetUp();
    set_env("TARVEL_API", service.base_url());
    set_env("SDL_AUDIODRIVER", "dummy");
    // The player's clock stands still, so a position changes only through a seek or a start and
    // the tests can compare it exactly.
    media::set_media_clock([] { return 500.0; });
    // The callback holds `this`, so TearDown has to take it out again before the fixture is gone.
    set_timer_tone([this] { ++tones; });
    // These lists live outside the fixture. Items left by an earlier test would be merged by this
    // test's first tick.
    board::board_timer_updates_tls().clear();
    board::board_voting_updates_tls().clear();
    board::board_media_playback_updates_tls().clear();
    board::host_vote_events_tls().clear();
    state.auth_token = "test-token";
  }
  void TearDown() override {
    // Player, clock, tone, published snapshot and local user id are all set outside the fixture,
    // so each is put back here and the next test starts without them.
    media::clear_audio_playback();
    media::stop_video();
    media::set_media_clock({});
    set_timer_tone({});
    board::publish_board_shared(nullptr);
    board::set_local_user_id("");
    // The second session was built on the base fixture's device and queue, so it goes before the
    // base is torn down.
    theirs.reset();
    BoardSessionTest::TearDown();
  }

  // Our board, shown in the active tab, and a second participant's session on it.
  void two_participants(const std::string& id) {
    service.command({{"cmd", "user"}, {"id", "u2"}, {"token", "t2"}});
    ASSERT_TRUE(open(id));
    board::LoadedBoard other = loaded(id);
    // The same loaded board with another token makes the service see a different user on the
    // second connection.
    other.connection->token = "t2";
    auto built = board::build_board_session(device, queue, std::move(other));
    ASSERT_TRUE(built.has_value()) << built.error();
    theirs = std::move(*built);
    // Waits until the service counts both sockets; a message sent earlier could miss the second
    // participant.
    ASSERT_TRUE(testing::eventually([&] { return service.command({{"cmd", "ws_stats"}, {"board", id}}).at("sockets") == 2; }));
    state.tabs.push_back(BoardTab{id, id});
    // Index 0 is the home tab, so 1 selects the board just added.
    state.active_tab = 1;
  }

  // What the other participant received from us with this key, once a marker we send after
  // everything else has arrived.
  std::vector<json> they_received(const char* key) {
    // A new number for each call keeps a marker from an earlier call from ending this one. Small
    // whole numbers are exact as floats, so the comparison below can use ==.
    const float marker = static_cast<float>(++markers);
    EXPECT_TRUE(session().outgoing->send(client::RealtimeOutgoing::Preview{{{"cursor", {{"x", marker}, {"y", 0}}}}}).has_value());
    // Declared outside the polling lambda, which may run several times: events taken from the
    // channel in one round must survive into the next.
    std::vector<json> found;
    EXPECT_TRUE(testing::eventually([&] {
      while (auto e = theirs->named_events->try_recv()) {
        // The marker ends the collection at once, and events behind it stay in the channel for the
        // next call.
        if (e->payload.contains("cursor") && e->payload["cursor"]["x"] == marker) return true;
        if (e->payload.contains(key)) found.push_back(e->payload[key]);
      }
      return false;
    }));
    return found;
  }

  // Returns the messages that the tick's tasks produced without applying them. A test that wants
  // their effect in `state` passes them to `update` itself.
  std::vector<Message> tick() { return run(update(state, Message::Tick{})); }
  std::size_t requests_to(const std::string& method, const std::string& target) {
    std::size_t n = 0;
    // The target is compared whole, query included; each request that matches adds 1 to the count.
    for (const json& r : service.requests()) n += r.at("method") == method && r.at("target") == target;
    return n;
  }

  AppState state;
  std::unique_ptr<board::BoardSession> theirs;
  int tones = 0;
  int markers = 0;
};

// Of the three queued items only the first counts: revision 3 is older than 5, and the second 5 is
// not newer. The timer therefore stays paused at 120 of 300 seconds.
TEST_F(SharedState, TimerRevisionsAndTheEndRungAndSentOnce) {
  two_participants("timer");
  board::board_timer_updates_tls() = {
      json{{"rev", 5}, {"status", "paused"}, {"durationSec", 300}, {"remainingSec", 120}, {"endsAt", nullptr}},
      json{{"rev", 3}, {"status", "running"}, {"durationSec", 60}, {"remainingSec", 60}, {"endsAt", now_ + 60000}},
      json{{"rev", 5}, {"status", "running"}, {"durationSec", 60}},
  };
  tick();
  EXPECT_EQ(state.board_timer.status, BoardTimerStatus::Paused);
  EXPECT_EQ(state.board_timer.remaining_sec, 120);
  EXPECT_EQ(state.board_timer.duration_sec, 300);
  EXPECT_EQ(state.board_timer.rev, 5);
  EXPECT_TRUE(state.board_timer.panel_open);
  // Values that are no 64-bit integers keep the old ones; an unknown status is idle.
  const std::vector<json> odd{json{{"rev", 6}, {"status", "odd"}, {"durationSec", 1.5}, {"remainingSec", 18446744073709551615u}}};
  // 1.5 is a fraction and 18446744073709551615 is 2^64 - 1, above the signed 64-bit range. Those
  // two fields are skipped one by one, while the revision and status of the same item are still
  // taken.
  merge_timer_items(state.board_timer, odd);
  EXPECT_EQ(state.board_timer.rev, 6);
  EXPECT_EQ(state.board_timer.status, BoardTimerStatus::Idle);
  EXPECT_EQ(state.board_timer.duration_sec, 300);
  EXPECT_EQ(state.board_timer.remaining_sec, 120);

  // Running and past its end: reset, rung once, sent once.
  board::board_timer_updates_tls() = {json{{"rev", 7}, {"status", "running"}, {"durationSec", 300}, {"endsAt", now_ - 1}}};
  tick();
  // The second tick finds the timer already idle, so it must neither ring nor send again.
  tick();
  EXPECT_EQ(tones, 1);
  EXPECT_EQ(state.board_timer.status, BoardTimerStatus::Idle);
  EXPECT_EQ(state.board_timer.remaining_sec, 300);
  EXPECT_FALSE(state.board_timer.ends_at);
  // The reset takes the current time as its revision, not the next number after 7.
  EXPECT_EQ(state.board_timer.rev, now_);
  // Read only after both ticks, so a second send would show up here as a second item.
  const std::vector<json> sent = they_received("timer");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["status"], "idle");
  EXPECT_EQ(sent[0]["rev"], now_);
  EXPECT_EQ(sent[0]["remainingSec"], 300);
}

TEST_F(SharedState, OnlyTheStarterEndsAnExpiredVotingAndVoteCastsAreSent) {
  state.tabs.push_back(BoardTab{"v1", "V"});
  state.active_tab = 1;
  service.command({{"cmd", "board"}, {"id", "v1"}});
  // The local user is the one in `startedBy`, which makes this client responsible for ending the
  // voting at the service.
  board::set_local_user_id("u1");
  const json voting{{"status", "active"}, {"sessionId", "s1"}, {"startedBy", "u1"}, {"rev", 1}, {"endsAt", now_ - 1}};
  state.voting.state = voting;
  state.voting.invite_open = true;
  tick();
  // The first tick has set the status to "ended", so this one must not post a second time.
  tick();
  EXPECT_EQ(requests_to("POST", "/boards/v1/voting/end"), 1u);
  EXPECT_EQ(state.voting.state->at("status"), "ended");
  EXPECT_FALSE(state.voting.invite_open);
  // Someone else's voting ends here too, but only its starter asks the service.
  json theirs_voting = voting;
  theirs_voting["startedBy"] = "u2";
  state.voting.state = theirs_voting;
  tick();
  EXPECT_EQ(requests_to("POST", "/boards/v1/voting/end"), 1u);
  EXPECT_EQ(state.voting.state->at("status"), "ended");

  // Only the first cast has a text candidate. The number and the item that is no object are
  // dropped without a request, which leaves one POST.
  board::host_vote_events_tls() = {json{{"candidate", "c7"}}, json{{"candidate", 7}}, json("odd")};
  tick();
  ASSERT_EQ(requests_to("POST", "/boards/v1/voting/vote"), 1u);
  for (const json& r : service.requests())
    if (r.at("target") == "/boards/v1/voting/vote") {
      EXPECT_EQ(json::parse(r.at("body").get<std::string>()), (json{{"candidate", "c7"}}));
    }
  // On the home tab a cast is dropped.
  state.active_tab = 0;
  board::host_vote_events_tls() = {json{{"candidate", "c8"}}};
  tick();
  EXPECT_EQ(requests_to("POST", "/boards/v1/voting/vote"), 1u);
}

TEST_F(SharedState, OneAvatarDownloadPerAddressAndAFailingOneBacksOff) {
  const std::string good = service.base_url() + "/assets/avatars/good.png";
  const std::string bad = service.base_url() + "/assets/avatars/missing.png";
  // A real picture, 8 by 8 with four bytes per pixel, because the downloaded bytes have to decode
  // as an image.
  ui::Pixels picture{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 90)};
  ASSERT_TRUE(ui::write_png(picture, (dir() / "a.png").string()).has_value());
  const std::string png = *read_file(dir() / "a.png");
  service.command({{"cmd", "asset"}, {"path", "/assets/avatars/good.png"},
                   {"body_b64", client::base64_encode({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()})}});
  // Four others join the board: two with one picture, one without, one whose picture fails.
  const std::vector<std::pair<std::string, std::optional<std::string>>> people{
      {"u2", good}, {"u3", good}, {"u4", std::nullopt}, {"u5", bad}};
  // A user without a picture is registered without the key, not with an empty address.
  for (const auto& [id, picture] : people) {
    json user{{"cmd", "user"}, {"id", id}, {"token", "t-" + id}};
    if (picture) user["picture"] = *picture;
    service.command(user);
  }
  ASSERT_TRUE(open("faces"));
  std::vector<std::unique_ptr<board::BoardSession>> others;
  for (const auto& person : people) {
    board::LoadedBoard other = loaded("faces");
    other.connection->token = "t-" + person.first;
    auto built = board::build_board_session(device, queue, std::move(other));
    ASSERT_TRUE(built.has_value()) << built.error();
    others.push_back(std::move(*built));
  }
  // Our frame takes the newest list of who is present and publishes it.
  ASSERT_TRUE(testing::eventually([&] {
    while (auto list = session().participant_updates->try_recv()) session().participants = std::move(*list);
    // Every update is a complete list that replaces the one before; five means the four others and
    // ourselves.
    return session().participants.size() == 5;
  }));
  board::publish_board_shared(board::build_board_snapshot(session(), "faces"));

  auto downloads = [&](const std::vector<Message>& messages) {
    return std::ranges::count_if(messages, [](const Message& m) { return m.kind() == Message::Kind::UserAvatarLoaded; });
  };
  std::vector<Message> first = tick();
  // The failing download also comes back as a message, so the count is 2: one for the address u2
  // and u3 share, one for u5's. u4 has no address to fetch.
  EXPECT_EQ(downloads(first), 2);  // the shared address once, the failing one once
  EXPECT_EQ(requests_to("GET", "/assets/avatars/good.png"), 1u);
  for (Message& m : first) update(state, std::move(m));
  ASSERT_TRUE(state.avatars.contains(good));
  // The source is 8 pixels wide, so the stored avatar has been scaled to 72.
  EXPECT_EQ(state.avatars.at(good).width, 72u);
  // Applying the messages clears the record of running downloads for the failure as well as for
  // the success.
  EXPECT_TRUE(state.avatar_fetches.empty());

  // The failing address waits 1 s, then 2 s, …; never on every tick.
  struct Step {
    // Time is added to the clock at each step, while `requests` is the total since the start of
    // the test.
    double after_ms;
    std::size_t requests;
  };
  // The waits after each failure are 1000, 2000 and 4000 ms. For example, 999 ms brings no request
  // and 1 ms more brings the second; after the fourth failure the delay stands at 8000.
  const std::vector<Step> steps{{0, 1}, {999, 1}, {1, 2}, {1999, 2}, {1, 3}, {3999, 3}, {1, 4}};
  for (const Step& s : steps) {
    now_ += s.after_ms;
    // The answers must be applied, since it is the failure message that sets the next delay.
    for (Message& m : tick()) update(state, std::move(m));
    EXPECT_EQ(requests_to("GET", "/assets/avatars/missing.png"), s.requests) << now_;
  }
  EXPECT_EQ(requests_to("GET", "/assets/avatars/good.png"), 1u);
  EXPECT_EQ(state.avatar_retries.at(bad).delay_ms, 8000.0);
  // The delay stops growing at five minutes.
  state.avatar_retries[bad].delay_ms = 250000;
  // Empty pixels mean a failed download. Doubling 250000 would give 500000, so the limit of 300000
  // applies.
  update(state, Message::UserAvatarLoaded{bad, {}});
  EXPECT_EQ(state.avatar_retries.at(bad).delay_ms, 300000.0);
}

TEST_F(SharedState, AudioFollowsARemotePlayerWithTheTransitAddedUpToFiveSeconds) {
  constexpr std::uint64_t kElement = 4242;
  const auto wav = std::make_shared<const std::vector<std::uint8_t>>(silent_wav(20));
  media::start_audio_playback(kElement, wav, 20.0f);
  ASSERT_TRUE(media::is_active_audio(kElement));
  struct Case {
    const char* what;
    json item;
    float position;
    bool playing;
  };
  // The cases run in order on one player, each starting where the last one stopped. The first
  // gives 3 + 5 = 8, as 8 s of transit is cut to 5; the second differs from that 8 by only 0.3 and
  // leaves it. The pause adds no transit, and 30 is cut to the length of 20.
  const std::vector<Case> cases{
      {"sent 8 s ago: time + 5 s", {{"time", 3}, {"playing", true}, {"sentAt", now_ - 8000}}, 8.0f, true},
      {"a drift of 0.3 s does not seek", {{"time", 7.7}, {"playing", true}, {"sentAt", now_}}, 8.0f, true},
      {"sent 1 s ago: time + 1 s", {{"time", 1}, {"playing", true}, {"sentAt", now_ - 1000}}, 2.0f, true},
      {"a pause seeks to the sent time", {{"time", 4}, {"playing", false}, {"sentAt", now_ - 3000}}, 4.0f, false},
      {"a sent time past the end stops at the end", {{"time", 30}, {"playing", false}}, 20.0f, false},
  };
  for (const Case& c : cases) {
    json item = c.item;
    item["entity"] = kElement;
    item["kind"] = "audio";
    item["duration"] = 20;
    board::board_media_playback_updates_tls() = {item};
    tick();
    const auto status = media::audio_playback_status();
    ASSERT_TRUE(status) << c.what;
    EXPECT_FLOAT_EQ(status->position, c.position) << c.what;
    EXPECT_EQ(status->playing, c.playing) << c.what;
  }
}

// The record asks for element 77 to start in 700 ms at position 5 of 20 seconds. It stays pending
// until a tick finds both the time reached and the bytes present.
TEST_F(SharedState, AScheduledStartWaitsForItsTimeAndItsBytes) {
  state.pending_media_start = PendingMediaStart{77, now_ + 700, 5.0f, 20.0f, false, {}, {}};
  tick();
  EXPECT_TRUE(state.pending_media_start);  // no bytes yet
  update(state, Message::AudioBytesLoaded{silent_wav(20), 77, 0.0f});
  tick();
  EXPECT_TRUE(state.pending_media_start);  // not yet time
  EXPECT_FALSE(media::is_active_audio(77));
  // Lands exactly on the start time, which already counts as reached.
  now_ += 700;
  tick();
  EXPECT_FALSE(state.pending_media_start);
  ASSERT_TRUE(media::is_active_audio(77));
  EXPECT_FLOAT_EQ(media::audio_playback_status()->position, 5.0f);  // 5 s of 20
}

TEST_F(SharedState, ARemotePlayOfAnElementNotPlayingHereDownloadsIt) {
  service.command({{"cmd", "board"}, {"id", "m1"}});
  service.command({{"cmd", "asset"}, {"path", "/assets/clip.wav"}, {"body_b64", client::base64_encode(silent_wav(1))}});
  state.tabs.push_back(BoardTab{"m1", "M"});
  state.active_tab = 1;
  const json play{{"entity", 55}, {"kind", "audio"}, {"playing", true}, {"time", 2}, {"duration", 9},
                  {"url", service.base_url() + "/assets/clip.wav"}};
  board::board_media_playback_updates_tls() = {play};
  // The result is only inspected and never applied, so element 55 is not playing when the
  // scheduled case begins.
  std::vector<Message> loaded = tick();
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_EQ(loaded[0].kind(), Message::Kind::AudioBytesLoaded);
  EXPECT_EQ(loaded[0].get<Message::AudioBytesLoaded>().element_id, 55u);
  EXPECT_EQ(loaded[0].get<Message::AudioBytesLoaded>().bytes, silent_wav(1));
  // Scheduled: the agreed start waits 700 ms for the bytes.
  json scheduled = play;
  scheduled["scheduledStart"] = true;
  board::board_media_playback_updates_tls() = {scheduled};
  // The tick creates the pending record and downloads; applying the message then stores the bytes
  // in that record instead of playing them.
  for (Message& m : tick()) update(state, std::move(m));
  ASSERT_TRUE(state.pending_media_start);
  // The 700 ms run from the tick that handled the item, as the item itself names no time.
  EXPECT_EQ(state.pending_media_start->start_at_ms, now_ + 700);
  EXPECT_EQ(state.pending_media_start->audio_bytes, silent_wav(1));
  EXPECT_FALSE(media::is_active_audio(55));
  now_ += 700;
  tick();
  EXPECT_TRUE(media::is_active_audio(55));
  // A pause for an element that plays nowhere here starts nothing; an unknown kind neither.
  media::clear_audio_playback();
  board::board_media_playback_updates_tls() = {json{{"entity", 56}, {"kind", "audio"}, {"playing", false}},
                                              json{{"entity", 57}, {"kind", "hologram"}, {"playing", true}},
                                              json{{"entity", -1}, {"kind", "audio"}, {"playing", true}}};
  // None of the three yields a message: a pause, an unknown kind, and an entity of -1, which is no
  // valid id.
  EXPECT_TRUE(tick().empty());
}

TEST_F(SharedState, ThePlayingSoundIsWrittenIntoItsElement) {
  ASSERT_TRUE(open("sound", 1));
  step(session());  // the first frame builds the elements
  const std::uint64_t element = testing::kClientBand;
  // The player knows the element's id, the world its own entity; components can only be read or
  // written through the latter.
  const auto entity = renderer::resolve_entity_id(host(), element);
  ASSERT_TRUE(entity);
  ASSERT_TRUE(host().world.insert(*entity, sound_of(0.0f)).has_value());
  media::start_audio_playback(element, std::make_shared<const std::vector<std::uint8_t>>(silent_wav(20)), 20.0f);
  // The argument is a fraction of the length: 0.25 of 20 s is the position 5.0 expected below.
  media::seek_audio(0.25f);
  tick();
  // A duration of 0 counts as unknown and is filled in from the player.
  EXPECT_FLOAT_EQ(host().world.get<plugin_audio_element::AudioSource>(*entity)->duration, 20.0f);
  const auto* playback = host().world.get<plugin_audio_element::AudioPlayback>(*entity);
  ASSERT_TRUE(playback);
  EXPECT_FLOAT_EQ(playback->position, 5.0f);
  EXPECT_TRUE(playback->playing);
  // A known duration is kept; a paused sound is written as paused.
  host().world.get_mut<plugin_audio_element::AudioSource>(*entity)->duration = 19.0f;
  media::toggle_audio_pause();
  tick();
  // The player still says 20, but the 19 already on the card is not overwritten.
  EXPECT_FLOAT_EQ(host().world.get<plugin_audio_element::AudioSource>(*entity)->duration, 19.0f);
  EXPECT_FALSE(host().world.get<plugin_audio_element::AudioPlayback>(*entity)->playing);
}

TEST_F(SharedState, ACardWhoseSoundIsNoLongerActiveStopsShowingPlay) {
  ASSERT_TRUE(open("sound", 2));
  step(session());
  const auto first = renderer::resolve_entity_id(host(), testing::kClientBand);
  const auto second = renderer::resolve_entity_id(host(), testing::kClientBand + 1);
  ASSERT_TRUE(first && second);
  for (const auto e : {*first, *second})
    ASSERT_TRUE(host().world.insert(e, sound_of(20.0f)).has_value());
  // Leaves the first card marked as playing at 3 s although the player never started it, as after
  // a switch to another sound.
  ASSERT_TRUE(host().world.insert(*first, plugin_audio_element::AudioPlayback{3.0f, true}).has_value());
  media::start_audio_playback(testing::kClientBand + 1,
                              std::make_shared<const std::vector<std::uint8_t>>(silent_wav(20)), 20.0f);
  tick();
  // Only the flag is cleared; the card keeps its position of 3 s.
  EXPECT_EQ(*host().world.get<plugin_audio_element::AudioPlayback>(*first), (plugin_audio_element::AudioPlayback{3.0f, false}));
  EXPECT_TRUE(host().world.get<plugin_audio_element::AudioPlayback>(*second)->playing);
  // A cleared player leaves no card playing either.
  media::clear_audio_playback();
  tick();
  EXPECT_FALSE(host().world.get<plugin_audio_element::AudioPlayback>(*second)->playing);
}

TEST_F(SharedState, LoadedBytesGoToTheirPendingStartOrPlayAtOnce) {
  const std::vector<std::uint8_t> wav = silent_wav(2);
  // Audio bytes of another element play at once; the pending start stays as it was.
  state.pending_media_start = PendingMediaStart{2, now_ + 700, 0.0f, 12.0f, false, {}, {}};
  // The record waits for element 2, so bytes for element 1 bypass it and play straight away.
  update(state, Message::AudioBytesLoaded{wav, 1, 2.0f});
  EXPECT_TRUE(media::is_active_audio(1));
  EXPECT_TRUE(state.pending_media_start->audio_bytes.empty());
  // Video bytes for an audio start of the same element are not kept for it.
  state.pending_media_start = PendingMediaStart{3, now_ + 700, 0.0f, 12.0f, false, {}, {}};
  update(state, Message::VideoBytesLoaded{wav, 3, 2.0f});
  // The check is about where the bytes go: they start as video for element 3 even though a start
  // for the same element is pending.
  EXPECT_TRUE(media::is_active_video(3));
  EXPECT_TRUE(state.pending_media_start->video_bytes.empty());
  EXPECT_TRUE(state.pending_media_start->audio_bytes.empty());
  media::stop_video();
  // Its own bytes wait in the record; a duration of 0 keeps the record's.
  state.pending_media_start = PendingMediaStart{4, now_ + 700, 0.0f, 12.0f, false, {}, {}};
  update(state, Message::AudioBytesLoaded{wav, 4, 0.0f});
  EXPECT_EQ(state.pending_media_start->audio_bytes, wav);
  EXPECT_EQ(state.pending_media_start->duration, 12.0f);
  EXPECT_FALSE(media::is_active_audio(4));
  // A second arrival for the same element with a real duration replaces the 12 s in the record.
  update(state, Message::AudioBytesLoaded{wav, 4, 3.5f});
  EXPECT_EQ(state.pending_media_start->duration, 3.5f);
  // Empty bytes with no start waiting for them do nothing.
  state.pending_media_start.reset();
  update(state, Message::AudioBytesLoaded{{}, 5, 1.0f});
  update(state, Message::VideoBytesLoaded{{}, 6, 1.0f});
  EXPECT_FALSE(media::is_active_audio(5));
  EXPECT_FALSE(media::is_active_video(6));
  // Element 1 has been playing since the first step; neither the video in between nor the empty
  // bytes replaced it.
  EXPECT_TRUE(media::is_active_audio(1));
}

}  // namespace
}  // namespace tarvel::desktop
