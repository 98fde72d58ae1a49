#pragma once
// Shared helpers of the media tests: clips made by the real ffmpeg, SDL's disk audio driver,
// log capture and waiting for work on other threads.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "tarvel/utils/log.hpp"

namespace tarvel::desktop::media::testing {

inline std::string output_path(const std::string& name) { return std::string(TARVEL_MEDIA_TEST_OUTPUT_DIR) + "/" + name; }

// Runs the real ffmpeg to make a clip in the output folder; returns its path. The name carries
// the process id: ctest runs the cases side by side.
inline std::string make_clip(const std::string& name, const std::string& arguments) {
  const std::string path = output_path(std::to_string(::getpid()) + "-" + name);
  const std::string command =
      std::string(TARVEL_FFMPEG) + " -y -loglevel error " + arguments + " '" + path + "' </dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

inline std::shared_ptr<const std::vector<std::uint8_t>> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The records live as long as the last sink copy: a playback thread may still be logging
// when the capture is gone.
struct LogCapture {
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  LogCapture() {
    previous = utils::set_log_sink([lines = records](utils::LogLevel, std::string_view target, std::string_view message) {
      std::lock_guard lock(lines->mutex);
      lines->lines.push_back(std::string(target) + " " + std::string(message));
    });
  }
  ~LogCapture() { utils::set_log_sink(previous); }
  bool has_prefix(const std::string& prefix) {
    std::lock_guard lock(records->mutex);
    for (const auto& line : records->lines)
      if (line.starts_with(prefix)) return true;
    return false;
  }
  std::shared_ptr<Lines> records = std::make_shared<Lines>();
  utils::LogSink previous;
};

// SDL's disk driver: every sample the output plays lands in `file`; delay_ms 0 plays as fast
// as the samples come.
inline void use_disk_audio(const std::string& file, const char* delay_ms = nullptr) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", output_path(file).c_str(), 1);
  if (delay_ms) setenv("SDL_DISKAUDIODELAY", delay_ms, 1);
  else unsetenv("SDL_DISKAUDIODELAY");
}

inline std::vector<float> read_samples(const std::string& file) {
  std::ifstream in(output_path(file), std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(raw.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace tarvel::desktop::media::testing
