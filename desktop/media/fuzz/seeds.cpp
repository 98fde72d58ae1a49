// Seeds for the ffmpeg report target: standard error of real frame commands.
#include "seed_corpus.hpp"

namespace {

// Each seed is a whole report, because the target cuts its input at newlines and gives the lines
// to both readers.
bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_ffmpeg_report");
  // A stated duration of two seconds, with an input and an output stream of the same size.
  corpus.add("[info] Input #0, matroska,webm, from '/tmp/tarvel-video-abc':\n"
             "[info]   Duration: 00:00:02.00, start: 0.000000, bitrate: 1431 kb/s\n"
             "[info]   Stream #0:0: Video: ffv1 (FFV1 / 0x31564646), bgr0, 640x360, SAR 1:1 DAR 16:9, 25 fps\n"
             "[info] Output #0, rawvideo, to 'pipe:':\n"
             "[info]   Stream #0:0: Video: rawvideo (RGB[24] / 0x18424752), rgb24(pc, gbr/unknown/unknown, "
             "progressive), 640x360 [SAR 1:1 DAR 16:9], q=2-31, 138240 kb/s, 25 fps, 25 tbn\n");
  // The duration is N/A, a title tag imitates a 64x48 output stream ahead of the real 1920x1080
  // one, and that one states its rate as tbr.
  corpus.add("[info]   Duration: N/A, bitrate: N/A\n[info]     title           : Stream #0:0: Video: rawvideo, "
             "64x48, 10 fps\n[info] Output #0, rawvideo, to 'pipe:':\n[info]   Stream #0:0: Video: rawvideo, "
             "rgb24, 1920x1080, 29.97 tbr\n");
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
