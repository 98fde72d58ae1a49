// Frames of a board of about 10,000 elements of every kind (every_kind_board.hpp), through the
// whole host frame on the headless device at 1280 × 720 with a view of a few dozen of them, in
// one run:
// - BM_EveryKindWholeRedraw: a pan step, which draws the view whole: the peer of the others;
// - BM_EveryKindOneChange: one shape in view recoloured;
// - BM_EveryKindNoChange: a frame in which nothing changed;
// - BM_EveryKindTypeKey: a key typed into a text box in view, selected and in editing (a letter,
//   then a Backspace, by turns);
// - BM_EveryKindWrapKey: the same, in a box whose last letter moves to a line of its own and back,
//   so every key changes the box's height and its selection frame.
// "items" and "draws" are the last frame's, "repainted" whether it repainted in part.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

#include "tarvel/utils/json.hpp"

#include "../common/every_kind_board.hpp"
#include "../common/roboto_fonts.hpp"
#include "headless_board.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/plugins/animation/render_plugin.hpp"
#include "tarvel/plugins/image-element/loader.hpp"
#include "tarvel/plugins/image-element/renderer.hpp"
#include "tarvel/plugins/pdf/document/build.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"
#include "tarvel/plugins/svg/atlas.hpp"
#include "tarvel/plugins/svg/plugin.hpp"
#include "tarvel/plugins/table/tool.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/plugins/video-element/renderer.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/interaction.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using renderer::Entity;

// The grid size: the view centre is worked out from it and build_every_kind_board gets it as its
// cell count, so the view stays in the middle when it changes.
constexpr int kCells = 9760;  // with the mind maps' nodes, the table and the page: about 10,000 elements
constexpr float kZoom = 0.5f;

// An opaque w × h test picture whose tint depends on k. Green is 200 - 40 * k, so k must stay
// within 0 to 5 to keep it from going negative. Red may pass 255 and wraps in the cast: k = 3 with
// i % 200 = 196 gives 316, stored as 60.
picture::Rgba8 stripes(std::uint32_t w, std::uint32_t h, int k) {
  picture::Rgba8 p{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
    p.pixels[i] = std::uint8_t(40 * k + i % 200), p.pixels[i + 1] = std::uint8_t(200 - 40 * k);
    p.pixels[i + 2] = std::uint8_t(i % 251), p.pixels[i + 3] = 255;
  }
  return p;
}

// Holds the host, its device texture and the board, and drives them the way a user would:
// commands, pointer and key input, then update() for a frame. Member order matters: `host` is a
// reference into `owned`, so `owned` must be initialised first.
struct KindBoard {
  std::unique_ptr<renderer::CanvasHost> owned = renderer::create_canvas_host(composition::default_plugin_set());
  renderer::CanvasHost& host = *owned;
  gpu::Texture colour;
  bench::EveryKindBoard board;
  core::Camera view;  // the view every benchmark starts from
  // These four describe the latest update() and are overwritten by the next one.
  std::size_t items = 0;
  std::uint32_t draws = 0;
  bool repainted = false;
  std::uint32_t prepared = 0;

