#pragma once
// Where the connector prepare spends its time: three per-thread accumulators
// (route, resolve, scan) folded into a one-second window that ends with one
// "[line-diag]" debug line.

#include <cstdint>
#include <string>

namespace tarvel::plugin_line_element {

enum class LineDiagKind : std::uint8_t { route = 0, resolve = 1, scan = 2 };

double line_diag_now_ms();
// The value with a fixed number of decimals, as the log lines print it.
std::string fixed_decimals(double value, int decimals);
void add_line_diag_time(LineDiagKind kind, double begin_ms);
void reset_line_diag_accumulators();
void record_line_diag_timings(double start_ms);

struct LineDiagWindow {
  double window_start = 0.0;
  double total_ms = 0.0;
  double route_ms = 0.0;
  double resolve_ms = 0.0;
  double scan_ms = 0.0;
  std::uint32_t prepare_count = 0;
};
// This thread's window, for tests; `now` replaces the clock.
LineDiagWindow& line_diag_window();
void record_line_diag_timings_at(double start_ms, double now_ms);

}  // namespace tarvel::plugin_line_element
