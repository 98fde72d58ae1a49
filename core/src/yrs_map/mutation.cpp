/*
 * Writes batches of entity and component changes into the shared document. Both batch entry points
 * hand a prepare and an apply callback to run_batch, which converts every record before it opens a
 * single transaction, applies the records in order, then encodes the update and checks that the
 * written entities still read. The schema's storage mode decides a component's shape: a map of
 * fields, one whole value, or structural text with a content fragment. Entities and components are
 * marked dead through an "alive" flag and not removed. Since a transaction is not rolled back,
 * checks come before writes wherever possible.
 */
#include "tarvel/core/yrs_map/mutation.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/changed_entities.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/text_blocks.hpp"
#include "tarvel/core/yrs_map/values.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace tarvel::core::yrs_map {

using nlohmann::json;

namespace {

YrsMapError invalid(const char* text) { return YrsMapError::invalid_structural_text(text); }

// A fresh entity map under `key` of the entities root, and its components map.
std::pair<crdt::MapRef, crdt::MapRef> insert_entity_map(crdt::Transaction& txn, const crdt::MapRef& root,
                                                        std::string_view key, bool alive) {
  // A map already stored under the key is replaced, and its components go out of reach with it.
  auto entity = crdt_map_insert_map(txn, root, key);
  crdt_map_set_alive(txn, entity, alive);
  return {entity, crdt_map_insert_map(txn, entity, "components")};
}

// A written entity's entry in the entities root. Carried, it is looked up once and the writes
// of the entry go through it, so it answers as a lookup of the root would; otherwise every
// question looks the root up.
class RootEntry {
 public:
  RootEntry(const crdt::ReadTxn& txn, const crdt::MapRef& root, std::uint64_t id, bool carried)
      : root_(root), id_(id), key_(entity_id_key(id)), carried_(carried) {
    // Without carrying, the three cached members stay at their defaults and are not consulted.
    if (!carried_) return;
    const auto value = root_.get(txn, key_);
    valued_ = value.has_value();
    contained_ = valued_ || root_.contains(txn, key_);  // an entry can hold content without a value
    const auto* type = value ? std::get_if<crdt::TypeRef>(&*value) : nullptr;
    // A value that is not a map leaves map_ empty while valued_ is true. value() needs that
    // difference.
    map_ = type ? type->as_map() : std::nullopt;
  }
  std::uint64_t id() const { return id_; }
  // A live item under the key.
  bool contained(const crdt::ReadTxn& txn) const { return carried_ ? contained_ : root_.contains(txn, key_); }
  // What reading the key gives: nothing, or the entity map when the value is one.
  std::optional<std::optional<crdt::MapRef>> value(const crdt::ReadTxn& txn) const {
    using Value = std::optional<std::optional<crdt::MapRef>>;
    // The outer optional says whether the key has a value, the inner one whether that value is a
    // map. std::in_place makes the outer one engaged even when map_ is empty.
    // written_entities_read skips the first kind of emptiness and refuses the second.
    if (carried_) return valued_ ? Value(std::in_place, map_) : Value();
    const auto value = root_.get(txn, key_);
    if (!value) return Value();
    const auto* type = std::get_if<crdt::TypeRef>(&*value);
    return Value(std::in_place, type ? type->as_map() : std::nullopt);
  }
  // A missing entity and a value that is not a map look the same here; callers that must tell them
  // apart use value().
  std::optional<crdt::MapRef> map(const crdt::ReadTxn& txn) const {
    if (carried_) return map_;
    return map_at(txn, root_, key_);
  }
  // A fresh entity map under the key; its components map.
  crdt::MapRef create(crdt::Transaction& txn, bool alive) {
    auto [entity, components] = insert_entity_map(txn, root_, key_, alive);
    // The cached answers have to follow the write. If a batch creates entity 7 and then sets a
    // field on it, the second record would otherwise see no entity, create another map under the
    // key and lose the first.
    if (carried_) {
      contained_ = valued_ = true;
      map_ = entity;
    }
    return components;
  }

