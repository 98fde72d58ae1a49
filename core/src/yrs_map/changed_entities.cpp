#include "tarvel/core/yrs_map/changed_entities.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/values.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_equal.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/tasks/parts.hpp"

#include "../packed_fields.hpp"

namespace tarvel::core::yrs_map {

namespace {

// Names a table past the bound once.
void warn_reduced_table(LeftOutCells& left_out, std::uint64_t table, std::uint64_t rows, std::uint64_t cols) {
  if (!left_out.warned_tables.insert(table).second) return;
  const ShownTableCells shown = shown_table_cells(rows, cols);
  utils::log(utils::LogLevel::Warn, "tarvel_core::yrs_map::read",
             "table " + std::to_string(table) + " has " + std::to_string(rows) + " x " + std::to_string(cols) +
                 " cells; only its first " + std::to_string(shown.rows) + " x " + std::to_string(shown.cols) +
                 " are shown");
}

// Drops the commands of cells left out of the world, and such cells from the cache; a spawn
// decides afresh.
void drop_left_out_cells(CanonicalDocState& state, std::vector<WorldCommand>& commands) {
  LeftOutCells& left_out = state.left_out_cells;
  std::erase_if(commands, [&](const WorldCommand& c) {
    const std::uint64_t id = c.entity();
    if (c.as<WorldCommand::Spawn>()) {
      const auto entry = state.projection_cache.find(id);
      if (entry != state.projection_cache.end() && leave_out_cell(state.projection_cache, entry->second, left_out)) {
        left_out.cells.insert(id);
        // A table among them stays: its own cells are decided by it.
        if (!entry->second.contains("table.meta")) state.projection_cache.erase(entry);
        return true;
      }
      left_out.cells.erase(id);
      return false;
    }
    const auto it = left_out.cells.find(id);
    if (it == left_out.cells.end()) return false;
    if (c.as<WorldCommand::Despawn>()) left_out.cells.erase(it);
    return true;
  });
}

// The cells a reading into an empty cache left unread.
void note_left_out(LeftOutCells& left_out, std::span<const LeftOutCell> cells) {
  for (const LeftOutCell& cell : cells) {
    left_out.cells.insert(left_out.cells.end(), cell.cell);
    warn_reduced_table(left_out, cell.table, cell.rows, cell.cols);
  }
}

std::optional<std::uint64_t> parse_id(std::string_view key) {
  auto id = parse_entity_id_key(key);
  if (!id) return std::nullopt;
  return *id;
}

// The key segments of an event's path; positions inside lists are skipped.
std::vector<std::string_view> key_segments(const crdt::Event& event) {
  std::vector<std::string_view> keys;
  keys.reserve(event.path.size());
  for (const auto& segment : event.path) {
    if (const auto* key = std::get_if<std::string>(&segment)) keys.push_back(*key);
  }
  return keys;
}

void add_event_paths(const std::vector<std::string_view>& s, const crdt::Event& event, const DocSchemaTable& schema,
                     HistoryPaths& out) {
  // Events come in the order their entities were written, mostly ascending: the end is tried first.
  const std::size_t t = s.size();
  // A plain pair rather than an optional: GCC's -O3 flow analysis misreads the latter here.
  std::uint64_t id0 = 0;
  bool has_id0 = false;
  if (t > 0) {
    if (const auto id = parse_id(s[0])) {
      id0 = *id;
      has_id0 = true;
    }
  }
  // Anything inside a structural text counts as a change of the whole component.
  if (t > 2 && s[1] == "components" && schema.is_crdt_text(s[2])) {
    if (has_id0) out.insert(out.end(), HistoryPath::component_path(id0, std::string(s[2])));
    return;
  }
  if (event.kind != crdt::TypeKind::Map) {
    if (has_id0) out.insert(out.end(), HistoryPath::entity_path(id0));
    return;
  }
  for (const auto& k : event.keys) {
    if (t == 0) {
      if (const auto id = parse_id(k)) out.insert(out.end(), HistoryPath::entity_path(*id));
      continue;
    }
    if (!has_id0) continue;
    if (t == 2 && s[1] == "components") {
      out.insert(out.end(), HistoryPath::component_path(id0, k));
    } else if (t == 3 && s[1] == "components") {
      out.insert(out.end(), HistoryPath::component_path(id0, std::string(s[2])));
    } else if (t == 4 && s[1] == "components" && s[3] == "fields") {
      out.insert(out.end(), HistoryPath::field_path(id0, std::string(s[2]), k));
    } else {
      out.insert(out.end(), HistoryPath::entity_path(id0));
    }
  }
}

bool paths_conflict(const HistoryPath& a, const HistoryPath& b, const DocSchemaTable& schema) {
  using K = HistoryPath::Kind;
  if (a.entity != b.entity) return false;
  if (a.kind == K::Entity || b.kind == K::Entity) return true;
  if (a.component != b.component) return false;
  if (a.kind == K::Component && b.kind == K::Component) return !schema.is_crdt_text(a.component);
  if (a.kind == K::Field && b.kind == K::Field) return a.field == b.field;
  return true;  // a component and one of its own fields
}

ChangeCollector take_collector(LockedChangeCollector& collector) {
  std::lock_guard lock(collector.mutex);
  return std::exchange(collector.data, ChangeCollector{});
}

void request_full_reread(LockedChangeCollector& collector) {
  std::lock_guard lock(collector.mutex);
  collector.data.full_reread = true;
}

void drop_opened_entities(CanonicalDocState& state) {
  state.opened_entities.reset();
  state.opened_left_out = {};
}

// The open's snapshot and the cells it left out while nothing has changed the entities root
// since; none after.
std::optional<nlohmann::json> take_opened_entities(CanonicalDocState& state, bool unchanged,
                                                   std::vector<LeftOutCell>& left_out) {
  std::optional<utils::JsonBox> box = std::exchange(state.opened_entities, std::nullopt);
  std::vector<LeftOutCell> cells = std::exchange(state.opened_left_out, {});
  if (!box || !unchanged) return std::nullopt;
  left_out = std::move(cells);
  return box->take();
}

// The snapshot indexed as index_projection_entities indexes it, the entities taken in parts on
// the caller and the runtime's workers, each part also freeing what its entities leave behind.
ProjectionCache index_in_parts(nlohmann::json&& snapshot, utils::tasks::Runtime* helpers) {
  const auto list = snapshot.is_object() ? snapshot.find("entities") : snapshot.end();
  if (helpers == nullptr || list == snapshot.end() || !list->is_array()) {
    return index_projection_entities(std::move(snapshot));
  }
  auto& entities = list->get_ref<nlohmann::json::array_t&>();
  using Indexed = std::vector<std::pair<std::uint64_t, CanonicalEntry>>;
  const std::size_t parts = entity_parts(helpers, entities.size());
  std::vector<Indexed> indexed(parts);
  utils::tasks::run_parts(helpers, parts, [&](std::size_t p) {
    const auto [first, last] = utils::tasks::part_range(entities.size(), p, parts);
    indexed[p].reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
      if (auto entry = index_projection_entity(std::move(entities[i]))) indexed[p].push_back(std::move(*entry));
      entities[i] = nullptr;
    }
  });
  // In list order, so a later duplicate wins as in the plain index; a snapshot's ids ascend.
  ProjectionCache index;
  for (Indexed& part : indexed)
    for (auto& [id, entry] : part) index.insert_or_assign(index.end(), id, std::move(entry));
  return index;
}

// Packs the heavy fields of every component the entries hold, in parts.
void pack_in_parts(ProjectionCache& index, utils::tasks::Runtime* helpers) {
  std::vector<CanonicalEntry*> entries;
  entries.reserve(index.size());
  for (auto& [id, entry] : index) entries.push_back(&entry);
  const std::size_t parts = entity_parts(helpers, entries.size());
  utils::tasks::run_parts(helpers, parts, [&](std::size_t p) {
    const auto [first, last] = utils::tasks::part_range(entries.size(), p, parts);
    for (std::size_t i = first; i < last; ++i)
      for (auto& [key, component] : *entries[i]) pack_heavy_fields(component);
  });
}

// The entry's components lent, but for those with heavy fields: these the spawn takes whole,
// and the entry keeps them packed.
std::vector<utils::JsonBox> lend_or_take_components(CanonicalEntry& entry) {
  std::vector<utils::JsonBox> out;
  out.reserve(entry.size());
  for (auto& [key, component] : entry) {
    if (!has_heavy_fields(component)) {
      out.push_back(utils::JsonBox::lent(component));
      continue;
    }
    utils::JsonBox& taken = out.emplace_back(std::move(component));
    component = packed_copy(taken.get());
  }
  return out;
}

// The spawns that take an empty world to `index`, as diff_projection_entity gives them against
// an empty cache, the components copied (or lent) in parts; the index's heavy fields are
// packed afterwards.
std::vector<WorldCommand> spawns_in_parts(ProjectionCache& index, utils::tasks::Runtime* helpers,
                                          LeftOutCells& left_out, SpawnValues values) {
  std::vector<ProjectionCache::value_type*> spawned;
  spawned.reserve(index.size());
  // Left-out cells are not copied into commands at all.
  left_out.cells.clear();
  for (auto it = index.lower_bound(std::uint64_t{1} << 32); it != index.end(); ++it) {
    if (leave_out_cell(index, it->second, left_out)) {
      left_out.cells.insert(left_out.cells.end(), it->first);
    } else {
      spawned.push_back(&*it);
    }
  }
  const std::size_t parts = entity_parts(helpers, spawned.size());
  std::vector<std::vector<WorldCommand>> made(parts);
  utils::tasks::run_parts(helpers, parts, [&](std::size_t p) {
    const auto [first, last] = utils::tasks::part_range(spawned.size(), p, parts);
    made[p].reserve(last - first);
    for (std::size_t i = first; i < last; ++i)
      made[p].emplace_back(WorldCommand::Spawn{spawned[i]->first, values == SpawnValues::Lent
                                                                      ? lend_or_take_components(spawned[i]->second)
                                                                      : collect_component_values(spawned[i]->second)});
  });
  pack_in_parts(index, helpers);
  return utils::tasks::join_parts(made);
}

std::expected<ChangedEntities, YrsMapError> full_read(CanonicalDocState& state, ReadMode mode,
                                                      utils::tasks::Runtime* helpers, SpawnValues spawns) {
  bool unchanged = false;
  {
    std::lock_guard lock(state.collector->mutex);
    state.collector->data.changed_ids.clear();
    state.collector->data.full_reread = false;
    unchanged = state.collector->changes_seen == 0;
  }
  // Into an empty cache the cells past their table's shown part are not read at all; a cache
  // that holds entities already is compared with the whole reading, whose left-out spawns
  // drop_left_out_cells decides.
  const bool shown_only = state.projection_cache.empty();
  std::vector<LeftOutCell> unread;
  std::optional<nlohmann::json> opened = take_opened_entities(state, unchanged && shown_only, unread);
  auto snapshot = opened      ? std::expected<nlohmann::json, YrsMapError>(std::move(*opened))
                  : shown_only ? read_shown_entities_snapshot(*state.doc, unread, helpers)
                               : read_entities_snapshot(*state.doc, helpers);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  ChangedEntities out;
  out.mode = mode;
  if (const auto it = snapshot->find("entities"); it != snapshot->end() && it->is_array()) {
    out.entity_count = it->size();
  }
  auto index = index_in_parts(std::move(*snapshot), helpers);
  // Lent spawns read the cache's own values (but for heavy fields, which the cache keeps packed):
  // the index's nodes move into it as they are.
  if ((helpers != nullptr || spawns == SpawnValues::Lent) && state.projection_cache.empty()) {
    out.commands = spawns_in_parts(index, helpers, state.left_out_cells, spawns);
    state.projection_cache = std::move(index);
    note_left_out(state.left_out_cells, unread);
    return out;
  }
  pack_in_parts(index, helpers);
  auto cached = state.projection_cache.begin();
  auto fresh = index.begin();
  // Every id of either side, ascending.
  while (cached != state.projection_cache.end() || fresh != index.end()) {
    std::uint64_t id = 0;
    if (fresh == index.end() || (cached != state.projection_cache.end() && cached->first < fresh->first)) {
      id = (cached++)->first;
    } else if (cached == state.projection_cache.end() || fresh->first < cached->first) {
      id = (fresh++)->first;
    } else {
      id = cached->first;
      ++cached;
      ++fresh;
    }
    diff_projection_entity(state.projection_cache, index, id, out.commands);
  }
  state.projection_cache = std::move(index);
  if (shown_only) state.left_out_cells.cells.clear();
  drop_left_out_cells(state, out.commands);
  note_left_out(state.left_out_cells, unread);
  return out;
}

// What one touched entity reads as now. An entity the cache holds whose changes the observer
// placed below its components is read only there: the components it touched, or for fields
// of a field_lww instance only those fields, so a style change on thousands of elements does
// not read each of them whole. Everything else is read whole.
struct FreshEntity {
  std::uint64_t id = 0;
  bool whole = true;
  ProjectionCache::iterator cached;  // read in place: the entry the places go to
  std::optional<nlohmann::json> entity;  // whole: the entity, none when it is gone or dead
  // Component key -> its object now, none when it is gone or dead. The keys name the touched paths.
  std::vector<std::pair<std::string_view, std::optional<nlohmann::json>>> components;
  // (component key, field) -> the field now, none when it is gone.
  std::vector<std::tuple<std::string_view, std::string_view, std::optional<nlohmann::json>>> fields;
};

// The touched places of one entity below its components (naming the paths' strings). None
// when a change touched the entity itself.
std::optional<std::vector<ComponentPlace>> component_places(HistoryPaths::const_iterator first,
                                                            HistoryPaths::const_iterator last) {
  std::vector<ComponentPlace> places;
  for (auto it = first; it != last; ++it) {
    if (it->kind == HistoryPath::Kind::Entity) return std::nullopt;
    // Component paths sort before field paths: a component already listed is found again.
    auto place = std::ranges::find(places, std::string_view(it->component), &ComponentPlace::component);
    if (place == places.end()) place = places.insert(places.end(), ComponentPlace{it->component, false, {}});
    // "type" and "blocks" are not plain fields in the component's object.
    if (it->kind == HistoryPath::Kind::Component || it->field == "type" || it->field == "blocks") {
      place->whole = true;
    } else {
      place->fields.push_back(it->field);  // the paths of one component come in field order
    }
  }
  if (places.empty()) return std::nullopt;
  std::ranges::sort(places, {}, &ComponentPlace::component);
  return places;
}

// The first element at or after an id, from `at`, which lies at or before it: ids a few apart
// are stepped to, farther ones searched from the root. `before` tells an element below the id.
template <class Tree, class It, class Before, class Search>
It seek_ascending(Tree& tree, It at, const Before& before, const Search& search) {
  for (int step = 0; step < 8; ++step, ++at) {
    if (at == tree.end() || !before(*at)) return at;
  }
  return search();
}

HistoryPaths::const_iterator seek_entity_paths(const HistoryPaths& paths, HistoryPaths::const_iterator at,
                                               std::uint64_t id) {
  return seek_ascending(
      paths, at, [id](const HistoryPath& p) { return p.entity < id; },
      [&] { return paths.lower_bound(HistoryPath::entity_path(id)); });
}

template <class Cache, class It>
It seek_cached_entity(Cache& cache, It at, std::uint64_t id) {
  return seek_ascending(
      cache, at, [id](const auto& entry) { return entry.first < id; }, [&] { return cache.lower_bound(id); });
}

HistoryPaths::const_iterator paths_end(const HistoryPaths& paths, HistoryPaths::const_iterator first,
                                       std::uint64_t id) {
  while (first != paths.end() && first->entity == id) ++first;
  return first;
}

// The touched components and fields of an entity; false when they cannot be read in place
// (the entity is then read whole).
bool read_places(const crdt::ReadTxn& txn, const crdt::MapRef& entity, std::span<const ComponentPlace> places,
                 const CanonicalEntry& cached, FreshEntity& out) {
  const auto components = map_at(txn, entity, "components");
  if (!components) return false;
  for (const ComponentPlace& place : places) {
    const std::string_view key = place.component;
    const auto value = components->get(txn, key);
    if (!value) {
      out.components.emplace_back(key, std::nullopt);
      continue;
    }
    const auto* type = std::get_if<crdt::TypeRef>(&*value);
    const auto instance = type ? type->as_map() : std::nullopt;
    if (!instance) return false;
    const auto alive = alive_flag(txn, *instance);
    if (!alive) return false;
    if (!*alive) {
      out.components.emplace_back(key, std::nullopt);
      continue;
    }
    const auto mode = any_at(txn, *instance, "mode");
    const bool field_lww = mode && mode->as_string() && *mode->as_string() == kModeFieldLww;
    // A component the cache lacks (one left out as unreadable) is read whole once a field changes,
    // and so is one grown past the weight a reader takes, which the whole reading then leaves out.
    if (place.whole || !field_lww || !cached.contains(key) || !check_component_weight(txn, *instance)) {
      auto component = read_component_json(txn, key, *instance);
      if (!component) return false;
      out.components.emplace_back(key, std::move(*component));
      continue;
    }
    const auto fields = map_at(txn, *instance, "fields");
    for (const std::string_view field : place.fields) {
      const auto v = fields ? fields->get(txn, field) : std::nullopt;
      if (!v) {
        out.fields.emplace_back(key, field, std::nullopt);
        continue;
      }
      const auto* any = std::get_if<crdt::Any>(&*v);
      if (!any) return false;
      auto j = any_to_json_v1(*any);
      if (!j) return false;
      out.fields.emplace_back(key, field, std::move(*j));
    }
  }
  return true;
}

// Applies what was read to the cached entry of an entity read in place, with the commands
// the whole comparison would give (in ascending component order) when `out` is given.
void apply_places(CanonicalEntry& entry, FreshEntity& fresh, std::vector<WorldCommand>* out) {
  std::map<std::string_view, bool> changed;  // key -> still present; kept only for the commands
  const auto note = [&](std::string_view key, bool present) {
    if (out != nullptr) changed[key] = present;
  };
  for (auto& [key, component] : fresh.components) {
    const auto cached = entry.find(key);
    if (!component) {
      if (cached != entry.end()) {
        entry.erase(cached);
        note(key, false);
      }
      continue;
    }
    pack_heavy_fields(*component);
    if (cached != entry.end() && utils::json_strict_equal(cached->second, *component)) continue;
    entry.insert_or_assign(std::string(key), std::move(*component));
    note(key, true);
  }
  for (auto& [key, field, value] : fresh.fields) {
    const auto cached = entry.find(key);
    if (cached == entry.end() || !cached->second.is_object()) continue;  // was read in place only when held
    nlohmann::json& object = cached->second;
    const auto at = object.find(field);
    if (value) pack_heavy_value(*value);
    if (!value) {
      if (at == object.end()) continue;
      object.erase(at);
    } else if (at != object.end() && utils::json_strict_equal(*at, *value)) {
      continue;
    } else {
      object[std::string(field)] = std::move(*value);
    }
    note(key, true);
  }
  if (out == nullptr) return;
  const std::size_t first = out->size();
  for (const auto& [key, present] : changed) {
    if (present) {
      out->emplace_back(WorldCommand::SetComponent{fresh.id, unpacked_copy(entry.find(key)->second)});
    } else {
      out->emplace_back(WorldCommand::RemoveComponent{fresh.id, std::string(key)});
    }
  }
  follow_document_transform(entry, fresh.id, first, *out);
}

// The commands go to `commands` when it is given.
std::expected<void, YrsMapError> incremental_read(CanonicalDocState& state, const std::set<std::uint64_t>& ids,
                                                  const HistoryPaths& touched, std::vector<WorldCommand>* commands,
                                                  std::span<const std::pair<std::uint64_t, crdt::MapRef>> known = {}) {
  const crdt::Doc& doc = *state.doc;
  if (!doc.has_root(kEntitiesRoot)) return std::unexpected(YrsMapError::unexpected_shape("no entities root"));
  const auto root = state.doc->get_or_insert_map(kEntitiesRoot);
  const auto txn = doc.read();
  // Everything is read before the cache changes, so that a failed read leaves it as it was.
  std::vector<FreshEntity> fresh;
  fresh.reserve(ids.size());
  // Both lists ascend by entity: one walk over the paths finds each entity's.
  auto paths = touched.begin();
  auto cursor = state.projection_cache.begin();
  auto known_at = known.begin();
  for (const auto id : ids) {
    paths = seek_entity_paths(touched, paths, id);
    const auto first = paths;
    paths = paths_end(touched, first, id);
    FreshEntity& f = fresh.emplace_back();
    f.id = id;
    while (known_at != known.end() && known_at->first < id) ++known_at;
    std::optional<crdt::MapRef> entity;
    if (known_at != known.end() && known_at->first == id) {
      entity = known_at->second;
    } else {
      const auto value = root.get(txn, entity_id_key(id));
      if (!value) continue;
      const auto* type = std::get_if<crdt::TypeRef>(&*value);
      entity = type ? type->as_map() : std::nullopt;
      if (!entity) {  // no entity: read as gone
        report_skipped_place(entity_id_key(id), {}, YrsMapError::unexpected_shape("entity not a map"));
        continue;
      }
    }
    cursor = seek_cached_entity(state.projection_cache, cursor, id);
    if (const auto cached = cursor; cached != state.projection_cache.end() && cached->first == id) {
      const auto places = component_places(first, paths);
      if (places && read_places(txn, *entity, *places, cached->second, f)) {
        f.whole = false;
        f.cached = cached;
        continue;
      }
      f.components.clear();
      f.fields.clear();
    }
    auto json = read_entity_json(txn, id, *entity);
    if (!json) {
      report_skipped_place(entity_id_key(id), {}, json.error());
      continue;
    }
    f.entity = std::move(*json);
  }
  for (FreshEntity& f : fresh) {
    if (!f.whole) {
      apply_places(f.cached->second, f, commands);
      continue;
    }
    nlohmann::json live = nlohmann::json::array();
    if (f.entity) live.push_back(std::move(*f.entity));
    auto index = index_projection_entities(entities_object(std::move(live)));
    pack_in_parts(index, nullptr);
    if (commands != nullptr) diff_projection_entity(state.projection_cache, index, f.id, *commands);
    if (const auto it = index.find(f.id); it != index.end()) {
      state.projection_cache.insert_or_assign(f.id, std::move(it->second));
    } else {
      state.projection_cache.erase(f.id);
    }
  }
  return {};
}

}  // namespace

