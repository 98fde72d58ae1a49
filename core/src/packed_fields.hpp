#pragma once
// The projection cache keeps a component to compare it with the next reading and to send it
// again, not to be read: a field holding many values (a peer's reactions, blocks, points) is
// kept there as its MessagePack bytes, about a tenth of its parsed form, and the commands made
// from the cache get it back whole. Equal fields pack to equal bytes, strictly (1 and 1.0 differ).

#include <cstddef>

#include <nlohmann/json_fwd.hpp>

namespace tarvel::core {

// A field of at least this many values, counted through its nesting, is packed.
inline constexpr std::size_t kPackedFieldValues = 256;

// Whether a field of the component object would be packed.
bool has_heavy_fields(const nlohmann::json& component);
// Packs the component object's heavy fields in place.
void pack_heavy_fields(nlohmann::json& component);
// One field's value packed in place when heavy.
void pack_heavy_value(nlohmann::json& value);
// A copy of the component with its heavy fields packed.
nlohmann::json packed_copy(const nlohmann::json& component);
// Whether the component object holds a packed field.
bool has_packed_fields(const nlohmann::json& component);
// A copy of the component with its packed fields read back.
nlohmann::json unpacked_copy(const nlohmann::json& component);

}  // namespace tarvel::core
