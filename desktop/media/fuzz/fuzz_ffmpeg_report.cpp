// ffmpeg's standard error carries text of the played file (its tags): each line goes through
// the duration and output-stream readers, which must accept only sizes a frame can have.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ffmpeg_process.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (const auto seconds = tarvel::desktop::media::parse_ffmpeg_duration(line); seconds && !(*seconds >= 0.0))
      __builtin_trap();
    if (const auto stream = tarvel::desktop::media::parse_ffmpeg_output_stream(line)) {
      if (stream->width == 0 || stream->height == 0 || stream->width > 16384 || stream->height > 16384 ||
          !(stream->fps > 0.0))
        __builtin_trap();
    }
    at = end + 1;
  }
  return 0;
}
