#pragma once
// A page element as the pixel tests place it: its transform, box and page source.

#include <string>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pdf/page.hpp"

namespace tarvel::plugin_pdf::testing {

// `width` × `height` centred at (x, y), turned by `rotation`, showing the page at `url`.
inline core::Entity spawn_page_element(core::World& world, const std::string& url, float x, float y, float width,
                                       float height, float rotation = 0) {
  const core::Entity e = world.spawn_empty_entity();
  (void)world.insert(e, core::Transform{x, y, 1, 1, rotation, 0});
  (void)world.insert(e, core::BoundingBox{-width / 2, -height / 2, width / 2, height / 2});
  PdfPageSource source;
  source.svg_url = url;
  source.width = width;
  source.height = height;
  (void)world.insert(e, source);
  return e;
}

}  // namespace tarvel::plugin_pdf::testing