 private:
  crdt::MapRef root_;
  std::uint64_t id_;
  std::string key_;
  bool carried_;
  // These three mean something only when carried_ is true.
  bool contained_ = false;
  bool valued_ = false;
  std::optional<crdt::MapRef> map_;
};

// Creates a live entity when there is none, but does not look at the flag of an existing one: a
// dead entity takes the write and stays dead.
crdt::MapRef components_or_create(crdt::Transaction& txn, RootEntry& entry) {
  auto entity = entry.map(txn);
  if (!entity) return entry.create(txn, true);
  if (auto components = map_at(txn, *entity, "components")) return *components;
  return crdt_map_insert_map(txn, *entity, "components");
}

// The bool tells whether a dead entity was replaced. Missing gives a fresh map and false, dead
// gives a fresh map and true, alive gives its own components map and false.
std::pair<crdt::MapRef, bool> alive_components_or_create(crdt::Transaction& txn, RootEntry& entry) {
  auto entity = entry.map(txn);
  if (!entity) return {entry.create(txn, true), false};
  // Comparing the optional with true makes a missing flag count as dead. The dead map is replaced,
  // not switched back on, so its old components do not return.
  if (alive_flag(txn, *entity) != true) return {entry.create(txn, true), true};
  if (auto components = map_at(txn, *entity, "components")) return {*components, false};
  return {crdt_map_insert_map(txn, *entity, "components"), false};
}

// Never creates or revives an entity; nullopt tells the caller to do nothing. A live entity that
// lacks its components map is given one.
std::optional<crdt::MapRef> alive_components(crdt::Transaction& txn, const RootEntry& entry) {
  auto entity = entry.map(txn);
  if (!entity || alive_flag(txn, *entity) != true) return std::nullopt;
  if (auto components = map_at(txn, *entity, "components")) return components;
  return crdt_map_insert_map(txn, *entity, "components");
}

// Walks from the entity down to the content fragment and writes nothing. A missing or dead entity
// or component gives missing_text_entity; an instance that is there but not structural gives
// legacy_text_writer_fenced.
std::expected<std::pair<crdt::MapRef, crdt::XmlFragmentRef>, YrsMapError> crdt_text_instance(
    const crdt::ReadTxn& txn, const RootEntry& entry, std::string_view key) {
  const auto missing = [&] { return std::unexpected(YrsMapError::missing_text_entity(entry.id())); };
  auto entity = entry.map(txn);
  if (!entity || alive_flag(txn, *entity) != true) return missing();
  auto components = map_at(txn, *entity, "components");
  if (!components) return missing();
  auto instance = map_at(txn, *components, key);
  if (!instance || alive_flag(txn, *instance) != true) return missing();
  if (!is_crdt_text_instance(txn, *instance)) return std::unexpected(YrsMapError::legacy_text_writer_fenced());
  auto content = read_content_fragment(txn, *instance);
  if (!content) return std::unexpected(std::move(content.error()));
  return std::pair{*instance, *content};
}

// Wraps the conversion error so that the whole write path reports a single error type.
std::expected<crdt::Any, YrsMapError> to_any(const json& value) {
  auto a = json_to_crdt_any(value);
  if (!a) return std::unexpected(YrsMapError::json_v1(std::move(a.error())));
  return std::move(*a);
}

// The object's members except the named ones, converted.
std::expected<crdt::AnyMap, YrsMapError> fields_except(const json& object, std::string_view a, std::string_view b) {
  crdt::AnyMap out;
  // The member count is an upper limit, since up to two members are skipped. The first member that
  // cannot be converted ends the whole conversion.
  out.reserve(object.size());
  for (const auto& [k, v] : object.items()) {
    if (k == a || k == b) continue;
    auto any = to_any(v);
    if (!any) return std::unexpected(std::move(any.error()));
    out.emplace_back(k, std::move(*any));
  }
  return out;
}

// Puts a new "fields" map in place of the old one, so a field that is not in the given list
// disappears. Use it for whole values; single field changes write into the existing map instead.
void write_fields(crdt::Transaction& txn, const crdt::MapRef& instance, crdt::AnyMap fields) {
  auto map = crdt_map_insert_map(txn, instance, "fields");
  for (auto& [k, v] : fields) crdt_map_insert_any(txn, map, k, std::move(v));
}

// A component converted for writing, before anything in the document changes.
struct PreparedInstance {
  // Which members are filled depends on `stored`: fields for field_lww, value for opaque, fields
  // and blocks for crdt_text.
  StorageMode stored = StorageMode::field_lww;
  crdt::AnyMap fields;
  crdt::Any value;
  std::vector<TextBlock> blocks;
};

// Makes the checks that need no look into the document and writes nothing. In a document that
// stores structural text, {"type":"t","w":3,"blocks":[]} for a crdt_text component becomes the
// field w and an empty block list; in a legacy document the same object is kept whole as one
// opaque value.
std::expected<PreparedInstance, YrsMapError> prepare_instance(std::string_view key, const json& object,
                                                              const WriteContext& ctx) {
  PreparedInstance p;
  StorageMode mode = ctx.schema.mode(key);
  if (mode == StorageMode::crdt_text && !ctx.structural_text) mode = StorageMode::opaque;  // legacy document
  // Records the mode after the legacy switch, so the name written into the instance matches the
  // shape written beside it.
  p.stored = mode;
  if (mode == StorageMode::crdt_text) {
    auto fields = fields_except(object, "type", "blocks");
    if (!fields) return std::unexpected(std::move(fields.error()));
    p.fields = std::move(*fields);
    auto it = object.find("blocks");
    auto blocks = parse_text_blocks_json(it == object.end() ? nullptr : &*it);
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    // Checked now because a block refused during insertion would leave the blocks before it in the
    // document.
    if (auto ok = check_text_blocks_writable(*blocks); !ok) return std::unexpected(std::move(ok.error()));
    p.blocks = std::move(*blocks);
  } else if (mode == StorageMode::field_lww) {
    // There is only one name to leave out, so it is given twice. "blocks" is an ordinary field in
    // this mode.
    auto fields = fields_except(object, "type", "type");
    if (!fields) return std::unexpected(std::move(fields.error()));
    p.fields = std::move(*fields);
  } else {
    // The object is stored whole, its "type" included.
    auto value = to_any(object);
    if (!value) return std::unexpected(std::move(value.error()));
    p.value = std::move(*value);
  }
  return p;
}

// Expects an instance whose content may be replaced. It can fail only while inserting text blocks,
// and what was written up to that point stays in the transaction.
std::expected<void, YrsMapError> write_prepared(crdt::Transaction& txn, const crdt::MapRef& instance,
                                                PreparedInstance p) {
  crdt_map_set_alive(txn, instance, true);
  crdt_map_set_mode(txn, instance, storage_mode_name(p.stored));
  switch (p.stored) {
    case StorageMode::field_lww: write_fields(txn, instance, std::move(p.fields)); break;
    case StorageMode::opaque: crdt_map_set_value(txn, instance, std::move(p.value)); break;
    case StorageMode::crdt_text: {
      crdt_map_set_content_version(txn, instance);
      write_fields(txn, instance, std::move(p.fields));
      auto content = crdt_map_insert_content_fragment(txn, instance);
      // Block i goes to index i, which is the end of the fragment at that moment, so the list
      // order becomes the document order.
      for (std::uint32_t i = 0; i < p.blocks.size(); ++i)
        if (auto ok = insert_text_block(txn, content, i, p.blocks[i]); !ok) return std::unexpected(std::move(ok.error()));
      break;
    }
  }
  return {};
}

// A whole value for a text component is written one of three ways, chosen by
// the instance it meets (a legacy opaque value, box fields beside unchanged
// text, a fresh instance); every way refuses a value with no JSON V1 form.
std::expected<void, YrsMapError> check_text_value(const json& value) {
  // Only the verdict matters; the converted value is thrown away.
  if (auto any = to_any(value); !any) return std::unexpected(std::move(any.error()));
  return {};
}

// A component of a batch, converted before the batch writes anything. A
// text component that may meet an existing structural instance is converted
// once that instance is known, but checked here all the same.
struct PreparedComponent {
  // Points into the caller's JSON, as does key, so that JSON must stay alive and unchanged until
  // the component is written. An empty instance means that the conversion is still to be done.
  const json* object = nullptr;
  std::string_view key;
  std::optional<PreparedInstance> instance;
};

// `force` asks for a fresh instance whatever is stored already. It therefore converts text
// components at once, while without it they wait until the existing instance is known.
std::expected<PreparedComponent, YrsMapError> prepare_component(const json& value, bool force,
                                                                const WriteContext& ctx) {
  if (!value.is_object()) return std::unexpected(YrsMapError::component_not_object());
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::unexpected(YrsMapError::missing_component_type());
  // get_ref gives the string inside the JSON value. A copied string would be gone after this
  // statement and leave the key dangling.
  PreparedComponent out{&value, type->get_ref<const std::string&>(), std::nullopt};
  if (!force && ctx.schema.is_crdt_text(out.key)) {
    if (auto ok = check_text_value(value); !ok) return std::unexpected(std::move(ok.error()));
    return out;
  }
  auto prepared = prepare_instance(out.key, value, ctx);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  out.instance = std::move(*prepared);
  return out;
}

// An existing structural text instance is updated in place, dead or alive, which keeps its content
// fragment. In the other cases a new instance replaces what is stored under the key.
std::expected<void, YrsMapError> write_prepared_component(crdt::Transaction& txn, const crdt::MapRef& components,
                                                          PreparedComponent c, const WriteContext& ctx) {
  if (!c.instance) {
    if (auto instance = map_at(txn, components, c.key); instance && is_crdt_text_instance(txn, *instance))
      return update_crdt_text_instance(txn, *instance, *c.object);
    // Converted before this component's first write, so a refusal here adds nothing of it to the
    // document.
    auto prepared = prepare_instance(c.key, *c.object, ctx);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    c.instance = std::move(*prepared);
  }
  auto instance = crdt_map_insert_map(txn, components, c.key);
  return write_prepared(txn, instance, std::move(*c.instance));
}

// dump() throws on strings that are not valid UTF-8. The exception is turned into an error value
// so that it cannot leave the batch between two writes.
std::expected<std::string, YrsMapError> dump_projection(const json& object) {
  try {
    return object.dump();
  } catch (const json::exception&) {
    return std::unexpected(invalid("cannot encode legacy text projection"));
  }
}

// The components map of an entity, dead or alive, without creating it.
std::optional<crdt::MapRef> existing_components(const crdt::ReadTxn& txn, const RootEntry& entry) {
  auto entity = entry.map(txn);
  if (!entity) return std::nullopt;
  return map_at(txn, *entity, "components");
}

// ---- one record of a mutation batch. `prepare_mutation` runs for every
// record before the batch writes; `apply_mutation` makes the checks that need
// the document before the record's first write.

std::expected<crdt::Any, YrsMapError> prepare_mutation(const YrsMutation& m, const WriteContext& ctx) {
  // The returned value matters for SetField, SetTextField and an opaque SetOpaque. For the others
  // it is an empty placeholder that apply_mutation does not use.
  switch (m.kind) {
    case YrsMutationKind::SetField:
      if (ctx.schema.mode(m.component) != StorageMode::field_lww)
        return std::unexpected(YrsMapError::strategy_conflict("set_field", m.component));
      return to_any(m.value.get());
    case YrsMutationKind::SetTextField:
    case YrsMutationKind::RemoveTextField: {
      // Both text field operations share their checks; `set` picks the name for the error and
      // whether there is a value to convert.
      const bool set = m.kind == YrsMutationKind::SetTextField;
      if (!ctx.schema.is_crdt_text(m.component))
        return std::unexpected(YrsMapError::strategy_conflict(set ? "set_text_field" : "remove_text_field", m.component));
      if (auto ok = check_box_field_name(m.field); !ok) return std::unexpected(std::move(ok.error()));
      if (!set) return crdt::Any();
      return to_any(m.value.get());
    }
    case YrsMutationKind::SetOpaque: {
      const json& value = m.value.get();
      switch (ctx.schema.mode(m.component)) {
        case StorageMode::crdt_text:
          // How the value is written depends on the instance it meets, so set_opaque_text converts
          // it later from the mutation itself.
          if (auto ok = check_text_value(value); !ok) return std::unexpected(std::move(ok.error()));
          return crdt::Any();
        case StorageMode::field_lww: {
          // On a component stored by fields, set_opaque can only create an empty component. {} and
          // {"type":"a"} pass; {"type":"a","x":1} has two members and is refused, since its x
          // would have to be written as a field.
          const bool only_type = value.is_object() && (value.empty() || (value.size() == 1 && value.contains("type")));
          if (!only_type) return std::unexpected(YrsMapError::strategy_conflict("set_opaque", m.component));
          return crdt::Any();
        }
        case StorageMode::opaque: return to_any(value);
      }
      return crdt::Any();
    }
    case YrsMutationKind::RemoveComponent:
    case YrsMutationKind::Create:
    case YrsMutationKind::Delete: return crdt::Any();
  }
  return crdt::Any();
}

// Three cases: a legacy instance gets the new opaque value, a structural one is updated in place,
// and a missing one is created.
std::expected<void, YrsMapError> set_opaque_text(crdt::Transaction& txn, RootEntry& entry, const YrsMutation& m,
                                                 const WriteContext& ctx) {
  const json& value = m.value.get();
  std::optional<crdt::MapRef> instance;
  // Looks without creating, so a refusal further down does not leave a new, empty entity behind.
  if (auto components = existing_components(txn, entry)) instance = map_at(txn, *components, m.component);
  if (instance) {
    // A legacy instance takes a value that is not an object; the two other cases need an object to
    // split into fields and blocks.
    if (!is_crdt_text_instance(txn, *instance)) {
      auto any = to_any(value);
      if (!any) return std::unexpected(std::move(any.error()));
      crdt_map_set_value(txn, *instance, std::move(*any));
      return {};
    }
    if (!value.is_object()) return std::unexpected(YrsMapError::component_not_object());
    return update_crdt_text_instance(txn, *instance, value);
  }
  if (!value.is_object()) return std::unexpected(YrsMapError::component_not_object());
  // Prepared before components_or_create, which may already write to the document.
  auto prepared = prepare_instance(m.component, value, ctx);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto components = components_or_create(txn, entry);
  auto fresh = crdt_map_insert_map(txn, components, m.component);
  return write_prepared(txn, fresh, std::move(*prepared));
}

// set_text_field and remove_text_field; a null value removes the field.
std::expected<void, YrsMapError> write_text_field(crdt::Transaction& txn, const RootEntry& entry, const YrsMutation& m,
                                                  const json* value, crdt::Any any) {
  // Requires a live entity with a live structural instance and creates neither. `value` is the
  // JSON form used for the projection, `any` the same value converted for the fields map.
  auto found = crdt_text_instance(txn, entry, m.component);
  if (!found) return std::unexpected(std::move(found.error()));
  auto fields = map_at(txn, found->first, "fields");
  if (!fields) return std::unexpected(invalid("crdt_text instance missing fields"));
  // Computed before the field is touched: if the stored projection cannot be read, the record is
  // refused with the document unchanged.
  auto projection = legacy_text_projection_with_field(txn, found->first, m.field, value);
  if (!projection) return std::unexpected(std::move(projection.error()));
  if (value) crdt_map_insert_any(txn, *fields, m.field, std::move(any));
  else fields->remove(txn, m.field);
  // The inner optional is empty when the instance has no legacy projection, and then there is
  // nothing to keep in step.
  if (*projection) crdt_map_set_legacy_projection(txn, found->first, **projection);
  return {};
}

// `value` must be what prepare_mutation returned for the same record. `revived` is only ever
// switched on, so it sums up the whole batch.
std::expected<void, YrsMapError> apply_mutation(crdt::Transaction& txn, RootEntry& entry, const YrsMutation& m,
                                                crdt::Any value, const WriteContext& ctx, bool& revived) {
  switch (m.kind) {
    case YrsMutationKind::SetField: {
      auto components = components_or_create(txn, entry);
      auto instance = ensure_live_component_instance(txn, components, m.component, kModeFieldLww);
      auto fields = map_at(txn, instance, "fields");
      // A live instance may lack its fields map. Only the named field is written, so the other
      // fields keep their values.
      if (!fields) fields = crdt_map_insert_map(txn, instance, "fields");
      crdt_map_insert_any(txn, *fields, m.field, std::move(value));
      return {};
    }
    case YrsMutationKind::SetTextField: return write_text_field(txn, entry, m, &m.value.get(), std::move(value));
    case YrsMutationKind::RemoveTextField: return write_text_field(txn, entry, m, nullptr, {});
    case YrsMutationKind::SetOpaque: {
      const StorageMode mode = ctx.schema.mode(m.component);
      // Branches off before components_or_create, because the text path makes its own checks
      // before it creates anything.
      if (mode == StorageMode::crdt_text) return set_opaque_text(txn, entry, m, ctx);
      auto components = components_or_create(txn, entry);
      if (mode == StorageMode::field_lww) {
        // Preparation let through only a value without fields, so having the live instance is the
        // whole effect.
        ensure_live_component_instance(txn, components, m.component, kModeFieldLww);
        return {};
      }
      auto instance = ensure_live_component_instance(txn, components, m.component, kModeOpaque);
      crdt_map_set_value(txn, instance, std::move(value));
      return {};
    }
    case YrsMutationKind::RemoveComponent: {
      // Removing a component from an entity that does not exist creates the entity, alive, with a
      // dead instance of that component.
      auto components = components_or_create(txn, entry);
      tombstone_component_instance(txn, components, m.component, ctx.schema);
      return {};
    }
    // The call stands left of ||, so it runs even when `revived` is already true. The other way
    // round, short-circuiting would skip the creation.
    case YrsMutationKind::Create: revived = alive_components_or_create(txn, entry).second || revived; return {};
    case YrsMutationKind::Delete: {
      // A delete of an unknown entity leaves a dead map under its key, unlike the Despawn command,
      // which writes nothing in that case.
      if (auto entity = entry.map(txn)) crdt_map_set_alive(txn, *entity, false);
      else entry.create(txn, false);
      return {};
    }
  }
  return {};
}

// ---- one world command of a batch, the same way: its components are
// converted before the batch writes.

std::expected<std::vector<PreparedComponent>, YrsMapError> prepare_command(const WorldCommand& command,
                                                                           const WriteContext& ctx) {
  std::vector<PreparedComponent> out;
  // Appends one converted component or hands back the error. The `ok` below starts out as success,
  // so commands without a component give an empty list.
  const auto add = [&](const json& value, bool force) -> std::expected<void, YrsMapError> {
    auto c = prepare_component(value, force, ctx);
    if (!c) return std::unexpected(std::move(c.error()));
    out.push_back(std::move(*c));
    return {};
  };
  std::expected<void, YrsMapError> ok;
  if (auto* spawn = command.as<WorldCommand::Spawn>()) {
    out.reserve(spawn->components.size());
    // Spawned components are forced, so each gets a fresh instance even when the entity is already
    // alive and has one of that type. The first refusal ends the loop.
    for (const auto& c : spawn->components)
      if (ok = add(c.get(), true); !ok) break;
  } else if (auto* a = command.as<WorldCommand::AddComponent>()) {
    ok = add(a->component.get(), false);
  } else if (auto* s = command.as<WorldCommand::SetComponent>()) {
    ok = add(s->component.get(), false);
  }
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

std::expected<void, YrsMapError> apply_command(crdt::Transaction& txn, RootEntry& entry, const WorldCommand& command,
                                               std::vector<PreparedComponent> prepared, const WriteContext& ctx,
                                               bool& revived) {
  // Spawning on a live entity adds to its components map; on a dead one it starts from a fresh map
  // and reports the revival.
  if (command.as<WorldCommand::Spawn>()) {
    auto [components, was_dead] = alive_components_or_create(txn, entry);
    revived = revived || was_dead;
    // When a later component is refused, the ones before it stay written. run_batch sends them
    // along with the failure.
    for (auto& c : prepared)
      if (auto ok = write_prepared_component(txn, components, std::move(c), ctx); !ok) return ok;
    return {};
  }
  if (command.as<WorldCommand::Despawn>()) {
    if (auto entity = entry.map(txn)) crdt_map_set_alive(txn, *entity, false);
    return {};
  }
  auto components = alive_components(txn, entry);
  if (!components) return {};  // a missing or dead entity takes no component changes
  // Only adding and setting a component leave something prepared here, and exactly one component.
  // An empty list means that a removal is the one command left to handle.
  if (!prepared.empty()) return write_prepared_component(txn, *components, std::move(prepared.front()), ctx);
  if (auto* remove = command.as<WorldCommand::RemoveComponent>())
    tombstone_component_instance(txn, *components, remove->component_type, ctx.schema);
  return {};
}

// The written entities still read; a batch writes nothing else, so the rest of the document
// reads as it did before.
std::expected<void, YrsMapError> written_entities_read(crdt::Doc& doc, std::span<const RootEntry> written,
                                                       const ReadVouch* vouch,
                                                       std::vector<std::pair<std::uint64_t, crdt::MapRef>>& read) {
  if (!doc.has_root(kEntitiesRoot)) return std::unexpected(YrsMapError::unexpected_shape("no entities root"));
  const crdt::ReadTxn txn = doc.read();
  read.reserve(written.size());
  // One check object serves the whole loop. Without a vouch each entity goes through
  // check_entity_reads instead.
  std::optional<VouchedReadCheck> vouched;
  if (vouch) vouched.emplace(*vouch);
  for (const RootEntry& entry : written) {
    const auto value = entry.value(txn);
    // The key gives no value, for example after despawning an entity that never existed, so there
    // is nothing to check or report.
    if (!value) continue;
    const auto& entity = *value;
    if (!entity) return std::unexpected(YrsMapError::unexpected_shape("entity not a map"));
    const std::uint64_t id = entry.id();
    auto ok = vouched ? vouched->check(txn, id, *entity) : check_entity_reads(txn, id, *entity);
    if (!ok) return std::unexpected(std::move(ok.error()));
    read.emplace_back(id, *entity);
  }
  return {};
}

// Encodes the changes since `before`, checks that they decode and that the written entities
// (ascending, one entry each) still read as snapshot entries.
std::expected<LocalUpdate, BatchFailure> finish_local_update(crdt::Doc& doc, const crdt::StateVector& before,
                                                             bool revived, std::span<const RootEntry> written,
                                                             const ReadVouch* vouch) {
  // Covers everything added since `before`, which must have been taken before the batch's
  // transaction.
  crdt::Bytes update = doc.encode_diff(before);
  // An update that does not decode is not sent: a peer would refuse it.
  if (!crdt::validate_update(update))
    return std::unexpected(BatchFailure{YrsMapError::unexpected_shape("decode local incremental update"), {}});
  std::vector<std::pair<std::uint64_t, crdt::MapRef>> entities;
  // The changes are already in the document at this point, so the failure still carries the update
  // for the peers.
  if (auto read = written_entities_read(doc, written, vouch, entities); !read)
    return std::unexpected(BatchFailure{std::move(read.error()), std::move(update)});
  return LocalUpdate{std::move(update), revived, std::move(entities)};
}

// The frame around every batch: every record is prepared, then all are
// written in one transaction. A record can still be refused by what the
// document holds once earlier records are written; the transaction commits
// all the same (there is no rollback), and the failure carries the update of
// what was written so that peers get it too.
template <class Prepared, class Prepare, class Apply, class IdOf>
std::expected<LocalUpdate, BatchFailure> run_batch(crdt::Doc& doc, const DocSchemaTable& schema, std::size_t count,
                                                   Prepare&& prepare, Apply&& apply, IdOf&& id_of,
                                                   const ReadVouch* vouch, RootLookups lookups) {
  // Worked out once, so every record of the batch is prepared and applied with the same answer to
  // whether text is stored structurally.
  const WriteContext ctx{schema, stores_structural_text(doc)};
  std::vector<Prepared> prepared;
  prepared.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto p = prepare(i, ctx);
    // Nothing has been written yet, so the failure carries an empty update.
    if (!p) return std::unexpected(BatchFailure{std::move(p.error()), {}});
    prepared.push_back(std::move(*p));
  }
  const crdt::StateVector before = doc.state_vector();
  const auto entities = doc.get_or_insert_map(kEntitiesRoot);
  // One entry per written entity, ascending; each record finds its own by id.
  std::vector<std::uint64_t> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) ids.push_back(id_of(i));
  // Ids 9, 4, 9 become 4, 9. Records of the same entity must share one entry, or the cached
  // answers of one would miss the writes made through the other. The order also serves the binary
  // search below.
  std::ranges::sort(ids);
  const auto [last, end] = std::ranges::unique(ids);
  ids.erase(last, end);
  std::vector<RootEntry> written;
  written.reserve(ids.size());
  {
    // The block ends this read transaction before the write transaction is requested.
    const crdt::ReadTxn read = doc.read();
    for (const std::uint64_t id : ids) written.emplace_back(read, entities, id, lookups == RootLookups::carried);
  }
  const auto entry_of = [&](std::size_t i) -> RootEntry& {
    // Every record's id went into the sorted list, so the search always finds its entry and the
    // result may be dereferenced.
    return *std::ranges::lower_bound(written, id_of(i), {}, &RootEntry::id);
  };
  bool revived = false;
  std::expected<void, YrsMapError> result;
  // After the loop this is the number of records fully applied, which is also the index of the
  // refused one.
  std::size_t done = 0;
  {
    // Fails when another transaction is open. Nothing has been written by then, so the update is
    // empty.
    auto txn = doc.try_transact(std::string(kLocalOrigin));
    if (!txn) return std::unexpected(BatchFailure{YrsMapError::unexpected_shape("write transaction already open"), {}});
    for (; done < count; ++done)
      if (result = apply(*txn, entry_of(done), done, std::move(prepared[done]), ctx, revived); !result) break;
    txn->commit();
  }
  if (!result) {
    // A refused record is refused before its own first write, or after new
    // structs (which the state vector shows): when it is the first record
    // and the state vector is unchanged, the batch wrote nothing.
    const bool wrote = done > 0 || doc.state_vector() != before;
    // If the second of three records is refused, done is 1 and the update holds the first record
    // plus whatever the second wrote before it stopped. The third is not tried.
    return std::unexpected(BatchFailure{std::move(result.error()), wrote ? doc.encode_diff(before) : crdt::Bytes{}});
  }
  return finish_local_update(doc, before, revived, written, vouch);
}

}  // namespace

