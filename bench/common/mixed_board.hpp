/*
 * Builds a fixed list of spawn commands for a document, together with the storage-mode table that
 * goes with it. Nothing is random: what varies follows from the loop index, so the same entity
 * count gives the same board on each run. The schema and the text builder share one type key,
 * which is what puts the board's texts under the mode set for them.
 */
#pragma once
// The board the document benchmarks write: shapes, stickers and short texts
// in turn, each with a transform, bounds and entity type, so that the three
// storage modes (field_lww, opaque, crdt_text) take equal shares.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_map/schema.hpp"

namespace tarvel::bench {

inline constexpr const char* kMixedBoardText = "text-element.content";

// The shape fill, transform, bounds and entity type have no entry here, so they are left to the
// mode of an unlisted type.
inline core::yrs_map::DocSchemaTable mixed_board_schema() {
  core::yrs_map::DocSchemaTable t;
  t.storage_modes[kMixedBoardText] = core::StorageMode::crdt_text;
  t.storage_modes["sticker.reactions"] = core::StorageMode::opaque;
  return t;
}

inline nlohmann::json mixed_board_text(const nlohmann::json& blocks) {
  return nlohmann::json{{"type", kMixedBoardText}, {"width", 200}, {"blocks", blocks}};
}

inline std::vector<std::pair<std::uint64_t, core::WorldCommand>> mixed_board(int entities) {
  using nlohmann::json;
  std::vector<std::pair<std::uint64_t, core::WorldCommand>> out;
  out.reserve(static_cast<std::size_t>(entities) + 1);
  for (int i = 0; i < entities; ++i) {
    // Ids run upwards from 4294967296 without repeats, and the pair's key and the Spawn inside it
    // carry the same one.
    const std::uint64_t id = (1ULL << 32) + static_cast<std::uint64_t>(i);
    core::WorldCommand::Spawn s{id, {}};
    s.components.emplace_back(json{{"type", "transform"}, {"x", i * 1.5}, {"y", -i}, {"rotation", 0.25}});
    s.components.emplace_back(json{{"type", "bounds"}, {"w", 120}, {"h", 80.5}});
    switch (i % 3) {
      case 0:
        s.components.emplace_back(json{{"type", "entity_type"}, {"value", "shape"}});
        s.components.emplace_back(json{{"type", "shape-element.fill"}, {"color", "#ffcc00"}, {"opacity", 0.8}});
        break;
      case 1:
        s.components.emplace_back(json{{"type", "entity_type"}, {"value", "sticker"}});
        // The count runs from 0 to 6: entity 4 gets 4, entity 7 gets 0.
        s.components.emplace_back(
            json{{"type", "sticker.reactions"}, {"items", json::array({json{{"emoji", "👍"}, {"count", i % 7}}})}});
        break;
      default:
        s.components.emplace_back(json{{"type", "entity_type"}, {"value", "text"}});
        s.components.emplace_back(mixed_board_text(json::array(
            {json{{"type", "paragraph"},
                  {"spans", json::array({json{{"text", "Note "}, {"bold", true}}, json{{"text", std::to_string(i)}}})}}})));
    }
    out.emplace_back(id, std::move(s));
  }
  return out;
}

}  // namespace tarvel::bench
