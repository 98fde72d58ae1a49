// Repaints on a board of the program's own element kinds: shapes of every kind (some stroked,
// some over others, some at the texture's edge) and pictures over the dot grid, later with text
// boxes and frames beside them. After every frame of random moves, new fills, new stacking, new
// and removed elements, the kept-and-repainted texture equals the same frame drawn whole, exactly.

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <random>

#include <nlohmann/json.hpp>

#include "headless_device.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/plugins/image-element/renderer.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

constexpr std::uint32_t kWidth = 480;
constexpr std::uint32_t kHeight = 360;
constexpr const char* kKinds[] = {"circle",  "rect",       "roundedRect", "ellipse",   "document",  "triangle",
                                  "diamond", "pentagon",   "hexagon",     "star",      "octagon",   "arrowRight",
                                  "arrowLeft", "arrowBoth", "speechBubble", "cloud",   "db",        "cross"};

class RepaintKinds : public testing::HeadlessTest, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    host.now_ms = [this] { return now; };
    auto backend = std::make_unique<GpuBackend>();
    RenderTarget target = board_offscreen_target(instance, adapter, device, queue);
    target.config.width = kWidth;
    target.config.height = kHeight;
    backend->set_target(target);
    host_set_up(host, BoardLoad{json::object(), "dots", "#FFFFFF", BoardLoad::View{0, 0, 1}}, std::move(backend));
    resize_viewport(host, kWidth, kHeight, 1.0f, kWidth, kHeight);
    for (gpu::Texture* t : {&kept, &whole}) {
      *t = *device.create_texture({.label = "board_texture",
                                   .size = {kWidth, kHeight, 1},
                                   .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                   .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding});
    }
  }

  FrameReport step() {
    now += 16;
    return host_frame_update(host, kept.create_view(), kWidth, kHeight);
  }

  // The frame's own draw list drawn whole into a texture of its own. (A fresh full pass may order
  // items of equal stacking keys otherwise, which is the draw list's matter, not the repaint's.)
  std::vector<std::uint8_t> whole_redraw(const FrameReport& report) {
    auto f = begin_texture_frame(host.backend()->target(), whole.create_view(), kWidth, kHeight,
                                 gpu::Color{1.0, 1.0, 1.0, 1.0});
    EXPECT_TRUE(f.has_value());
    if (f) {
      merged_board_pass(host, *host.backend(), *f, report.render.batches, host.render_camera(), host.tool_state(),
                        1.0f, true);
      EXPECT_TRUE(submit_frame(queue, std::move(*f)).has_value());
    }
    return read(whole);
  }

  void write_png(const std::vector<std::uint8_t>& image, const std::string& name) {
    const std::string path = std::string(TARVEL_RENDERER_TEST_OUTPUT_DIR) + "/" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), int(kWidth), int(kHeight), 4, image.data(), int(kWidth * 4)), 0) << path;
  }

  // Where two pictures differ: the count of pixels, their box and the largest channel step.
  static std::string difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::uint32_t count = 0, x0 = kWidth, y0 = kHeight, x1 = 0, y1 = 0;
    int most = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const std::size_t at = (std::size_t{y} * kWidth + x) * 4;
        int step = 0;
        for (int c = 0; c < 4; ++c) step = std::max(step, std::abs(int(a[at + c]) - int(b[at + c])));
        if (step == 0) continue;
        ++count;
        most = std::max(most, step);
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
    return std::to_string(count) + " pixels in (" + std::to_string(x0) + ", " + std::to_string(y0) + ")-(" +
           std::to_string(x1) + ", " + std::to_string(y1) + "), by up to " + std::to_string(most);
  }

  void apply(core::WorldCommand command) {
    const auto r = core::apply_world_command_core(host.plugin_set()->components, host.world, command);
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }

  struct Element {
    Entity e;
    json component;  // the element's own component, as last written
  };

  std::string colour(std::mt19937& random) {
    static constexpr const char* kColours[] = {"#FF0000", "#00A0FF", "#30C030", "#FFD000", "#8040C0", "#00000080"};
    return kColours[std::uniform_int_distribution<int>(0, 5)(random)];
  }

  void add_shape(std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-250.0f, 250.0f);
    json shape{{"type", "shape"},
               {"shape", kKinds[std::uniform_int_distribution<int>(0, 17)(random)]},
               {"size", {std::uniform_int_distribution<int>(10, 70)(random), std::uniform_int_distribution<int>(10, 70)(random)}},
               {"fill", colour(random)},
               {"zIndex", std::uniform_int_distribution<int>(0, 5)(random)}};
    if (random() % 3 == 0) {
      shape["stroke"] = colour(random);
      shape["strokeWidth"] = std::uniform_int_distribution<int>(1, 8)(random);
    }
    const Entity e = host.world.spawn_empty_entity();
    const utils::JsonBox components[] = {json{{"type", "transform"}, {"position", {coord(random), coord(random)}}},
                                         shape};
    ASSERT_TRUE(core::spawn_world_command_core(host.plugin_set()->components, host.world, e, components).has_value());
    elements.push_back({e, shape});
  }

  // A connector: straight or curved, some with arrowheads, thin to thick.
  void add_line(std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-250.0f, 250.0f);
    std::uniform_real_distribution<float> reach(-70.0f, 70.0f);
    static constexpr const char* kArrows[] = {"none", "end", "both"};
    const float x = coord(random), y = coord(random);
    json line{{"type", "line.element.geometry"}, {"startX", x}, {"startY", y},
              {"endX", x + reach(random)},       {"endY", y + reach(random)}, {"color", colour(random)},
              {"thickness", std::uniform_int_distribution<int>(1, 9)(random)},
              {"arrow", kArrows[std::uniform_int_distribution<int>(0, 2)(random)]}};
    if (random() % 3 == 0) {
      line["ctrl1X"] = x + reach(random), line["ctrl1Y"] = y + reach(random);
      line["ctrl2X"] = x + reach(random), line["ctrl2Y"] = y + reach(random);
    }
    const Entity e = host.world.spawn_empty_entity();
    const utils::JsonBox components[] = {line};
    ASSERT_TRUE(core::spawn_world_command_core(host.plugin_set()->components, host.world, e, components).has_value());
    elements.push_back({e, line});
  }

  // A picture of one of three sources, which the image plugin takes in as finished loads.
  void add_image() {
    std::mt19937& random = picture_random;
    std::uniform_real_distribution<float> coord(-250.0f, 250.0f);
    json image{{"type", "image.source"},
               {"url", "picture-" + std::to_string(random() % 3)},
               {"x", coord(random)},
               {"y", coord(random)},
               {"width", std::uniform_int_distribution<int>(10, 90)(random)},
               {"height", std::uniform_int_distribution<int>(10, 90)(random)},
               {"zIndex", std::uniform_int_distribution<int>(0, 5)(random)}};
    const Entity e = host.world.spawn_empty_entity();
    const utils::JsonBox components[] = {image};
    ASSERT_TRUE(core::spawn_world_command_core(host.plugin_set()->components, host.world, e, components).has_value());
    pictures.push_back(e);
  }

  // Pictures change by a random stream of their own, so the other elements change as without them.
  void change_pictures() {
    std::uniform_real_distribution<float> coord(-260.0f, 260.0f);
    const int op = std::uniform_int_distribution<int>(0, 3)(picture_random);
    if (op == 0 || pictures.size() < 3) {
      add_image();
      return;
    }
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, pictures.size() - 1)(picture_random);
    const std::uint64_t bits = pictures[at].to_bits();
    if (op == 1) {
      apply(core::WorldCommand::Despawn{bits});
      pictures.erase(pictures.begin() + std::ptrdiff_t(at));
    } else {
      apply(core::WorldCommand::SetComponent{
          bits, json{{"type", "transform"}, {"position", {coord(picture_random), coord(picture_random)}}}});
    }
  }

  void deliver_pictures() {
    for (auto& plugin : host.render_plugins()) {
      auto* images = dynamic_cast<plugin_image_element::ImageRenderPlugin*>(plugin.get());
      if (!images) continue;
      for (std::uint32_t k = 0; k < 3; ++k) {
        picture::Rgba8 p{std::vector<std::uint8_t>(16 * 12 * 4), 16, 12};
        for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
          p.pixels[i] = std::uint8_t(40 * k + i % 200), p.pixels[i + 1] = std::uint8_t(200 - 60 * k);
          p.pixels[i + 2] = std::uint8_t(i % 251), p.pixels[i + 3] = k == 2 ? 160 : 255;
        }
        plugin_image_element::LoadedImage loaded{"picture-" + std::to_string(k), {}, {}};
        loaded.frames.push_back(plugin_image_element::mip_chain(std::move(p), 4096));
        images->loaded_images()->borrow_mut()->push_back(std::move(loaded));
      }
    }
  }

  void add_text_or_frame(std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-150.0f, 150.0f);
    json component = random() % 2 == 0
                         ? json{{"type", "text.content"}, {"x", coord(random)}, {"y", coord(random)}, {"width", 120},
                                {"blocks", {{{"type", "paragraph"}, {"text", "Привет, доска"}}}}}
                         : json{{"type", "frame"}, {"x", coord(random)}, {"y", coord(random)}, {"width", 140},
                                {"height", 90}, {"title", "Идеи"}};
    const Entity e = host.world.spawn_empty_entity();
    const utils::JsonBox components[] = {component};
    ASSERT_TRUE(core::spawn_world_command_core(host.plugin_set()->components, host.world, e, components).has_value());
  }

  void change_at_random(std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-260.0f, 260.0f);
    for (int n = std::uniform_int_distribution<int>(1, 3)(random); n > 0; --n) {
      const int op = std::uniform_int_distribution<int>(0, 4)(random);
      if (op == 0 || elements.size() < 6) {
        if (random() % 4 == 0) {
          add_line(random);
        } else {
          add_shape(random);
        }
        continue;
      }
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, elements.size() - 1)(random);
      Element& el = elements[at];
      const std::uint64_t bits = el.e.to_bits();
      if (op == 1) {
        apply(core::WorldCommand::SetComponent{
            bits, json{{"type", "transform"}, {"position", {coord(random), coord(random)}}}});
      } else if (op == 2) {
        apply(core::WorldCommand::Despawn{bits});
        elements.erase(elements.begin() + std::ptrdiff_t(at));
      } else {
        if (op == 3) {
          el.component[el.component.contains("fill") ? "fill" : "color"] = colour(random);
        } else {
          el.component["zIndex"] = std::uniform_int_distribution<int>(0, 5)(random);
        }
        apply(core::WorldCommand::SetComponent{bits, el.component});
      }
    }
  }

  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(composition::default_plugin_set());
  CanvasHost& host = *owned_host;
  gpu::Texture kept;
  gpu::Texture whole;
  std::vector<Element> elements;
  std::vector<Entity> pictures;
  std::mt19937 picture_random;
  double now = 1'000'000.0;
};

TEST_P(RepaintKinds, KeptAndRepaintedEqualsAWholeRedraw) {
  std::mt19937 random(GetParam());
  for (int i = 0; i < 24; ++i) add_shape(random);
  picture_random.seed(GetParam() + 1000);
  for (int i = 0; i < 6; ++i) add_image();
  step();
  deliver_pictures();
  int repainted = 0;
  for (int i = 0; i < 50; ++i) {
    // Halfway, text boxes and frames join: their plugins draw whole frames.
    if (i == 35) {
      for (int k = 0; k < 3; ++k) add_text_or_frame(random);
    }
    change_at_random(random);
    change_pictures();
    const FrameReport report = step();
    if (!report.repainted.empty()) ++repainted;
    const auto a = read(kept);
    const auto b = whole_redraw(report);
    if (a != b) {
      write_png(a, "repaint_kinds_kept");
      write_png(b, "repaint_kinds_whole");
      FAIL() << "step " << i << " differs from a whole redraw: " << difference(a, b);
    }
    if (i == 30) write_png(a, "repaint_kinds_" + std::to_string(GetParam()));
  }
  EXPECT_GT(repainted, 15);
}
INSTANTIATE_TEST_SUITE_P(Seeds, RepaintKinds, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace tarvel::renderer
