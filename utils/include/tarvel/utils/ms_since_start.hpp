#pragma once
// Milliseconds since one process-wide steady instant, fixed at the first call.

#include <chrono>

namespace tarvel::utils {

inline double ms_since_start() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tarvel::utils
