// The shared timer, media playback and notice helpers on a clock the test sets.
#include <gtest/gtest.h>

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/follow.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;

// The helpers read the time through a function that hands back `now`, so a test moves time by
// assigning to the field and nothing has to sleep. That function captures this fixture, so
// TearDown replaces it with an empty one before the fixture is destroyed; otherwise a later reader
// of the clock would reach a dead object.
class SharedStateTest : public ::testing::Test {
 protected:
  void SetUp() override { set_now_ms([this] { return now; }); }
  void TearDown() override { set_now_ms({}); }
  // In milliseconds. It starts well above zero, so times before it, such as now - 8000, stay
  // positive.
  double now = 1'000'000.0;
};

// The six seconds run from the second notice: it is shown at 1,003,000 and ends at 1,009,000, not
// six seconds after the first one.
TEST_F(SharedStateTest, ANoticeLastsSixSecondsAndALaterOneReplacesIt) {
  EXPECT_EQ(current_notice(), std::nullopt);
  show_notice("первое");
  now += 3000.0;
  show_notice("второе");
  const double shown = now;
  struct Case {
    double at;
    std::optional<std::string> text;
  };
  // The order of the rows matters. The last one turns the clock back to shown + 1 after the notice
  // was found expired, and still expects nothing: a read that finds the notice too old has to drop
  // it, not just hide it. The end is exclusive, so 5999 ms still shows the text and 6000 ms does
  // not.
  for (const Case& c : std::vector<Case>{{shown, "второе"}, {shown + 5999.0, "второе"}, {shown + 6000.0, std::nullopt},
                                         {shown + 1.0, std::nullopt}}) {
    now = c.at;
    EXPECT_EQ(current_notice(), c.text) << c.at - shown;
  }
}

TEST_F(SharedStateTest, UploadFailuresNameTheKindOnlyForSizeErrors) {
  struct Case {
    const char* kind;
    const char* error;
    const char* text;
  };
  // A size error is known by 413 or by "too large" in either letter case. Other errors, an empty
  // one included, give the general text even when the kind is known.
  const std::vector<Case> cases{
      {"image", "HTTP 413", "Изображение слишком большое — превышен лимит размера"},
      {"video", "upload failed: http 413", "Видео слишком большое — превышен лимит размера"},
      {"audio", "Payload Too Large", "Аудиофайл слишком большой — превышен лимит размера"},
      {"pdf", "file TOO LARGE", "PDF слишком большой — превышен лимит размера"},
      {"file", "413", "Файл слишком большой — превышен лимит размера"},
      {"pdf", "timeout after 30 s", "Не удалось загрузить файл"},
      {"image", "", "Не удалось загрузить файл"},
  };
  for (const Case& c : cases) EXPECT_EQ(upload_failure_notice(c.kind, c.error), c.text) << c.kind << " " << c.error;
}

