// stb's PNG writer, private to this file.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "ffmpeg_process.hpp"
#include "tarvel/desktop/media/video_playback.hpp"
#include "tarvel/utils/utf8.hpp"

namespace tarvel::desktop::media {

namespace {

// The context is the vector passed to stbi_write_png_to_func; appending keeps the image whole
// however many pieces come.
void append_png(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

// Takes the first decoded frame as the picture and the duration from what the reader gathered on
// the way; a missing ffmpeg, a path that is not UTF-8 or a run without a frame gives nullopt.
std::optional<VideoProbe> video_probe(const std::string& path) {
  const auto ffmpeg = find_ffmpeg();
  if (!ffmpeg || utils::validate_utf8(path).has_value()) return std::nullopt;
  auto process = FfmpegProcess::spawn(*ffmpeg, ffmpeg_command_line(video_probe_arguments(path)));
  if (!process) return std::nullopt;
  FfmpegFrameReader reader(*process);
  FfmpegFrameReader::Frame frame;
  bool got = false;
  while (true) {
    // A second without output just goes round again; only a frame, the end or an error leaves the
    // loop.
    auto event = reader.next(frame, 1000);
    if (!event || *event == FfmpegFrameReader::Event::End) break;
    if (*event == FfmpegFrameReader::Event::Frame) {
      got = true;
      break;
    }
  }
  process->kill_and_wait();
  if (!got) return std::nullopt;
  VideoProbe probe;
  probe.width = frame.width;
  probe.height = frame.height;
  // A duration ffmpeg did not tell becomes 0, which the player treats as unknown.
  probe.duration = static_cast<float>(reader.duration().value_or(0.0));
  std::vector<std::uint8_t> rgba(frame.rgb.size() / 3 * 4);
  rgb_to_rgba(frame.rgb, rgba.data());
  if (!stbi_write_png_to_func(&append_png, &probe.png, int(frame.width), int(frame.height), 4, rgba.data(),
                              int(frame.width) * 4))
    return std::nullopt;
  return probe;
}

}  // namespace tarvel::desktop::media
