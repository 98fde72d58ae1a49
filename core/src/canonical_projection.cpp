/*
 * Indexes a projection's entities by id, and each entity's components by type, then turns the
 * difference between two such indexes into the world commands that lead from the first to the
 * second. The comparison handles one id at a time and appends to a list the caller owns. Values
 * may be stored with packed fields, so they are unpacked on their way into a command. After an
 * entity's changes are listed, a second step looks at their order and may write its transform
 * again, so that the transform has the last word.
 */
#include "tarvel/core/canonical_projection.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_equal.hpp"

#include "packed_fields.hpp"

namespace tarvel::core {

using nlohmann::json;

namespace {

// Ids below 2^32 are left out of the comparison: 7 yields no command, while 2^32 + 7 does.
constexpr std::uint64_t kLowWord = std::uint64_t{1} << 32;

// A non-negative JSON integer; floats, negatives and strings do not count.
std::optional<std::uint64_t> unsigned_id(const json& value) { return utils::json_unsigned(value); }

const json* member(const json& object, const char* key) { return utils::json_member(object, key); }

// The views point into the keys of both entries, which must outlive the set. Being a set, it
// yields each shared key once and in sorted order, which fixes the order of the commands built
// from it.
std::set<std::string_view> union_keys(const CanonicalEntry& a, const CanonicalEntry& b) {
  std::set<std::string_view> keys;
  for (const auto& [key, value] : a) keys.insert(key);
  for (const auto& [key, value] : b) keys.insert(key);
  return keys;
}

}  // namespace

namespace {

// `Json` is `const json` to copy the components out, `json` to move them.
template <class Json>
std::optional<std::pair<std::uint64_t, CanonicalEntry>> index_entity(Json& entity) {
  const json* id_json = member(entity, "id");
  const auto id = id_json == nullptr ? std::nullopt : unsigned_id(*id_json);
  // Without a usable id the entity is dropped whole, while one with an id but no component array
  // still gets an empty entry.
  if (!id) return std::nullopt;
  CanonicalEntry entry;
  if (const auto components = entity.find("components"); components != entity.end() && components->is_array()) {
    for (auto& component : *components) {
      const json* type = member(component, "type");
      if (type == nullptr || !type->is_string()) continue;
      // A copy of the type, because the component that holds the string may be moved from just
      // below.
      std::string key = type->template get<std::string>();
      if constexpr (std::is_const_v<Json>) {
        entry.insert_or_assign(std::move(key), component);
      } else {
        // When a type appears twice, the later component replaces the earlier one.
        entry.insert_or_assign(std::move(key), std::move(component));
      }
    }
  }
  return std::pair{*id, std::move(entry)};
}

// A projection of the wrong shape gives an empty index, not an error. A repeated id replaces the
// earlier entry as a whole; their components are not merged.
template <class Json>
CanonicalIndex index_entities(Json& projection) {
  CanonicalIndex index;
  if (!projection.is_object()) return index;
  const auto entities = projection.find("entities");
  if (entities == projection.end() || !entities->is_array()) return index;
  for (auto& entity : *entities) {
    if (auto indexed = index_entity(entity)) index.insert_or_assign(indexed->first, std::move(indexed->second));
  }
  return index;
}

}  // namespace

CanonicalIndex index_projection_entities(const json& projection) { return index_entities(projection); }

// The named parameter is a non-const lvalue here, so the template picks the moving form and the
// projection's components are left moved from.
CanonicalIndex index_projection_entities(json&& projection) { return index_entities(projection); }

std::optional<std::pair<std::uint64_t, CanonicalEntry>> index_projection_entity(json&& entity) {
  return index_entity(entity);
}

// An id found in neither index adds nothing.
void diff_projection_entity(const CanonicalIndex& first, const CanonicalIndex& second, std::uint64_t id,
                            std::vector<WorldCommand>& out) {
  if (id < kLowWord) return;
  const auto f = first.find(id);
  const auto s = second.find(id);
  const bool in_first = f != first.end();
  const bool in_second = s != second.end();
  if (in_first && in_second) {
    // The list may already hold commands for other entities; this marks where those of this one
    // begin.
    const std::size_t first_command = out.size();
    for (const auto key : union_keys(f->second, s->second)) {
      const auto fv = f->second.find(key);
      const auto sv = s->second.find(key);
      if (sv == s->second.end()) {
        out.emplace_back(WorldCommand::RemoveComponent{id, std::string(key)});
      } else if (fv == f->second.end() || !utils::json_strict_equal(fv->second, sv->second)) {
        // A new component and a changed one are both written as a set. The comparison uses the
        // values as stored, and only the copy for the command is unpacked.
        out.emplace_back(WorldCommand::SetComponent{id, unpacked_copy(sv->second)});
      }
    }
    follow_document_transform(s->second, id, first_command, out);
  } else if (in_first) {
    out.emplace_back(WorldCommand::Despawn{id});
  } else if (in_second) {
    out.emplace_back(WorldCommand::Spawn{id, collect_component_values(s->second)});
  }
}

// Looks at the commands from index `first` on, which should all concern this entity. Setting the
// transform and then another component gets the transform written once more at the end; the other
// way round adds nothing, and neither does an empty range.
void follow_document_transform(const CanonicalEntry& now, std::uint64_t id, std::size_t first,
                               std::vector<WorldCommand>& out) {
  constexpr std::string_view kTransform = "transform";
  bool removed = false;
  bool placed = true;  // nothing after the last write of the transform moved the element
  for (std::size_t i = first; i < out.size(); ++i) {
    const WorldCommand& c = out[i];
    if (const auto* r = c.as<WorldCommand::RemoveComponent>()) {
      if (r->component_type == kTransform) {
        // Stays set even if a later command writes the transform again.
        removed = true;
      } else {
        placed = false;
      }
      continue;
    }
    const auto* set = c.as<WorldCommand::SetComponent>();
    const auto* add = c.as<WorldCommand::AddComponent>();
    if (set == nullptr && add == nullptr) continue;
    const json& component = set ? set->component.get() : add->component.get();
    const auto type = component.is_object() ? component.find("type") : component.end();
    // Assigned, not accumulated, so the last write decides: another component clears it and a
    // later transform sets it again.
    placed = type != component.end() && type->is_string() && type->get_ref<const std::string&>() == kTransform;
  }
  if (removed) {
    // The element's type is never set by a command, and it places nothing.
    for (const auto& [key, value] : now)
      if (key != "entity_type") out.emplace_back(WorldCommand::SetComponent{id, unpacked_copy(value)});
    return;
  }
  if (placed) return;
  // An entry that has no transform gets nothing added.
  if (const auto t = now.find(kTransform); t != now.end())
    out.emplace_back(WorldCommand::SetComponent{id, unpacked_copy(t->second)});
}

std::vector<utils::JsonBox> collect_component_values(const CanonicalEntry& entry) {
  std::vector<utils::JsonBox> out;
  out.reserve(entry.size());
  for (const auto& [key, value] : entry) out.emplace_back(unpacked_copy(value));
  return out;
}

// Lent boxes refer to the entry's own values, so the entry must outlive them and stay unchanged. A
// value with packed fields cannot be lent as it stands and goes out as an unpacked copy.
std::vector<utils::JsonBox> lend_component_values(const CanonicalEntry& entry) {
  std::vector<utils::JsonBox> out;
  out.reserve(entry.size());
  for (const auto& [key, value] : entry)
    out.push_back(has_packed_fields(value) ? utils::JsonBox(unpacked_copy(value)) : utils::JsonBox::lent(value));
  return out;
}

}  // namespace tarvel::core
