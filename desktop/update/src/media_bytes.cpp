// A media element's file bytes arriving: they wait for a shared start agreed for that
// element, or play at once.
#include <memory>
#include <utility>

#include "audio_start.hpp"
#include "video_start.hpp"
#include "families.hpp"
#include "tarvel/desktop/media/audio_playback.hpp"
#include "tarvel/desktop/media/video_playback.hpp"

namespace tarvel::desktop {
namespace {

// Takes the bytes only when a start is pending for the same element and the same medium; audio for
// an element whose pending start is a video is refused. Every refusal comes before the move, so
// after false the caller still owns intact bytes and can play them at once.
template <class Loaded>
bool hand_to_pending_start(AppState& state, Loaded& loaded, bool video) {
  std::optional<PendingMediaStart>& pending = state.pending_media_start;
  if (!pending || pending->video != video || pending->element_id != loaded.element_id) return false;
  // A duration of zero or less leaves the one the pending start already holds.
  if (loaded.duration > 0.0f) pending->duration = loaded.duration;
  (video ? pending->video_bytes : pending->audio_bytes) = std::move(loaded.bytes);
  return true;
}

}  // namespace

AppTask update_media_bytes(AppState& state, Message& message) {
  if (message.kind() == Message::Kind::AudioBytesLoaded) {
    auto& loaded = message.get<Message::AudioBytesLoaded>();
    // The hand-over has to be tried first, since it moves the bytes out when it succeeds. Empty
    // bytes with no matching start are dropped without starting playback.
    if (!hand_to_pending_start(state, loaded, false) && !loaded.bytes.empty())
      (void)start_audio_telling_the_user(
          loaded.element_id, std::make_shared<const std::vector<std::uint8_t>>(std::move(loaded.bytes)), loaded.duration);
  } else if (message.kind() == Message::Kind::VideoBytesLoaded) {
    auto& loaded = message.get<Message::VideoBytesLoaded>();
    if (!hand_to_pending_start(state, loaded, true) && !loaded.bytes.empty())
      play_video_telling_the_user(loaded.element_id, loaded.bytes, loaded.duration);
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