void entities_change_observer(LockedChangeCollector& collector, const DocSchemaTable& schema,
                              const std::vector<crdt::Event>& events) {
  std::lock_guard lock(collector.mutex);
  ++collector.changes_seen;
  ChangeCollector& data = collector.data;
  for (const auto& event : events) {
    const auto s = key_segments(event);
    add_event_paths(s, event, schema, data.touched_paths);
    if (!s.empty()) {
      // A key that is no id names no entity: nothing reads it.
      if (const auto id = parse_id(s[0])) data.changed_ids.insert(data.changed_ids.end(), *id);
    } else if (event.path.empty() && event.kind == crdt::TypeKind::Map) {
      for (const auto& k : event.keys) {
        if (const auto id = parse_id(k)) data.changed_ids.insert(data.changed_ids.end(), *id);
      }
    } else {
      data.full_reread = true;
    }
  }
}

crdt::ObserverId observe_entities_changes(crdt::Doc& doc, std::shared_ptr<LockedChangeCollector> collector,
                                          std::shared_ptr<const DocSchemaTable> schema) {
  return doc.observe_deep(doc.get_or_insert_map(kEntitiesRoot),
                          [collector = std::move(collector), schema = std::move(schema)](
                              const crdt::Transaction&, const std::vector<crdt::Event>& events) {
                            entities_change_observer(*collector, *schema, events);
                          });
}

