#pragma once
// World resource: the icon atlases elements of the board need, each path
// once; the icon-atlas renderer loads every listed atlas when it attaches.

#include <string>
#include <vector>

namespace tarvel::plugin_svg {

struct AtlasPreloadList {
  std::vector<std::string> paths;  // in request order
};

}  // namespace tarvel::plugin_svg
