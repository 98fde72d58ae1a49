/*
 * Translates the three table components (table size, cell slot and cell span) between JSON and the
 * World, and answers whether an entity is a table or a cell. The factories share a base class
 * whose set is a remove followed by an insert, so what each remove leaves behind decides what
 * survives an update. Inserts and removes also handle the marker components that go with a table
 * or a cell, and report their changes to the world's tracker. register_table_factories hands the
 * three to the component registry.
 */
#include "tarvel/plugins/table/factory.hpp"

#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/table/components.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_table {

namespace {

using core::ApplyResult;
using core::Entity;
using core::World;
using nlohmann::json;

// Only a non-negative integer counts; 2.0, -2, "3" give the default.
std::uint64_t count_or(const json& j, std::string_view key, std::uint64_t fallback) {
  const json* v = utils::json_member(j, key);
  if (v == nullptr) return fallback;
  return utils::json_unsigned(*v).value_or(fallback);
}

// Puts the component's name in front of the world's own error text, so the message reads like
// "Failed to insert TableMeta: ...".
std::unexpected<core::ApplyError> fail(const char* what, const core::WorldError& error) {
  return std::unexpected(
      core::ApplyError::parse_error(std::string("Failed to insert ") + what + ": " + error.debug_string()));
}

// The insert result is dropped on purpose: a marker carries no data, and by this point the main
// component is in place.
template <class T>
void insert_marker(World& world, Entity e) {
  (void)world.insert(e, T{});
  world.tracker().mark_changed<T>(e);
}

// A change is reported only when the component was there, so removing an absent one leaves no
// trace in the tracker.
template <class T>
void remove_marked(World& world, Entity e) {
  if (world.remove<T>(e)) world.tracker().mark_changed<T>(e);
}

// Each table codec sets by removing and reading again, and writes the element as the component.
class TableCodec : public core::ComponentFactory {
 public:
  // The remove is the derived class's own, so an update starts from what that class leaves in
  // place. The cell factory leaves the span, which is why a new row and column can be written
  // without repeating it.
  ApplyResult set_from_json(World& world, Entity e, const json& j) const final {
    (void)remove(world, e);
    return insert_from_json(world, e, j);
  }
  std::optional<json> to_element_json(const World& world, Entity e) const final { return to_json(world, e); }
};

// Handles table.meta, the row and column counts, and adds the SerializeTransform marker to the
// table along with them.
class TableMetaFactory final : public TableCodec {
 public:
  std::string_view component_key() const override { return TableMeta::component_key; }
  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    // A missing or malformed count becomes 1, so a table read from an empty object is 1 × 1. An
    // explicit 0 is a valid count and is kept.
    const TableMeta meta{count_or(j, "rows", 1), count_or(j, "cols", 1)};
    if (auto r = world.insert(e, meta); !r) return fail("TableMeta", r.error());
    world.tracker().mark_changed<TableMeta>(e);
    insert_marker<core::SerializeTransform>(world, e);
    return {};
  }
  // Takes the marker away too, the counterpart of the insert. Cells and the member list are not
  // touched.
  ApplyResult remove(World& world, Entity e) const override {
    remove_marked<TableMeta>(world, e);
    remove_marked<core::SerializeTransform>(world, e);
    return {};
  }
  std::optional<json> to_json(const World& world, Entity e) const override {
    const auto* m = world.get<TableMeta>(e);
    if (m == nullptr) return std::nullopt;
    return json{{"type", component_key()}, {"rows", m->rows}, {"cols", m->cols}};
  }
  std::optional<std::string_view> element_type() const override { return "table"; }
  // Names the components that make up a table element, its own type and size beside the group,
  // position and bounds keys that other codecs handle.
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{"entity_type", "group", "group.members", "table.meta", "transform", "bounds"};
  }
};

// Handles table.cell, the slot of a cell. The span has a component and a factory of its own, but
// it can also be read from and written into this JSON.
class TableCellFactory final : public TableCodec {
 public:
  std::string_view component_key() const override { return core::TableCellMeta::component_key; }
  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    // A missing row or column falls back to 0, the first slot, because slots count from zero while
    // table sizes and spans default to 1.
    const core::TableCellMeta meta{count_or(j, "row", 0), count_or(j, "col", 0)};
    if (auto r = world.insert(e, meta); !r) return fail("TableCellMeta", r.error());
    world.tracker().mark_changed<core::TableCellMeta>(e);
    const std::uint64_t row_span = count_or(j, "rowSpan", 1), col_span = count_or(j, "colSpan", 1);
    // A 1 × 1 span is not stored, and a span already there stays.
    if (row_span > 1 || col_span > 1) {
      (void)world.insert(e, TableCellSpan{row_span, col_span});
      world.tracker().mark_changed<TableCellSpan>(e);
    }
    // The three markers belong to the cell role and not to the JSON: they are added whatever the
    // input says, and remove takes the same three away.
    insert_marker<core::SkipTextScaleBake>(world, e);
    insert_marker<core::OwnedGroupMember>(world, e);
    insert_marker<core::SerializeTransform>(world, e);
    return {};
  }
  // TableCellSpan is deliberately not in this list: set_from_json runs remove first, and a
  // renumbering that carries just row and col would otherwise undo a merge.
  ApplyResult remove(World& world, Entity e) const override {
    remove_marked<core::TableCellMeta>(world, e);
    remove_marked<core::SkipTextScaleBake>(world, e);
    remove_marked<core::OwnedGroupMember>(world, e);
    remove_marked<core::SerializeTransform>(world, e);
    return {};
  }
  std::optional<json> to_json(const World& world, Entity e) const override {
    const auto* m = world.get<core::TableCellMeta>(e);
    if (m == nullptr) return std::nullopt;
    json out{{"type", component_key()}, {"row", m->row}, {"col", m->col}};
    // A span of 1 is left out in either direction, so a cell two columns wide and one row high
    // writes colSpan = 2 and no rowSpan.
    if (const auto* s = world.get<TableCellSpan>(e)) {
      if (s->row_span > 1) out["rowSpan"] = s->row_span;
      if (s->col_span > 1) out["colSpan"] = s->col_span;
    }
    return out;
  }
  std::optional<std::string_view> element_type() const override { return "table-cell"; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{"entity_type", "transform",  "bounds",         "shape",
                                         "group.member", "table.cell", "table.cell.span"};
  }
};

// Handles table.cell.span by itself. Unlike the cell factory it stores a 1 × 1 span too, so this
// is the way to bring a merged cell back to a single slot.
class TableCellSpanFactory final : public TableCodec {
 public:
  std::string_view component_key() const override { return TableCellSpan::component_key; }
  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    // Both directions are replaced together: JSON that names just rowSpan sets colSpan to 1.
    const TableCellSpan span{count_or(j, "rowSpan", 1), count_or(j, "colSpan", 1)};
    if (auto r = world.insert(e, span); !r) return fail("TableCellSpan", r.error());
    world.tracker().mark_changed<TableCellSpan>(e);
    return {};
  }
  ApplyResult remove(World& world, Entity e) const override {
    remove_marked<TableCellSpan>(world, e);
    return {};
  }
  std::optional<json> to_json(const World& world, Entity e) const override {
    const auto* s = world.get<TableCellSpan>(e);
    if (s == nullptr) return std::nullopt;
    return json{{"type", component_key()}, {"rowSpan", s->row_span}, {"colSpan", s->col_span}};
  }
};

}  // namespace

// Decided by the entity type name alone, so a table counts as one even before its TableMeta is
// there.
bool is_table(const World& world, Entity e) {
  const auto* t = world.get<core::EntityType>(e);
  return t != nullptr && t->name == "table";
}

// True for the entity type "table-cell" and also for any entity whose group is a table. The second
// way takes in members without a cell type or a slot, so callers still have to check for
// TableCellMeta.
bool is_table_cell(const World& world, Entity e) {
  if (const auto* t = world.get<core::EntityType>(e); t != nullptr && t->name == "table-cell") return true;
  const auto* m = world.get<core::GroupMember>(e);
  return m != nullptr && is_table(world, m->group);
}

// Reduced means that the table's size is too large for all its cells to be shown. Without a
// TableMeta the answer is false.
bool is_reduced_table(const World& world, Entity table) {
  const auto* meta = world.get<TableMeta>(table);
  return meta != nullptr && !core::shown_table_cells(meta->rows, meta->cols).whole;
}

std::unique_ptr<core::ComponentFactory> make_table_meta_factory() { return std::make_unique<TableMetaFactory>(); }
std::unique_ptr<core::ComponentFactory> make_table_cell_factory() { return std::make_unique<TableCellFactory>(); }
std::unique_ptr<core::ComponentFactory> make_table_cell_span_factory() {
  return std::make_unique<TableCellSpanFactory>();
}

// The factories are handed over with their ownership; each is found later by its component key.
void register_table_factories(core::ComponentRegistry& registry) {
  registry.register_component_factory(make_table_meta_factory());
  registry.register_component_factory(make_table_cell_factory());
  registry.register_component_factory(make_table_cell_span_factory());
}

}  // namespace tarvel::plugin_table
