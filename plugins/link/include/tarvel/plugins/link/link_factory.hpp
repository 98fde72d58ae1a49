#pragma once
// The codec of the "link" component: an element's `EntityLink`, its address and the favicon
// address the application stored with it.

#include <memory>
#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_link {

std::unique_ptr<core::ComponentFactory> make_link_factory();

}  // namespace tarvel::plugin_link
