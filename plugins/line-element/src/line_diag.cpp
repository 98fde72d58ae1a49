/*
 * Gathers how long line preparation takes and logs a summary about once a second. Callers add time
 * per kind during a prepare, then record the prepare, which moves those sums into the current
 * window. All state is per thread, so timings from different threads do not mix.
 */
#include "tarvel/plugins/line-element/line_diag.hpp"

#include <array>
#include <chrono>
#include <cstdio>

#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_line_element {

namespace {

// Indexed by the kind's numeric value; slots 0, 1 and 2 are reported as route, resolve and scan.
thread_local std::array<double, 3> t_accumulators{};
thread_local LineDiagWindow t_window;

}  // namespace

std::string fixed_decimals(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

double line_diag_now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void add_line_diag_time(LineDiagKind kind, double begin_ms) {
  t_accumulators[static_cast<std::size_t>(kind)] += line_diag_now_ms() - begin_ms;
}

void reset_line_diag_accumulators() { t_accumulators = {}; }

LineDiagWindow& line_diag_window() { return t_window; }

void record_line_diag_timings(double start_ms) { record_line_diag_timings_at(start_ms, line_diag_now_ms()); }

void record_line_diag_timings_at(double start_ms, double now) {
  const auto taken = t_accumulators;
  // Cleared before the early return below, so one prepare's time is not counted again in the next.
  t_accumulators = {};
  LineDiagWindow& w = t_window;
  // Zero marks an unopened window, which starts at its first record.
  if (w.window_start <= 0.0) w.window_start = now;
  w.total_ms += now - start_ms;
  w.route_ms += taken[0];
  w.resolve_ms += taken[1];
  w.scan_ms += taken[2];
  ++w.prepare_count;
  const double elapsed = now - w.window_start;
  if (elapsed < 1000.0) return;
  if (utils::log_enabled(utils::LogLevel::Debug)) {
    double other = w.total_ms - w.route_ms - w.resolve_ms - w.scan_ms;
    // Written this way round so that NaN becomes 0 as well as a negative remainder.
    if (!(other > 0.0)) other = 0.0;
    utils::log(utils::LogLevel::Debug, "tarvel_plugin_line_element::plugin",
               "[line-diag] " + std::to_string(w.prepare_count) + " prepares/" + fixed_decimals(elapsed, 0) +
                   "ms | total " + fixed_decimals(w.total_ms, 1) + "ms | route " + fixed_decimals(w.route_ms, 1) +
                   " | resolve " + fixed_decimals(w.resolve_ms, 1) + " | scan " + fixed_decimals(w.scan_ms, 1) +
                   " | other " + fixed_decimals(other, 1) + "ms");
  }
  // The window restarts even when debug logging is off.
  w = {};
}

}  // namespace tarvel::plugin_line_element
