// Video through the real ffmpeg: clips made with ffmpeg's lavfi sources, frames paced by the
// test's clock (no audio device: the wall clock) and drawn by the video primitive on headless
// Mesa; every ffmpeg child is gone after each case.
#include "tarvel/desktop/media/video_playback.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "audio_output.hpp"
#include "media_fixture.hpp"
#include "tarvel/desktop/media/media_clock.hpp"
#include "tarvel/desktop/media/video_primitive.hpp"
#include "tarvel/gpu/device.hpp"

namespace tarvel::desktop::media {
namespace {

using namespace testing;

// ffmpeg children of this process, zombies included.
std::vector<pid_t> ffmpeg_children() {
  // Each numeric directory in /proc is a process. One is kept when its stat text names ffmpeg and
  // gives this test as the parent, so ffmpeg runs of test cases in other processes are not
  // counted.
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Entries such as "self" or "meminfo" are not processes; skipping them also keeps the number
    // conversion below from throwing.
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    // Read with plain calls: a process that ends meanwhile fails the read, which a stream
    // buffer would throw for.
    std::string stat(512, '\0');
    const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // One read is enough: the name, state and parent stand at the very front of the text, well
    // within 512 bytes.
    const ssize_t got = ::read(fd, stat.data(), stat.size());
    ::close(fd);
    if (got <= 0) continue;
    stat.resize(std::size_t(got));
    // The name may itself contain spaces or brackets, so the fields are counted from the last
    // closing bracket. In "123 (ffmpeg) S 77 ..." the scan starts at " S 77" and gives state S and
    // parent 77.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(ffmpeg)") == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
      pids.push_back(std::stoi(name));
  }
  return pids;
}

// Ints rather than bytes, so that a failure message prints numbers and not characters.
struct Rgb {
  int r, g, b;
};

// Playback is state shared by the whole process, reached through free functions. Each case
// therefore starts with its own clock and GPU device, and must leave no video and no child process
// behind for the next.
class VideoPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment outlives a case, so this also undoes the disk driver chosen by an earlier
    // one. A case that wants sound chooses its driver after this and before it starts a video.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);  // no device: the wall clock paces
    set_media_clock([this] { return now; });
    auto instance = gpu::Instance::create_headless();
    ASSERT_TRUE(instance.has_value()) << instance.error().to_string();
    auto devices = instance->request_adapter().request_device("media_test");
    ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
    device = devices->device;
    queue = devices->queue;
  }
  void TearDown() override {
    // Playback stops before the clock is taken away. The children end on their own time, so the
    // check polls instead of looking once.
    stop_video();
    // The installed clock reads a member of this fixture and must not outlast it.
    set_media_clock({});
    EXPECT_TRUE(eventually([] { return ffmpeg_children().empty(); })) << "an ffmpeg child was left running";
  }

  // Red for one second, then blue for one; 10 frames a second.
  static std::vector<std::uint8_t> red_then_blue(bool sound = false) {
    // Function statics: the first call makes both clips, and later calls in the same process reuse
    // them. Each has 20 frames, 10 red and 10 blue, so blue begins at 1.0 s. FFV1 is lossless,
    // which keeps the colours plain enough to test.
    static const std::string silent = make_clip(
        "red_then_blue.mkv",
        "-f lavfi -i color=c=red:s=64x48:r=10:d=1 -f lavfi -i color=c=blue:s=64x48:r=10:d=1 "
        "-filter_complex [0:v][1:v]concat=n=2:v=1:a=0[v] -map [v] -c:v ffv1");
    static const std::string with_sound = make_clip(
        "red_then_blue_sound.mkv",
        "-f lavfi -i color=c=red:s=64x48:r=10:d=1 -f lavfi -i color=c=blue:s=64x48:r=10:d=1 "
        "-f lavfi -i sine=frequency=440:duration=2 "
        "-filter_complex [0:v][1:v]concat=n=2:v=1:a=0[v] -map [v] -map 2:a -c:v ffv1 -c:a pcm_s16le");
    return *read_bytes(sound ? with_sound : silent);
  }

  // Runs the primitive's two steps into a fresh 64 × 48 target, cleared to black.
  std::vector<std::uint8_t> draw(ui::Rect bounds = {0, 0, 64, 48}, ui::Rect clip = {0, 0, 64, 48},
                                 const std::string& png = {}) {
    // CopySrc is needed because the pixels are read back after drawing.
    auto texture = device.create_texture({"test_target", {64, 48, 1}, 1, 1, gpu::TextureFormat::Rgba8Unorm,
                                          gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc, {}});
    EXPECT_TRUE(texture.has_value());
    const gpu::TextureView view = texture->create_view();
    gpu::CommandEncoder encoder = device.create_command_encoder("test");
    {
      // This pass draws nothing; it only clears. Pixels the primitive leaves alone then read back
      // as 0, which the "nothing drawn" checks rely on.
      gpu::RenderPassDescriptor clear;
      clear.color_attachments.push_back(gpu::RenderPassColorAttachment{
          .view = view, .load = gpu::LoadOp::Clear, .store = gpu::StoreOp::Store, .clear_value = {0, 0, 0, 1}});
      encoder.begin_render_pass(clear).end();
    }
    ui::PrimitiveTarget target{device, queue, encoder, view, gpu::TextureFormat::Rgba8Unorm, bounds, clip, 1.0f,
                               64, 48};
    // A new primitive for every draw: whatever has to last from one draw to the next, such as the
    // pipeline and its texture, is held outside it.
    VideoPrimitive primitive;
    primitive.prepare(target);
    primitive.render(target);
    EXPECT_TRUE(queue.submit(encoder.finish()).has_value());
    auto pixels = queue.read_texture(*texture);
    EXPECT_TRUE(pixels.has_value());
    if (pixels && !png.empty()) {
      const std::string path = output_path(png + ".png");
      stbi_write_png(path.c_str(), 64, 48, 4, pixels->data(), 64 * 4);
      std::cout << path << "\n";
    }
    // If the read fails, a black picture of the full size keeps later pixel lookups within bounds.
    return pixels.value_or(std::vector<std::uint8_t>(64 * 48 * 4));
  }
  static Rgb at(const std::vector<std::uint8_t>& p, int x, int y) {
    // Rows of 64 pixels, four bytes each: the centre (32, 24) starts at byte (24 * 64 + 32) * 4 =
    // 6272.
    const std::size_t i = (std::size_t(y) * 64 + std::size_t(x)) * 4;
    return {p[i], p[i + 1], p[i + 2]};
  }
  // The limits leave room for small rounding in the colour conversions between RGB and the clip's
  // format.
  static bool red(Rgb c) { return c.r > 200 && c.g < 40 && c.b < 40; }
  static bool blue(Rgb c) { return c.b > 200 && c.r < 40 && c.g < 40; }

  // Ticks until the run has shown `count` frames.
  static bool shows(std::uint64_t count) {
    // Decoding runs alongside the test, so the wait has to keep ticking. The counter belongs to
    // one run and starts again at 0 after a seek.
    return eventually([&] {
      advance_video_playback();
      return video_frame_counter() >= count;
    });
  }

  // Seconds, moved only by the tests. The position counts from where the clock stood at the start:
  // a video begun at 500.0 is at 1.5 when this reads 501.5.
  double now = 500.0;
  gpu::Device device;
  gpu::Queue queue;
};

