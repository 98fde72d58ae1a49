#pragma once
// The codec of the "link" component: an element's `EntityLink` and the favicon address the
// application stored with it.

#include <memory>
#include <optional>
#include <string>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_link {

// The favicon of a link's target site; kept beside the core link, which holds only the URL.
struct LinkFavicon {
  static constexpr const char* component_name = "LinkFavicon";
  std::string url;
  friend bool operator==(const LinkFavicon&, const LinkFavicon&) = default;
};

std::unique_ptr<core::ComponentFactory> make_link_factory();

}  // namespace tarvel::plugin_link
