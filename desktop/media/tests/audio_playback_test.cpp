// Sound elements on SDL's disk driver, decoded from clips the real ffmpeg makes; positions
// read the test's clock.
#include "tarvel/desktop/media/audio_playback.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "media_fixture.hpp"
#include "tarvel/desktop/media/media_clock.hpp"

namespace tarvel::desktop::media {
namespace {

using namespace testing;

// Time stands still unless a test adds to `now`, so positions can be compared exactly.
class AudioPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_disk_audio("audio_playback.raw");
    set_media_clock([this] { return now; });
  }
  void TearDown() override {
    // The playback is cleared while its clock still works; then the clock is removed, because its
    // lambda points into this fixture.
    clear_audio_playback();
    set_media_clock({});
  }
  static std::shared_ptr<const std::vector<std::uint8_t>> sine(double seconds, const std::string& format) {
    // Length and format are both in the name, as in sine_2000.ogg, so different clips do not share
    // a file.
    const std::string name = "sine_" + std::to_string(int(seconds * 1000)) + "." + format;
    return read_bytes(make_clip(name, "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                                          std::to_string(seconds)));
  }
  // Far from 0, so a position taken from the raw clock instead of a difference would stand out.
  double now = 1000.0;
};

TEST_F(AudioPlaybackTest, MeasuresEncodedSoundsAndRefusesWhatIsNoSound) {
  for (const char* format : {"ogg", "wav", "flac", "mp3"}) {
    const auto length = audio_has_positive_duration(sine(1.0, format));
    // The tolerance leaves room for padding: MP3 codes whole frames of 1,152 samples, about 26 ms
    // each at 44,100 Hz.
    ASSERT_TRUE(length.has_value()) << format;
    EXPECT_NEAR(*length, 1.0f, 0.06f) << format;
  }
  // No bytes at all and bytes that are no sound both give nullopt, not a length of 0.
  EXPECT_EQ(audio_has_positive_duration(std::make_shared<const std::vector<std::uint8_t>>()), std::nullopt);
  EXPECT_EQ(audio_has_positive_duration(
                std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(4096, 0x5a))),
            std::nullopt);
}

TEST_F(AudioPlaybackTest, StartPlaysTheElementAndAGivenDurationOfZeroIsMeasured) {
  start_audio_playback(7, sine(2.0, "ogg"), 0.0f);
  ASSERT_TRUE(is_active_audio(7));
  now += 0.5;
  const auto status = audio_playback_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->entity, 7u);
  EXPECT_NEAR(status->duration, 2.0f, 0.05f);
  EXPECT_FLOAT_EQ(status->position, 0.5f);
  EXPECT_TRUE(status->playing);

  start_audio_playback(8, sine(2.0, "ogg"), 3.0f);  // a second element stops the first
  EXPECT_FALSE(is_active_audio(7));
  EXPECT_TRUE(is_active_audio(8));
  // The given length stands, although the clip itself lasts 2 s.
  EXPECT_FLOAT_EQ(audio_playback_status()->duration, 3.0f);
}

TEST_F(AudioPlaybackTest, SeeksClampTheFractionAndKeepThePausedState) {
  struct Case {
    float fraction;
    bool paused;
    float position;
    bool playing;
  };
  // In a 5 s sound -1 clamps to 0 s, 2 clamps to 5 s, and 0.25 lands on 1.25 s.
  const Case cases[] = {{-1.0f, false, 0.0f, true}, {0.5f, false, 2.5f, true}, {0.25f, true, 1.25f, false},
                        {2.0f, true, 5.0f, false}, {0.0f, true, 0.0f, false}};
  const auto bytes = sine(5.0, "ogg");
  for (const Case& c : cases) {
    start_audio_playback(1, bytes, 5.0f);
    // Moves to 1 s first, a position no case expects, so a seek that did nothing would fail.
    now += 1.0;
    if (c.paused) toggle_audio_pause();
    seek_audio(c.fraction);
    auto status = audio_playback_status();
    ASSERT_TRUE(status.has_value());
    EXPECT_FLOAT_EQ(status->position, c.position) << c.fraction;
    EXPECT_EQ(status->playing, c.playing) << c.fraction;
    now += 0.5;  // a paused sound stands still, a running one moves on
    EXPECT_FLOAT_EQ(audio_playback_status()->position, c.playing ? c.position + 0.5f : c.position) << c.fraction;
  }
}

TEST_F(AudioPlaybackTest, PauseStopsTheClockAndResumeGoesOnFromThere) {
  start_audio_playback(1, sine(5.0, "ogg"), 5.0f);
  now += 1.0;
  toggle_audio_pause();
  // These two seconds fall in the pause: the position stays at 1.0, and after resuming for half a
  // second it is 1.5, not 3.5.
  now += 2.0;
  EXPECT_EQ(audio_playback_status(), (AudioStatus{1, 1.0f, 5.0f, false}));
  toggle_audio_pause();
  now += 0.5;
  EXPECT_EQ(audio_playback_status(), (AudioStatus{1, 1.5f, 5.0f, true}));
}

