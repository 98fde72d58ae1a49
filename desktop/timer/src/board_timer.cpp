/*
 * Keeps a shared countdown consistent between participants by ordering its states with a revision
 * number. Local changes raise the revision, and incoming items are applied only when theirs is
 * higher, so late or repeated messages do nothing. The time left is computed from the end time and
 * the caller's clock rather than stored while the timer runs. The clock is always passed in, in
 * milliseconds.
 */
#include "tarvel/desktop/timer/board_timer.hpp"

#include <cmath>
#include <limits>

#include "tarvel/utils/json.hpp"

namespace tarvel::desktop {

std::int64_t whole_seconds_left(double end_ms, double now_ms) {
  const double secs = std::ceil((end_ms - now_ms) / 1000.0);
  // Must come before the cast, which is undefined for NaN and for values out of range; this also
  // catches every negative result.
  if (std::isnan(secs) || secs < 1) return 0;
  // 2^63 is the first double beyond the i64 range.
  if (secs >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(secs);
}

std::int64_t timer_remaining_secs(const BoardTimer& timer, double now_ms) {
  // A missing end counts as the epoch, so with a present-day clock the result is 0.
  if (timer.status == BoardTimerStatus::Running) return whole_seconds_left(timer.ends_at.value_or(0.0), now_ms);
  return timer.remaining_sec < 1 ? 0 : timer.remaining_sec;
}

void bump_timer_rev(BoardTimer& timer, double now_ms) {
  const double next = timer.rev + 1;
  // A comparison with NaN is false, which leaves the wall clock.
  timer.rev = next > now_ms ? next : now_ms;
}

void reset_timer(BoardTimer& timer, double now_ms) {
  timer.status = BoardTimerStatus::Idle;
  timer.remaining_sec = timer.duration_sec;
  timer.ends_at.reset();
  // The new revision lets this reset win over the state the others hold.
  bump_timer_rev(timer, now_ms);
}

namespace {

std::optional<std::int64_t> timer_integer_member(const nlohmann::json& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end()) return std::nullopt;
  // An unsigned value also counts as an integer: only those within the signed range are taken.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return std::nullopt;
}

void merge_timer_item(BoardTimer& timer, const nlohmann::json& item) {
  if (!item.is_object()) return;
  const auto rev_it = item.find("rev");
  const double rev = rev_it != item.end() && rev_it->is_number() ? rev_it->get<double>() : 0.0;
  // An equal revision is dropped too, as is an item without a numeric one, which counts as 0,
  // while the timer's own revision is 0 or more.
  if (timer.rev >= rev) return;
  timer.rev = rev;
  const auto status = item.find("status");
  const std::string name = status != item.end() && status->is_string() ? status->get<std::string>() : std::string();
  // Any unknown or missing status becomes Idle.
  timer.status = name == "running"  ? BoardTimerStatus::Running
                 : name == "paused" ? BoardTimerStatus::Paused
                                    : BoardTimerStatus::Idle;
  // Absent or unusable seconds keep the old value, whereas the end time below is always
  // overwritten.
  if (auto duration = timer_integer_member(item, "durationSec")) timer.duration_sec = *duration;
  if (auto remaining = timer_integer_member(item, "remainingSec")) timer.remaining_sec = *remaining;
  const auto ends = item.find("endsAt");
  timer.ends_at = ends != item.end() && ends->is_number() ? std::optional(ends->get<double>()) : std::nullopt;
  // Opens the panel but never closes it.
  if (timer.status != BoardTimerStatus::Idle) timer.panel_open = true;
}

}  // namespace

void merge_timer_items(BoardTimer& timer, std::span<const nlohmann::json> items) {
  for (const nlohmann::json& item : items) merge_timer_item(timer, item);
}

}  // namespace tarvel::desktop
