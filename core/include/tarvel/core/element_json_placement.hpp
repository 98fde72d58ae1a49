#pragma once
// The placement keys element readers share: position, scale, rotation and zIndex of an
// element property map or a stored component, and their writer.

#include <cstdint>
#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {

// `position` [x, y] when it is an array (0 for a missing entry), else `x` and `y`; `scale`
// [sx, sy] when it is an array (1 for a missing entry); `rotation`. Numbers that are not
// finite as f32 count as missing; the place and scale are clamped to the element bounds
// (components/world_bounds.hpp).
Transform element_placement_from_json(const nlohmann::json& j);

// A JSON integer under `zIndex` within the signed 64-bit range, taken as its low 32 bits;
// none for anything else, a number with a fraction or exponent included.
std::optional<std::int32_t> element_z_from_json(const nlohmann::json& j);

// Writes `x`, `y`, `rotation` (when not 0), `scale` (when not (1, 1)) and `zIndex` (when there
// is one and it is not 0) into `out`.
void write_element_placement(nlohmann::json& out, const Transform& t, const ZIndex* z);

// A change of the component that holds an element's own position puts the element where a load
// of it puts it without a document "transform": at `own`. Where the document holds one, the
// board applies it again right after. Nothing changes when the element already stands there.
std::expected<void, WorldError> place_at_own_position(World& world, Entity e, const Transform& own);

// z + k held within the 32-bit range, for children stacked above a peer-written z.
std::int32_t saturating_z(std::int32_t z, std::int32_t k);

}  // namespace tarvel::core
