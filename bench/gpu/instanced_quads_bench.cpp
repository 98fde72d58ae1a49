// Instanced quads (64-byte instance records, premultiplied blending) into a
// 1280 × 720 sRGB target: CPU cost of recording and submitting one frame, and
// the wall time of a frame on the device.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "tarvel/gpu/device.hpp"

namespace {

using namespace tarvel::gpu;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

struct Instance64 {
  std::array<float, 4> rect;   // x, y, width, height in pixels
  std::array<float, 4> colour; // premultiplied
  std::array<float, 4> border; // width, radius, unused
  std::array<float, 4> extra;
};
static_assert(sizeof(Instance64) == 64);

const char* kShader = R"(
layout(std140, binding = BINDING(0, 0)) uniform Screen { vec2 size; } screen;
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 corner;
layout(location = 1) in vec4 rect;
layout(location = 2) in vec4 colour;
layout(location = 3) in vec4 border;
layout(location = 4) in vec4 extra;
layout(location = 0) out vec4 v_colour;
void vs_main() {
  vec2 pixel = rect.xy + corner * rect.zw;
  vec2 clip = pixel / screen.size * 2.0 - 1.0;
  gl_Position = vec4(clip.x, -clip.y, 0.0, 1.0);
  v_colour = colour * (1.0 - 0.0 * (border.x + extra.x));
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec4 v_colour;
layout(location = 0) out vec4 out_colour;
void fs_main() { out_colour = v_colour; }
#endif
)";

struct Scene {
  Device device;
  Queue queue;
  Texture target;
  TextureView view;
  RenderPipeline pipeline;
  BindGroup group;
  Buffer corners;
  Buffer instances;
  std::vector<Instance64> records;
};

template <typename T>
T must(std::expected<T, Error> value) {
  if (!value) {
    std::fprintf(stderr, "%s\n", value.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(*value);
}

Scene make_scene(std::uint32_t count) {
  Scene scene;
  auto instance = must(Instance::create_headless());
  auto devices = must(instance.request_adapter().request_device("bench_device"));
  scene.device = devices.device;
  scene.queue = devices.queue;
  scene.target = must(scene.device.create_texture({.label = "bench_target", .size = {kWidth, kHeight, 1},
                                                   .format = TextureFormat::Rgba8UnormSrgb,
                                                   .usage = TextureUsage::RenderAttachment}));
  scene.view = scene.target.create_view();
  auto layout = must(scene.device.create_bind_group_layout(
      {.label = "bench_layout", .entries = {{.binding = 0, .type = BindingType::UniformBuffer}}}));
  const std::array<float, 4> screen{kWidth, kHeight, 0, 0};
  auto uniform = must(scene.device.create_buffer_init("bench_screen", BufferUsage::Uniform, std::as_bytes(std::span(screen))));
  scene.group = must(scene.device.create_bind_group(
      {.label = "bench_group", .layout = layout, .entries = {{0, BufferBinding{.buffer = uniform}}}}));
  auto shader = must(scene.device.create_shader_module({.label = "bench_shader", .source = kShader}));
  VertexBufferLayout per_instance{64, VertexStepMode::Instance,
                                  {{VertexFormat::Float32x4, 0, 1},
                                   {VertexFormat::Float32x4, 16, 2},
                                   {VertexFormat::Float32x4, 32, 3},
                                   {VertexFormat::Float32x4, 48, 4}}};
  scene.pipeline = must(scene.device.create_render_pipeline(
      {.label = "bench_pipeline",
       .layout = *scene.device.create_pipeline_layout({.label = "bench_pipeline_layout", .bind_group_layouts = {layout}}),
       .vertex = {shader, "vs_main",
                  {{8, VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 0}}}, per_instance}},
       .fragment = FragmentState{shader, "fs_main",
                                 {ColorTargetState{.format = TextureFormat::Rgba8UnormSrgb,
                                                   .blend = BlendState::premultiplied_alpha()}}}}));
  const std::vector<float> unit{0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
  scene.corners = must(scene.device.create_buffer_init("bench_corners", BufferUsage::Vertex, std::as_bytes(std::span(unit))));
  scene.instances = must(scene.device.create_buffer(
      {.label = "bench_instances", .size = std::uint64_t{count} * 64, .usage = BufferUsage::Vertex | BufferUsage::CopyDst}));
  std::mt19937 random(7);
  std::uniform_real_distribution<float> x(0, kWidth), y(0, kHeight), side(4, 24), channel(0, 1);
  scene.records.resize(count);
  for (auto& record : scene.records) {
    const float alpha = channel(random);
    record = {{x(random), y(random), side(random), side(random)},
              {channel(random) * alpha, channel(random) * alpha, channel(random) * alpha, alpha},
              {1, 2, 0, 0},
              {0, 0, 0, 0}};
  }
  return scene;
}

CommandBuffer record_frame(const Scene& scene, std::uint32_t count) {
  auto encoder = scene.device.create_command_encoder("bench_encoder");
  {
    auto pass = encoder.begin_render_pass(
        {.label = "bench_pass",
         .color_attachments = {RenderPassColorAttachment{.view = scene.view, .clear_value = {1, 1, 1, 1}}}});
    pass.set_pipeline(scene.pipeline);
    pass.set_bind_group(0, scene.group);
    pass.set_vertex_buffer(0, scene.corners);
    pass.set_vertex_buffer(1, scene.instances);
    pass.draw(6, count);
  }
  return encoder.finish();
}

// Recording alone: one pass with one draw call whatever the count, so the
// time per frame is the figure (and should not change with the count).
void BM_Record(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  Scene scene = make_scene(count);
  for (auto _ : state) {
    auto commands = record_frame(scene, count);
    benchmark::DoNotOptimize(commands);
  }
  state.counters["draw_calls"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Upload of the instance records alone (glNamedBufferSubData).
void BM_Upload(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  Scene scene = make_scene(count);
  const auto bytes = std::as_bytes(std::span(scene.records));
  for (auto _ : state) {
    (void)scene.queue.write_buffer(scene.instances, 0, bytes);
    state.PauseTiming();
    scene.queue.wait_idle();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// Recording and submit, the records already on the device. On llvmpipe the
// submitting thread also runs the vertex stage, so this grows with the count;
// the count 1 shows the layer's own cost.
void BM_RecordSubmit(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  Scene scene = make_scene(count);
  (void)scene.queue.write_buffer(scene.instances, 0, std::as_bytes(std::span(scene.records)));
  for (auto _ : state) {
    (void)scene.queue.submit(record_frame(scene, count));
    state.PauseTiming();
    scene.queue.wait_idle();
    state.ResumeTiming();
  }
}

// Whole frame until the device has drawn it (llvmpipe rasterising): upload,
// record, submit and wait; items are the quads drawn.
void BM_FrameWall(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  Scene scene = make_scene(count);
  const auto bytes = std::as_bytes(std::span(scene.records));
  for (auto _ : state) {
    (void)scene.queue.write_buffer(scene.instances, 0, bytes);
    (void)scene.queue.submit(record_frame(scene, count));
    scene.queue.wait_idle();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The same frame waited for in slices, as a window waits for the frame it shows (asking between
// slices whether to give up), against the blocking wait above in one run: the ratio of the two
// is the price of a wait that a close can end.
void BM_FrameWallSliced(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  Scene scene = make_scene(count);
  int asked = 0;
  scene.device.set_give_up([&asked] { return ++asked < 0; });
  const auto bytes = std::as_bytes(std::span(scene.records));
  for (auto _ : state) {
    (void)scene.queue.write_buffer(scene.instances, 0, bytes);
    (void)scene.queue.submit(record_frame(scene, count));
    if (!scene.queue.wait_submitted()) state.SkipWithError("the wait gave up");
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["slices_asked"] = benchmark::Counter(asked, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_Record)->Arg(1)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Upload)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordSubmit)->Arg(1)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameWall)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameWallSliced)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
