/*
 * Starts a sound and reduces the outcome to a boolean, after showing a notice on the board if it
 * failed.
 */
#include "audio_start.hpp"

#include <utility>

#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/media/audio_playback.hpp"

namespace tarvel::desktop {

bool start_audio_telling_the_user(std::uint64_t element, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                  float duration) {
  const auto started = media::start_audio_playback(element, std::move(bytes), duration);
  if (started) return true;
  // Only a missing output device has its own text; every other failure is reported as an
  // unreadable file.
  board::show_notice(started.error() == media::AudioStartFailure::NoOutputDevice
                         ? "Звук не воспроизвести: нет устройства вывода звука"
                         : "Не удалось воспроизвести звук: файл не читается");
  return false;
}

}  // namespace tarvel::desktop
