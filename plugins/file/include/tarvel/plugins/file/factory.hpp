#pragma once
// The "file" component codec: reading a card's JSON into its components, writing it back,
// removing the card with its children; the property map and the fill patch of selected cards.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/file/components.hpp"

namespace tarvel::plugin_file {

inline constexpr std::string_view kFileKey = "file";

bool is_file_card(const core::World& world, core::Entity e);
std::unique_ptr<core::ComponentFactory> make_file_factory();

// "#RRGGBB" and the opacity 0–100 of a fill colour; ("none", 0) without a fill.
std::pair<std::string, int> fill_color_text(const std::optional<Color>& fill);
// The patch's hexadecimal colour rule: "RRGGBB" or, from seven characters, "RRGGBBAA".
std::optional<Color> patch_hex_color(std::string_view text);
// A label colour: an array of four numbers in [0, 1] (what the writer gives), else parse_color's forms.
std::optional<Color> read_label_color(const nlohmann::json* value);

std::optional<nlohmann::json> file_element_props(const core::World& world, core::Entity e);
void file_apply_props(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch);

}  // namespace tarvel::plugin_file
