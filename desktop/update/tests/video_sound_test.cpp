// A video whose sound cannot play says so on the board, once per start, as an audio card does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/media/video_playback.hpp"
#include "tarvel/desktop/update/update.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

class VideoSound : public testing::UpdateTest {
 protected:
  void TearDown() override {
    media::stop_video();
    board::show_notice("");
    UpdateTest::TearDown();
  }
  AppState state;
};

std::vector<std::uint8_t> clip_with_sound() {
  const std::string path = ::testing::TempDir() + "/video-sound.mp4";
  const std::string command = "ffmpeg -y -loglevel error -f lavfi -i testsrc=size=64x48:rate=10:duration=2 -f lavfi "
                              "-i sine=frequency=440:duration=2 -shortest -pix_fmt yuv420p '" + path + "' </dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return bytes;
}

std::optional<std::string> notice() {
  const auto n = board::current_notice();
  return n && !n->empty() ? n : std::nullopt;
}

// Without an output device the picture plays and the notice tells why there is no sound; a
// seek, which starts the run again, tells nothing more. With a device nothing is told.
TEST_F(VideoSound, AVideoWithoutASoundDeviceTellsTheUserOnce) {
  const std::vector<std::uint8_t> clip = clip_with_sound();
  ASSERT_FALSE(clip.empty());
  struct Case {
    const char* driver;
    std::optional<std::string> told;
  };
  const Case cases[] = {{"no-such-driver", "Видео без звука: нет устройства вывода звука"}, {"dummy", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    media::stop_video();
    board::show_notice("");
    set_env("SDL_AUDIODRIVER", c.driver);
    update(state, Message::VideoBytesLoaded{clip, 44, 2.0f});
    EXPECT_TRUE(media::is_active_video(44));
    EXPECT_EQ(notice(), c.told);
    board::show_notice("");
    media::seek_video(0.5f);
    EXPECT_TRUE(media::is_active_video(44));
    EXPECT_EQ(notice(), std::nullopt) << "told again by the seek";
  }
}

}  // namespace
}  // namespace tarvel::desktop