TEST_F(AudioPlaybackTest, AFinishedSoundPlaysAgainFromTheStartOnToggle) {
  start_audio_playback(3, sine(0.3, "wav"), 0.0f);
  // The queue drains on the output's own time, whatever the test's clock says.
  ASSERT_TRUE(eventually([] { return !audio_playback_status()->playing; }));
  const auto finished = audio_playback_status();
  // The test's clock has not moved, so the full position comes from the sound being finished and
  // not from elapsed time.
  EXPECT_FLOAT_EQ(finished->position, finished->duration);
  toggle_audio_pause();
  const auto again = audio_playback_status();
  EXPECT_TRUE(again->playing);
  EXPECT_FLOAT_EQ(again->position, 0.0f);
  now += 0.1;
  EXPECT_FLOAT_EQ(audio_playback_status()->position, 0.1f);
}

// An empty queue finishes a sound, and so does reaching a known length. With a length of 0 the
// position 0 has not reached an end, so a sound still queued goes on.
TEST(AudioFinished, AnUnmeasuredLengthWaitsForTheQueue) {
  struct Case {
    std::size_t queued;
    float position, duration;
    bool finished;
  };
  for (const Case& c : {Case{0, 0.0f, 0.0f, true}, Case{1, 0.0f, 0.0f, false}, Case{1, 2.0f, 2.0f, true},
                        Case{1, 1.0f, 2.0f, false}, Case{0, 1.0f, 2.0f, true}})
    EXPECT_EQ(audio_finished(c.queued, c.position, c.duration), c.finished)
        << c.queued << " " << c.position << " " << c.duration;
}

TEST_F(AudioPlaybackTest, NoDeviceAndUndecodableBytesAreWarningsAndTheSoundPlaysOn) {
  LogCapture log;
  EXPECT_TRUE(start_audio_playback(1, sine(5.0, "ogg"), 5.0f).has_value());
  // The failed start must leave element 1 playing; the same is checked again below when the device
  // cannot open.
  const auto bad = start_audio_playback(2, std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(512, 7)), 1.0f);
  EXPECT_EQ(bad, std::unexpected(AudioStartFailure::Undecodable)) << "the caller is told, to tell the user";
  EXPECT_TRUE(log.has_prefix("tarvel::audio audio: decode: "));
  EXPECT_TRUE(is_active_audio(1));
  setenv("SDL_DISKAUDIOFILE", "/nonexistent-dir/out.raw", 1);  // the device cannot open
  EXPECT_EQ(start_audio_playback(3, sine(5.0, "ogg"), 5.0f), std::unexpected(AudioStartFailure::NoOutputDevice));
  EXPECT_TRUE(log.has_prefix("tarvel::audio audio: no output device: "));
  EXPECT_TRUE(is_active_audio(1));
  // The first sound still answers to controls after both failures, so it was not merely left
  // marked as active.
  toggle_audio_pause();
  EXPECT_FALSE(audio_playback_status()->playing);
}

TEST(TimerTone, PlaysSixTenthsOfASecondAt880HzWithPeakOneFifth) {
  use_disk_audio("timer_tone.raw");
  play_tone_now();
  const std::vector<float> samples = read_samples("timer_tone.raw");
  // Starting from opposite ends makes the assertion below fail when the file holds nothing but
  // silence.
  std::size_t first = samples.size(), last = 0;
  float peak = 0.0f;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != 0.0f) {
      first = std::min(first, i);
      last = i;
    }
    peak = std::max(peak, std::abs(samples[i]));
  }
  ASSERT_LT(first, last);
  // The sine starts at 0, so the first written sample is the tone's second.
  const double seconds = double(last - first + 2) / 48000.0;
  // From the tone's second sample to its last the indices differ by 28,798; adding 2 gives 28,800,
  // which is 0.6 s.
  EXPECT_NEAR(seconds, 0.6, 0.001);
  EXPECT_NEAR(peak, 0.2f, 0.001f);
  std::size_t rising = 0;
  // Each period crosses zero upwards once. The tone has 528 periods and its start is not counted,
  // so 527 crossings give about 878.3 Hz, within the tolerance of 3.
  for (std::size_t i = first; i < last; ++i)
    if (samples[i] < 0.0f && samples[i + 1] >= 0.0f) ++rising;
  EXPECT_NEAR(double(rising) / seconds, 880.0, 3.0);
}

TEST(TimerTone, PlaysOnAThreadOfItsOwn) {
  use_disk_audio("timer_tone_thread.raw");
  // Removes the output of an earlier run, whose samples would otherwise satisfy the check at once.
  std::remove(output_path("timer_tone_thread.raw").c_str());
  play_timer_tone();
  // The tone's thread is detached and cannot be joined, so the test polls the file until enough of
  // it has been written.
  ASSERT_TRUE(eventually([] {
    const auto samples = read_samples("timer_tone_thread.raw");
    std::size_t loud = 0;
    for (float s : samples) loud += std::abs(s) > 0.1f;
    return loud > 19000;  // two thirds of the 28,800 samples exceed half the peak
  }));
}

}  // namespace
}  // namespace tarvel::desktop::media
