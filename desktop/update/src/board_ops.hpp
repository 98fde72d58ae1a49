#pragma once
// The operations on the shown board that the tool, picker and style handlers call. Each one
// copies the active board id out first, then borrows the registry for its own work only;
// without an active board or its session nothing happens.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvel::desktop {

// Makes the tool the canvas's active tool with these options.
void set_board_tool(std::string_view tool, nlohmann::json options);

// The patch applied through the plugin of the element type to every id that resolves to a
// live element, as one undoable change.
void apply_element_props(std::string_view element_type, std::span<const std::uint64_t> ids, nlohmann::json patch);
// Called with every patch before it is applied (also without a board); for tests.
using ElementPropsObserver =
    std::function<void(std::string_view element_type, std::span<const std::uint64_t> ids, const nlohmann::json& patch)>;
void set_element_props_observer(ElementPropsObserver observer);

// Gives the "svg" tool the atlas to preload, then makes it active with the options.
void preload_atlas(const std::string& atlas, nlohmann::json options);

// Adds the user's reaction with that emoji to the sticky note, or removes it when present.
void toggle_sticker_reaction(std::uint64_t sticker_id, std::string_view emoji, const std::string& user_id,
                             const std::string& display_name);

// The web-view host's overlay suppression: a native surface stays hidden while it is set.
void set_native_surface_suppressed(bool suppressed);
bool native_surface_suppressed();

}  // namespace tarvel::desktop
