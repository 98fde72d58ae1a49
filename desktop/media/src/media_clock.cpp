/*
 * Gives the media code its time in seconds: the clock set for the calling thread if there is one,
 * else the steady clock.
 */
#include "tarvel/desktop/media/media_clock.hpp"

#include <chrono>

namespace tarvel::desktop::media {

namespace {
MediaClock& clock_slot() {
  thread_local MediaClock clock;
  return clock;
}
}  // namespace

double media_now() {
  if (const auto& clock = clock_slot()) return clock();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void set_media_clock(MediaClock clock) { clock_slot() = std::move(clock); }

}  // namespace tarvel::desktop::media
