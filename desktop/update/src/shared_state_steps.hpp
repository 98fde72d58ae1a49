#pragma once
// The tick's steps for the board's shared state: timer, voting, vote casts, shared media and
// its scheduled start, avatars, and the players' clocks.

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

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

// Seconds left: while running the ceiling to the end time, never below 0 (no end time counts
// as ended); otherwise the stored remainder.
std::int64_t timer_remaining_secs(const BoardTimer& timer, double now_ms);
// Idle and rewound to the duration, with a revision above the last one and at least the clock.
void reset_timer(BoardTimer& timer, double now_ms);
// A received timer state replaces the timer only with a larger "rev"; true when it did.
bool apply_board_timer_item(BoardTimer& timer, const nlohmann::json& item);
// What rings when the timer ends here; the media library's tone unless a test sets one.
void set_timer_tone(std::function<void()> tone);

}  // namespace tarvel::desktop
