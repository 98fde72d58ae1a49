#pragma once
// The one logging entry point of the libraries. Records go to a replaceable sink (stderr by
// default) so that the logger of the application can take over and tests can observe them.

#include <functional>
#include <string_view>

namespace tarvel::utils {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

// target: the module path of the origin, e.g. "tarvel_utils::net".
using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

void log(LogLevel level, std::string_view target, std::string_view message);

// Records below the level are dropped before they reach the sink; Trace (all)
// until set. Callers ask log_enabled before formatting an expensive line.
void set_log_level(LogLevel min_level);
bool log_enabled(LogLevel level);

// Installs a sink (an empty one restores stderr) and returns the previous one.
LogSink set_log_sink(LogSink sink);

}  // namespace tarvel::utils
