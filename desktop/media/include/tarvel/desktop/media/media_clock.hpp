#pragma once
// The clock that audio positions and the video wall clock read: steady seconds, replaceable
// by tests.

#include <functional>

namespace tarvel::desktop::media {

using MediaClock = std::function<double()>;  // seconds, monotonic

double media_now();
void set_media_clock(MediaClock clock);  // an empty function restores the steady clock

}  // namespace tarvel::desktop::media