// Returns the components map of the new entity, not the entity map itself.
crdt::MapRef create_entity_map(crdt::Transaction& txn, const crdt::MapRef& entities, std::string_view id_key,
                               bool alive) {
  return insert_entity_map(txn, entities, id_key, alive).second;
}

// The entry is not carried, so it asks the root each time and cannot go stale. A dead entity is
// used as it is and stays dead.
crdt::MapRef entity_components_or_create(crdt::Transaction& txn, const crdt::MapRef& entities, std::uint64_t id) {
  RootEntry entry(txn, entities, id, false);
  return components_or_create(txn, entry);
}

// Differs from the function above in replacing a dead entity with a fresh live one; the bool
// reports that this happened.
std::pair<crdt::MapRef, bool> alive_entity_components_or_create(crdt::Transaction& txn, const crdt::MapRef& entities,
                                                                std::uint64_t id) {
  RootEntry entry(txn, entities, id, false);
  return alive_components_or_create(txn, entry);
}

std::optional<crdt::MapRef> alive_entity_components(crdt::Transaction& txn, const crdt::MapRef& entities,
                                                    std::uint64_t id) {
  return alive_components(txn, RootEntry(txn, entities, id, false));
}

// A live instance is returned as it stands, without comparing its mode with the requested one. A
// dead or missing one is replaced by a new instance, so old fields do not come back.
crdt::MapRef ensure_live_component_instance(crdt::Transaction& txn, const crdt::MapRef& components,
                                            std::string_view key, std::string_view mode) {
  if (auto instance = map_at(txn, components, key); instance && alive_flag(txn, *instance) == true) return *instance;
  auto instance = crdt_map_insert_map(txn, components, key);
  crdt_map_set_alive(txn, instance, true);
  crdt_map_set_mode(txn, instance, mode);
  // Only this mode gets an empty container here; the caller has to write the content of the
  // others.
  if (mode == kModeFieldLww) crdt_map_insert_map(txn, instance, "fields");
  return instance;
}

