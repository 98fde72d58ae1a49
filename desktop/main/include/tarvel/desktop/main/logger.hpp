#pragma once
// The program's logger: every record of the libraries (utils::log) passes a level filter read
// from the environment and goes to the standard error stream as one line
//   [2026-01-31T12:00:00Z INFO  tarvel::platform] message
// with further lines of the message indented by four blanks.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/desktop/shell/env.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {

// Directives "level" (every target) and "target=level" (targets that begin with it; the
// longest match wins), separated by commas; levels off, error, warn, info, debug, trace. A
// bare target enables all of its levels; a directive that does not read is skipped. Without
// any directive only errors pass; with some, targets no directive names pass nothing.
class LogFilter {
 public:
  static LogFilter parse(std::string_view spec);

  bool enabled(utils::LogLevel level, std::string_view target) const;
  // The lowest level any target lets through; none when everything is off.
  std::optional<utils::LogLevel> most_verbose() const;

 private:
  struct Directive {
    std::string target;                   // empty: every target
    std::optional<utils::LogLevel> level;  // none: off
  };
  std::vector<Directive> directives_;  // longest target first
};

enum class LogStyle : std::uint8_t { Auto, Always, Never };
// "always" and "never"; anything else is auto.
LogStyle parse_log_style(std::string_view text);

// One record as its line, newline included; with colour, dimmed brackets and a coloured level.
std::string format_log_line(std::time_t utc_seconds, utils::LogLevel level, std::string_view target,
                            std::string_view message, bool colour);

// Installs the program's logger from `TARVEL_LOG` (the filter) and `TARVEL_LOG_STYLE`.
void install_logger(const shell::EnvLookup& env = shell::process_env());

}  // namespace tarvel::desktop
