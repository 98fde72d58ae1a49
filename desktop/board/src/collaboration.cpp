/*
 * Builds the JSON messages that share a board's timer and media playback with other participants,
 * merges timer updates that come back, and keeps the single notice shown to the user. Outgoing
 * messages leave through the active session's outgoing channel as previews, and nothing is sent
 * when the session has no such channel. The queues and playback maps are thread-local, so whoever
 * fills them and whoever drains them must run on the same thread; only the notice is guarded by a
 * mutex. A clip must be in the shared set before its throttled position updates go out.
 */
#include "tarvel/desktop/board/collaboration.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <mutex>

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"

namespace tarvel::desktop::board {

namespace {

using nlohmann::json;

std::string own_session_id() {
  auto s = current_board_shared();
  return s ? s->session_id : std::string();
}

void send_preview(json payload) {
  (void)with_active_board([&](BoardSession& s) {
    // The result of the send is dropped, so delivery is best effort and the caller learns nothing
    // of a failure. The payload is moved out here, so the lambda may run only once per call.
    if (s.outgoing) (void)s.outgoing->send(client::RealtimeOutgoing::Preview{std::move(payload)});
    return true;
  });
}

// Other kinds leave the payload untouched, and so does a video whose bounds are not known: the
// "geom" key is then absent, not null.
void add_geometry(json& payload, std::uint64_t entity, std::string_view kind) {
  if (kind != "video") return;
  auto frame = active_board_entity_bounds(entity);
  if (!frame) return;
  // The base size repeats the current size, so a scale derived from the two is 1.
  payload["geom"] = {{"centerX", frame->x},        {"centerY", frame->y},         {"width", frame->width},
                     {"height", frame->height},    {"baseWidth", frame->width},   {"baseHeight", frame->height},
                     {"rotation", 0}};
}

// Only a JSON integer counts: 300 is taken, while 300.0 and "300" give nullopt, which the caller
// treats like a missing key.
std::optional<std::int64_t> integer_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// Holds at most one notice; its expiry is in milliseconds on the now_ms clock.
struct NoticeSlot {
  std::mutex mutex;
  std::optional<std::pair<std::string, double>> notice;  // text, expiry
};
NoticeSlot& notice_slot() {
  static NoticeSlot slot;
  return slot;
}

}  // namespace

// The reference stays good for the life of the thread, and each thread sees a queue of its own.
std::vector<json>& board_timer_updates_tls() {
  thread_local std::vector<json> queue;
  return queue;
}

std::vector<json>& board_voting_updates_tls() {
  thread_local std::vector<json> queue;
  return queue;
}

std::vector<json>& board_media_playback_updates_tls() {
  thread_local std::vector<json> queue;
  return queue;
}

// ---- timer ---------------------------------------------------------------------------------------

std::string_view timer_status_name(TimerStatus status) {
  // Idle breaks out to the final return, so a value outside the enumerators also reads "idle" and
  // no path leaves without a result.
  switch (status) {
    case TimerStatus::Running: return "running";
    case TimerStatus::Paused: return "paused";
    case TimerStatus::Idle: break;
  }
  return "idle";
}

// Uses ordered_json to keep the keys in the order written, where plain json would sort them. A
// timer without an end time sends "endsAt" as null instead of leaving it out, because
// apply_timer_update clears the end time on null but keeps the old one when the key is absent.
nlohmann::ordered_json timer_payload(const TimerModel& timer, const std::string& session_id) {
  using ordered = nlohmann::ordered_json;
  return {{"timer",
           {{"status", timer_status_name(timer.status)},
            {"durationSec", timer.duration_sec},
            {"remainingSec", timer.remaining_sec},
            {"endsAt", timer.ends_at ? ordered(*timer.ends_at) : ordered(nullptr)},
            {"rev", timer.rev},
            {"byId", session_id}}}};
}

void broadcast_board_timer(const TimerModel& timer) {
  auto payload = timer_payload(timer, own_session_id());
  (void)with_active_board([&](BoardSession& s) {
    // The ordered payload goes into the second field and the first stays null; turning it into
    // plain json would lose the key order.
    if (s.outgoing) (void)s.outgoing->send(client::RealtimeOutgoing::Preview{json(), std::move(payload)});
    return true;
  });
}

// Takes an update only when its rev is strictly greater than the timer's: at rev 5 a repeated 5 or
// a late 4 is refused and 6 is applied. Returns whether the timer was changed; a refused update
// leaves it untouched.
bool apply_timer_update(TimerModel& timer, const json& value) {
  if (!value.is_object()) return false;
  auto rev = value.find("rev");
  if (rev == value.end() || !rev->is_number() || !(rev->get<double>() > timer.rev)) return false;
  timer.rev = rev->get<double>();
  const auto status = value.find("status");
  const std::string name = status != value.end() && status->is_string() ? status->get<std::string>() : std::string();
  // A missing or unknown status falls to Idle, unlike the durations below, which keep their old
  // value when absent.
  timer.status = name == "running" ? TimerStatus::Running : name == "paused" ? TimerStatus::Paused : TimerStatus::Idle;
  if (auto d = integer_member(value, "durationSec")) timer.duration_sec = *d;
  if (auto r = integer_member(value, "remainingSec")) timer.remaining_sec = *r;
  // Three cases: no key keeps the end time, null clears it, a number replaces it. A value of
  // another type is ignored.
  if (auto e = value.find("endsAt"); e != value.end()) {
    if (e->is_null()) timer.ends_at.reset();
    else if (e->is_number()) timer.ends_at = e->get<double>();
  }
  return true;
}

// ---- media playback --------------------------------------------------------------------------------

std::set<std::uint64_t>& shared_playback_entities_tls() {
  thread_local std::set<std::uint64_t> set;
  return set;
}

std::unordered_map<std::uint64_t, MediaPlaybackState>& media_playback_states_tls() {
  thread_local std::unordered_map<std::uint64_t, MediaPlaybackState> map;
  return map;
}

double& last_throttled_media_broadcast_tls() {
  thread_local double last = 0.0;
  return last;
}

bool is_media_playback_shared(std::uint64_t entity) { return shared_playback_entities_tls().contains(entity); }

// With neither a url nor a key there is nothing to play from, so the call is ignored and an
// earlier entry survives. Otherwise the whole entry is replaced, duration included.
void remember_media_playback(std::uint64_t entity, std::string url, std::string object_key, float duration) {
  if (url.empty() && object_key.empty()) return;
  media_playback_states_tls().insert_or_assign(entity, MediaPlaybackState{std::move(url), std::move(object_key), duration});
}

json build_media_payload(std::uint64_t entity, std::string_view kind, const json& props, double time, bool playing) {
  // A missing key gives null instead of an absent member, so receivers find "url" and "objectKey"
  // in each payload. Props that are not an object act as if they had no keys.
  auto copy = [&](const char* key) {
    auto it = props.is_object() ? props.find(key) : props.end();
    return props.is_object() && it != props.end() ? *it : json(nullptr);
  };
  const json duration = copy("duration");
  // A duration that is not a number goes out as 0.
  json payload = {{"entity", entity},
                  {"kind", kind},
                  {"url", copy("url")},
                  {"objectKey", copy("object_key")},
                  {"duration", duration.is_number() ? duration : json(0)},
                  {"time", time},
                  {"playing", playing}};
  add_geometry(payload, entity, kind);
  return payload;
}

json build_scheduled_media_payload(std::uint64_t entity, std::string_view kind, const json& props) {
  // A scheduled start begins at the head of the clip and already playing; the extra flag is all
  // that sets it apart from an ordinary payload.
  json payload = build_media_payload(entity, kind, props, 0.0, true);
  payload["scheduledStart"] = true;
  return payload;
}

// Works from the entity alone: the url and object key come from what remember_media_playback
// stored on this thread, and are empty if nothing was stored.
json build_media_playback(std::uint64_t entity, std::string_view kind, float duration, double time) {
  const auto& states = media_playback_states_tls();
  auto it = states.find(entity);
  const MediaPlaybackState remembered = it == states.end() ? MediaPlaybackState{} : it->second;
  // A duration that is not positive means the caller does not know it, so the remembered one is
  // used: 0 with 42.5 remembered sends 42.5.
  json payload = {{"entity", entity},
                  {"kind", kind},
                  {"url", remembered.url},
                  {"objectKey", remembered.object_key},
                  {"duration", duration > 0.0f ? duration : remembered.duration},
                  {"time", time},
                  {"playing", true}};
  add_geometry(payload, entity, kind);
  return payload;
}

void send_media_playback(json payload) {
  // Stamped as late as possible, right before sending, because media_playback_target_secs measures
  // the delay of the message from this time.
  if (payload.is_object()) payload["sentAt"] = now_ms();
  send_preview({{"mediaPlayback", std::move(payload)}, {"client_id", own_session_id()}});
}

void broadcast_media_playback(std::uint64_t entity, std::string_view kind, float duration, double time) {
  send_media_playback(build_media_playback(entity, kind, duration, time));
}

void broadcast_media_playback_throttled(std::uint64_t entity, std::string_view kind, float duration, double time) {
  // Checked before the clock, so a clip that is not shared does not use up the interval of one
  // that is.
  if (!is_media_playback_shared(entity)) return;
  const double now = now_ms();
  // There is one last-send time per thread, not per entity, so clips shared at the same time draw
  // on the same interval.
  double& last = last_throttled_media_broadcast_tls();
  if (now - last < kMediaBroadcastIntervalMs) return;
  last = now;
  broadcast_media_playback(entity, kind, duration, time);
}

// Gives the position, in seconds, at which a receiver should be now. A paused clip, or a message
// without a positive "sentAt", gives the sent time unchanged.
double media_playback_target_secs(const json& payload, double now) {
  auto number = [&](const char* key) {
    auto it = payload.is_object() ? payload.find(key) : payload.end();
    return payload.is_object() && it != payload.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  const double time = number("time");
  const double sent_at = number("sentAt");
  auto playing = payload.is_object() ? payload.find("playing") : payload.end();
  const bool is_playing = payload.is_object() && playing != payload.end() && playing->is_boolean() && playing->get<bool>();
  if (!is_playing || !(sent_at > 0.0)) return time;
  // Time 12 sent at 1000 ms and read at 3500 ms gives 14.5. The delay is capped at five seconds,
  // so a message 20 s old gives 17, and a receiver whose clock runs behind the sender's gets 12,
  // not an earlier position.
  return time + std::min(std::max(now - sent_at, 0.0), 5000.0) / 1000.0;
}

// ---- notices -----------------------------------------------------------------------------------------

void show_notice(std::string text) {
  // A new notice replaces the one still showing and starts a full lifetime of its own.
  const double expiry = now_ms() + kNoticeLifetimeMs;
  NoticeSlot& slot = notice_slot();
  std::lock_guard lock(slot.mutex);
  slot.notice.emplace(std::move(text), expiry);
}

// Expiry is checked on reading, so no timer is needed to remove a notice. The text is returned as
// a copy, since the slot may change once the lock is released.
std::optional<std::string> current_notice() {
  const double now = now_ms();
  NoticeSlot& slot = notice_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.notice) return std::nullopt;
  // At the exact expiry time the notice is already gone.
  if (!(now < slot.notice->second)) {
    slot.notice.reset();
    return std::nullopt;
  }
  return slot.notice->first;
}

std::string upload_failure_notice(std::string_view kind, std::string_view error) {
  std::string lowered(error);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of non-ASCII text would give as plain char.
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool too_large = lowered.find("413") != std::string::npos || lowered.find("too large") != std::string::npos ||
                         lowered.find("payload too large") != std::string::npos;
  // The kind matters only for a size failure; any other error gets the same general text, and an
  // unlisted kind gets the general size text.
  if (!too_large) return "Не удалось загрузить файл";
  if (kind == "image") return "Изображение слишком большое — превышен лимит размера";
  if (kind == "video") return "Видео слишком большое — превышен лимит размера";
  if (kind == "audio") return "Аудиофайл слишком большой — превышен лимит размера";
  if (kind == "pdf") return "PDF слишком большой — превышен лимит размера";
  return "Файл слишком большой — превышен лимит размера";
}

// Shrinks a size so that its longer side equals the limit, keeping the proportions; a size already
// within the limit comes back unchanged and is never enlarged. With a limit of 1000, 4000 by 3000
// has the factor 0.25 and becomes 1000 by 750.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t limit) {
  const std::uint32_t larger = std::max(width, height);
  if (larger <= limit) return {width, height};
  const double factor = double(limit) / double(larger);
  auto side = [&](std::uint32_t v) {
    const double r = std::round(double(v) * factor);
    const double clamped = std::clamp(r, 0.0, double(std::numeric_limits<std::uint32_t>::max()));
    // A very thin picture could round to a side of 0: 5000 by 2 with a limit of 1000 gives 0.4 for
    // the short side, which is raised to 1.
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(clamped), 1u);
  };
  return {side(width), side(height)};
}

}  // namespace tarvel::desktop::board
