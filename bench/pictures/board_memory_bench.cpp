// Peak memory of a board whose document names many large pictures, against the same board
// without them, in ONE run: each board is opened in a fresh process (fork) as the program opens
// it (the default plugin set, one picture budget and the runtime handed to every plugin), its
// pictures served by a loopback server, frames drawn until nothing loads; the process's peak
// RSS (VmHWM) is the figure. The hostile update names N URLs of one file (a few hundred
// bytes of document each), so an asset the service serves adds at most the picture budget.
#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/must.hpp"
#include "http_test_server.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/picture/budget.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "tarvel/renderer/host/renderer_init.hpp"
#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/local_set.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace {

using namespace tarvel;
constexpr std::uint32_t kW = 1280, kH = 720;

void append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

std::string picture_file(int side, bool jpeg) {
  std::vector<std::uint8_t> px(std::size_t(side) * side * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t((i * 31) ^ (i >> 11));
  std::string out;
  if (jpeg) stbi_write_jpg_to_func(&append, &out, side, side, 3, px.data(), 80);
  else stbi_write_png_to_func(&append, &out, side, side, 3, px.data(), side * 3);
  return out;
}

using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);

// jemalloc's count of bytes allocated now; 0 under another allocator.
std::uint64_t allocated_bytes() {
  static const auto mallctl = reinterpret_cast<Mallctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
  if (mallctl == nullptr) return 0;
  std::uint64_t epoch = 1;
  std::size_t n = sizeof epoch;
  mallctl("epoch", &epoch, &n, &epoch, n);
  std::size_t allocated = 0;
  n = sizeof allocated;
  mallctl("stats.allocated", &allocated, &n, nullptr, 0);
  return allocated;
}

std::uint64_t peak_rss_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

struct Board {
  int images = 0, posters = 0, favicons = 0;
};

