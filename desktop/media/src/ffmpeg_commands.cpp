/*
 * Builds the argument lists for running ffmpeg on a local file: raw RGB frames, raw sound, or a
 * probe. Each list begins with the input options from add_input(), and ffmpeg_command_line() wraps
 * a finished list with the options common to the runs.
 */
#include <cstdio>

#include "tarvel/desktop/media/video_playback.hpp"

namespace tarvel::desktop::media {

namespace {

// ffmpeg reads our own local files only, whatever the file itself points to.
void add_input(std::vector<std::string>& args, const std::string& source, float start) {
  // Placed before -i, -ss seeks in the input rather than decoding and discarding up to the start.
  if (start > 0.0f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(start));
    args.insert(args.end(), {"-ss", text});
  }
  args.insert(args.end(), {"-protocol_whitelist", "file", "-i", source});
}

}  // namespace

// A 3840 by 2160 source comes out at 1920 by 1080, while a 640 by 360 one keeps its size.
std::vector<std::string> video_frame_arguments(const std::string& source, float start) {
  std::vector<std::string> args;
  add_input(args, source, start);
  // Frames above 1920 × 1080 are scaled down: 24 queued 4K frames would be 800 MB.
  args.insert(args.end(), {"-vf", "scale='min(1920,iw)':'min(1080,ih)':force_original_aspect_ratio=decrease", "-f",
                           "rawvideo", "-pix_fmt", "rgb24", "-"});
  return args;
}

std::vector<std::string> video_sound_arguments(const std::string& source, float start) {
  std::vector<std::string> args;
  add_input(args, source, start);
  args.insert(args.end(), {"-vn", "-ac", "2", "-ar", "44100", "-f", "f32le", "pipe:1"});
  return args;
}

std::vector<std::string> video_probe_arguments(const std::string& path) {
  std::vector<std::string> args;
  add_input(args, path, 0.0f);
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  return args;
}

std::vector<std::string> ffmpeg_command_line(std::vector<std::string> arguments) {
  // The info level prints the duration and stream lines that the parsers read, each with a level
  // prefix that line_body() strips. The program's own path is not included, as spawn() adds it.
  std::vector<std::string> line{"-loglevel", "level+info"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  line.push_back("-n");
  return line;
}

}  // namespace tarvel::desktop::media
