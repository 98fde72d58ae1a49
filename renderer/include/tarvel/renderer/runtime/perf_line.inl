#pragma once

#include <cstdio>
#include <string>

#include "tarvel/utils/log.hpp"

namespace tarvel::renderer {

template <class Details>
void perf_line(std::string_view step, double ms, Details&& details) {
  if (ms < kPerfLineMs || !utils::log_enabled(utils::LogLevel::Debug)) return;
  char took[64];
  std::snprintf(took, sizeof took, " took %.2fms ", ms);
  utils::log(utils::LogLevel::Debug, kRuntimeLogTarget, "perf " + std::string(step) + took + details());
}

}  // namespace tarvel::renderer
