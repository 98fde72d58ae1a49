// Images on the board against the peers their goals name, on the headless device, in one run:
// - 1,000 images of 100 distinct 256 × 256 pictures, all in view at 1280 × 720, one dragged:
//   the reuse frame against the full frame (how to read them: bench::drag_full_frame), and the
//   plugin's prepare of the one moved image against its prepare of all of them in a full pass;
// - a 6000 × 4000 JPEG placed on a board of 100 loaded images, loaded from the asset cache on
//   the board runtime: the longest board frame until it shows whole, its last tile in (manual
//   time), against one decode_image_bytes of the file timed in the same iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "../common/cached_asset.hpp"
#include "headless_board.hpp"
#include "photo_jpeg.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/image-element/loader.hpp"
#include "tarvel/plugins/image-element/renderer.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_image_element;
using renderer::Entity;

// A 256 × 256 picture of its own colour per number.
picture::Rgba8 picture_of(int n) {
  picture::Rgba8 p;
  p.width = p.height = 256;
  p.pixels.resize(256 * 256 * 4);
  for (std::size_t i = 0; i < 256 * 256; ++i) {
    p.pixels[i * 4 + 0] = std::uint8_t(n * 37 + i % 256);
    p.pixels[i * 4 + 1] = std::uint8_t(n * 91 + i / 256);
    p.pixels[i * 4 + 2] = std::uint8_t(n * 13);
    p.pixels[i * 4 + 3] = 255;
  }
  return p;
}

std::string url_of(int n) { return "/assets/bench/picture-" + std::to_string(n) + ".png"; }

Entity place_image(core::World& world, const std::string& url, float x, float y, float side) {
  const Entity e = world.spawn_empty_entity();
  (void)world.insert(e, core::Transform{.x = x, .y = y});
  (void)world.insert(e, ImageSource{url, "", "", side, side, 0.0f});
  (void)world.insert(e, core::BoundingBox{-side / 2, -side / 2, side / 2, side / 2});
  return e;
}

struct ImageBoard : bench::DragBoard {
  std::vector<Entity> elements;
  ImageRenderPlugin* plugin = nullptr;

  // `count` images of the 100 pictures, handed in as the loads deliver them.
  explicit ImageBoard(std::size_t count = 1000) {
    auto p = std::make_unique<ImageRenderPlugin>();
    plugin = p.get();
    attach(std::move(p));
    for (int n = 0; n < 100; ++n)
      plugin->loaded_images()->borrow_mut()->push_back({url_of(n), {mip_chain(picture_of(n), 8192)}, {}});
    // 40 × 25 images of 48 units, 32 × 28.8 apart: the camera at zoom 1 shows them all.
    for (std::size_t i = 0; i < count; ++i)
      elements.push_back(place_image(host.world, url_of(int(i % 100)), -640.0f + 16.0f + float(i % 40) * 32.0f,
                                   -360.0f + 14.4f + float(i / 40) * 28.8f, 48.0f));
    set_moving(elements[count / 2]);
    frame();
    frame();
    wait();
  }
};

void BM_ImageDragFullFrame(benchmark::State& state) { bench::drag_full_frame<ImageBoard>(state); }
void BM_ImageDragReuseFrame(benchmark::State& state) { bench::drag_reuse_frame<ImageBoard>(state); }
BENCHMARK(BM_ImageDragFullFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ImageDragReuseFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_ImagePrepareFullPass(benchmark::State& state) { bench::prepare_full_pass<ImageBoard>(state); }
void BM_ImagePrepareOneMoved(benchmark::State& state) { bench::prepare_one_moved<ImageBoard>(state); }
BENCHMARK(BM_ImagePrepareFullPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImagePrepareOneMoved)->Unit(benchmark::kMicrosecond);

constexpr const char* kPhotoUrl = "/assets/bench/photo.jpg";

// Whether the photo shows whole: its image drawn from all its tiles.
bool photo_shown(const ImageBoard& b, Entity photo) {
  const auto it = b.plugin->instances().find(photo);
  if (it == b.plugin->instances().end()) return false;
  const auto& state = b.plugin->textures().at(it->second.texture_key);
  const auto* ready = std::get_if<TextureReady>(&state);
  return ready && (!ready->tiled || (ready->tiled->complete() && it->second.tiles_shown == ready->tiled->tiles.size()));
}

double decode_ms(const std::string& jpeg) {
  const auto start = std::chrono::steady_clock::now();
  auto decoded = decode_image_bytes({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!decoded) std::abort();
  return ms;
}

// Each iteration also times one decode of the file on this thread: "longest_vs_decode" is the
// median of longest frame ÷ that decode, the goal's ratio.
void BM_PlacePhotoLongestFrame(benchmark::State& s) {
  const std::string& jpeg = bench::photo_jpeg();
  const bench::CachedAsset cache("tarvel_pictures_bench_cache", kPhotoUrl, utils::net::Bytes(jpeg.begin(), jpeg.end()));
  utils::tasks::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  utils::tasks::LocalSet local;
  utils::tasks::LocalSet::Enter enter{local};
  std::size_t frames = 0;
  double median_ms = 0;
  std::vector<double> ratios, decodes, longests, shown;
  for (auto _ : s) {
    s.PauseTiming();
    const double decode = decode_ms(jpeg);
    ImageBoard b(100);
    b.plugin->attach_runtime(&runtime);
    const Entity photo = place_image(b.host.world, kPhotoUrl, 0, 0, 300);
    s.ResumeTiming();
    double longest = 0;
    std::vector<double> times;
    frames = 0;
    // One board frame after another, the local set ticked between them, until the photo shows whole.
    while (!photo_shown(b, photo) && frames < 100000) {
      const auto start = std::chrono::steady_clock::now();
      (void)b.draw(b.frame().batches);
      b.wait();
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      longest = std::max(longest, times.back());
      local.tick();
      ++frames;
    }
    s.SetIterationTime(longest);
    // The board with the photo in place, for scale: what drawing the picture costs every frame.
    {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < 3; ++i) {
        b.host.world.tracker().everything_changed = true;
        (void)b.draw(b.frame().batches);
        b.wait();
      }
      shown.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 3);
    }
    std::ranges::sort(times);
    median_ms = times.empty() ? 0 : times[times.size() / 2] * 1000;
    ratios.push_back(longest * 1000 / decode);
    decodes.push_back(decode);
    longests.push_back(longest * 1000);
  }
  const auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  s.counters["frames"] = double(frames);
  s.counters["median_frame_ms"] = median_ms;
  s.counters["longest_ms"] = median(longests);
  s.counters["decode_ms"] = median(decodes);
  s.counters["shown_frame_ms"] = median(shown);
  s.counters["longest_vs_decode"] = median(ratios);
}
BENCHMARK(BM_PlacePhotoLongestFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