TEST_F(VideoPlaybackTest, TheClipShowsRedThenBlueThroughThePrimitive) {
  LogCapture log;
  const auto before = draw();
  EXPECT_EQ(at(before, 32, 24).r, 0);  // no video: nothing drawn

  play_video_from_start(5, red_then_blue(), 2.0f);
  EXPECT_TRUE(log.has_prefix("tarvel::video video: no audio device: "));
  ASSERT_EQ(active_video_entity(), 5u);
  EXPECT_EQ(at(draw(), 32, 24).r, 0);  // before the first frame nothing is drawn
  ASSERT_TRUE(shows(1));
  const auto first = draw({0, 0, 64, 48}, {0, 0, 64, 48}, "video_red");
  EXPECT_TRUE(red(at(first, 32, 24)));
  ASSERT_NE(video_pipeline(), nullptr);
  EXPECT_EQ(video_pipeline()->texture->label(), "video_tex");

  // The clock jumps at once, but the blue frames may not be decoded yet, so ticking and drawing
  // repeat until one appears.
  now += 1.5;
  ASSERT_TRUE(eventually([&] {
    advance_video_playback();
    return blue(at(draw(), 32, 24));
  }));
  draw({0, 0, 64, 48}, {0, 0, 64, 48}, "video_blue");
  EXPECT_FLOAT_EQ(video_current_time(), 1.5f);
  EXPECT_FALSE(is_video_paused());
}

