#pragma once
// The reactions' and the system emoji atlases, handed to the icon plugin as finished loads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/svg/atlas.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/svg/plugin.hpp"

namespace sticker_test {

inline void deliver_emoji_atlases(tarvel::plugin_svg::SvgRenderPlugin* icons) {
  using namespace tarvel;
  ASSERT_NE(icons, nullptr);
  for (const char* path : {plugin_sticker::kEmojiAtlas, plugin_svg::kSystemEmojiAtlas}) {
    // The generated files lie under the asset root without the "/assets" of their paths.
    std::ifstream in(std::filesystem::path(TARVEL_ICON_ASSETS_DIR) / (path + 8), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto atlas = plugin_svg::parse_icon_atlas(bytes);
    ASSERT_TRUE(atlas.has_value()) << path;
    icons->loaded_list()->borrow_mut()->emplace_back(path, std::move(*atlas));
  }
}

}  // namespace sticker_test
