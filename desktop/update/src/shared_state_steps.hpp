#pragma once
// The tick's steps for the board's shared state: timer, voting, vote casts, shared media and
// its scheduled start, avatars, and the players' clocks.

#include <functional>

#include "tick.hpp"

namespace tarvel::desktop {

void step_board_timer(TickContext& tick);
void step_voting_updates(TickContext& tick);
void step_vote_casts(TickContext& tick);
void step_shared_media_playback(TickContext& tick);
void step_scheduled_media_start(TickContext& tick);
void step_participant_avatars(TickContext& tick);
void step_audio_position(TickContext& tick);
void step_video_frames(TickContext& tick);

// What rings when the timer ends here; the media library's tone unless a test sets one.
void set_timer_tone(std::function<void()> tone);

}  // namespace tarvel::desktop
