// The tick's steps for what the board's participants share: the countdown timer, voting and
// vote casts, shared media playback and its scheduled start, the participants' avatars, and
// the players' clocks written back into the board.
#include "shared_state_steps.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "audio_start.hpp"
#include "video_start.hpp"
#include "avatars.hpp"
#include "families.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/media/audio_playback.hpp"
#include "tarvel/desktop/media/video_playback.hpp"
#include "tarvel/desktop/network/voting_tasks.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/plugins/audio-element/components.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "actions.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// The slot is thread_local, so a tone set on one thread is unseen on others. set_timer_tone has to
// run on the thread that later runs step_board_timer, or that step finds an empty function and
// uses the media library's tone.
std::function<void()>& timer_tone_slot() {
  thread_local std::function<void()> tone;
  return tone;
}

// A missing key, a value of another type or an item that is not an object gives 0.0 instead of an
// exception. Integers count as numbers too, so 5 is read as 5.0.
double shared_number_or_zero(const json& item, const char* key) {
  const auto it = item.is_object() ? item.find(key) : item.end();
  return item.is_object() && it != item.end() && it->is_number() ? it->get<double>() : 0.0;
}

// A null or a number under the key gives an empty string, where a plain get would throw.
std::string shared_text_or_empty(const json& item, const char* key) {
  const auto it = item.is_object() ? item.find(key) : item.end();
  return item.is_object() && it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The start operations read the element's file from this description.
json media_description(const json& item, float duration, float time) {
  return json{{"url", shared_text_or_empty(item, "url")},
              {"object_key", shared_text_or_empty(item, "objectKey")},
              {"duration", duration},
              {"time", time}};
}

// Seeks take a fraction of the whole length: 30 s of 120 s gives 0.25, and 130 s is held at 1.0.
// Callers must check that duration is above zero first, because 0 / 0 is NaN and clamp does not
// remove it.
float clamped_fraction(double at, float duration) { return static_cast<float>(std::clamp(at / duration, 0.0, 1.0)); }

// A paused player is put exactly at the sender's time, while a playing one is moved only when it
// has drifted more than 0.4 s from the target. With the target at 10.3 a player at 10.0 is left
// alone; at 10.5 it is moved, so small differences cause no audible jumps.
void follow_remote_audio(bool playing, float time, double target, float duration) {
  const std::optional<media::AudioStatus> status = media::audio_playback_status();
  // The player offers a toggle, not a set, so it may be called only when the two states differ; a
  // second call would undo the first.
  if (status && status->playing != playing) media::toggle_audio_pause();
  // Written as a negation so that NaN is turned away along with zero and negative lengths. Play
  // and pause have been followed by then; only the seek is skipped.
  if (!(duration > 0.0f)) return;
  if (!playing) media::seek_audio(clamped_fraction(time, duration));
  else if (status && std::abs(double(status->position) - target) > 0.4) media::seek_audio(clamped_fraction(target, duration));
}

void follow_remote_video(bool playing, float time, double target, float duration) {
  // Equality means disagreement here: paused while it should play, or running while it should be
  // paused.
  if (media::is_video_paused() == playing) media::toggle_video_pause();
  if (!(duration > 0.0f)) return;
  if (!playing) media::seek_video(clamped_fraction(time, duration));
  else if (std::abs(double(media::video_current_time()) - target) > 0.4) media::seek_video(clamped_fraction(target, duration));
}

// Applies one participant's playback update to the local players. An element that is already
// active is steered to match, an inactive one is started only if the update says it plays, and a
// pause for an inactive element starts nothing.
void apply_media_playback(TickContext& tick, const json& item) {
  const auto entity = item.is_object() ? item.find("entity") : item.end();
  if (!item.is_object() || entity == item.end() || !entity->is_number_integer()) return;
  // A signed negative passes the integer check but would wrap when read as unsigned: -1 would
  // become 18446744073709551615 and name some other element.
  if (!entity->is_number_unsigned() && entity->get<std::int64_t>() < 0) return;
  const std::uint64_t id = entity->get<std::uint64_t>();
  const std::string kind = shared_text_or_empty(item, "kind");
  const auto playing_at = item.find("playing");
  const bool playing = playing_at != item.end() && playing_at->is_boolean() && playing_at->get<bool>();
  const float time = static_cast<float>(shared_number_or_zero(item, "time"));
  const float duration = static_cast<float>(shared_number_or_zero(item, "duration"));
  const auto scheduled_at = item.find("scheduledStart");
  const bool scheduled = scheduled_at != item.end() && scheduled_at->is_boolean() && scheduled_at->get<bool>();
  // Recorded before the kind is looked at, so paused updates and those of an unknown kind are
  // remembered too.
  board::remember_media_playback(id, shared_text_or_empty(item, "url"), shared_text_or_empty(item, "objectKey"), duration);
  // The target depends on the current clock as well as on the item, so it is worked out when the
  // update is applied. It serves the follow functions; a fresh start gets the item's plain time
  // through the description.
  const double target = board::media_playback_target_secs(item, board::now_ms());
  const json media = media_description(item, duration, time);
  std::optional<AppTask> started;
  if (kind == "audio") {
    if (media::is_active_audio(id)) follow_remote_audio(playing, time, target, duration);
    else if (playing) started = scheduled ? start_shared_media_playback(tick.state, id, false, media)
                                          : start_audio_task(tick.state, id, media);
  } else if (kind == "video") {
    if (media::is_active_video(id)) follow_remote_video(playing, time, target, duration);
    else if (playing) started = scheduled ? start_shared_media_playback(tick.state, id, true, media)
                                          : start_video_task(tick.state, id, media);
  }
  if (started) tick.tasks.push_back(std::move(*started));
}

}  // namespace