  KindBoard() {
    // The wall clock: the frame's own timings and the caret's blink follow it.
    host.now_ms = [] {
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    auto instance = bench::must(gpu::Instance::create_headless());
    auto adapter = instance.request_adapter();
    auto devices = bench::must(adapter.request_device("bench_device"));
    auto backend = std::make_unique<renderer::GpuBackend>();
    renderer::RenderTarget target = renderer::board_offscreen_target(instance, adapter, devices.device, devices.queue);
    // The target's configured size, the viewport and the colour texture are all kWidth × kHeight,
    // so the frame and the pointer mapping in on_screen() agree on one size.
    target.config.width = bench::kWidth;
    target.config.height = bench::kHeight;
    backend->set_target(target);
    // A view in the middle of the board.
    const float cx = bench::kKindColumns * bench::kKindCellWidth / 2 + 70;
    // The division is between integers, so it counts full rows of cells; half their height is the
    // middle of the board.
    const float cy = float(kCells / bench::kKindColumns) * bench::kKindCellHeight / 2 + 50;
    renderer::host_set_up(host, renderer::BoardLoad{json::object(), "dots", "#FFFFFF", renderer::BoardLoad::View{cx, cy, kZoom}},
                          std::move(backend));
    renderer::resize_viewport(host, bench::kWidth, bench::kHeight, 1.0f, bench::kWidth, bench::kHeight);
    // Fonts and pictures are in place before the elements are spawned, so the settling frames
    // below already prepare the elements with them.
    deliver_assets();
    colour = bench::must(devices.device.create_texture(
        {.label = "board_texture", .size = {bench::kWidth, bench::kHeight, 1}, .format = gpu::TextureFormat::Rgba8UnormSrgb,
         .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding}));
    board = bench::build_every_kind_board(
        kCells, [this](std::vector<json> c) { return spawn(std::move(c)); },
        [this](float x, float y) {
          // The table is made by the table tool's own commands rather than from a component list,
          // so it does not pass through spawn().
          renderer::apply_world_commands(host, plugin_table::table_tool_input(4, 3, x, y, host.world),
                                         host.plugin_set()->components);
        });
    // Laid out, measured and drawn: the text boxes out of view are laid out a few dozen a frame.
    for (int i = 0; i < 2000 && !settled(); ++i) {}
    // Taken after the settling frames, which end at the first frame that prepares nothing or after
    // 2000, so it is the camera as those frames left it.
    view = host.render_camera();
  }

  void deliver_assets() {
    // Each render plugin is recognised by its type and gets its assets put straight into its own
    // list; a plugin that matches none of the casts is passed over.
    for (auto& p : host.render_plugins()) {
      if (auto* text = dynamic_cast<plugin_text_element::TextElementPlugin*>(p.get()))
        bench::load_roboto(*text->font_store()->borrow_mut());
      if (auto* icons = dynamic_cast<plugin_svg::SvgRenderPlugin*>(p.get())) {
        for (const char* path : {"/assets/svg/icons.atlas", "/assets/emoji/smiles/emoji.atlas"}) {
          // path + 7 drops the leading "/assets", so "/assets/svg/icons.atlas" is read from
          // "/svg/icons.atlas" under the assets directory. The atlas is still stored under the
          // full path.
          std::ifstream in(std::string(TARVEL_ICON_ASSETS_DIR) + (path + 7), std::ios::binary);
          const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
          icons->loaded_list()->borrow_mut()->emplace_back(path, bench::must(plugin_svg::parse_icon_atlas(bytes)));
        }
      }
      if (auto* images = dynamic_cast<plugin_image_element::ImageRenderPlugin*>(p.get())) {
        for (int k = 0; k < 4; ++k) {
          plugin_image_element::LoadedImage loaded{"picture-" + std::to_string(k), {}, {}};
          loaded.frames.push_back(plugin_image_element::mip_chain(stripes(240, 160, k), 4096));
          images->loaded_images()->borrow_mut()->push_back(std::move(loaded));
        }
      }
      if (auto* video = dynamic_cast<plugin_video_element::VideoRenderPlugin*>(p.get())) {
        for (int k = 0; k < 2; ++k)
          video->loaded_posters()->borrow_mut()->push_back(plugin_video_element::LoadedPoster{
              "poster-" + std::to_string(k), plugin_image_element::mip_chain(stripes(320, 180, k), 4096).levels});
      }
      if (auto* animations = dynamic_cast<plugin_animation::AnimationRenderPlugin*>(p.get())) {
        animations->requested.insert("anim-0.json");
        // A one-second loop, 30 frames at 30 a second: a 40 × 60 rounded rectangle slides from x =
        // 20 to x = 80 by frame 29.
        animations->loaded->borrow_mut()->push_back(
            {"anim-0.json",
             R"({"v":"5","fr":30,"ip":0,"op":30,"w":100,"h":100,"layers":[{"ty":4,"ind":1,"ip":0,"op":30,"ks":{},)"
             R"("shapes":[{"ty":"gr","it":[{"ty":"fl","c":{"k":[0.9,0.1,0.6]},"o":{"k":100}},{"ty":"rc","p":{"a":1,"k":)"
             R"([{"t":0,"s":[20,50],"i":{"x":1,"y":1},"o":{"x":0,"y":0}},{"t":29,"s":[80,50]}]},"s":{"k":[40,60]},)"
             R"("r":{"k":6}}]}]}]})"});
      }
      if (auto* pdf = dynamic_cast<plugin_pdf::PdfRenderer*>(p.get())) {
        // One page of 612 × 792 units: a white ground with a blue block of 492 × 160 on it.
        pdf->results->borrow_mut()->push_back(
            {"page-0.svg", plugin_pdf::build_pdf_document(
                               R"(<svg xmlns="http://www.w3.org/2000/svg" width="612" height="792" viewBox="0 0 612 792">)"
                               R"(<path d="M0 0H612V792H0Z" fill="#ffffff"/><path d="M60 60H552V220H60Z" fill="#3060c0"/></svg>)")});
      }
    }
  }

  Entity spawn(std::vector<json> components) {
    const Entity e = host.world.spawn_empty_entity();
    std::vector<utils::JsonBox> boxed(components.begin(), components.end());
    // A component that is refused ends the run, since a board with elements missing would give
    // figures that cannot be compared.
    if (!core::spawn_world_command_core(host.plugin_set()->components, host.world, e, boxed)) std::abort();
    return e;
  }
  // A frame; whether it prepared nothing.
  bool settled() {
    update();
    return prepared == 0;
  }
  void update() {
    const renderer::FrameReport report =
        renderer::host_frame_update(host, colour.create_view(), bench::kWidth, bench::kHeight);
    items = report.render.item_count;
    draws = report.draw_count;
    repainted = !report.repainted.empty();
    prepared = 0;
    // Work done by the renderers in this frame, summed over their stats; zero is what settled()
    // takes as the sign that nothing is left to prepare.
    for (const auto& st : report.render.stats) prepared += st.dirty + st.items;
    // Without this wait the frame would be timed only up to its submission, and the device's work
    // would spill into later iterations.
    host.backend()->target()->queue.wait_idle();
  }
  // The element of `list` nearest the view's centre.
  Entity nearest(const std::vector<Entity>& list) const {
    const core::Camera& cam = host.render_camera();
    // The first entry is the fallback when no element has a world transform, so `list` must not be
    // empty. Distance is |dx| + |dy|, which is enough for picking one near the centre, and a tie
    // keeps the earlier element.
    Entity best = list.front();
    float best_d = 1e30f;
    for (const Entity e : list) {
      const auto t = core::world_transform(host.world, e);
      if (!t) continue;
      const float d = std::abs(t->x - cam.x) + std::abs(t->y - cam.y);
      if (d < best_d) best_d = d, best = e;
    }
    return best;
  }
  // Where the host, which maps the pointer with the view it draws, sees the point.
  std::pair<float, float> on_screen(Entity e, float dx, float dy) const {
    const core::Camera& cam = host.render_camera();
    const auto t = core::world_transform(host.world, e);
    // The offset is in world units and is scaled with the rest: at zoom 0.5 an element 100 right
    // of the camera with dx = 30 lands at 130 * 0.5 + 640 = 705 in a 1280 wide view. The entity
    // must have a world transform.
    return {(t->x + dx - cam.x) * cam.zoom + bench::kWidth / 2.0f, (t->y + dy - cam.y) * cam.zoom + bench::kHeight / 2.0f};
  }
  // Press and release at one point with no frame between them; both carry the same click count.
  void click(float x, float y, std::uint8_t count) {
    renderer::PointerInput p;
    p.x = x, p.y = y, p.click_count = count, p.phase = renderer::kPhaseDown, p.buttons = 1;
    renderer::host_handle_input(host, p);
    p.phase = renderer::kPhaseUp, p.buttons = 0;
    renderer::host_handle_input(host, p);
  }
  void key(const std::string& code, const std::string& text) {
    renderer::KeyInput k;
    k.code = code;
    k.key = text;
    renderer::host_handle_input(host, k);
  }
  // Reads the latest frame, so it has to be called before any update() that only tidies up after
  // the loop.
  void report(benchmark::State& state) const {
    state.counters["items"] = double(items);
    state.counters["draws"] = double(draws);
    state.counters["repainted"] = repainted ? 1 : 0;
    state.counters["elements"] = double(board.elements);
  }
};

// Built on the first call and kept until the program ends, because building and settling the board
// is slow and the library may call a benchmark function several times to choose its iteration
// count. Every benchmark therefore has to leave the view and the editing state as the others
// expect them.
KindBoard& shared_board() {
  static KindBoard board;
  return board;
}

void BM_EveryKindWholeRedraw(benchmark::State& state) {
  KindBoard& b = shared_board();
  float dx = 15.0f;
  for (auto _ : state) {
    // The sign flips before it is added, so the camera goes 15 units left, then back, and never
    // drifts: x, x - 15, x, x - 15.
    internals(b.host).render_camera.x += (dx = -dx);
    b.update();
  }
  b.report(state);
  // An odd number of steps leaves the view off where the others start.
  internals(b.host).render_camera = b.view;
  // Draws the restored view outside the timed loop, so the next benchmark does not pay for the
  // jump.
  b.update();
}
// Wall time is the measure because update() blocks while the device works, and the calling
// thread's CPU time would leave that out.
BENCHMARK(BM_EveryKindWholeRedraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EveryKindOneChange(benchmark::State& state) {
  KindBoard& b = shared_board();
  const Entity shape = b.nearest(b.board.shapes);
  b.update();
  int i = 0;
  for (auto _ : state) {
    // The colour alternates, so consecutive iterations differ and each has something to repaint;
    // the type, shape and size stay the same.
    const json fill{{"type", "shape"}, {"shape", "rect"}, {"size", {160, 110}}, {"fill", i++ % 2 ? "#FF0000" : "#00A0FF"}};
    if (!core::apply_world_command_core(b.host.plugin_set()->components, b.host.world,
                                        core::WorldCommand::SetComponent{shape.to_bits(), fill}))
      std::abort();
    b.update();
  }
  b.report(state);
}
BENCHMARK(BM_EveryKindOneChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EveryKindNoChange(benchmark::State& state) {
  KindBoard& b = shared_board();
  // Takes in whatever an earlier benchmark left pending, so that the timed frames start with
  // nothing changed.
  b.update();
  for (auto _ : state) b.update();
  b.report(state);
}
BENCHMARK(BM_EveryKindNoChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The text box in view nearest the centre, selected and in editing; none when it did not start.
std::optional<Entity> edit_nearest_text(KindBoard& b, benchmark::State& state) {
  const Entity text = b.nearest(b.board.texts);
  const auto [x, y] = b.on_screen(text, 30, 10);
  b.click(x, y, 1);
  b.update();
  b.click(x, y, 2);
  for (int i = 0; i < 3; ++i) b.update();
  if (b.host.tool_state().editing.empty()) {
    state.SkipWithError("the text box did not enter editing");
    return std::nullopt;
  }
  return text;
}

// A letter, then a Backspace, by turns, each drawn; answers the letters left (an odd count leaves one).
int type_by_turns(KindBoard& b, benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    if (i++ % 2 == 0) {
      b.key("KeyA", "a");
    } else {
      b.key("Backspace", "");
    }
    b.update();
  }
  b.report(state);
  return i % 2;
}

// Out of editing again for the next benchmark.
void leave_editing(KindBoard& b) {
  b.key("Escape", "");
  b.update();
  b.key("Escape", "");
  b.update();
}

void BM_EveryKindTypeKey(benchmark::State& state) {
  KindBoard& b = shared_board();
  if (!edit_nearest_text(b, state)) return;
  type_by_turns(b, state);
  leave_editing(b);
}
BENCHMARK(BM_EveryKindTypeKey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EveryKindWrapKey(benchmark::State& state) {
  KindBoard& b = shared_board();
  const auto text = edit_nearest_text(b, state);
  if (!text) return;
  const auto height = [&] {
    const auto* box = b.host.world.get<core::BoundingBox>(*text);
    return box ? box->max_y - box->min_y : 0.0f;
  };
  // Letters until one wraps; its Backspace takes the line away again.
  const float one_line = height();
  int typed = 0;
  while (typed < 200 && height() == one_line) {
    b.key("KeyA", "a");
    b.update();
    ++typed;
  }
  b.key("Backspace", "");
  b.update();
  --typed;
  const bool wrapped_back = height() == one_line;
  if (wrapped_back) typed += type_by_turns(b, state);
  // The letters typed before go too: the board is left as the other benchmarks know it.
  for (; typed > 0; --typed) {
    b.key("Backspace", "");
    b.update();
  }
  leave_editing(b);
  if (!wrapped_back) state.SkipWithError("no letter wrapped the text box");
}
BENCHMARK(BM_EveryKindWrapKey)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