TEST_F(VideoPlaybackTest, OfSeveralDueFramesOnlyTheLastIsShown) {
  LogCapture log;
  play_video_from_start(5, red_then_blue(), 2.0f);
  ASSERT_TRUE(shows(1));
  // All 20 frames wait in the channel (it holds 24) once the decoder is done.
  ASSERT_TRUE(eventually([&] { return log.has_prefix("tarvel::video video: decode finished — 20 frames"); }));
  // At 1.55 s the frames for 0.1 to 1.5 s are all due. One tick takes all fifteen but shows only
  // the last, so the counter goes from 1 to 2.
  now += 1.55;
  advance_video_playback();
  EXPECT_EQ(video_frame_counter(), 2u);
  EXPECT_TRUE(blue(at(draw(), 32, 24)));
  // The stream has ended but the duration is not reached yet: the last frame stays.
  now += 0.4;
  // The position is now 1.95 s, just short of the stated 2.0.
  advance_video_playback();
  EXPECT_EQ(active_video_entity(), 5u);
  // This brings it to 2.05 s, past the duration, and the next tick ends the video.
  now += 0.1;
  advance_video_playback();
  EXPECT_EQ(active_video_entity(), std::nullopt);
}

TEST_F(VideoPlaybackTest, APausedSeekShowsTheNewPositionAndStaysPaused) {
  play_video_from_start(5, red_then_blue(), 2.0f);
  ASSERT_TRUE(shows(1));
  toggle_video_pause();
  // The argument is a share of the duration: 0.75 of 2.0 s is 1.5 s, inside the blue half. The
  // seek starts a new run, hence the counter at 0.
  seek_video(0.75f);
  // Until the new run's first frame, the old frame stays.
  EXPECT_EQ(video_frame_counter(), 0u);
  EXPECT_TRUE(red(at(draw(), 32, 24)));
  EXPECT_FLOAT_EQ(video_current_time(), 1.5f);
  now += 3.0;  // a paused video does not move on
  ASSERT_TRUE(shows(1));
  EXPECT_TRUE(blue(at(draw({0, 0, 64, 48}, {0, 0, 64, 48}, "video_paused_seek"), 32, 24)));
  EXPECT_TRUE(is_video_paused());
  // The paused run has shown its one frame; another tick must not bring a second, although the
  // clock has moved by 3 seconds.
  advance_video_playback();
  EXPECT_EQ(video_frame_counter(), 1u);
  EXPECT_FLOAT_EQ(video_current_time(), 1.5f);

  // 1.7 is limited to 1.0, which gives 2.0 s rather than 3.4.
  seek_video(1.7f);  // clamped to the duration
  EXPECT_FLOAT_EQ(video_current_time(), 2.0f);
}

