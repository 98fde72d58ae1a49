// 1,000 video cards (320 × 180, ten loaded posters), all in view at 1280 × 720, through the whole
// host frame on the headless device, against the same board with each card as a shape rectangle
// of its size and its two texts as text elements, in the same run:
// - a pan step, which redraws everything (BM_VideoCardsPan against BM_ShapesAndTextsPan);
// - a frame in which one card's `filename` changes (BM_VideoCardsOneFilename) against one in
//   which one text element's text changes (BM_ShapesAndTextsOneText).
// "items" and "draws" are the last frame's, so both sides show what they drew.
#include <benchmark/benchmark.h>


#include "tarvel/utils/json.hpp"

#include "../common/roboto_fonts.hpp"
#include "headless_board.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/plugins/image-element/loader.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/plugins/video-element/renderer.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/frame_control.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using renderer::Entity;

// The row count is kCards / kColumns in integer division, here 25. A card count that is no
// multiple of kColumns would leave its last, partly filled row out of the height used for the
// zoom.
constexpr int kCards = 1000, kColumns = 40;
constexpr float kStepX = 340, kStepY = 220;

// The constructor builds the device, the host and one of the two boards, then draws it; the
// benchmarks only move the camera or call change_text, and then update.
struct CardBoard {
  std::unique_ptr<renderer::CanvasHost> owned = renderer::create_canvas_host(composition::default_plugin_set());
  // Bound to *owned, so owned has to stay declared before it: members are initialised in
  // declaration order.
  renderer::CanvasHost& host = *owned;
  gpu::Texture colour;
  double now = 1'000'000.0;
  std::vector<Entity> changing;  // the card, or the text element, whose text the one-change frame writes
  json changing_component;
  std::size_t items = 0;
  std::uint32_t draws = 0;

  explicit CardBoard(bool videos) {
    // The host reads this made-up clock, which update advances, so frame times do not depend on
    // the machine's speed. The lambda holds this, so the board must stay at the address where it
    // was built.
    host.now_ms = [this] { return now; };
    auto instance = bench::must(gpu::Instance::create_headless());
    auto adapter = instance.request_adapter();
    auto devices = bench::must(adapter.request_device("bench_device"));
    auto backend = std::make_unique<renderer::GpuBackend>();
    renderer::RenderTarget target = renderer::board_offscreen_target(instance, adapter, devices.device, devices.queue);
    target.config.width = bench::kWidth;
    target.config.height = bench::kHeight;
    backend->set_target(target);
    // The whole grid in view.
    const float width = kColumns * kStepX, height = (kCards / kColumns) * kStepY;
    // The tighter axis decides: 40 × 340 = 13600 wide gives 1280 / 13600 ≈ 0.094, 25 × 220 = 5500
    // high gives 720 / 5500 ≈ 0.131, so the zoom is 0.094. The view's point, (6630, 2640), is the
    // midpoint between the first and last card positions, hence the half step taken off.
    const float zoom = std::min(float(bench::kWidth) / width, float(bench::kHeight) / height);
    renderer::host_set_up(host, renderer::BoardLoad{json::object(), "dots", "#FFFFFF",
                                                    renderer::BoardLoad::View{width / 2 - kStepX / 2, height / 2 - kStepY / 2, zoom}},
                          std::move(backend));
    renderer::resize_viewport(host, bench::kWidth, bench::kHeight, 1.0f, bench::kWidth, bench::kHeight);
    for (auto& p : host.render_plugins()) {
      if (auto* text = dynamic_cast<plugin_text_element::TextElementPlugin*>(p.get()))
        bench::load_roboto(*text->font_store()->borrow_mut());
      if (auto* video = dynamic_cast<plugin_video_element::VideoRenderPlugin*>(p.get())) {
        // Posters go straight into the plugin's store under the names that the cards' poster_url
        // uses, so each of the ten serves 100 cards.
        for (int k = 0; k < 10; ++k) {
          picture::Rgba8 poster{std::vector<std::uint8_t>(320 * 180 * 4), 320, 180};
          // The cast keeps the low byte, and k changes both slope and offset, so the posters
          // differ: for k = 1, byte 100 is 400 + 40 = 440, stored as 184.
          for (std::size_t i = 0; i < poster.pixels.size(); ++i) poster.pixels[i] = std::uint8_t(i * (k + 3) + k * 40);
          video->loaded_posters()->borrow_mut()->push_back(plugin_video_element::LoadedPoster{
              "poster-" + std::to_string(k), plugin_image_element::mip_chain(std::move(poster), 4096).levels});
        }
      }
    }
    colour = bench::must(devices.device.create_texture(
        {.label = "board_texture", .size = {bench::kWidth, bench::kHeight, 1}, .format = gpu::TextureFormat::Rgba8UnormSrgb,
         .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding}));
    for (int i = 0; i < kCards; ++i) {
      // Row by row from (0, 0): card 500 is column 20, row 12, at (6800, 2640).
      const float x = float(i % kColumns) * kStepX, y = float(i / kColumns) * kStepY;
      const std::string name = "clip-" + std::to_string(i) + ".mp4";
      if (videos) {
        json card{{"type", "video.source"}, {"url", "https://h/" + name}, {"poster_url", "poster-" + std::to_string(i % 10)},
                  {"filename", name}, {"duration", 75.9}, {"width", 320}, {"height", 180}, {"x", x}, {"y", y}};
        const Entity e = spawn({card});
        // The comma operator keeps both assignments under the if. Card 500, near the middle of the
        // grid, is the one that change_text rewrites.
        if (i == kCards / 2) changing = {e}, changing_component = card;
      } else {
        (void)spawn({json{{"type", "transform"}, {"position", {x, y}}},
                     json{{"type", "shape"}, {"shape", "rect"}, {"size", {320, 180}}, {"fill", "#202020"}}});
        // The brace levels around the paragraph make "blocks" an array holding one object, which
        // change_text relies on when it writes blocks[0].
        auto text = [&](const std::string& words, float tx, float ty, float w) {
          return json{{"type", "text.content"}, {"x", tx}, {"y", ty}, {"width", w},
                      {"blocks", {{{"type", "paragraph"}, {"text", words}}}}};
        };
        // The title starts 160 left of the card's position and is 320 wide, the rectangle's full
        // width. The second text is the card's 75.9 s duration in whole seconds: 75 s is 01:15.
        const json title = text(name, x - 160, y + 102, 320);
        const Entity t = spawn({title});
        (void)spawn({text("01:15", x + 113, y + 74, 46)});
        if (i == kCards / 2) changing = {t}, changing_component = title;
      }
    }
    // These frames come last, once target, fonts, posters and entities are in place, and run
    // before the timed loops, which therefore start on a board already drawn.
    for (int i = 0; i < 4; ++i) update();
  }

