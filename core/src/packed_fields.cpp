/*
 * Swaps large field values of a JSON component object for tagged MessagePack binaries and turns
 * them back. Packing and the heavy checks share one bounded count, so a field reported heavy is
 * one that would be packed. Only the component's direct fields are examined; a component that is
 * not an object passes through unchanged.
 */
#include "packed_fields.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/heavy_values.hpp"

namespace tarvel::core {

using nlohmann::json;

namespace {

// The binary subtype of a packed field: no document value reads as a JSON binary.
constexpr std::uint8_t kPackedSubtype = 0x70;

// The values `value` holds (itself included), counting stopped at the bound.
std::size_t count_values(const json& value, std::size_t bound) {
  // The container counts as one value: an array of 255 numbers reaches 256 and is heavy, one of
  // 254 is not. A string counts as one, however long.
  std::size_t n = 1;
  if (!value.is_structured()) return n;
  for (const auto& element : value) {
    if (n >= bound) break;
    // The remaining budget is at least 1 here, so the total never passes the bound and a huge
    // value is not walked to its end.
    n += count_values(element, bound - n);
  }
  return n;
}

bool heavy(const json& value) { return value.is_structured() && count_values(value, kPackedFieldValues) >= kPackedFieldValues; }

bool packed(const json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kPackedSubtype;
}

json pack(const json& value) {
  std::vector<std::uint8_t> bytes = json::to_msgpack(value);
  bytes.shrink_to_fit();  // the writer grows it by doubling
  return json::binary(std::move(bytes), kPackedSubtype);
}

json unpack(const json& value) {
  // Strict parsing without exceptions: malformed or trailing bytes give a discarded value, which
  // becomes null below.
  json out = json::from_msgpack(value.get_binary(), true, false);
  return out.is_discarded() ? json() : out;
}

}  // namespace

bool has_heavy_fields(const json& component) {
  if (!component.is_object()) return false;
  for (const auto& [key, value] : component.items())
    if (heavy(value)) return true;
  return false;
}

void pack_heavy_value(json& value) {
  // A packed value is a binary, not structured, so packing again leaves it alone.
  if (heavy(value)) value = pack(value);
}

void pack_heavy_fields(json& component) {
  if (!component.is_object()) return;
  for (auto& [key, value] : component.items()) pack_heavy_value(value);
}

json packed_copy(const json& component) {
  if (!component.is_object()) return component;
  json out = json::object();
  // Heavy values are packed straight from the source, without copying their parsed form first.
  for (const auto& [key, value] : component.items()) out[key] = heavy(value) ? pack(value) : value;
  return out;
}

bool has_packed_fields(const json& component) {
  if (!component.is_object()) return false;
  for (const auto& [key, value] : component.items())
    if (packed(value)) return true;
  return false;
}

json unpacked_copy(const json& component) {
  if (!has_packed_fields(component)) return component;
  json out = json::object();
  for (const auto& [key, value] : component.items()) out[key] = packed(value) ? unpack(value) : value;
  return out;
}

bool holds_heavy_values(const WorldCommand& command) {
  if (const auto* spawn = command.as<WorldCommand::Spawn>()) {
    for (const utils::JsonBox& component : spawn->components)
      if (has_heavy_fields(component.get())) return true;
    return false;
  }
  if (const auto* set = command.as<WorldCommand::SetComponent>()) return has_heavy_fields(set->component.get());
  if (const auto* add = command.as<WorldCommand::AddComponent>()) return has_heavy_fields(add->component.get());
  // Other command kinds answer false.
  return false;
}

}  // namespace tarvel::core