// An existing instance only has its flag cleared and keeps its content. For a missing one a dead
// instance is written in the full shape of its mode: an opaque one has neither container,
// field_lww gets fields, and crdt_text gets a content version, fields and a fragment.
void tombstone_component_instance(crdt::Transaction& txn, const crdt::MapRef& components, std::string_view key,
                                  const DocSchemaTable& schema) {
  if (auto instance = map_at(txn, components, key)) {
    crdt_map_set_alive(txn, *instance, false);
    return;
  }
  auto instance = crdt_map_insert_map(txn, components, key);
  crdt_map_set_alive(txn, instance, false);
  const StorageMode mode = schema.mode(key);
  crdt_map_set_mode(txn, instance, storage_mode_name(mode));
  if (mode == StorageMode::crdt_text) crdt_map_set_content_version(txn, instance);
  if (mode != StorageMode::opaque) crdt_map_insert_map(txn, instance, "fields");
  if (mode == StorageMode::crdt_text) crdt_map_insert_content_fragment(txn, instance);
}

// Converts the whole object first, so a value that cannot be converted leaves the instance
// untouched.
std::expected<void, YrsMapError> write_component_instance_fields(crdt::Transaction& txn, const crdt::MapRef& instance,
                                                                 std::string_view key, const json& object,
                                                                 const WriteContext& ctx) {
  auto prepared = prepare_instance(key, object, ctx);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return write_prepared(txn, instance, std::move(*prepared));
}