TEST_F(VideoPlaybackTest, MutingSilencesTheSoundAndOutlivesASeek) {
  EXPECT_FALSE(is_video_muted());
  toggle_video_mute();  // no video: nothing
  EXPECT_FALSE(is_video_muted());
  play_video_from_start(5, red_then_blue(), 2.0f);
  toggle_video_mute();
  EXPECT_TRUE(is_video_muted());
  // A seek starts a new run, and the mute choice has to be carried over to it.
  seek_video(0.5f);
  EXPECT_TRUE(is_video_muted());
  toggle_video_mute();
  EXPECT_FALSE(is_video_muted());

  // The sink's gain: muted it adds nothing to the mix, unmuted its samples as they are.
  struct Ones : AudioSource {
    // A constant source that never ends makes the mixed value equal to the sink's gain.
    std::size_t read(std::span<float> out) override {
      std::ranges::fill(out, 1.0f);
      return out.size();
    }
    bool ended() const override { return false; }
  };
  AudioSink sink;
  sink.append(std::make_unique<Ones>());
  std::vector<float> mixed(8, 0.0f);
  sink.set_volume(0.0f);
  // Mixing adds to what the buffer holds. With gain 0 it stays at zero, so the same buffer can
  // serve the second check, where 0 + 1 gives 1.
  sink.mix(mixed);
  EXPECT_EQ(mixed, std::vector<float>(8, 0.0f));
  sink.set_volume(1.0f);
  sink.mix(mixed);
  EXPECT_EQ(mixed, std::vector<float>(8, 1.0f));
}

TEST_F(VideoPlaybackTest, SeekingWithoutAKnownDurationDoesNothing) {
  // A duration of 0 stands for unknown, so a share of it gives no position to seek to.
  play_video_from_start(5, red_then_blue(), 0.0f);
  ASSERT_TRUE(shows(1));
  seek_video(0.5f);
  // A new run would have put the counter back to 0.
  EXPECT_EQ(video_frame_counter(), 1u);  // the same run
  EXPECT_FLOAT_EQ(video_current_time(), 0.0f);
}

TEST_F(VideoPlaybackTest, StartingASecondVideoEndsTheFirstsProcesses) {
  use_disk_audio("video_sound.raw");  // a device: a second ffmpeg decodes the sound
  LogCapture log;
  play_video_from_start(1, red_then_blue(true), 2.0f);
  std::vector<pid_t> first;
  // One child decodes the pictures and one the sound. The assignment inside the condition keeps
  // the process ids for the comparison at the end.
  ASSERT_TRUE(eventually([&] { return (first = ffmpeg_children()).size() == 2; }));
  // With sound, the pictures follow the played samples, not the test's clock.
  ASSERT_TRUE(eventually([&] {
    advance_video_playback();
    return blue(at(draw(), 32, 24));
  }));
  EXPECT_FALSE(log.has_prefix("tarvel::video video: no audio device"));
  play_video_from_start(2, red_then_blue(true), 2.0f);
  EXPECT_FALSE(is_active_video(1));
  EXPECT_TRUE(is_active_video(2));
  // The second video has ffmpeg children of its own, so an empty list cannot be expected; only the
  // first video's process ids must disappear.
  EXPECT_TRUE(eventually([&] {
    const auto now_running = ffmpeg_children();
    return std::none_of(first.begin(), first.end(), [&](pid_t pid) {
      return std::find(now_running.begin(), now_running.end(), pid) != now_running.end();
    });
  }));
}

TEST_F(VideoPlaybackTest, ASilentClipOnAnAudioDeviceGoesOnByTheWallClock) {
  use_disk_audio("video_silent.raw");
  LogCapture log;
  play_video_from_start(5, red_then_blue(), 2.0f);
  ASSERT_TRUE(shows(1));
  // The sound's process finds no sound and ends; from then on the pictures follow the clock.
  ASSERT_TRUE(eventually([&] {
    // The moment the sound's process ends is not known, so the clock moves in small steps on every
    // poll, and some of them are sure to come after it.
    now += 0.02;
    advance_video_playback();
    return blue(at(draw(), 32, 24));
  }));
  EXPECT_FALSE(log.has_prefix("tarvel::video video: no audio device"));
  EXPECT_GE(video_current_time(), 1.0f);
}

