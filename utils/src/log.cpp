/*
 * Passes messages at or above a minimum level to one process-wide sink, or writes them to stderr
 * when none is set. The level is an atomic read without a lock, while the sink is swapped and
 * picked up under a mutex.
 */
#include "tarvel/utils/log.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace tarvel::utils {
namespace {

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const LogSink> sink;
};

SinkSlot& slot() {
  static SinkSlot s;
  return s;
}

std::atomic<int>& min_level() {
  static std::atomic<int> level{static_cast<int>(LogLevel::Trace)};
  return level;
}

}  // namespace

void set_log_level(LogLevel level) { min_level().store(static_cast<int>(level), std::memory_order_relaxed); }

bool log_enabled(LogLevel level) {
  return static_cast<int>(level) >= min_level().load(std::memory_order_relaxed);
}

void log(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  std::shared_ptr<const LogSink> sink;
  {
    // Held only to take a reference: the sink runs unlocked, so it may log or be replaced
    // meanwhile and still lives until its call ends.
    std::lock_guard lock(slot().mutex);
    sink = slot().sink;
  }
  if (sink) {
    (*sink)(level, target, message);
    return;
  }
  const std::string line = std::string(level_name(level)) + " " + std::string(target) + ": " + std::string(message) + "\n";
  std::fputs(line.c_str(), stderr);
}

LogSink set_log_sink(LogSink sink) {
  // An empty sink is stored as null, which brings back the stderr output.
  auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(slot().mutex);
  auto previous = std::move(slot().sink);
  slot().sink = std::move(next);
  return previous ? *previous : LogSink{};
}

}  // namespace tarvel::utils