std::expected<ChangedEntities, YrsMapError> read_changed_entities(CanonicalDocState& state, ReadMode mode) {
  const ChangeCollector taken = take_collector(*state.collector);
  if (taken.full_reread) return full_changed_entities(state, mode);
  drop_opened_entities(state);
  if (taken.changed_ids.empty()) return ChangedEntities{{}, 0, 0, mode};
  ChangedEntities out;
  out.mode = mode;
  out.changed_id_count = taken.changed_ids.size();
  if (auto read = incremental_read(state, taken.changed_ids, taken.touched_paths, &out.commands); !read) {
    // The taken ids are gone; without a full comparison later the world would
    // keep their old state.
    request_full_reread(*state.collector);
    return std::unexpected(std::move(read.error()));
  }
  drop_left_out_cells(state, out.commands);
  return out;
}

std::expected<void, YrsMapError> refresh_changed_entities(
    CanonicalDocState& state, std::span<const std::pair<std::uint64_t, crdt::MapRef>> written) {
  const ChangeCollector taken = take_collector(*state.collector);
  if (taken.full_reread) {
    auto full = full_changed_entities(state, ReadMode::Local);
    if (!full) return std::unexpected(std::move(full.error()));
    return {};
  }
  drop_opened_entities(state);
  if (taken.changed_ids.empty()) return {};
  auto read = incremental_read(state, taken.changed_ids, taken.touched_paths, nullptr, written);
  if (!read) request_full_reread(*state.collector);
  return read;
}