// The same two steps as in a batch, for a single component inside a transaction the caller already
// holds.
std::expected<void, YrsMapError> write_component(crdt::Transaction& txn, const crdt::MapRef& components,
                                                 const json& value, bool force, const WriteContext& ctx) {
  auto prepared = prepare_component(value, force, ctx);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return write_prepared_component(txn, components, std::move(*prepared), ctx);
}

// Accepts a whole value only when its blocks equal the stored ones, so the box fields can change
// but the text cannot. Blocks that differ give legacy_text_writer_fenced. All checks and
// conversions come before write_fields, so a refusal leaves the instance as it was.
std::expected<void, YrsMapError> update_crdt_text_instance(crdt::Transaction& txn, const crdt::MapRef& instance,
                                                           const json& object) {
  auto legacy = any_at(txn, instance, "legacy_projection_v1");
  const bool has_legacy = legacy && legacy->as_string();
  auto given = object.find("blocks");
  if (has_legacy) {
    // With exceptions switched off, text that does not parse gives a discarded value, which is
    // tested next.
    json projection = json::parse(*legacy->as_string(), nullptr, /*allow_exceptions=*/false);
    if (projection.is_discarded()) return std::unexpected(invalid("invalid legacy text projection"));
    // With a projection, absent blocks count as null on both sides, so an object without "blocks"
    // matches a projection without "blocks".
    const json current = projection.is_object() ? projection.value("blocks", json()) : json();
    if (!utils::json_strict_equal(current, given == object.end() ? json() : *given))
      return std::unexpected(YrsMapError::legacy_text_writer_fenced());
  } else {
    auto content = read_content_fragment(txn, instance);
    if (!content) return std::unexpected(std::move(content.error()));
    auto blocks = read_text_blocks(txn, *content);
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    // Without a projection, the content fragment is the reference. Absent blocks count as an empty
    // list here, so leaving them out passes only when the fragment has no blocks.
    if (!utils::json_strict_equal(text_blocks_to_json(*blocks), given == object.end() ? json::array() : *given))
      return std::unexpected(YrsMapError::legacy_text_writer_fenced());
  }
  auto fields = fields_except(object, "type", "blocks");
  if (!fields) return std::unexpected(std::move(fields.error()));
  std::string projection_text;
  if (has_legacy) {
    // The whole new object becomes the projection, so the next call compares its blocks against
    // this value.
    auto text = dump_projection(object);
    if (!text) return std::unexpected(std::move(text.error()));
    projection_text = std::move(*text);
  }
  write_fields(txn, instance, std::move(*fields));
  if (has_legacy) crdt_map_set_legacy_projection(txn, instance, projection_text);
  // A text instance that was marked dead comes back to life with the update.
  crdt_map_set_alive(txn, instance, true);
  return {};
}

