#pragma once

#include <format>
#include <string>

#include "tarvel/utils/log.hpp"

namespace tarvel::renderer {

template <class Details>
void perf_line(std::string_view step, double ms, Details&& details) {
  if (ms < kPerfLineMs || !utils::log_enabled(utils::LogLevel::Debug)) return;
  const std::string text = std::format("perf {} took {:.2f}ms {}", step, ms, details());
  utils::log(utils::LogLevel::Debug, kRuntimeLogTarget, text);
}

}  // namespace tarvel::renderer