TEST_F(VideoPlaybackTest, WithoutFfmpegTheRunIsUnavailableAndEnds) {
  LogCapture log;
  // Copied into a string, because changing the variable can invalidate the pointer getenv
  // returned.
  const std::string path = std::getenv("PATH");
  const std::string empty = output_path("no-ffmpeg-here");
  std::filesystem::create_directories(empty);
  setenv("PATH", empty.c_str(), 1);
  play_video_from_start(5, red_then_blue(), 0.0f);
  // The search path must stay empty until the failed launch has been logged; restored sooner, the
  // run could still find ffmpeg.
  const bool logged = eventually([&] { return log.has_prefix("tarvel::video video: ffmpeg unavailable: "); });
  // Restored before the assertion, since a failed one leaves the test at once and later cases
  // would then find no ffmpeg.
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(logged);
  ASSERT_TRUE(eventually([] {
    advance_video_playback();
    return !active_video_entity();
  }));  // an unknown duration ends on the first tick after the end
}

TEST(VideoCommands, StartPositionLocalFilesOnlyAndTheSizeCap) {
  using Args = std::vector<std::string>;
  // At position 0 there is no -ss. The whitelist stands before -i and so applies to the input,
  // keeping a clip from making ffmpeg open network addresses. The min() terms never enlarge a
  // picture, and "decrease" keeps its shape.
  EXPECT_EQ(video_frame_arguments("/tmp/v", 0.0f),
            (Args{"-protocol_whitelist", "file", "-i", "/tmp/v", "-vf",
                  "scale='min(1920,iw)':'min(1080,ih)':force_original_aspect_ratio=decrease", "-f", "rawvideo",
                  "-pix_fmt", "rgb24", "-"}));
  // Standing before -i, -ss seeks in the input rather than decoding and dropping everything up to
  // that point. The position is written with three decimals. The output is stereo 32-bit float at
  // 44100 Hz.
  EXPECT_EQ(video_sound_arguments("/tmp/v", 12.5f),
            (Args{"-ss", "12.500", "-protocol_whitelist", "file", "-i", "/tmp/v", "-vn", "-ac", "2", "-ar", "44100",
                  "-f", "f32le", "pipe:1"}));
  // A path with a space stays one argument and needs no quoting.
  EXPECT_EQ(video_probe_arguments("/home/a b.mp4"),
            (Args{"-protocol_whitelist", "file", "-i", "/home/a b.mp4", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}));
  // The "level" flag puts prefixes such as [info] on ffmpeg's lines, the form the output parser is
  // tested with. -n makes ffmpeg refuse to overwrite an existing file.
  EXPECT_EQ(ffmpeg_command_line({"-i", "x"}), (Args{"-loglevel", "level+info", "-i", "x", "-n"}));
}

TEST_F(VideoPlaybackTest, LargeFramesAreScaledDownToFitTheCap) {
  // The width limit halves 3840 to 1920, and the height follows from 1000 to 500 although it was
  // already under 1080.
  const auto big = read_bytes(make_clip("big.mkv", "-f lavfi -i color=c=red:s=3840x1000:r=5:d=0.4 -c:v ffv1"));
  play_video_from_start(5, *big, 0.4f);
  ASSERT_TRUE(shows(1));
  const auto frame = video_shown_frame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 1920u);
  EXPECT_EQ(frame->height, 500u);
}

