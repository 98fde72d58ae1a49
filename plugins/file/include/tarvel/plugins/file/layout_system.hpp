#pragma once
// Builds and refreshes a file card's four children (badge shape, badge text, name and size
// captions) whenever the card's record, box or transform changed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tarvel/core/systems/world_system.hpp"

namespace tarvel::plugin_file {

// "" for 0, "512 B", "1.12 KB", "118 MB", "1024 TB".
std::string format_file_size(std::uint64_t bytes);
// The name when it fits 2 × ⌊width / (font × 0.55)⌋ characters, else cut with "…".
std::string shorten_file_name(std::string_view name, float width, float font_size);

std::unique_ptr<core::systems::WorldSystem> make_file_card_layout_system();

}  // namespace tarvel::plugin_file