// Passing an empty function brings back the media library's tone, since the timer step tests the
// slot before calling it.
void set_timer_tone(std::function<void()> tone) { timer_tone_slot() = std::move(tone); }

// Queued updates are merged before the expiry test, so a change that arrived in time for this tick
// counts before the timer is declared finished.
void step_board_timer(TickContext& tick) {
  BoardTimer& timer = tick.state.board_timer;
  const double now = board::now_ms();
  merge_timer_items(timer, board::take_queue(board::board_timer_updates_tls()));
  if (timer.status != BoardTimerStatus::Running || timer_remaining_secs(timer, now) != 0) return;
  // The reset comes before the send below, so the other participants receive the reset timer and
  // not the expired one.
  reset_timer(timer, now);
  if (const auto& tone = timer_tone_slot()) tone();
  else media::play_timer_tone();
  send_board_timer(timer);
}

// Works in two stages: queued updates are applied first, then the countdown is checked against the
// result. Both use the same now, so an update and its expiry are judged at one moment.
void step_voting_updates(TickContext& tick) {
  VotingRecord& voting = tick.state.voting;
  const double now = board::now_ms();
  std::vector<json> items = board::take_queue(board::board_voting_updates_tls());
  if (!items.empty()) {
    const std::string user = board::local_user_id();
    for (const json& item : items) apply_voting_update(voting, item, user, now);
    // Published once after the whole batch, so three queued updates cause one write of the final
    // state.
    board::set_voting_setting(voting_setting_json(voting));
  }
  if (!is_voting_active(voting) || voting_remaining_secs(voting, now) != 0) return;
  const std::string user = board::local_user_id();
  // Only the starter's client asks the server to end the vote; otherwise every participant whose
  // countdown ran out would send the same request. An empty user id never counts as the starter.
  const bool started_here = !user.empty() && is_voting_starter(voting, user);
  (*voting.state)["status"] = "ended";
  voting.invite_open = false;
  board::set_voting_setting(voting_setting_json(voting));
  // Without an active board id no request is sent, but the vote has still been ended locally.
  const auto board_id = active_board_tab_id(tick.state);
  if (started_here && board_id)
    tick.tasks.push_back(end_voting_task(shell::api_base(), tick.state.auth_token, *board_id));
}

void step_vote_casts(TickContext& tick) {
  for (const json& item : board::take_queue(board::host_vote_events_tls())) {
    const auto candidate = item.is_object() ? item.find("candidate") : item.end();
    const auto board_id = active_board_tab_id(tick.state);
    // The queue has already been emptied, so an event without a text candidate, or one that
    // arrives with no board open, is dropped and not tried again.
    if (!item.is_object() || candidate == item.end() || !candidate->is_string() || !board_id) continue;
    tick.tasks.push_back(cast_vote_task(shell::api_base(), tick.state.auth_token, *board_id, candidate->get<std::string>()));
  }
}

void step_shared_media_playback(TickContext& tick) {
  for (const json& item : board::take_queue(board::board_media_playback_updates_tls())) apply_media_playback(tick, item);
}