std::expected<std::pair<crdt::MapRef, crdt::XmlFragmentRef>, YrsMapError> read_crdt_text_instance(
    const crdt::ReadTxn& txn, const crdt::MapRef& entities, std::uint64_t id, std::string_view key) {
  return crdt_text_instance(txn, RootEntry(txn, entities, id, false), key);
}

// "type" and "blocks" are kept out of the fields map when a whole value is written, so single
// field writes may not bring them in either.
std::expected<void, YrsMapError> check_box_field_name(std::string_view field) {
  if (field == "type" || field == "blocks")
    return std::unexpected(invalid("reserved structural text field cannot be changed as a box field"));
  return {};
}

// Computes the new text and leaves the writing to the caller. Projection {"type":"t","w":1} with
// field w and value 2 gives {"type":"t","w":2}, and a null `value` drops w. Returns nullopt when
// the instance has no projection, and an error when the stored one is not a JSON object.
std::expected<std::optional<std::string>, YrsMapError> legacy_text_projection_with_field(
    const crdt::ReadTxn& txn, const crdt::MapRef& instance, std::string_view field, const json* value) {
  auto legacy = any_at(txn, instance, "legacy_projection_v1");
  if (!legacy || !legacy->as_string()) return std::nullopt;
  json projection = json::parse(*legacy->as_string(), nullptr, /*allow_exceptions=*/false);
  if (projection.is_discarded()) return std::unexpected(invalid("invalid legacy text projection"));
  if (!projection.is_object()) return std::unexpected(invalid("legacy text projection is not an object"));
  if (value) projection[std::string(field)] = *value;
  else projection.erase(std::string(field));
  auto text = dump_projection(projection);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

// Each mutation is prepared into a single converted value; the rest of the record is read from
// `mutations` again when it is applied.
std::expected<LocalUpdate, BatchFailure> apply_mutations(crdt::Doc& doc, std::span<const YrsMutation> mutations,
                                                         const DocSchemaTable& schema, const ReadVouch* vouch,
                                                         RootLookups lookups) {
  return run_batch<crdt::Any>(
      doc, schema, mutations.size(), [&](std::size_t i, const WriteContext& ctx) { return prepare_mutation(mutations[i], ctx); },
      [&](crdt::Transaction& txn, RootEntry& entry, std::size_t i, crdt::Any value, const WriteContext& ctx,
          bool& revived) { return apply_mutation(txn, entry, mutations[i], std::move(value), ctx, revived); },
      [&](std::size_t i) { return mutations[i].entity; }, vouch, lookups);
}

// Each command is prepared into a list of components that point into the JSON of `commands`, so
// the commands must stay unchanged for the whole call.
std::expected<LocalUpdate, BatchFailure> apply_world_commands_to_doc(
    crdt::Doc& doc, std::span<const std::pair<std::uint64_t, WorldCommand>> commands, const DocSchemaTable& schema,
    const ReadVouch* vouch, RootLookups lookups) {
  return run_batch<std::vector<PreparedComponent>>(
      doc, schema, commands.size(),
      [&](std::size_t i, const WriteContext& ctx) { return prepare_command(commands[i].second, ctx); },
      [&](crdt::Transaction& txn, RootEntry& entry, std::size_t i, std::vector<PreparedComponent> prepared,
          const WriteContext& ctx, bool& revived) {
        return apply_command(txn, entry, commands[i].second, std::move(prepared), ctx, revived);
      },
      [&](std::size_t i) { return commands[i].first; }, vouch, lookups);
}

}  // namespace tarvel::core::yrs_map
