#pragma once
// Shared state that travels between the participants as presence payloads beside
// cursors and following: the board timer, voting and the playback of media
// elements; and the board's one-line notice.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

namespace tarvel::desktop::board {

// Each a main-thread queue of the values as they arrived ("timer", "voting",
// "mediaPlayback" of a presence payload), taken whole by the tick.
std::vector<nlohmann::json>& board_timer_updates_tls();
std::vector<nlohmann::json>& board_voting_updates_tls();
std::vector<nlohmann::json>& board_media_playback_updates_tls();

// ---- timer ---------------------------------------------------------------------------------

enum class TimerStatus : std::uint8_t { Idle = 0, Running = 1, Paused = 2 };
std::string_view timer_status_name(TimerStatus status);  // "idle", "running", "paused"

// The fields of the application's board timer that travel.
struct TimerModel {
  std::optional<double> ends_at;  // ms since the Unix epoch, while running
  std::int64_t duration_sec = 0;
  std::int64_t remaining_sec = 0;
  double rev = 0.0;
  TimerStatus status = TimerStatus::Idle;
};

// {"timer": {status, durationSec, remainingSec, endsAt or null, rev, byId}}, its keys in that
// order on the wire.
nlohmann::ordered_json timer_payload(const TimerModel& timer, const std::string& session_id);
// Sends it on the active board's outgoing queue with this session's id; dropped without one.
void broadcast_board_timer(const TimerModel& timer);
// A received value replaces the model only with a larger "rev"; true when it did.
bool apply_timer_update(TimerModel& timer, const nlohmann::json& value);

// ---- media playback --------------------------------------------------------------------------

struct MediaPlaybackState {
  std::string url;
  std::string object_key;
  float duration = 0.0f;
};
// Stable ids of the media elements whose playback is shared.
std::set<std::uint64_t>& shared_playback_entities_tls();
std::unordered_map<std::uint64_t, MediaPlaybackState>& media_playback_states_tls();
// The time of the last throttled broadcast, one value for all elements.
double& last_throttled_media_broadcast_tls();

inline constexpr double kMediaBroadcastIntervalMs = 2000.0;

bool is_media_playback_shared(std::uint64_t entity);
// Stored only when url or object key is non-empty.
void remember_media_playback(std::uint64_t entity, std::string url, std::string object_key, float duration);
nlohmann::json build_media_payload(std::uint64_t entity, std::string_view kind, const nlohmann::json& props, double time,
                                   bool playing);
nlohmann::json build_scheduled_media_payload(std::uint64_t entity, std::string_view kind, const nlohmann::json& props);
nlohmann::json build_media_playback(std::uint64_t entity, std::string_view kind, float duration, double time);
void send_media_playback(nlohmann::json payload);
void broadcast_media_playback(std::uint64_t entity, std::string_view kind, float duration, double time);
void broadcast_media_playback_throttled(std::uint64_t entity, std::string_view kind, float duration, double time);
// Where a received playing payload aims: "time" plus the transit, at most 5 s of it.
double media_playback_target_secs(const nlohmann::json& payload, double now);

// ---- notices -----------------------------------------------------------------------------------

inline constexpr double kNoticeLifetimeMs = 6000.0;
// Process-wide; any thread may call them. The clock is the calling thread's `now_ms`.
void show_notice(std::string text);
std::optional<std::string> current_notice();
std::string upload_failure_notice(std::string_view kind, std::string_view error);
// The pair scaled so that its larger side is at most `limit`; sides at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t limit);

}  // namespace tarvel::desktop::board