std::expected<ChangedEntities, YrsMapError> full_changed_entities(CanonicalDocState& state, ReadMode mode,
                                                                  utils::tasks::Runtime* helpers,
                                                                  SpawnValues spawns) {
  auto out = full_read(state, mode, helpers, spawns);
  if (!out) request_full_reread(*state.collector);
  return out;
}

std::expected<void, YrsMapError> check_entity_reads_since(const crdt::ReadTxn& txn, std::uint64_t id,
                                                          const crdt::MapRef& entity, const ReadVouch& vouch) {
  return VouchedReadCheck(vouch).check(txn, id, entity);
}

VouchedReadCheck::VouchedReadCheck(const ReadVouch& vouch)
    : vouch_(vouch),
      lock_(vouch.collector.mutex),
      cached_(vouch.cache.begin()),
      paths_(vouch.collector.data.touched_paths.begin()) {}

std::expected<void, YrsMapError> VouchedReadCheck::check(const crdt::ReadTxn& txn, std::uint64_t id,
                                                         const crdt::MapRef& entity) {
  const ChangeCollector& since = vouch_.collector.data;
  if (since.full_reread) return check_entity_reads(txn, id, entity);
  if (id < last_id_) {
    cached_ = vouch_.cache.begin();
    paths_ = since.touched_paths.begin();
  }
  last_id_ = id;
  cached_ = seek_cached_entity(vouch_.cache, cached_, id);
  if (cached_ == vouch_.cache.end() || cached_->first != id) return check_entity_reads(txn, id, entity);
  paths_ = seek_entity_paths(since.touched_paths, paths_, id);
  const auto places = component_places(paths_, paths_end(since.touched_paths, paths_, id));
  if (!places) return check_entity_reads(txn, id, entity);
  return check_entity_places_read(txn, entity, *places);
}