TEST_F(VideoPlaybackTest, ProbeGivesThePosterSizeAndDuration) {
  const std::string clip = make_clip("probe.mkv", "-f lavfi -i testsrc=s=640x360:r=25:d=2 -c:v ffv1");
  const auto probe = video_probe(clip);
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->width, 640u);
  EXPECT_EQ(probe->height, 360u);
  EXPECT_NEAR(probe->duration, 2.0f, 0.05f);
  // A PNG signature is 8 bytes long with 'P' as its second, so the size is checked before that
  // byte is read.
  ASSERT_GT(probe->png.size(), 8u);
  EXPECT_EQ(probe->png[1], 'P');
  const std::string sound = make_clip("probe_sound_only.wav", "-f lavfi -i sine=duration=0.5");
  EXPECT_EQ(video_probe(sound), std::nullopt);  // no frame
  EXPECT_EQ(video_probe(output_path("missing.mkv")), std::nullopt);
  // A raw stream states no length: a poster with duration 0.
  const auto raw = video_probe(make_clip("probe.mjpeg", "-f lavfi -i testsrc=s=64x48:d=0.5 -c:v mjpeg -f mjpeg"));
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->width, 64u);
  EXPECT_EQ(raw->duration, 0.0f);
  EXPECT_EQ(video_probe(std::string("/tmp/\xff\xfe.mkv")), std::nullopt);  // not valid UTF-8
}

TEST_F(VideoPlaybackTest, TheTextureIsMadeAgainOnlyWhenTheFrameSizeChanges) {
  // The pixels stay zero because only the size matters here. The width is widened before
  // multiplying so that the byte count cannot overflow 32 bits.
  auto frame = [](std::uint32_t w, std::uint32_t h) {
    auto pixels = std::make_shared<std::uint8_t[]>(std::size_t{w} * h * 4);
    return ShownFrame{w, h, std::move(pixels)};
  };
  // Without a frame the pipeline is still built, but there is no texture to bind yet.
  prepare_video_frame(device, queue, gpu::TextureFormat::Rgba8Unorm, std::nullopt);
  ASSERT_NE(video_pipeline(), nullptr);
  EXPECT_FALSE(video_pipeline()->bind_group.has_value());
  prepare_video_frame(device, queue, gpu::TextureFormat::Rgba8Unorm, frame(4, 2));
  // Copies of the handles, kept to tell whether later calls still hold the same texture and bind
  // group or have made new ones.
  const gpu::Texture first = *video_pipeline()->texture;
  const gpu::BindGroup first_bind = *video_pipeline()->bind_group;
  prepare_video_frame(device, queue, gpu::TextureFormat::Rgba8Unorm, frame(4, 2));
  EXPECT_EQ(*video_pipeline()->texture, first);
  EXPECT_EQ(*video_pipeline()->bind_group, first_bind);
  prepare_video_frame(device, queue, gpu::TextureFormat::Rgba8Unorm, frame(8, 2));
  EXPECT_NE(*video_pipeline()->texture, first);
  EXPECT_EQ(video_pipeline()->texture->label(), "video_tex");
  EXPECT_EQ(video_pipeline()->width, 8u);
}

TEST_F(VideoPlaybackTest, APartlyClippedVideoKeepsItsScale) {
  // Four columns: red, green, blue, white; only the widget's right half is visible.
  const std::uint8_t columns[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  auto pixels = std::make_shared<std::uint8_t[]>(sizeof columns);
  std::copy(std::begin(columns), std::end(columns), pixels.get());
  // No video is playing here: the frame goes straight to the pipeline, and the later draw still
  // shows it.
  ShownFrame frame{4, 1, pixels};
  prepare_video_frame(device, queue, gpu::TextureFormat::Rgba8Unorm, frame);
  const auto p = draw({0, 0, 64, 48}, {32, 0, 32, 48}, "video_clipped");
  EXPECT_EQ(at(p, 10, 24).b, 0);  // outside the clip: untouched
  // Four columns over 64 pixels are 16 pixels each, so x = 40 is the middle of the third, blue.
  // Had the picture been squeezed into the visible half, columns would be 8 wide and x = 40 would
  // fall on green.
  EXPECT_TRUE(blue(at(p, 40, 24))) << at(p, 40, 24).r << " " << at(p, 40, 24).g << " " << at(p, 40, 24).b;
  EXPECT_EQ(at(p, 62, 24).r, 255);  // the white column
}

}  // namespace
}  // namespace tarvel::desktop::media