TEST_F(SharedStateTest, FitWithinScalesTheLargerSideToTheLimit) {
  struct Case {
    std::uint32_t w, h, limit, out_w, out_h;
  };
  // 4000 × 1000 within 2000 is halved to 2000 × 500. 3 × 10000 within 100 would be 0.03 wide, so
  // the smaller side is raised to 1. A size already within the limit is not enlarged, and 0 × 0
  // stays empty instead of gaining that minimum.
  const std::vector<Case> cases{{4000, 1000, 2000, 2000, 500}, {3, 10000, 100, 1, 100}, {2000, 500, 2000, 2000, 500},
                                {100, 50, 2000, 100, 50},      {1000, 1, 10, 10, 1},   {0, 0, 10, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(fit_within(c.w, c.h, c.limit), (std::pair<std::uint32_t, std::uint32_t>{c.out_w, c.out_h}))
        << c.w << "×" << c.h << " within " << c.limit;
  }
}

TEST_F(SharedStateTest, ATimerValueAppliesOnlyWithALargerRevision) {
  struct Case {
    const char* what;
    json value;
    bool applied;
    TimerStatus status;
  };
  // Revisions are compared with the 10 of the timer built in the loop. A revision given as a
  // string is refused though its digits read as 13.
  const std::vector<Case> cases{
      {"equal revision", json{{"rev", 10}, {"status", "running"}}, false, TimerStatus::Paused},
      {"larger revision", json{{"rev", 11}, {"status", "running"}, {"endsAt", 5000}}, true, TimerStatus::Running},
      {"another status counts as idle", json{{"rev", 12}, {"status", "stopped"}}, true, TimerStatus::Idle},
      {"a revision that is no number", json{{"rev", "13"}, {"status", "paused"}}, false, TimerStatus::Paused},
      {"paused", json{{"rev", 14}, {"status", "paused"}, {"endsAt", nullptr}, {"remainingSec", 30}}, true,
       TimerStatus::Paused},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so an applied row can't raise the revision that the next one has to
    // beat.
    TimerModel timer{std::optional<double>(100.0), 60, 40, 10.0, TimerStatus::Paused};
    EXPECT_EQ(apply_timer_update(timer, c.value), c.applied) << c.what;
    EXPECT_EQ(timer.status, c.status) << c.what;
  }
  TimerModel timer{std::nullopt, 60, 60, 0.0, TimerStatus::Idle};
  // The update has no remainingSec, so the old 60 stays while the duration becomes 90.
  ASSERT_TRUE(apply_timer_update(timer, {{"rev", 1}, {"status", "running"}, {"endsAt", 90000}, {"durationSec", 90}}));
  EXPECT_EQ(timer.ends_at, 90000.0);
  EXPECT_EQ(timer.duration_sec, 90);
  EXPECT_EQ(timer.remaining_sec, 60);
  // Here endsAt is present but null, which clears the earlier 90000; a null differs from a missing
  // field.
  ASSERT_TRUE(apply_timer_update(timer, {{"rev", 2}, {"status", "paused"}, {"endsAt", nullptr}, {"remainingSec", 12}}));
  EXPECT_EQ(timer.ends_at, std::nullopt);
  EXPECT_EQ(timer.remaining_sec, 12);
}

TEST_F(SharedStateTest, TheTimerPayloadCarriesEndsAtOnlyWhenRunning) {
  const json running = timer_payload({std::optional<double>(123.0), 300, 0, 7.0, TimerStatus::Running}, "s1");
  EXPECT_EQ(running, (json{{"timer",
                            {{"status", "running"},
                             {"durationSec", 300},
                             {"remainingSec", 0},
                             {"endsAt", 123.0},
                             {"rev", 7.0},
                             {"byId", "s1"}}}}));
  // endsAt is expected as an explicit null, not left out: the payload is const, and reading a
  // missing key from a const json is not allowed.
  const json idle = timer_payload({std::nullopt, 300, 300, 8.0, TimerStatus::Idle}, "");
  EXPECT_TRUE(idle["timer"]["endsAt"].is_null());
  EXPECT_EQ(idle["timer"]["status"], "idle");
}

TEST_F(SharedStateTest, RememberedMediaStatesAndTheirPayloads) {
  // The remembered states live outside the fixture, so they are emptied here and again at the end
  // to keep entity 5 from passing between tests.
  media_playback_states_tls().clear();
  remember_media_playback(5, "https://a/v.mp4", "k/v.mp4", 12.0f);
  remember_media_playback(5, "", "", 99.0f);  // keeps the earlier entry
  ASSERT_TRUE(media_playback_states_tls().contains(5));
  EXPECT_EQ(media_playback_states_tls().at(5).duration, 12.0f);

  struct Case {
    std::uint64_t entity;
    float duration;
    json url;
    double expected_duration;
  };
  // A duration of zero or less falls back to the remembered 12, while a positive one wins. Nothing
  // was remembered for entity 6, so it gets an empty URL and a zero duration.
  for (const Case& c : std::vector<Case>{{5, 0.0f, "https://a/v.mp4", 12.0}, {5, -1.0f, "https://a/v.mp4", 12.0},
                                         {5, 3.5f, "https://a/v.mp4", 3.5}, {6, 0.0f, "", 0.0}}) {
    const json p = build_media_playback(c.entity, "video", c.duration, 4.0);
    EXPECT_EQ(p["url"], c.url);
    EXPECT_EQ(p["duration"].get<double>(), c.expected_duration);
    EXPECT_EQ(p["playing"], true);
    EXPECT_EQ(p["time"], 4.0);
    EXPECT_FALSE(p.contains("geom")) << "no board, no frame";
  }
  // A duration that is no number becomes 0 and the missing object key becomes null, so bad
  // properties still give a complete payload.
  const json props = {{"url", "https://a/s.mp3"}, {"duration", "long"}};
  const json p = build_scheduled_media_payload(7, "audio", props);
  EXPECT_EQ(p, (json{{"entity", 7},
                     {"kind", "audio"},
                     {"url", "https://a/s.mp3"},
                     {"objectKey", nullptr},
                     {"duration", 0},
                     {"time", 0.0},
                     {"playing", true},
                     {"scheduledStart", true}}));
  media_playback_states_tls().clear();
}

TEST_F(SharedStateTest, APlayingPayloadAimsPastItsTransitUpToFiveSeconds) {
  struct Case {
    const char* what;
    json payload;
    double target;
  };
  // The age of the message is added to its time, held between 0 and 5 seconds: 8 s gives 10 + 5,
  // 1.5 s gives 11.5, and a send time 0.9 s ahead adds nothing. Paused media does not move, so its
  // age is ignored.
  const std::vector<Case> cases{
      {"8 s old", json{{"time", 10}, {"playing", true}, {"sentAt", now - 8000.0}}, 15.0},
      {"1.5 s old", json{{"time", 10}, {"playing", true}, {"sentAt", now - 1500.0}}, 11.5},
      {"from the future", json{{"time", 10}, {"playing", true}, {"sentAt", now + 900.0}}, 10.0},
      {"paused", json{{"time", 10}, {"playing", false}, {"sentAt", now - 1500.0}}, 10.0},
      {"no send time", json{{"time", 10}, {"playing", true}}, 10.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(media_playback_target_secs(c.payload, now), c.target) << c.what;
}

TEST(RemoteCursorItems, APointerIsPlacedThroughTheCamera) {
  // An 800 × 600 view centred on (100, -50) at zoom 2. The pointer is 10 units right of and 10
  // below the centre, so it lands 20 pixels from the middle each way, at (420, 320). The colour
  // bytes are packed with the first one highest.
  const core::Camera camera{800, 600, 100, -50, 2};
  const RemoteCursorItem item = remote_cursor_screen_item({"Анна", 0, 110, -40, {0x12, 0x34, 0x56}}, camera);
  EXPECT_EQ(item, (RemoteCursorItem{"Анна", 400 + 10 * 2, 300 + 10 * 2, 0x123456}));
  EXPECT_EQ(remote_cursor_screen_item({"", 0, 100, -50, {}}, camera), (RemoteCursorItem{"", 400, 300, 0}))
      << "an empty name is kept";
}

}  // namespace
}  // namespace tarvel::desktop::board