bool leave_out_cell(const ProjectionCache& cache, const CanonicalEntry& entry, LeftOutCells& left_out) {
  const auto member = entry.find("group.member");
  if (member == entry.end()) return false;
  const nlohmann::json* group = utils::json_member(member->second, "group");
  const auto table_id = group == nullptr ? std::nullopt : utils::json_unsigned(*group);
  if (!table_id) return false;
  const auto table = cache.find(*table_id);
  if (table == cache.end()) return false;
  const auto meta = table->second.find("table.meta");
  if (meta == table->second.end()) return false;
  const auto cell = entry.find("table.cell");
  const auto counts = cell_past_shown(meta->second, cell == entry.end() ? nullptr : &cell->second);
  if (!counts) return false;
  warn_reduced_table(left_out, *table_id, counts->first, counts->second);
  return true;
}

bool history_paths_conflict(const HistoryPaths& a, const HistoryPaths& b, const DocSchemaTable& schema) {
  for (const auto& pa : a) {
    // Paths are ordered by entity first, so only b's paths of the same entity are compared.
    for (auto it = b.lower_bound(HistoryPath::entity_path(pa.entity)); it != b.end() && it->entity == pa.entity;
         ++it) {
      if (paths_conflict(pa, *it, schema)) return true;
    }
  }
  return false;
}

}  // namespace tarvel::core::yrs_map
