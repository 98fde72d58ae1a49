#pragma once
// A canvas host holding only the image plugin, drawing on the headless device; pictures are
// handed to the render plugin as finished loads, without a network.

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/image-element/register.hpp"
#include "tarvel/plugins/image-element/renderer.hpp"

namespace tarvel::plugin_image_element::testing {

using renderer::testing::Pixel;

// A w × h opaque picture whose pixel (x, y) has the colour `rgb(x, y)` gives.
template <class F>
picture::Rgba8 picture_of(std::uint32_t w, std::uint32_t h, F rgb) {
  picture::Rgba8 out;
  out.width = w;
  out.height = h;
  out.pixels.resize(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::array<std::uint8_t, 3> c = rgb(x, y);
      std::uint8_t* p = &out.pixels[(std::size_t(y) * w + x) * 4];
      std::memcpy(p, c.data(), 3);
      p[3] = 255;
    }
  return out;
}

// Four quadrants: red top-left, green top-right, blue bottom-left, yellow bottom-right.
inline picture::Rgba8 quadrants(std::uint32_t w, std::uint32_t h) {
  return picture_of(w, h, [&](std::uint32_t x, std::uint32_t y) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    return std::array<std::uint8_t, 3>{std::uint8_t(right == bottom ? 255 : 0), std::uint8_t(right ? 255 : 0),
                                       std::uint8_t(bottom && !right ? 255 : 0)};
  });
}

inline picture::Rgba8 solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
  picture::Rgba8 out;
  out.width = w;
  out.height = h;
  out.pixels.resize(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) std::memcpy(&out.pixels[i], c.data(), 4);
  return out;
}

class ImageBoard : public renderer::testing::BoardPixelsTest {
 protected:
  static constexpr std::uint32_t kWidth = 160;
  static constexpr std::uint32_t kHeight = 120;

  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    scene::PluginSet set = scene::plugin_set_new();
    register_image_element(set, scene::Tools::with);
    adopt(std::move(set));
    make_board(kWidth, kHeight);
    camera = core::Camera{float(kWidth), float(kHeight), kWidth / 2.0f, kHeight / 2.0f, 1.0f};
    images = plugin<ImageRenderPlugin>();
    images->set_clock([this] { return now; });
  }

  core::Entity spawn(nlohmann::json component) {
    const core::Entity e = host->world.spawn_empty_entity();
    component["type"] = "image.source";
    const utils::JsonBox components[] = {std::move(component)};
    auto r = core::spawn_world_command_core(host->plugin_set()->components, host->world, e, components);
    EXPECT_TRUE(r.has_value()) << r.error().text;
    return e;
  }

  // A finished load of `key`, as a loading task appends it.
  void deliver(const std::string& key, std::vector<picture::Rgba8> frames, std::vector<std::uint32_t> delays = {}) {
    LoadedImage loaded{key, {}, std::move(delays)};
    for (auto& f : frames) loaded.frames.push_back(mip_chain(std::move(f), 16384));
    images->loaded_images()->borrow_mut()->push_back(std::move(loaded));
  }

  ImageRenderPlugin* images = nullptr;
  double now = 0.0;
};

}  // namespace tarvel::plugin_image_element::testing