  Entity spawn(std::vector<json> components) {
    const Entity e = host.world.spawn_empty_entity();
    std::vector<utils::JsonBox> boxed(components.begin(), components.end());
    // A refused component ends the run, since a board with fewer elements would make the
    // comparison meaningless.
    if (!core::spawn_world_command_core(host.plugin_set()->components, host.world, e, boxed)) std::abort();
    return e;
  }
  void update() {
    // The clock moves before the frame, so each frame sees a time 16 ms later than the one before.
    now += 16;
    const renderer::FrameReport report = renderer::host_frame_update(host, colour.create_view(), bench::kWidth, bench::kHeight);
    items = report.render.item_count;
    draws = report.draw_count;
    // Waiting for the queue puts the device's work inside the measured frame and keeps frames from
    // piling up.
    host.backend()->target()->queue.wait_idle();
  }
  // The card's file name, or the text element's text, made new.
  void change_text(int i) {
    // Starts from the stored component each time, because SetComponent is given the whole
    // component and not just the changed field.
    json c = changing_component;
    // Two names alternate, so each call in a run of rising i writes a text different from the
    // current one; the first replaces clip-500.mp4.
    const std::string name = "renamed-" + std::to_string(i % 2) + ".mp4";
    if (c["type"] == "video.source") {
      c["filename"] = name;
    } else {
      c["blocks"][0]["text"] = name;
    }
    // front() needs a non-empty list, which holds because the constructor's loop passes kCards / 2
    // on either kind of board.
    const auto r = core::apply_world_command_core(host.plugin_set()->components, host.world,
                                                  core::WorldCommand::SetComponent{changing.front().to_bits(), c});
    if (!r) std::abort();
  }
  void report(benchmark::State& state) const {
    state.counters["items"] = double(items);
    state.counters["draws"] = double(draws);
  }
};

template <bool Videos>
void BM_Pan(benchmark::State& state) {
  CardBoard board(Videos);
  float dx = 15.0f;
  for (auto _ : state) {
    // The sign flips before the step is added: -15, then +15, and so on. The camera moves on each
    // frame yet only swings between two positions, so the view never drifts off the grid however
    // many iterations run.
    internals(board.host).render_camera.x += (dx = -dx);
    board.update();
  }
  board.report(state);
}
// Real time is reported because update blocks on the device, and CPU time would leave that wait
// out.
BENCHMARK(BM_Pan<true>)->Name("BM_VideoCardsPan")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pan<false>)->Name("BM_ShapesAndTextsPan")->Unit(benchmark::kMillisecond)->UseRealTime();

template <bool Videos>
void BM_OneText(benchmark::State& state) {
  // Built outside the timed loop, so setting up the device and spawning the elements are not
  // measured.
  CardBoard board(Videos);
  int i = 0;
  for (auto _ : state) {
    board.change_text(i++);
    board.update();
  }
  board.report(state);
}
BENCHMARK(BM_OneText<true>)->Name("BM_VideoCardsOneFilename")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneText<false>)->Name("BM_ShapesAndTextsOneText")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
