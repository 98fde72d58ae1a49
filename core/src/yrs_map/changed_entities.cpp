#include "tarvel/core/yrs_map/changed_entities.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/read.hpp"

namespace tarvel::core::yrs_map {

namespace {

std::optional<std::uint64_t> parse_id(std::string_view key) {
  auto id = parse_entity_id_key(key);
  if (!id) return std::nullopt;
  return *id;
}

// The key segments of an event's path; positions inside lists are skipped.
std::vector<std::string_view> key_segments(const crdt::Event& event) {
  std::vector<std::string_view> keys;
  for (const auto& segment : event.path) {
    if (const auto* key = std::get_if<std::string>(&segment)) keys.push_back(*key);
  }
  return keys;
}

void add_event_paths(const std::vector<std::string_view>& s, const crdt::Event& event, const DocSchemaTable& schema,
                     HistoryPaths& out) {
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
    if (has_id0) out.insert(HistoryPath::component_path(id0, std::string(s[2])));
    return;
  }
  if (event.kind != crdt::TypeKind::Map) {
    if (has_id0) out.insert(HistoryPath::entity_path(id0));
    return;
  }
  for (const auto& k : event.keys) {
    if (t == 0) {
      if (const auto id = parse_id(k)) out.insert(HistoryPath::entity_path(*id));
      continue;
    }
    if (!has_id0) continue;
    if (t == 2 && s[1] == "components") {
      out.insert(HistoryPath::component_path(id0, k));
    } else if (t == 3 && s[1] == "components") {
      out.insert(HistoryPath::component_path(id0, std::string(s[2])));
    } else if (t == 4 && s[1] == "components" && s[3] == "fields") {
      out.insert(HistoryPath::field_path(id0, std::string(s[2]), k));
    } else {
      out.insert(HistoryPath::entity_path(id0));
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

// The open's snapshot while nothing has changed the entities root since; none after.
std::optional<nlohmann::json> take_opened_entities(CanonicalDocState& state, bool unchanged) {
  std::optional<utils::JsonBox> box = std::exchange(state.opened_entities, std::nullopt);
  if (!box || !unchanged) return std::nullopt;
  return box->take();
}

std::expected<ChangedEntities, YrsMapError> full_read(CanonicalDocState& state, ReadMode mode) {
  bool unchanged = false;
  {
    std::lock_guard lock(state.collector->mutex);
    state.collector->data.changed_ids.clear();
    state.collector->data.full_reread = false;
    unchanged = state.collector->changes_seen == 0;
  }
  std::optional<nlohmann::json> opened = take_opened_entities(state, unchanged);
  auto snapshot = opened ? std::expected<nlohmann::json, YrsMapError>(std::move(*opened))
                         : read_entities_snapshot(*state.doc);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  ChangedEntities out;
  out.mode = mode;
  if (const auto it = snapshot->find("entities"); it != snapshot->end() && it->is_array()) {
    out.entity_count = it->size();
  }
  auto index = index_projection_entities(std::move(*snapshot));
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
  return out;
}

std::expected<ChangedEntities, YrsMapError> incremental_read(CanonicalDocState& state, ReadMode mode,
                                                             const std::set<std::uint64_t>& ids) {
  const crdt::Doc& doc = *state.doc;
  if (!doc.has_root(kEntitiesRoot)) return std::unexpected(YrsMapError::unexpected_shape("no entities root"));
  const auto root = state.doc->get_or_insert_map(kEntitiesRoot);
  const auto txn = doc.read();
  nlohmann::json live = nlohmann::json::array();
  for (const auto id : ids) {
    const auto value = root.get(txn, entity_id_key(id));
    if (!value) continue;
    const auto* type = std::get_if<crdt::TypeRef>(&*value);
    const auto entity = type ? type->as_map() : std::nullopt;
    if (!entity) return std::unexpected(YrsMapError::unexpected_shape("entity not a map"));
    auto json = read_entity_json(txn, id, *entity);
    if (!json) return std::unexpected(std::move(json.error()));
    if (*json) live.push_back(std::move(**json));
  }
  const auto index = index_projection_entities(entities_object(std::move(live)));
  ChangedEntities out;
  out.mode = mode;
  out.changed_id_count = ids.size();
  for (const auto id : ids) {
    diff_projection_entity(state.projection_cache, index, id, out.commands);
    if (const auto it = index.find(id); it != index.end()) {
      state.projection_cache.insert_or_assign(id, it->second);
    } else {
      state.projection_cache.erase(id);
    }
  }
  return out;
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
      if (const auto id = parse_id(s[0])) {
        data.changed_ids.insert(*id);
      } else {
        data.full_reread = true;
      }
    } else if (event.path.empty() && event.kind == crdt::TypeKind::Map) {
      for (const auto& k : event.keys) {
        if (const auto id = parse_id(k)) {
          data.changed_ids.insert(*id);
        } else {
          data.full_reread = true;
        }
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
  state.opened_entities.reset();
  if (taken.changed_ids.empty()) return ChangedEntities{{}, 0, 0, mode};
  auto out = incremental_read(state, mode, taken.changed_ids);
  // The taken ids are gone; without a full comparison later the world would
  // keep their old state.
  if (!out) request_full_reread(*state.collector);
  return out;
}

std::expected<ChangedEntities, YrsMapError> full_changed_entities(CanonicalDocState& state, ReadMode mode) {
  auto out = full_read(state, mode);
  if (!out) request_full_reread(*state.collector);
  return out;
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
