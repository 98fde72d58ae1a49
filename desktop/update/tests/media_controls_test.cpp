// A medium's own controls through `update` and the tick, as the program drives them: the
// board's play press downloads the file from the service and starts the player, the next
// press and the video bar pause and seek it, and the tick ends a video at its end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "board_session_fixture.hpp"
#include "service_fixture.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/media/audio_playback.hpp"
#include "tarvel/desktop/media/media_clock.hpp"
#include "tarvel/desktop/media/video_playback.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// ffmpeg's children start slowly on a loaded machine.
constexpr std::chrono::seconds kPlaybackWait{30};

// A clip that the real ffmpeg makes from its test sources.
std::vector<std::uint8_t> generated_media_file(const std::string& name, const std::string& source) {
  const std::string path = ::testing::TempDir() + "/media-controls-" + name;
  const std::string command = "ffmpeg -y -loglevel error " + source + " '" + path + "' </dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return bytes;
}

class MediaControls : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    set_env("SDL_AUDIODRIVER", "dummy");
    media::set_media_clock([this] { return clock_; });
    service.command({{"cmd", "board"}, {"id", "media"}});
    state.tabs.push_back(BoardTab{"media", "Медиа"});
    state.active_tab = 1;
    state.auth_token = "test-token";
  }
  void TearDown() override {
    media::clear_audio_playback();
    media::stop_video();
    media::set_media_clock({});
    board::host_media_events_tls().clear();
    ServiceTest::TearDown();
  }

  // A generated file served by the stand-in, and a press on its element's play button; the
  // press's payload, for the presses that follow.
  json first_press(const char* event, const std::string& name, const std::string& source, std::uint64_t entity,
                   float duration) {
    const std::vector<std::uint8_t> bytes = generated_media_file(name, source);
    EXPECT_FALSE(bytes.empty()) << name;
    const std::string path = "/assets/" + name;
    service.command({{"cmd", "asset"}, {"path", path}, {"body_b64", client::base64_encode(bytes)}});
    json press{{"entity", entity}, {"url", service.base_url() + path}, {"object_key", ""}, {"duration", duration}};
    board_event(event, press);
    EXPECT_EQ(requests_to("GET", path), 1u);
    return press;
  }

  // The board raises the event; the tick acts on it and what its tasks give is handled.
  void board_event(const char* name, json payload) {
    board::host_media_events_tls().push_back({name, std::move(payload)});
    for (Message& m : run(update(state, Message::Tick{}))) run(update(state, std::move(m)));
  }
  void tick() { run(update(state, Message::Tick{})); }

  AppState state;
  double clock_ = 100.0;
};

TEST_F(MediaControls, APlayPressDownloadsTheVideoThenThePlayerIsPausedSeekedAndEndedByTheProgram) {
  const json press =
      first_press("video_play", "clip.mkv", "-f lavfi -i color=c=red:s=64x48:r=10:d=1 -c:v ffv1", 31, 1.0f);
  ASSERT_TRUE(media::is_active_video(31));
  // The tick paces the frames: the first one shows.
  ASSERT_TRUE(testing::eventually(
      [&] {
        tick();
        return media::video_frame_counter() > 0;
      },
      kPlaybackWait));
  // The video bar's pause button, then the element's own button again.
  update(state, Message::ToggleVideoPause{});
  EXPECT_TRUE(media::is_video_paused());
  board_event("video_play", press);
  EXPECT_FALSE(media::is_video_paused());
  EXPECT_EQ(requests_to("GET", "/assets/clip.mkv"), 1u);  // the playing video answers, no new download
  // The bar's slider: the value is taken on release.
  update(state, Message::MediaSeekChanged{0.6f});
  update(state, Message::MediaSeekReleased{});
  EXPECT_FLOAT_EQ(media::video_current_time(), 0.6f);
  // At the end of the stream the tick ends the run.
  ASSERT_TRUE(testing::eventually(
      [&] {
        clock_ += 0.1;
        tick();
        return !media::active_video_entity();
      },
      kPlaybackWait));
}

TEST_F(MediaControls, APlayPressDownloadsTheSoundThenPressesPauseAndTheBarSeeks) {
  const json press = first_press("audio_play", "tone.wav", "-f lavfi -i sine=frequency=440:duration=4", 41, 4.0f);
  ASSERT_TRUE(media::is_active_audio(41));
  clock_ += 1.0;
  auto status = media::audio_playback_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->playing);
  EXPECT_FLOAT_EQ(status->position, 1.0f);
  board_event("audio_play", press);  // the same element's button pauses it
  status = media::audio_playback_status();
  EXPECT_FALSE(status->playing);
  EXPECT_FLOAT_EQ(status->position, 1.0f);
  // A click three quarters along the element's progress bar.
  json seek = press;
  seek.update(json{{"barStartX", 0}, {"barStartY", 0}, {"barDirX", 200}, {"barDirY", 0}, {"worldX", 150}, {"worldY", 5}});
  board_event("audio_seek", seek);
  status = media::audio_playback_status();
  EXPECT_FLOAT_EQ(status->position, 3.0f);
  EXPECT_FALSE(status->playing);
  // A seek of an element that does not play here does nothing.
  seek["entity"] = 42;
  seek["worldX"] = 20;
  board_event("audio_seek", seek);
  EXPECT_FLOAT_EQ(media::audio_playback_status()->position, 3.0f);
  // A card's payload: a unit direction turned a quarter and the bar's length apart; a length
  // that is not positive seeks to the start.
  seek.update(json{{"entity", 41}, {"barStartX", 10}, {"barStartY", 20}, {"barDirX", 0}, {"barDirY", 1},
                   {"barLen", 264}, {"worldX", 14}, {"worldY", 20 + 66}});
  board_event("audio_seek", seek);
  EXPECT_FLOAT_EQ(media::audio_playback_status()->position, 1.0f);
  seek["barLen"] = 0;
  board_event("audio_seek", seek);
  EXPECT_FLOAT_EQ(media::audio_playback_status()->position, 0.0f);
  EXPECT_EQ(requests_to("GET", "/assets/tone.wav"), 1u);
}

// A sound that cannot play says so on the board: without an output device, or from a file
// that does not decode; nothing plays and nothing is thrown away but the press.
TEST_F(MediaControls, ASoundThatCannotPlayTellsTheUser) {
  const std::vector<std::uint8_t> tone = generated_media_file("tell.wav", "-f lavfi -i sine=frequency=440:duration=1");
  ASSERT_FALSE(tone.empty());
  struct Case {
    const char* what;
    const char* driver;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {"no output device", "no-such-driver", tone, "Звук не воспроизвести: нет устройства вывода звука"},
      {"bytes that are no sound", "dummy", std::vector<std::uint8_t>(512, 7), "Не удалось воспроизвести звук: файл не читается"},
      {"a sound that plays", "dummy", tone, std::nullopt},
  };
  for (const Case& c : cases) {
    media::clear_audio_playback();
    board::show_notice("");
    set_env("SDL_AUDIODRIVER", c.driver);
    update(state, Message::AudioBytesLoaded{c.bytes, 43, 1.0f});
    const auto notice = board::current_notice();
    EXPECT_EQ(notice && !notice->empty() ? notice : std::nullopt, c.notice) << c.what;
    EXPECT_EQ(media::is_active_audio(43), !c.notice) << c.what;
  }
}

}  // namespace
}  // namespace tarvel::desktop
