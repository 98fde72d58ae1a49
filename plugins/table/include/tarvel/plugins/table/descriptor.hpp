#pragma once
// The table plugin's descriptor: which entities it owns, what a cell reports to the selection,
// and its codecs and behaviours.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/scene/plugin_descriptor.hpp"

namespace tarvel::plugin_table {

// A cell's text box for the selection: its world rectangle and sizes, its place and its table.
std::optional<nlohmann::json> table_cell_element_props(const core::World& world, core::Entity e);
// True when a selected table or any of its cells changed in place, size or membership since the
// last frame (a remote row removal among them), so the selection frame is rebuilt.
bool table_selection_changed(const core::World& world, std::span<const core::Entity> entities);
std::vector<std::string> table_capabilities(const core::World& world, core::Entity e);

std::unique_ptr<scene::PluginDescriptor> make_table_descriptor();

}  // namespace tarvel::plugin_table
