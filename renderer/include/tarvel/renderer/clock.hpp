#pragma once
// The wall clock the host and its tools read; tests set their own.

#include <functional>

namespace tarvel::renderer {

// Wall-clock milliseconds since the Unix epoch.
using Clock = std::function<double()>;
double system_now_ms();

}  // namespace tarvel::renderer
