#pragma once
// What the handlers keep beside the board commands: a test hook that sees every property
// patch the selection toolbar sends, and the web-view overlay suppression.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "tarvel/utils/json.hpp"

namespace tarvel::desktop {

// Called with every patch before the board applies it (also without a board); for tests.
using ElementPropsObserver =
    std::function<void(std::string_view element_type, std::span<const std::uint64_t> ids, const nlohmann::json& patch)>;
void set_element_props_observer(ElementPropsObserver observer);

// Hands the patch to the observer, then to the active board's element props.
void patch_selected_elements(std::string_view element_type, std::span<const std::uint64_t> ids, nlohmann::json patch);

// The web-view host's overlay suppression: a native surface stays hidden while it is set.
void set_native_surface_suppressed(bool suppressed);
bool native_surface_suppressed();

}  // namespace tarvel::desktop
