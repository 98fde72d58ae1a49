/*
 * Drives a real canvas host without a window: it places a table through the tool's own commands,
 * applies further commands and steps the history, running frames after each so that the world
 * settles. Commits leave the host as events, and the callback set in the constructor writes them
 * into the board document. Tests can therefore compare two results of one edit, the world through
 * `picture` and the document through `document_cells`. The clock is a plain number that `frames`
 * moves, so runs do not depend on real time.
 */
#pragma once
// A canvas host of the default plugin set with a table placed by the table tool, every commit
// written into a board document as the board session writes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tarvel/utils/json.hpp"

#include "host_history_steps.hpp"
#include "schema_one_board.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/table/tool.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/host/tool_response.hpp"

namespace tarvel::plugin_table::testing {

using core::Entity;
using nlohmann::json;

struct TableHost {
  // The callbacks hold `this`, so the object must stay where it was built for as long as the host
  // can call them.
  TableHost() {
    host.now_ms = [this] { return now; };
    host.client_ids.set_client_ordinal(3);
    renderer::resize_viewport(host, 800, 600, 1.0f, 800, 600);
    host.event_callback = [this](core::HostEvent e) {
      if (e.name == "world_commit" && e.payload) board.write(e.payload->get());
    };
  }

  // Each frame moves the clock 16 ms on. The events are flushed last, so that commits made during
  // these frames have reached the board before a test reads the document.
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) {
      now += 16;
      renderer::host_frame_update(host, gpu::TextureView{}, 800, 600);
    }
    renderer::flush_host_events(host);
  }
  // A table of the tool's making centred on (x, y); its entity.
  Entity place(std::uint64_t rows, std::uint64_t cols, float x = 0, float y = 0) {
    core::ToolResponse r;
    r.commands = table_tool_input(rows, cols, x, y, host.world);
    // The id is read from the first command, which concerns the table itself, and before the
    // response is moved into the host.
    const Entity table = *Entity::from_bits(r.commands.front().entity());
    renderer::host_apply_tool_response(host, std::move(r));
    frames();
    return table;
  }
  void apply(const std::vector<core::WorldCommand>& commands) {
    renderer::apply_world_commands(host, commands, *host.component_registry);
    frames();
  }
  bool history(bool undo) {
    // The result tells whether there was a step to take; the frames run in either case.
    const bool done = renderer::testing::step_host_history(host, undo);
    frames();
    return done;
  }
  TableCellGrid grid(Entity table) const {
    const auto meta = get_table_meta(host.world, table);
    return meta ? collect_table_cells(host.world, table, meta->rows, meta->cols) : TableCellGrid{};
  }
  // Matches the slot in which a cell starts. A slot that lies under another cell's span therefore
  // gives nothing, which the span tests rely on.
  std::optional<Entity> cell(Entity table, std::uint64_t row, std::uint64_t col) const {
    for (const TableCellEntry& e : grid(table))
      if (e.row == row && e.col == col) return e.cell;
    return std::nullopt;
  }
  // The table and its cells as their component JSON, keyed by slot: what undo must give back.
  json picture(Entity table) const {
    json out = json::object();
    const auto each = [&](Entity e) {
      json components = json::object();
      // A component the entity lacks leaves its key out, so a span that was gained or lost shows
      // up as a difference as well as a changed value.
      for (const char* key : {"table.meta", "table.cell", "table.cell.span", "transform", "bounds", "group.members"})
        if (auto v = core::component_json_by_key(*host.component_registry, host.world, e, key)) components[key] = *v;
      if (const auto* g = host.world.get<plugin_shape_element::Geometry>(e)) components["geometry"] = {g->a, g->b};
      return components;
    };
    out["table"] = each(table);
    // The member list is replaced by its length, so the order of the members does not count in a
    // comparison.
    out["table"].erase("group.members");
    out["members"] = host.world.get<core::GroupMembers>(table) ? host.world.get<core::GroupMembers>(table)->members.size() : 0;
    for (const TableCellEntry& e : grid(table)) out[std::to_string(e.row) + "," + std::to_string(e.col)] = each(e.cell);
    return out;
  }
  // The document's table-cell entities: their "table.cell" and "table.cell.span" by id.
  json document_cells() {
    auto snapshot = core::yrs_map::read_entities_snapshot(*board.doc);
    EXPECT_TRUE(snapshot.has_value());
    json out = json::object();
    // EXPECT_TRUE records a failure but does not stop, so this return keeps the loop from reading
    // a missing snapshot.
    if (!snapshot) return out;
    for (const json& e : (*snapshot)["entities"]) {
      json kept = json::object();
      for (const json& c : e["components"]) {
        const std::string type = c.value("type", "");
        // Bounds and every "table." component are kept, so the table's own entity appears in the
        // result next to its cells. Entities with none of these are dropped.
        if (type.starts_with("table.") || type == "bounds") kept[type] = c;
      }
      if (!kept.empty()) out[e["id"].dump()] = kept;
    }
    return out;
  }

  // The order of these members matters: `host` refers to what `owned_host` points at, and `board`
  // is built from that host's registry. On destruction the board goes first, while the registry
  // still exists.
  std::unique_ptr<renderer::CanvasHost> owned_host = renderer::create_canvas_host(composition::default_plugin_set());
  renderer::CanvasHost& host = *owned_host;
  double now = 1'000'000.0;
  plugin_text::testing::SchemaOneBoard board{*host.component_registry};
};

}  // namespace tarvel::plugin_table::testing