// The board in this process: 200 plain cards (links without favicons) and the pictures; frames
// until nothing loads. Answers (peak RSS, the budget's most held bytes).
std::array<std::uint64_t, 3> open_board(const Board& board, const std::string& dir) {
  test::HttpTestServer server;
  auto file = [&](const char* name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  if (board.images || board.posters) server.route("/files/photo.jpg", test::Route::ok(file("photo.jpg")));
  if (board.favicons) server.route("/favicon", test::Route::ok(file("favicon.png")));
  utils::net::asset_cache_dir().set(dir + "/cache-" + std::to_string(::getpid()));
  utils::net::asset_base().set(server.base());
  utils::tasks::Runtime runtime;
  utils::tasks::LocalSet local;
  utils::tasks::LocalSet::Enter enter(local);
  auto budget = std::make_shared<picture::PictureBudget>();
  scene::PluginSet set = composition::default_plugin_set();
  for (auto& plugin : set.render_plugins) {
    plugin->attach_picture_budget(budget);
    plugin->attach_runtime(&runtime);
  }
  auto host = renderer::create_canvas_host(std::move(set));
  auto instance = bench::must(gpu::Instance::create_headless());
  auto adapter = instance.request_adapter();
  auto devices = bench::must(adapter.request_device("bench_device"));
  auto backend = std::make_unique<renderer::GpuBackend>();
  renderer::RenderTarget target = renderer::board_offscreen_target(instance, adapter, devices.device, devices.queue);
  target.config.width = kW;
  target.config.height = kH;
  backend->set_target(target);
  renderer::set_render_backend(*host, std::move(backend));
  for (auto& plugin : host->render_plugins()) {
    plugin->init_gpu(*host->backend()->target_mut());
    plugin->attach_world(host->world);
  }
  auto colour = bench::must(devices.device.create_texture(
      {.label = "board_texture", .size = {kW, kH, 1}, .format = gpu::TextureFormat::Rgba8UnormSrgb,
       .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding}));
  core::World& world = host->world;
  int n = 0;
  auto element = [&](float w, float h) {
    const core::Entity e = world.spawn_empty_entity();
    const float x = float(n % 20) * 60.0f - 600.0f, y = float(n / 20) * 60.0f - 340.0f;
    ++n;
    (void)world.insert(e, core::Transform{x, y, 1, 1, 0, 0});
    (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    return e;
  };
  for (int i = 0; i < 200; ++i) {
    const core::Entity e = element(50, 50);
    (void)world.insert(e, core::EntityLink{"https://site.test/" + std::to_string(i), std::nullopt});
    world.tracker().mark_changed<core::EntityLink>(e);
  }
  for (int i = 0; i < board.images; ++i) {
    const core::Entity e = element(50, 50);
    (void)world.insert(e, plugin_image_element::ImageSource{server.url("/files/photo.jpg?i=" + std::to_string(i)), "", "",
                                                            50, 50, 0});
    world.tracker().mark_changed<plugin_image_element::ImageSource>(e);
  }
  for (int i = 0; i < board.posters; ++i) {
    const core::Entity e = element(50, 50);
    plugin_video_element::VideoSource v;
    v.poster_url = server.url("/files/photo.jpg?p=" + std::to_string(i));
    v.width = v.height = 50;
    (void)world.insert(e, v);
    world.tracker().mark_changed<plugin_video_element::VideoSource>(e);
  }
  for (int i = 0; i < board.favicons; ++i) {
    const core::Entity e = element(50, 50);
    (void)world.insert(e, core::EntityLink{"https://site.test/f" + std::to_string(i),
                                           server.url("/favicon?url=" + std::to_string(i))});
    world.tracker().mark_changed<core::EntityLink>(e);
  }
  const core::Camera camera{float(kW), float(kH), 0, 0, 1};
  std::uint64_t most = 0, most_allocated = 0;
  for (int frame = 0; frame < 20000; ++frame) {
    auto r = renderer::render_world(*host, world, camera, host->backend()->target_mut(), host->tool_state(), 1.0f);
    world.tracker() = {};
    auto f = bench::must(renderer::begin_texture_frame(host->backend()->target(), colour.create_view(), kW, kH, {1, 1, 1, 1}));
    (void)renderer::merged_board_pass(*host, *host->backend(), f, r.batches, camera, host->tool_state(), 1.0f, true);
    (void)renderer::submit_frame(host->backend()->target()->queue, std::move(f));
    local.tick();
    most = std::max(most, budget->held().bytes);
    most_allocated = std::max(most_allocated, allocated_bytes());
    bool loading = false;
    for (auto& p : host->render_plugins()) loading = loading || p->is_animating();
    if (frame > 5 && !loading) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  host->backend()->target()->queue.wait_idle();
  return {peak_rss_bytes(), most, most_allocated};
}

// The board in a child process; its two figures come back through a pipe.
std::array<std::uint64_t, 3> in_child(const Board& board, const std::string& dir) {
  // TARVEL_BOARD_IN_PROCESS=1 opens the boards in this process, for a heap profiler.
  if (std::getenv("TARVEL_BOARD_IN_PROCESS") != nullptr) return open_board(board, dir);
  int fds[2];
  if (::pipe(fds) != 0) return {0, 0, 0};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const auto figures = open_board(board, dir);
    (void)!::write(fds[1], figures.data(), sizeof figures);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::array<std::uint64_t, 3> in{};
  (void)!::read(fds[0], in.data(), sizeof in);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return in;
}

// The served files and the boards' caches, removed when the run ends.
struct FilesDir {
  std::string path = "/tmp/tarvel-board-memory-" + std::to_string(::getpid());
  FilesDir() {
    std::filesystem::create_directories(path);
    std::ofstream(path + "/photo.jpg", std::ios::binary) << picture_file(4096, true);
    std::ofstream(path + "/favicon.png", std::ios::binary) << picture_file(1024, false);
  }
  ~FilesDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& files_dir() {
  static const FilesDir dir;
  return dir.path;
}

// Peak RSS of the board with the pictures over the same board without them (ratio), the
// budget's most held bytes, and the file the URLs name.
void BM_BoardPeakRss(benchmark::State& state, Board board) {
  const std::string& dir = files_dir();
  std::array<std::uint64_t, 3> plain{}, pictures{};
  for (auto _ : state) {
    plain = in_child(Board{}, dir);
    pictures = in_child(board, dir);
  }
  state.counters["plain_MB"] = double(plain[0]) / 1e6;
  state.counters["pictures_MB"] = double(pictures[0]) / 1e6;
  state.counters["ratio"] = plain[0] ? double(pictures[0]) / double(plain[0]) : 0.0;
  state.counters["added_MB"] = (double(pictures[0]) - double(plain[0])) / 1e6;
  state.counters["budget_MB"] = double(picture::kBoardPictureBudget.bytes) / 1e6;
  state.counters["budget_held_most_MB"] = double(pictures[1]) / 1e6;
  // jemalloc's most allocated at a frame, with and without the pictures.
  state.counters["alloc_added_MB"] = (double(pictures[2]) - double(plain[2])) / 1e6;
}

BENCHMARK_CAPTURE(BM_BoardPeakRss, images_100_of_4096_jpeg, Board{100, 0, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoardPeakRss, posters_100_of_4096_jpeg, Board{0, 100, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoardPeakRss, favicons_512_of_1024_png, Board{0, 0, 512})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoardPeakRss, all_kinds, Board{100, 100, 512})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
namespace {
BENCHMARK_CAPTURE(BM_BoardPeakRss, images_1_of_4096_jpeg, Board{1, 0, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoardPeakRss, images_4_of_4096_jpeg, Board{4, 0, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace
