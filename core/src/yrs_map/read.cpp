#include "tarvel/core/yrs_map/read.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/core/yrs_map/text_blocks.hpp"
#include "tarvel/core/yrs_map/values.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_equal.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/tasks/parts.hpp"

namespace tarvel::core::yrs_map {

using nlohmann::json;

namespace {

constexpr std::string_view kReadLogTarget = "tarvel_core::yrs_map::read";

YrsMapError shape(const char* text) { return YrsMapError::unexpected_shape(text); }

// A key as a warning shows it: quoted, at most this many bytes of it.
std::string shown_key(std::string_view key) {
  constexpr std::size_t kShownBytes = 64;
  if (key.size() <= kShownBytes) return "\"" + std::string(key) + "\"";
  std::size_t end = kShownBytes;
  while (end > 0 && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80) --end;  // whole characters only
  return "\"" + std::string(key.substr(0, end)) + "…\"";
}

// What a value weighs, added to `weight`, the counting stopping once it passes the bound. Each
// value weighs 8 bytes, counted when its container is met so that a long array is weighed
// before any of its elements is visited. The walk keeps the containers it is in and the next
// element of each: as much as the value is deep, not as it is long.
void add_weight(const crdt::Any& root, std::uint64_t& weight) {
  struct Open {
    const crdt::AnyArray* array = nullptr;
    const crdt::AnyMap* map = nullptr;
    std::size_t next = 0;
  };
  std::vector<Open> open;
  const auto weigh = [&](const crdt::Any& a) {
    if (const auto* text = a.as_string()) {
      weight += text->size();
    } else if (const auto* bytes = a.as_binary()) {
      weight += bytes->size();
    } else if (const auto* encoded = a.as_encoded()) {
      weight += encoded->bytes.size();
    } else if (const auto* array = a.as_array()) {
      weight += 8 * static_cast<std::uint64_t>(array->size());
      open.push_back({array, nullptr, 0});
    } else if (const auto* map = a.as_map()) {
      weight += 8 * static_cast<std::uint64_t>(map->size());
      open.push_back({nullptr, map, 0});
    }
  };
  weight += 8;
  weigh(root);
  while (!open.empty() && weight <= kMaxComponentBytes) {
    Open& top = open.back();
    const std::size_t size = top.array ? top.array->size() : top.map->size();
    if (top.next == size) {
      open.pop_back();
    } else if (top.array) {
      weigh((*top.array)[top.next++]);  // may grow `open`: `top` is not used after
    } else {
      const auto& [key, value] = (*top.map)[top.next++];
      weight += key.size();
      weigh(value);
    }
  }
}

std::expected<json, YrsMapError> plain_to_json(const crdt::Any& any) {
  auto j = any_to_json_v1(any);
  if (!j) return std::unexpected(YrsMapError::json_v1(std::move(j.error())));
  return std::move(*j);
}

}  // namespace

std::optional<crdt::MapRef> map_at(const crdt::ReadTxn& txn, const crdt::MapRef& map, std::string_view key) {
  auto v = map.get(txn, key);
  const crdt::TypeRef* t = v ? std::get_if<crdt::TypeRef>(&*v) : nullptr;
  return t ? t->as_map() : std::nullopt;
}

std::optional<crdt::Any> any_at(const crdt::ReadTxn& txn, const crdt::MapRef& map, std::string_view key) {
  auto v = map.get(txn, key);
  crdt::Any* a = v ? std::get_if<crdt::Any>(&*v) : nullptr;
  if (!a) return std::nullopt;
  return std::move(*a);
}

std::optional<bool> alive_flag(const crdt::ReadTxn& txn, const crdt::MapRef& map) {
  auto a = any_at(txn, map, "alive");
  const bool* b = a ? a->as_bool() : nullptr;
  if (!b) return std::nullopt;
  return *b;
}

std::expected<bool, YrsMapError> read_alive_flag(const crdt::ReadTxn& txn, const crdt::MapRef& map) {
  auto alive = alive_flag(txn, map);
  if (!alive) return std::unexpected(shape("missing or non-bool `alive`"));
  return *alive;
}

std::expected<crdt::XmlFragmentRef, YrsMapError> read_content_fragment(const crdt::ReadTxn& txn,
                                                                       const crdt::MapRef& instance) {
  auto v = instance.get(txn, "content");
  const crdt::TypeRef* t = v ? std::get_if<crdt::TypeRef>(&*v) : nullptr;
  // Elements are fragments too in the library's handles; only a real fragment counts.
  if (!t || t->kind() != crdt::TypeKind::XmlFragment)
    return std::unexpected(YrsMapError::invalid_structural_text("crdt_text instance missing XmlFragment content"));
  return *t->as_xml_fragment();
}

bool is_crdt_text_instance(const crdt::ReadTxn& txn, const crdt::MapRef& instance) {
  auto mode = any_at(txn, instance, "mode");
  return mode && mode->as_string() && *mode->as_string() == kModeCrdtText;
}

json entities_object(json array) { return json{{"entities", std::move(array)}}; }

void report_skipped_place(std::string_view entity_key, std::string_view component_key, const YrsMapError& why) {
  // A peer can write any number of broken places: past this many the rest go unlogged.
  constexpr std::size_t kMostReported = 4096;
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::string line = "skipped entity " + shown_key(entity_key);
  if (!component_key.empty()) line += " component " + shown_key(component_key);
  line += ": " + why.message();
  {
    std::lock_guard lock(mutex);
    if (reported.size() > kMostReported || !reported.insert(line).second) return;
    if (reported.size() > kMostReported) line = "further skipped places of the board document are not logged";
  }
  utils::log(utils::LogLevel::Warn, kReadLogTarget, line);
}

std::expected<void, YrsMapError> check_component_weight(const crdt::ReadTxn& txn, const crdt::MapRef& instance) {
  std::uint64_t weight = 0;
  // Weighed where the document keeps the values: a copy would cost what the bound keeps out.
  const auto weigh_map = [&](const crdt::MapRef& map) {
    map.for_each_lent_entry(txn, [&](std::string_view name, const crdt::Any* a, const crdt::TypeRef*) {
      weight += name.size();
      if (a) add_weight(*a, weight);
      return weight <= kMaxComponentBytes;
    });
  };
  instance.for_each_lent_entry(txn, [&](std::string_view name, const crdt::Any* a, const crdt::TypeRef* t) {
    weight += name.size();
    if (a) {
      add_weight(*a, weight);
    } else if (t && name == "fields") {
      if (auto fields = t->as_map()) weigh_map(*fields);
    }
    return weight <= kMaxComponentBytes;
  });
  if (weight <= kMaxComponentBytes) return {};
  return std::unexpected(YrsMapError::unexpected_shape("component past " + std::to_string(kMaxComponentBytes) + " bytes"));
}

namespace {

std::expected<json, YrsMapError> read_component(const crdt::ReadTxn& txn, std::string_view key,
                                                const crdt::MapRef& instance) {
  // Weighed on the document values first: a component no reader takes never becomes JSON.
  if (auto weighed = check_component_weight(txn, instance); !weighed) return std::unexpected(std::move(weighed.error()));
  auto mode_any = any_at(txn, instance, "mode");
  const std::string* mode = mode_any ? mode_any->as_string() : nullptr;
  if (!mode) return std::unexpected(shape("component instance missing mode"));

  if (*mode == kModeFieldLww) {
    json out = json::object();
    if (auto fields = map_at(txn, instance, "fields")) {
      std::optional<YrsMapError> failed;
      fields->for_each_lent_entry(txn, [&](std::string_view name, const crdt::Any* a, const crdt::TypeRef*) {
        if (!a) {
          failed = shape("field value not Any");
        } else if (auto j = plain_to_json(*a); !j) {
          failed = std::move(j.error());
        } else {
          // Entries come in key order: each goes in at the end of the object, no search for its place.
          auto& members = out.get_ref<json::object_t&>();
          members.emplace_hint(members.end(), std::string(name), std::move(*j));
        }
        return !failed;
      });
      if (failed) return std::unexpected(std::move(*failed));
    }
    out["type"] = key;  // the key names the component whatever a field says
    return out;
  }

  if (*mode == kModeOpaque) {
    // Converted where the document keeps it, without a copy of the value first.
    std::optional<std::expected<json, YrsMapError>> read;
    instance.for_each_lent_entry(txn, [&](std::string_view name, const crdt::Any* a, const crdt::TypeRef*) {
      if (name != "value") return true;
      if (a) read = plain_to_json(*a);
      return false;
    });
    if (!read) return std::unexpected(shape("opaque instance missing value"));
    auto j = std::move(*read);
    if (!j) return j;
    const json* type = j->is_object() && j->contains("type") ? &(*j)["type"] : nullptr;
    if (!type || !type->is_string()) return std::unexpected(YrsMapError::opaque_type_mismatch("<none>", std::string(key)));
    if (type->get_ref<const std::string&>() != key)
      return std::unexpected(YrsMapError::opaque_type_mismatch(type->get<std::string>(), std::string(key)));
    return j;
  }

  if (*mode == kModeCrdtText) {
    if (auto legacy = any_at(txn, instance, "legacy_projection_v1"); legacy && legacy->as_string()) {
      json parsed = json::parse(*legacy->as_string(), nullptr, /*allow_exceptions=*/false);
      if (parsed.is_discarded()) return std::unexpected(YrsMapError::invalid_structural_text("invalid legacy text projection"));
      return parsed;
    }
    auto version = any_at(txn, instance, "content_version");
    if (!version || !version->as_number() || *version->as_number() != 1.0)
      return std::unexpected(YrsMapError::invalid_structural_text("unsupported content_version"));
    auto fields = map_at(txn, instance, "fields");
    if (!fields) return std::unexpected(YrsMapError::invalid_structural_text("crdt_text instance missing fields"));
    json out = json::object();
    for (auto& [name, value] : fields->entries(txn)) {
      const crdt::Any* a = std::get_if<crdt::Any>(&value);
      if (!a) return std::unexpected(YrsMapError::invalid_structural_text("box field is not Any"));
      auto j = plain_to_json(*a);
      if (!j) return j;
      out[name] = std::move(*j);
    }
    auto content = read_content_fragment(txn, instance);
    if (!content) return std::unexpected(std::move(content.error()));
    auto blocks = read_text_blocks(txn, *content);
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    out["type"] = key;
    out["blocks"] = text_blocks_to_json(*blocks);
    return out;
  }

  return std::unexpected(shape("unknown component mode"));
}

// What makes an entity one: a boolean "alive" and, when it lives, a components map. Its
// components map, or none when it is dead.
std::expected<std::optional<crdt::MapRef>, YrsMapError> live_components(const crdt::ReadTxn& txn,
                                                                        const crdt::MapRef& entity) {
  auto alive = read_alive_flag(txn, entity);
  if (!alive) return std::unexpected(std::move(alive.error()));
  if (!*alive) return std::optional<crdt::MapRef>();
  auto components = map_at(txn, entity, "components");
  if (!components) return std::unexpected(shape("entity missing components map"));
  return components;
}

// One entry of a components map as the entity's reading takes it: none when the component is
// dead, an error when it does not read.
std::expected<std::optional<json>, YrsMapError> read_live_component(const crdt::ReadTxn& txn, std::string_view key,
                                                                    const crdt::Value& value) {
  const crdt::TypeRef* t = std::get_if<crdt::TypeRef>(&value);
  auto instance = t ? t->as_map() : std::nullopt;
  if (!instance) return std::unexpected(shape("component instance not a map"));
  auto instance_alive = read_alive_flag(txn, *instance);
  if (!instance_alive) return std::unexpected(std::move(instance_alive.error()));
  if (!*instance_alive) return std::optional<json>();
  auto component = read_component(txn, key, *instance);
  if (!component) return std::unexpected(std::move(component.error()));
  return std::optional<json>(std::move(*component));
}

// A component of a live entity's components map as the entity's reading would hold it; none
// when it is missing, dead or does not read.
std::optional<json> component_as_read(const crdt::ReadTxn& txn, const crdt::MapRef& components, std::string_view key) {
  const auto value = components.get(txn, key);
  if (!value) return std::nullopt;
  auto component = read_live_component(txn, key, *value);
  if (!component || !*component) return std::nullopt;
  return std::move(**component);
}

}  // namespace

std::expected<json, YrsMapError> read_component_json(const crdt::ReadTxn& txn, std::string_view key,
                                                     const crdt::MapRef& instance) {
  return read_component(txn, key, instance);
}

std::expected<std::optional<json>, YrsMapError> read_entity_json(const crdt::ReadTxn& txn, std::uint64_t id,
                                                                 const crdt::MapRef& entity) {
  auto components = live_components(txn, entity);
  if (!components) return std::unexpected(std::move(components.error()));
  if (!*components) return std::optional<json>();
  // Entries come in key order, which is the order the snapshot wants.
  json list = json::array();
  (*components)->for_each_entry(txn, [&](std::string_view key, const crdt::Value& value) {
    // A component that does not read costs that component only: the entity reads without it.
    auto component = read_live_component(txn, key, value);
    if (!component) {
      report_skipped_place(entity_id_key(id), key, component.error());
    } else if (*component) {
      list.push_back(std::move(**component));
    }
    return true;
  });
  return std::optional<json>(json{{"id", id}, {"components", std::move(list)}});
}

std::expected<void, YrsMapError> check_entity_reads(const crdt::ReadTxn& txn, std::uint64_t /*id*/,
                                                    const crdt::MapRef& entity) {
  // A component can only be left out, never fail its entity: a check reads none of them.
  auto checked = live_components(txn, entity);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return {};
}

std::expected<void, YrsMapError> check_entity_places_read(const crdt::ReadTxn& txn, const crdt::MapRef& entity,
                                                          std::span<const ComponentPlace> /*places*/) {
  // The places themselves can only be left out by the reading: the entity's keys are the check.
  return check_entity_reads(txn, 0, entity);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> cell_past_shown(const json& table_meta, const json* table_cell) {
  const auto count = [](const json* component, std::string_view field, std::uint64_t fallback) {
    const json* v = component == nullptr ? nullptr : utils::json_member(*component, field);
    return v == nullptr ? fallback : utils::json_unsigned(*v).value_or(fallback);
  };
  const std::uint64_t rows = count(&table_meta, "rows", 1), cols = count(&table_meta, "cols", 1);
  const ShownTableCells shown = shown_table_cells(rows, cols);
  if (shown.whole) return std::nullopt;
  // Of a table past the bound, a cell without its place is left out as well.
  if (table_cell != nullptr && count(table_cell, "row", rows) < shown.rows && count(table_cell, "col", cols) < shown.cols)
    return std::nullopt;
  return std::pair{rows, cols};
}

namespace {

// The "table.meta" of the tables the cells of one part of a reading name, as the reading holds
// them (none: no live table of that id).
using TableMetas = std::map<std::uint64_t, std::optional<json>>;

std::optional<json> table_meta_of(const crdt::ReadTxn& txn, const crdt::MapRef& root, std::uint64_t table) {
  const auto entity = map_at(txn, root, entity_id_key(table));
  if (!entity) return std::nullopt;
  auto components = live_components(txn, *entity);
  if (!components || !*components) return std::nullopt;
  return component_as_read(txn, **components, "table.meta");
}

// The cell, when the entity is one past its table's shown part.
std::optional<LeftOutCell> left_out_cell(const crdt::ReadTxn& txn, const crdt::MapRef& root, std::uint64_t id,
                                         const crdt::MapRef& entity, TableMetas& tables) {
  auto components = live_components(txn, entity);
  if (!components || !*components) return std::nullopt;
  const auto member = component_as_read(txn, **components, "group.member");
  const json* group = member ? utils::json_member(*member, "group") : nullptr;
  const auto table = group == nullptr ? std::nullopt : utils::json_unsigned(*group);
  if (!table) return std::nullopt;
  auto [meta, fresh] = tables.try_emplace(*table);
  if (fresh) meta->second = table_meta_of(txn, root, *table);
  if (!meta->second) return std::nullopt;
  const auto cell = component_as_read(txn, **components, "table.cell");
  const auto counts = cell_past_shown(*meta->second, cell ? &*cell : nullptr);
  if (!counts) return std::nullopt;
  return LeftOutCell{id, *table, counts->first, counts->second};
}

// What a reading of the shown entities only keeps along: the root, the tables met, the cells
// left out.
struct ShownOnly {
  const crdt::MapRef& root;
  std::vector<LeftOutCell>& left_out;
  TableMetas tables;
};

// One entry of the entities root: its id, and its JSON when it is alive. An entry that does not
// read as an entity is skipped, as a dead one is. With `shown`, a cell past its table's shown
// part goes to its list instead, unread.
std::optional<std::pair<std::uint64_t, json>> read_root_entry(const crdt::ReadTxn& txn, const std::string& key,
                                                              const crdt::Value& value, ShownOnly* shown = nullptr) {
  auto id = parse_entity_id_key(key);
  if (!id) {
    report_skipped_place(key, {}, id.error());
    return std::nullopt;
  }
  const crdt::TypeRef* t = std::get_if<crdt::TypeRef>(&value);
  auto entity = t ? t->as_map() : std::nullopt;
  if (!entity) {
    report_skipped_place(key, {}, shape("entity not a map"));
    return std::nullopt;
  }
  if (shown != nullptr) {
    if (auto cell = left_out_cell(txn, shown->root, *id, *entity, shown->tables)) {
      shown->left_out.push_back(*cell);
      return std::nullopt;
    }
  }
  auto object = read_entity_json(txn, *id, *entity);
  if (!object) {
    report_skipped_place(key, {}, object.error());
    return std::nullopt;
  }
  if (!*object) return std::nullopt;
  return std::pair{*id, std::move(**object)};
}

std::expected<json, YrsMapError> read_snapshot(crdt::Doc& doc, utils::tasks::Runtime* helpers,
                                               std::vector<LeftOutCell>* left_out) {
  if (!doc.has_root(kEntitiesRoot)) return std::unexpected(shape("no entities root"));
  const auto root = doc.get_or_insert_map(kEntitiesRoot);
  const crdt::ReadTxn txn = doc.read();
  const auto entries = root.entries(txn);
  // Each part reads a run of the root's keys in order.
  const std::size_t parts = entity_parts(helpers, entries.size());
  std::vector<std::vector<std::pair<std::uint64_t, json>>> read(parts);
  std::vector<std::vector<LeftOutCell>> out(parts);
  utils::tasks::run_parts(helpers, parts, [&](std::size_t p) {
    const auto [first, last] = utils::tasks::part_range(entries.size(), p, parts);
    ShownOnly shown{root, out[p], {}};
    read[p].reserve(last - first);
    for (std::size_t i = first; i < last; ++i)
      if (auto entry = read_root_entry(txn, entries[i].first, entries[i].second, left_out != nullptr ? &shown : nullptr))
        read[p].push_back(std::move(*entry));
  });
  std::vector<std::pair<std::uint64_t, json>> kept = utils::tasks::join_parts(read);
  // Distinct keys name distinct ids: sorting is all a snapshot needs.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json array = json::array();
  array.get_ref<json::array_t&>().reserve(kept.size());
  for (auto& [id, object] : kept) array.push_back(std::move(object));
  if (left_out != nullptr) {
    *left_out = utils::tasks::join_parts(out);
    std::ranges::sort(*left_out, {}, &LeftOutCell::cell);
  }
  return entities_object(std::move(array));
}

}  // namespace

std::size_t entity_parts(const utils::tasks::Runtime* helpers, std::size_t count) {
  constexpr std::size_t kEntitiesPerPart = 1024;
  constexpr std::size_t kMostParts = 16;
  return helpers == nullptr ? 1 : std::clamp<std::size_t>(count / kEntitiesPerPart, 1, kMostParts);
}

std::expected<json, YrsMapError> read_entities_snapshot(crdt::Doc& doc, utils::tasks::Runtime* helpers) {
  return read_snapshot(doc, helpers, nullptr);
}

std::expected<json, YrsMapError> read_shown_entities_snapshot(crdt::Doc& doc, std::vector<LeftOutCell>& left_out,
                                                              utils::tasks::Runtime* helpers) {
  return read_snapshot(doc, helpers, &left_out);
}

}  // namespace tarvel::core::yrs_map

namespace tarvel::core::yrs_map {

namespace {

using EntityList = std::vector<EntitiesSnapshot::Entity>;

const std::shared_ptr<const EntityList>& no_entities() {
  static const auto empty = std::make_shared<const EntityList>();
  return empty;
}

}  // namespace

EntitiesSnapshot::EntitiesSnapshot() : entities_(no_entities()) {}

EntitiesSnapshot::EntitiesSnapshot(std::vector<Entity> entities)
    : entities_(std::make_shared<const EntityList>(std::move(entities))) {}

json EntitiesSnapshot::to_json() const {
  json array = json::array();
  array.get_ref<json::array_t&>().reserve(entities_->size());
  for (const auto& e : *entities_) array.push_back(*e.object);
  return entities_object(std::move(array));
}

bool operator==(const EntitiesSnapshot& a, const EntitiesSnapshot& b) {
  if (a.entities_ == b.entities_) return true;
  if (a.entities_->size() != b.entities_->size()) return false;
  for (std::size_t i = 0; i < a.entities_->size(); ++i) {
    const auto& x = (*a.entities_)[i];
    const auto& y = (*b.entities_)[i];
    if (x.id != y.id) return false;
    if (x.object != y.object && !utils::json_strict_equal(*x.object, *y.object)) return false;
  }
  return true;
}

// The root keys that commits touched; `all` when a change could not be placed.
struct EntitiesSnapshotReader::Touched {
  std::mutex mutex;
  std::set<std::string> keys;
  bool all = true;
};

EntitiesSnapshotReader::EntitiesSnapshotReader(std::shared_ptr<crdt::Doc> doc)
    : doc_(doc), touched_(std::make_shared<Touched>()) {}

EntitiesSnapshotReader::~EntitiesSnapshotReader() {
  auto doc = doc_.lock();
  if (doc && observer_) doc->unobserve_deep(doc->get_or_insert_map(kEntitiesRoot), *observer_);
}

std::expected<EntitiesSnapshot, YrsMapError> EntitiesSnapshotReader::read() {
  auto doc = doc_.lock();
  if (!doc || !doc->has_root(kEntitiesRoot)) return std::unexpected(shape("no entities root"));
  if (!observer_) {
    observer_ = doc->observe_deep(
        doc->get_or_insert_map(kEntitiesRoot),
        [touched = touched_](const crdt::Transaction&, const std::vector<crdt::Event>& events) {
          std::lock_guard lock(touched->mutex);
          for (const auto& event : events) {
            const std::string* key = event.path.empty() ? nullptr : std::get_if<std::string>(&event.path.front());
            if (key) {
              touched->keys.insert(*key);
            } else if (event.path.empty() && event.kind == crdt::TypeKind::Map) {
              touched->keys.insert(event.keys.begin(), event.keys.end());
            } else {
              touched->all = true;
            }
          }
        });
  }
  std::set<std::string> keys;
  bool all = false;
  {
    std::lock_guard lock(touched_->mutex);
    keys.swap(touched_->keys);
    all = std::exchange(touched_->all, false);
  }
  if (all || !valid_ || !reread(*doc, std::vector<std::string>(keys.begin(), keys.end()))) return read_all(*doc);
  return assemble();
}

std::expected<EntitiesSnapshot, YrsMapError> EntitiesSnapshotReader::read_all(crdt::Doc& doc) {
  valid_ = false;
  live_.clear();
  const auto root = doc.get_or_insert_map(kEntitiesRoot);
  const crdt::ReadTxn txn = doc.read();
  std::vector<std::pair<std::uint64_t, Slot>> kept;
  for (auto& [key, value] : root.entries(txn)) {
    auto entry = read_root_entry(txn, key, value);
    if (!entry) continue;
    auto& [id, object] = *entry;
    kept.emplace_back(id, Slot{key, std::make_shared<const json>(std::move(object))});
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [id, slot] : kept) live_.emplace_hint(live_.end(), id, std::move(slot));
  valid_ = true;
  return assemble();
}

// False when the reader has no full read to bring along yet.
bool EntitiesSnapshotReader::reread(crdt::Doc& doc, const std::vector<std::string>& keys) {
  if (keys.empty()) return true;
  const auto root = doc.get_or_insert_map(kEntitiesRoot);
  const crdt::ReadTxn txn = doc.read();
  for (const auto& key : keys) {
    auto id = parse_entity_id_key(key);
    if (!id) continue;  // no entity: never read
    auto value = root.get(txn, key);
    std::optional<std::pair<std::uint64_t, json>> entry;
    if (value) entry = read_root_entry(txn, key, *value);
    auto it = live_.find(*id);
    if (!entry) {
      if (it != live_.end()) live_.erase(it);
    } else if (it != live_.end()) {
      it->second.object = std::make_shared<const json>(std::move(entry->second));
    } else {
      live_.emplace(*id, Slot{key, std::make_shared<const json>(std::move(entry->second))});
    }
  }
  return true;
}

EntitiesSnapshot EntitiesSnapshotReader::assemble() const {
  EntityList list;
  list.reserve(live_.size());
  for (const auto& [id, slot] : live_) list.push_back({id, slot.object});
  return EntitiesSnapshot(std::move(list));
}

}  // namespace tarvel::core::yrs_map
