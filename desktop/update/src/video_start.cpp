#include "video_start.hpp"

#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/media/video_playback.hpp"

namespace tarvel::desktop {

void play_video_telling_the_user(std::uint64_t element, const std::vector<std::uint8_t>& bytes, float duration) {
  media::play_video_from_start(element, bytes, duration);
  // Seeks start the run again without telling: one press, one notice.
  if (media::is_active_video(element) && media::video_plays_without_sound_device())
    board::show_notice("Видео без звука: нет устройства вывода звука");
}

}  // namespace tarvel::desktop
