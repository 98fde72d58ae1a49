/*
 * Turns the filter text into a list of directives and installs a sink that tests each record
 * against it, formats the record and writes it to standard error. Parsing puts the directives in
 * order of precedence, and the lookup depends on that: it stops at the first one that matches. The
 * most verbose level of the list also becomes the library's own threshold, so the sink has less to
 * refuse. Installing happens once per process; later calls change nothing.
 */
#include "tarvel/desktop/main/logger.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace tarvel::desktop {
namespace {

using utils::LogLevel;

// The result is a view into the caller's text, and empty when there is nothing but blanks.
std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Folds ASCII letters only, so the answer does not depend on the locale; texts of different length
// are unequal.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The level a word names: "off" reads as no level at all.
struct LevelWord {
  // Needed because an empty level has two readings: "off" gives {true, none}, a word that is no
  // level gives {false, none}.
  bool known = false;
  std::optional<LogLevel> level;
};

LevelWord level_named(std::string_view word) {
  constexpr std::pair<std::string_view, LogLevel> kLevels[] = {{"error", LogLevel::Error}, {"warn", LogLevel::Warn},
                                                               {"info", LogLevel::Info},   {"debug", LogLevel::Debug},
                                                               {"trace", LogLevel::Trace}};
  if (equals_ignoring_case(word, "off")) return {true, std::nullopt};
  for (const auto& [name, level] : kLevels)
    if (equals_ignoring_case(word, name)) return {true, level};
  return {};
}

std::string_view level_label(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

std::string_view level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "\x1b[35m";
    case LogLevel::Debug: return "\x1b[34m";
    case LogLevel::Info: return "\x1b[32m";
    case LogLevel::Warn: return "\x1b[33m";
    case LogLevel::Error: return "\x1b[31m";
  }
  return "";
}

}  // namespace

// For "info,net=debug,net=off" the directives are collected in that order, reversed, then sorted
// by target length: net off, net debug, every target info. The first match for "net" is therefore
// off, the one given last.
LogFilter LogFilter::parse(std::string_view spec) {
  LogFilter filter;
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    const std::string_view item = trim_blanks(spec.substr(0, comma));
    // The rest is cut off before any continue below, so a skipped item cannot stall the loop;
    // after the last comma the rest is empty and ends it.
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (item.empty()) continue;
    // The first "=" splits the item, so "a=b=info" asks for a level "b=info", which is unknown,
    // and the item is skipped.
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      // Level words win over target names: a bare "warn" sets the level for every target and
      // cannot mean a target called warn.
      if (const LevelWord word = level_named(item); word.known) filter.directives_.push_back({"", word.level});
      else filter.directives_.push_back({std::string(item), LogLevel::Trace});
      continue;
    }
    const std::string_view target = trim_blanks(item.substr(0, equals));
    const LevelWord word = level_named(trim_blanks(item.substr(equals + 1)));
    if (!word.known) continue;
    filter.directives_.push_back({std::string(target), word.level});
  }
  // Reached also when directives were given but none could be read, as with "net=loud": errors
  // still pass.
  if (filter.directives_.empty()) filter.directives_.push_back({"", LogLevel::Error});
  // The longest target decides; among equal ones the last given.
  std::ranges::reverse(filter.directives_);
  // The sort must be stable, or directives of equal length could lose the reversed order that lets
  // the last given win.
  std::ranges::stable_sort(filter.directives_, std::ranges::greater{},
                           [](const Directive& d) { return d.target.size(); });
  return filter;
}

// The first match decides even when it refuses, with no fall back to a shorter target: under
// "info,net=error" an info record of "net::http" is dropped. The match is on plain text, so "net"
// covers "network" too. The comparison relies on LogLevel growing with severity.
bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  for (const Directive& d : directives_)
    if (target.starts_with(d.target)) return d.level && level >= *d.level;
  return false;
}

// Directives that are off do not count: "error,net=debug,ui=off" gives debug.
std::optional<LogLevel> LogFilter::most_verbose() const {
  std::optional<LogLevel> lowest;
  for (const Directive& d : directives_)
    if (d.level && (!lowest || *d.level < *lowest)) lowest = d.level;
  return lowest;
}

LogStyle parse_log_style(std::string_view text) {
  if (text == "always") return LogStyle::Always;
  if (text == "never") return LogStyle::Never;
  return LogStyle::Auto;
}

std::string format_log_line(std::time_t utc_seconds, LogLevel level, std::string_view target, std::string_view message,
                            bool colour) {
  // gmtime_r fills a local struct, where gmtime would share one buffer among the threads that log.
  std::tm parts{};
  gmtime_r(&utc_seconds, &parts);
  char stamp[32];
  const std::size_t stamp_size = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
  std::string label(level_label(level));
  // Padding to the longest label, five characters, keeps the targets of successive lines in one
  // column.
  label.resize(5, ' ');
  const std::string_view dim = colour ? "\x1b[2m" : "";
  const std::string_view reset = colour ? "\x1b[0m" : "";
  std::string line;
  // Without colour the fixed parts take 31 characters, so a one-line record fits; colour codes or
  // further lines may make the string grow.
  line.reserve(message.size() + target.size() + 40);
  line.append(dim).append("[").append(reset).append(stamp, stamp_size).append(" ");
  if (colour) line.append(level_colour(level));
  line.append(label).append(reset).append(" ").append(target).append(dim).append("]").append(reset).append(" ");
  // "a\nb" becomes "a", a newline, four blanks and "b". For the last part end is npos and the
  // count overshoots, which substr cuts to what is left. An empty message still gives a complete
  // line.
  for (std::size_t start = 0;;) {
    const auto end = message.find('\n', start);
    line.append(message.substr(start, end - start));
    if (end == std::string_view::npos) break;
    line.append("\n    ");
    start = end + 1;
  }
  line.push_back('\n');
  return line;
}

void install_logger(const shell::EnvLookup& env) {
  static std::once_flag installed;
  std::call_once(installed, [&env] {
    const LogFilter filter = LogFilter::parse(env("TARVEL_LOG").value_or(""));
    const LogStyle style = parse_log_style(env("TARVEL_LOG_STYLE").value_or("auto"));
    // Auto colours only a terminal, so output sent to a file or pipe stays free of escape codes.
    const bool colour = style == LogStyle::Always || (style == LogStyle::Auto && ::isatty(STDERR_FILENO) == 1);
    // Nothing below the most verbose directive is even formatted.
    utils::set_log_level(filter.most_verbose().value_or(LogLevel::Error));
    // The filter and the colour choice are captured by value because the sink outlives this
    // function.
    utils::set_log_sink([filter, colour](LogLevel level, std::string_view target, std::string_view message) {
      if (!filter.enabled(level, target)) return;
      // Formatting comes before the lock, so threads wait for one another only while a finished
      // line is written.
      const std::string line = format_log_line(std::time(nullptr), level, target, message, colour);
      static std::mutex write;
      std::lock_guard lock(write);
      std::fwrite(line.data(), 1, line.size(), stderr);
    });
  });
}

}  // namespace tarvel::desktop
