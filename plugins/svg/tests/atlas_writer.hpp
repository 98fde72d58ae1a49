#pragma once
// A small writer of the icon atlas format, for tests and fuzz seeds: the header's counts may be
// set apart from what the sections hold, to write broken files on purpose.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/plugins/svg/atlas.hpp"

namespace tarvel::plugin_svg::testing {

struct AtlasFile {
  std::uint32_t magic = kAtlasMagic;
  std::uint32_t version = 4;
  std::vector<std::string> names;
  std::vector<float> curves;            // six per curve
  std::vector<std::uint32_t> glyph_paths;  // two per glyph; empty: (0, 0) for each
  std::uint32_t grid_width = 0, grid_height = 0;
  std::vector<AtlasPath> paths;
  std::vector<AtlasGradient> gradients;
  std::uint32_t eighth_word = 0;  // version 3: written as is; version 4: the gradient count unless set
  // Header counts written instead of the sections' sizes.
  std::optional<std::uint32_t> curve_count, glyph_count, path_count, gradient_count;

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    const auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    const auto f32 = [&](float v) { u32(std::bit_cast<std::uint32_t>(v)); };
    u32(magic);
    u32(version);
    u32(curve_count.value_or(std::uint32_t(curves.size() / 6)));
    u32(glyph_count.value_or(std::uint32_t(names.size())));
    u32(grid_width);
    u32(grid_height);
    u32(path_count.value_or(std::uint32_t(paths.size())));
    u32(version == 4 ? gradient_count.value_or(std::uint32_t(gradients.size())) : eighth_word);
    for (const auto& n : names) {
      out.insert(out.end(), n.begin(), n.end());
      out.push_back(0);
    }
    for (float v : curves) f32(v);
    for (std::size_t i = 0; i < names.size() * 6; ++i) u32(std::uint32_t(i));
    // A grid too large to hold is left out: the parse refuses it before reading it.
    const std::uint64_t cells = std::uint64_t{grid_width} * grid_height;
    for (std::uint64_t i = 0; cells <= (1u << 20) && i < cells * 4; ++i) {
      out.push_back(std::uint8_t(i));
      out.push_back(0);
    }
    if (glyph_paths.empty()) {
      for (std::size_t i = 0; i < names.size() * 2; ++i) u32(0);
    } else {
      for (auto v : glyph_paths) u32(v);
    }
    for (const auto& p : paths) {
      u32(p.curve_start), u32(p.curve_count), u32(p.fill_rule), u32(p.fill_color), u32(p.stroke_color);
      f32(p.stroke_width);
      if (version == 4) u32(p.fill_gradient), u32(p.stroke_gradient);
    }
    if (version == 4) {
      for (const auto& g : gradients) {
        u32(g.kind), u32(g.second_word);
        for (float v : g.transform) f32(v);
        for (float v : g.stop_offsets) f32(v);
        for (auto v : g.stop_colors) u32(v);
      }
    }
    return out;
  }
};

}  // namespace tarvel::plugin_svg::testing
