// File cards drawn by the canvas host of the program's default plugin table on Mesa's software GL,
// through the frame loop: the card's type label shows at every stacking level of the card, and a
// change of its label or file name shows at once, as the same card drawn from scratch shows it.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "headless_device.hpp"
#include "roboto_atlases.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

constexpr std::uint32_t kSide = 320;

class FileCardPixels : public testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    host.now_ms = [this] { return now; };
    auto backend = std::make_unique<GpuBackend>();
    RenderTarget target = board_offscreen_target(instance, adapter, device, queue);
    target.config.width = kSide;
    target.config.height = kSide;
    backend->set_target(target);
    host_set_up(host, BoardLoad{json::object(), "none", "#FFFFFF", BoardLoad::View{0, 0, 1}}, std::move(backend));
    resize_viewport(host, kSide, kSide, 1.0f, kSide, kSide);
    for (auto& p : host.render_plugins())
      if (auto* text = dynamic_cast<plugin_text_element::TextElementPlugin*>(p.get()))
        plugin_text_element::testing::load_generated_roboto(*text->font_store()->borrow_mut());
    texture = *device.create_texture({.label = "board_texture",
                                      .size = {kSide, kSide, 1},
                                      .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                      .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding});
  }

  Entity spawn(const json& component) {
    const Entity e = host.world.spawn_empty_entity();
    const utils::JsonBox components[] = {component};
    EXPECT_TRUE(core::spawn_world_command_core(host.plugin_set()->components, host.world, e, components).has_value());
    return e;
  }
  void set(Entity e, const json& component) {
    const auto r = core::apply_world_command_core(host.plugin_set()->components, host.world,
                                                  core::WorldCommand::SetComponent{e.to_bits(), component});
    ASSERT_TRUE(r.has_value()) << r.error().debug_string();
  }
  void remove(Entity e) { core::despawn_entity_tree(host.world, host.plugin_set()->components, e); }

  // A few frames, the last one read back (and written for a person to look at).
  std::vector<std::uint8_t> draw(const std::string& name) {
    for (int i = 0; i < 4; ++i) {
      now += 16;
      (void)host_frame_update(host, texture.create_view(), kSide, kSide);
    }
    auto image = read(texture);
    const std::string path = std::string(TARVEL_RENDERER_TEST_OUTPUT_DIR) + "/file_card_" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), int(kSide), int(kSide), 4, image.data(), int(kSide * 4)), 0) << path;
    return image;
  }
  // How many pixels of two pictures differ.
  static int differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) n += !std::equal(&a[i], &a[i] + 4, &b[i]);
    return n;
  }
  // Light pixels in [x0, x1) × [y0, y1) of world space (the view is centred on (0, 0)).
  static int light(const std::vector<std::uint8_t>& image, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const std::size_t at = (std::size_t(y + int(kSide) / 2) * kSide + std::size_t(x + int(kSide) / 2)) * 4;
        n += image[at] > 200 && image[at + 1] > 200 && image[at + 2] > 200;
      }
    return n;
  }

  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(composition::default_plugin_set());
  CanvasHost& host = *owned_host;
  gpu::Texture texture;
  double now = 1'000'000.0;
};

json card(int z, const std::string& file_name = "report.pdf") {
  return {{"type", "file"}, {"x", 0}, {"y", -20}, {"fileName", file_name}, {"sizeBytes", 1536}, {"zIndex", z}};
}

// The badge of a 120 × 140 card at (0, -20) spans (-75, -65.5)-(15, -30.5): black, with the label
// in white letters, at the card's every zIndex.
TEST_F(FileCardPixels, TheTypeLabelShowsAtEveryStackingLevel) {
  const Entity e = spawn(card(1));
  const auto low = draw("z1");
  const int letters = light(low, -70, -62, 10, -34);
  EXPECT_GT(letters, 40) << "the label's letters on the badge";
  for (const int z : {3, 4, 9, 200}) {
    set(e, card(z));
    EXPECT_EQ(differing(draw("z" + std::to_string(z)), low), 0) << "zIndex " << z;
  }
  // Brought up by the board alone (not through its component), the same.
  host.world.get_mut<core::ZIndex>(e)->z = 12;
  host.world.tracker().mark_changed<core::ZIndex>(e);
  EXPECT_EQ(differing(draw("z12"), low), 0);
}

// A card whose label and file name change (as a collaborator's change arrives) looks as the
// card drawn from scratch with them.
TEST_F(FileCardPixels, ALabelAndFileNameChangeShowsAsTheCardDrawnAfresh) {
  const Entity e = spawn(card(5));
  const auto before = draw("named");
  json renamed = card(5, "archive.zip");
  renamed["label"] = "ZIP";
  set(e, renamed);
  const auto live = draw("renamed");
  EXPECT_GT(differing(live, before), 0);
  remove(e);
  (void)spawn(renamed);
  EXPECT_EQ(differing(live, draw("renamed_fresh")), 0) << "the changed card shows what a fresh one does";
}

}  // namespace
}  // namespace tarvel::renderer