// Starts the pending media once two things hold: its bytes have arrived and the agreed time has
// come. If the bytes are late, it starts on the first tick that finds them, at the position that
// was planned.
void step_scheduled_media_start(TickContext& tick) {
  std::optional<PendingMediaStart>& pending = tick.state.pending_media_start;
  if (!pending) return;
  const bool arrived = pending->video ? !pending->video_bytes.empty() : !pending->audio_bytes.empty();
  if (!arrived || board::now_ms() < pending->start_at_ms) return;
  // Taken out of the state before anything plays, so a start that fails is not repeated on the
  // next tick.
  PendingMediaStart start = std::move(*pending);
  pending.reset();
  // A position of 30 in a duration of 120 gives 0.25. An unknown length or a start from the
  // beginning gives 0, which means no seek is needed.
  const float fraction =
      start.duration > 0.0f && start.position > 0.0f ? std::min(start.position / start.duration, 1.0f) : 0.0f;
  if (start.video) {
    play_video_telling_the_user(start.element_id, start.video_bytes, start.duration);
    if (fraction > 0.0f) media::seek_video(fraction);
  } else {
    // The bytes are moved into shared storage, not copied. The result guards the seek, which is
    // made only when this sound really started.
    const bool playing = start_audio_telling_the_user(
        start.element_id, std::make_shared<const std::vector<std::uint8_t>>(std::move(start.audio_bytes)), start.duration);
    if (playing && fraction > 0.0f) media::seek_audio(fraction);
  }
}

void step_participant_avatars(TickContext& tick) {
  for (const client::BoardParticipant& participant : board::board_participants()) {
    if (!participant.profile_picture_url) continue;
    // An empty result means there is nothing to download for this participant, and no task is
    // added.
    if (auto task = start_avatar_download(tick.state, *participant.profile_picture_url)) tick.tasks.push_back(std::move(*task));
  }
}

namespace {

// A card whose sound is no longer the active one shows the play glyph again, keeping its
// position; otherwise its pause bars stay and the board animates with nothing playing.
bool stop_other_cards(core::World& world, std::optional<ecs::Entity> active) {
  // Entities are gathered first and changed after the walk, so the view is not modified while it
  // is being iterated.
  std::vector<ecs::Entity> stale;
  world.view<plugin_audio_element::AudioPlayback>().each([&](ecs::Entity e, const plugin_audio_element::AudioPlayback& p) {
    // With no active entity the comparison holds for each card, so every card still marked as
    // playing is stopped.
    if (p.playing && e != active) stale.push_back(e);
  });
  for (const ecs::Entity e : stale) {
    const float position = world.get<plugin_audio_element::AudioPlayback>(e)->position;
    (void)world.insert(e, plugin_audio_element::AudioPlayback{position, false});
  }
  return !stale.empty();
}

}  // namespace

// Copies the player's length, position and playing state onto the active board's card, then tells
// the other participants where playback stands.
void step_audio_position(TickContext&) {
  const std::optional<media::AudioStatus> status = media::audio_playback_status();
  (void)board::with_active_board([&](board::BoardSession& session) {
    if (!session.scene) return false;
    renderer::CanvasHost& host = *session.scene;
    const auto entity = status ? renderer::resolve_entity_id(host, status->entity) : std::nullopt;
    core::World& world = host.world;
    // Has to come before the early return below: when no sound is left, or it belongs to no
    // element here, this is what clears the old pause bars.
    if (stop_other_cards(world, entity)) renderer::request_redraw(host);
    if (!status || !entity) return false;
    auto* source = world.get_mut<plugin_audio_element::AudioSource>(*entity);
    if (!source) return false;
    // Fills in the length only when the card has practically none, so a known length is never
    // overwritten. The write goes through a pointer, so the tracker is told of the change
    // explicitly.
    if (status->duration > 0.0f && source->duration <= 0.01f) {
      source->duration = status->duration;
      world.tracker().mark_changed<plugin_audio_element::AudioSource>(*entity);
    }
    (void)world.insert(*entity, plugin_audio_element::AudioPlayback{status->position, status->playing});
    renderer::request_redraw(host);
    return true;
  });
  // Stands outside the board callback, so the position is also sent when the sounding element is
  // not on the active board. Pauses are not sent from here.
  if (status && status->playing) board::broadcast_media_playback_throttled(status->entity, "audio", status->duration, status->position);
}

void step_video_frames(TickContext&) {
  if (!media::active_video_entity()) return;
  media::advance_video_playback();
  // Asked again because advancing can end the video, and the earlier answer would then be out of
  // date.
  const std::optional<std::uint64_t> entity = media::active_video_entity();
  if (entity && !media::is_video_paused())
    board::broadcast_media_playback_throttled(*entity, "video", 0.0f, media::video_current_time());
}

}  // namespace tarvel::desktop
