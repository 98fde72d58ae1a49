// Tables a yjs peer writes, read here from the peer's document: a spanning cell sizes the column
// no other cell sizes, and a cell that came without its place is numbered by where it stands.
// And a table grown in one window of the program, as another window and a fresh load show it; and
// the frame of a selected table or group as a peer takes a part of it away.

#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/tools/overlay_item.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/table/tool.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/draw_order.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/tool_response.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/shape/register.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/table/register.hpp"
#include "tarvel/plugins/text/register.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;

struct Client {
  Client(std::uint64_t client_id, const scene::PluginSet& set) : peer(service_base(), client_id), set(set) {}

  void receive(const Bytes& update) { receive_into_world(peer, world, set.components, update); }
  std::optional<plugin_table::TableTracks> tracks(std::uint64_t table) {
    const auto e = world.resolve_entity(table);
    if (!e) return std::nullopt;
    const auto meta = plugin_table::get_table_meta(world, *e);
    if (!meta) return std::nullopt;
    return plugin_table::layout_table_tracks(world, meta->rows, meta->cols,
                                             plugin_table::collect_table_cells(world, *e, meta->rows, meta->cols));
  }

  // Our commands, sent with stable ids as the commit path does; a reserved spawn gets `next_id`.
  Bytes send(const std::vector<core::WorldCommand>& local, std::uint64_t next_id) {
    std::vector<std::pair<std::uint64_t, core::WorldCommand>> commands;
    for (const auto& c : local) {
      if (c.as<core::WorldCommand::Spawn>()) world.bind_stable_id(next_id++, *ecs::Entity::from_bits(c.entity()));
    }
    for (const auto& c : local) {
      json command = core::world_command_to_json_value(c);
      core::command_entities_to_stable_ids(world, &set.components, command);
      auto parsed = core::world_command_from_json(command);
      EXPECT_TRUE(parsed.has_value()) << parsed.error();
      if (parsed) commands.emplace_back(parsed->entity(), std::move(*parsed));
    }
    return peer.commit(commands);
  }

  OurPeer peer;
  const scene::PluginSet& set;
  core::World world;
};

// A cell as a peer writes it: centre (x, y), size w × h, and its table components.
json cell(std::uint64_t id, std::uint64_t table, float x, float y, float w, json place) {
  json components = json::array({{{"type", "entity_type"}, {"entity_type", "table-cell"}},
                                 {{"type", "transform"}, {"position", {x, y}}, {"rotation", 0}, {"scale", {1, 1}}},
                                 {{"type", "bounds"}, {"size", {w, 121.5}}},
                                 {{"type", "shape"}, {"shape", "rect"}, {"position", {x, y}}, {"size", {w, 121.5}},
                                  {"strokeColor", "#9CA3AF"}, {"strokeWidth", 1.5}, {"textLayoutMode", "bounds"}},
                                 {{"type", "group.member"}, {"group", table}}});
  if (!place.is_null()) components.push_back(std::move(place));
  return {{"op", "spawn"}, {"entity", id}, {"components", std::move(components)}};
}

json table(std::uint64_t id, std::uint64_t rows, std::uint64_t cols, json members) {
  return {{"op", "spawn"},
          {"entity", id},
          {"components",
           {{{"type", "entity_type"}, {"entity_type", "table"}},
            {{"type", "group"}},
            {{"type", "group.members"}, {"members", std::move(members)}},
            {{"type", "table.meta"}, {"rows", rows}, {"cols", cols}}}}};
}

class TableYjs : public ::testing::Test {
 protected:
  TableYjs() : yjs(process, "tables", 7, board_modes()) {
    yjs.apply(service_base());
    set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    plugin_line_element::register_line_element(set, scene::Tools::without);
    plugin_shape::register_shape(set, scene::Tools::without);
    plugin_text::register_text(set, scene::Tools::without);
    plugin_table::register_table(set, scene::Tools::without);
  }

  YjsProcess process;
  YjsDoc yjs;
  scene::PluginSet set;
};

TEST_F(TableYjs, APeersTablesAreLaidOutFromTheirCells) {
  constexpr std::uint64_t kSpanned = 4294967400, kByPlace = 4294967500;
  json ops = json::array();
  // 1 × 3: (0, 0) spans two columns, 441.5 wide; (0, 2) is 221.5.
  ops.push_back(table(kSpanned, 1, 3, {kSpanned + 1, kSpanned + 2}));
  ops.push_back(cell(kSpanned + 1, kSpanned, 220.75f, 60.75f, 441.5f,
                     {{"type", "table.cell"}, {"row", 0}, {"col", 0}, {"colSpan", 2}}));
  ops.push_back(cell(kSpanned + 2, kSpanned, 550.75f, 60.75f, 221.5f, {{"type", "table.cell"}, {"row", 0}, {"col", 2}}));
  // 1 × 2 whose right cell came without "table.cell".
  ops.push_back(table(kByPlace, 1, 2, {kByPlace + 1, kByPlace + 2}));
  ops.push_back(cell(kByPlace + 1, kByPlace, 110.75f, 500, 221.5f, {{"type", "table.cell"}, {"row", 0}, {"col", 0}}));
  ops.push_back(cell(kByPlace + 2, kByPlace, 330.75f, 500, 221.5f, nullptr));

  Client ours(11, set);
  ours.receive(yjs.commit(ops));
  if (HasFatalFailure()) return;
  const auto spanned = ours.tracks(kSpanned);
  ASSERT_TRUE(spanned);
  EXPECT_EQ(spanned->column_widths, (std::vector<float>{220, 220, 220})) << "column 1 takes what the span leaves";
  EXPECT_FLOAT_EQ(spanned->origin_x, 0);

  const auto table = *ours.world.resolve_entity(kByPlace);
  const auto grid = plugin_table::collect_table_cells(ours.world, table, 1, 2);
  ASSERT_EQ(grid.size(), 2u);
  EXPECT_EQ(grid[1].cell, *ours.world.resolve_entity(kByPlace + 2));
  EXPECT_EQ(grid[1].col, 1u);
  EXPECT_EQ(ours.tracks(kByPlace)->column_widths, (std::vector<float>{220, 220}));

  // A client that loads the whole document afresh measures the same tracks.
  Client reloaded(12, set);
  reloaded.receive(yjs.diff(reloaded.peer.state_vector()));
  if (HasFatalFailure()) return;
  EXPECT_EQ(reloaded.tracks(kSpanned)->column_widths, spanned->column_widths);

  // A column inserted here at 1, inside the span, reaches the peer as the component writes of the
  // insertion: the span grows, the last cell moves right, the table has four columns.
  const auto commands = plugin_table::sync_table_grid(ours.world, *ours.world.resolve_entity(kSpanned), 0, 1);
  ASSERT_FALSE(commands.empty());
  yjs.apply(ours.send(commands, kSpanned + 10));
  const json peer = by_id(yjs.snapshot());
  const json& t = peer[std::to_string(kSpanned)];
  EXPECT_EQ(t["table.meta"]["cols"], 4) << t.dump();
  EXPECT_EQ(peer[std::to_string(kSpanned + 1)]["table.cell.span"]["colSpan"], 3) << peer.dump();
  EXPECT_EQ(peer[std::to_string(kSpanned + 2)]["table.cell"]["col"], 3);
  EXPECT_EQ(t["group.members"]["members"].size(), 2u) << "row 0 of the new column lies under the span";
}

// A window of the program on the board: the canvas host of the default plugin set, remote
// updates applied to its world as the board session applies them, and its commits written into
// its document as the board session writes them.
struct Window {
  explicit Window(std::uint64_t client) : peer(service_base(), client) {
    host.now_ms = [this] { return now; };
    host.client_ids.set_client_ordinal(client);
    renderer::resize_viewport(host, 800, 600, 1.0f, 800, 600);
    host.event_callback = [this](core::HostEvent e) {
      if (e.name == "world_commit" && e.payload) commits.push_back(e.payload->get());
    };
  }
  void frame() {
    now += 16;
    renderer::host_frame_update(host, gpu::TextureView{}, 800, 600);
  }
  void frames() {
    for (int i = 0; i < 3; ++i) frame();
    renderer::flush_host_events(host);
  }
  void receive(const Bytes& update) {
    receive_into_world(peer, host.world, *host.component_registry, update);
    frames();
  }
  // The commits since the last call, each an update of the document.
  std::vector<Bytes> sent() {
    frames();
    std::vector<Bytes> out;
    for (const json& c : std::exchange(commits, {})) {
      auto mutations = core::yrs_mutations_from_json(c.value("ops", json::array()));
      EXPECT_TRUE(mutations.has_value()) << c.dump();
      if (mutations) out.push_back(peer.commit(*mutations));
    }
    return out;
  }
  void apply(const std::vector<core::WorldCommand>& commands) {
    renderer::apply_world_commands(host, commands, *host.component_registry);
    frames();
  }
  core::Entity entity(std::uint64_t id) const { return *host.world.resolve_entity(id); }
  // The selection frame drawn now, as its box.
  std::optional<core::Rect> selection_frame() const {
    for (const auto& item : host.tool_state().overlays)
      if (const auto* f = std::get_if<core::SelectionFrameItem>(&item)) return core::Rect{f->min_x, f->min_y, f->max_x, f->max_y};
    return std::nullopt;
  }

  // What a user sees of every element with an id: place, box, rectangle, fill, stroke, text and
  // its box, stacking value and level, and a cell's place in its table.
  json picture() const {
    const core::World& w = host.world;
    const auto r = [](float v) { return std::round(double(v) * 100.0) / 100.0; };
    json out = json::object();
    w.view<core::Transform>().each([&](core::Entity e, const core::Transform& t) {
      const auto id = w.entity_stable_id(e);
      if (!id) return;
      json p = {{"at", {r(t.x), r(t.y), r(t.scale_x), r(t.scale_y)}}};
      if (const auto* b = w.get<core::BoundingBox>(e)) p["box"] = {r(b->min_x), r(b->min_y), r(b->max_x), r(b->max_y)};
      if (const auto* z = w.get<core::ZIndex>(e)) p["z"] = {z->z, z->layer};
      if (const auto* o = w.get<core::ZOrder>(e)) p["level"] = o->value;
      if (const auto* g = w.get<plugin_shape_element::Geometry>(e)) p["rect"] = {int(g->kind), r(g->a), r(g->b)};
      if (const auto* f = w.get<plugin_shape_element::Fill>(e)) p["fill"] = {r(f->color[0]), r(f->color[3])};
      if (const auto* s = w.get<plugin_shape_element::Stroke>(e)) p["stroke"] = {r(s->color[0]), r(s->width)};
      if (const auto* m = w.get<core::TableCellMeta>(e)) p["cell"] = {m->row, m->col};
      if (const auto* text = w.get<plugin_text::TextBoxContent>(e)) {
        p["text"] = plugin_text::blocks_to_plain_text(text->blocks);
        p["text_box"] = {r(text->box_width), r(text->box_height.value_or(-1)), r(text->center.first), r(text->center.second)};
      }
      out[std::to_string(*id)] = std::move(p);
    });
    return out;
  }
  // The entities in the order the board draws them.
  std::vector<core::Entity> drawn_in_order(std::vector<core::Entity> entities) const {
    std::vector<scene::DrawItem> items;
    for (core::Entity e : entities) {
      scene::DrawItem item;
      item.entity = e;
      renderer::apply_order_key(item, renderer::draw_order_key(host.world, e, host.tool_state()));
      items.push_back(item);
    }
    (void)renderer::sort_and_batch(items);
    std::vector<core::Entity> out;
    for (const auto& item : items) out.push_back(item.entity);
    return out;
  }

  std::unique_ptr<renderer::CanvasHost> owned = renderer::create_canvas_host(composition::default_plugin_set());
  renderer::CanvasHost& host = *owned;
  OurPeer peer;
  std::vector<json> commits;
  double now = 1'000'000.0;
};

// A note lies under the table a user places, and under the place the table's new row will take;
// the user types into a cell, inserts a column at the left and a row in the middle. The second
// window, which took each step live, shows what a fresh load of the document shows, cell by cell;
// and in every window the new cells stack with the table, above the older note.
TEST_F(TableYjs, AGrownTableReachesTheOtherWindowAsAFreshLoadShowsItAndStacksWithTheTable) {
  constexpr std::uint64_t kNote = 4294967600;
  Window anna(21), boris(22);
  const auto to_everyone = [&](const std::vector<Bytes>& updates) {
    for (const Bytes& u : updates) yjs.apply(u);
    boris.receive(yjs.diff(boris.peer.state_vector()));
  };
  const Bytes note = yjs.commit(json::array({{{"op", "spawn"},
                                              {"entity", kNote},
                                              {"components",
                                               {{{"type", "sticker"}, {"x", 300}, {"y", 570}, {"width", 160},
                                                 {"height", 160}, {"color", "#C7E8FF"}, {"zIndex", 5}}}}}}));
  anna.receive(note);
  boris.receive(note);
  if (HasFatalFailure()) return;

  core::ToolResponse place;
  place.commands = plugin_table::table_tool_input(3, 4, 520, 470, anna.host.world);
  const core::Entity table = *core::Entity::from_bits(place.commands.front().entity());
  renderer::host_apply_tool_response(anna.host, std::move(place));
  to_everyone(anna.sent());
  const auto cell = [&](std::uint64_t row, std::uint64_t col) {
    for (const auto& e : plugin_table::collect_table_cells(anna.host.world, table, 4, 5))
      if (e.row == row && e.col == col) return e.cell;
    return core::Entity{};
  };
  auto shape = *core::component_json_by_key(*anna.host.component_registry, anna.host.world, cell(0, 0), "shape");
  shape["blocks"] = json::array({{{"type", "paragraph"}, {"spans", {{{"text", "42"}}}}}});
  anna.apply({core::WorldCommand::SetComponent{cell(0, 0).to_bits(), shape}});
  to_everyone(anna.sent());
  anna.apply(plugin_table::sync_table_grid(anna.host.world, table, 0, 0));
  to_everyone(anna.sent());
  anna.apply(plugin_table::sync_table_grid(anna.host.world, table, 1, 2));
  to_everyone(anna.sent());
  if (HasFatalFailure()) return;

  Window fresh(23);
  fresh.receive(yjs.diff(fresh.peer.state_vector()));
  if (HasFatalFailure()) return;
  const json seen = fresh.picture();
  EXPECT_EQ(seen.size(), 1u + 1u + 20u) << "the note, the table and its 4 × 5 cells";
  const std::uint64_t moved = *anna.host.world.entity_stable_id(cell(0, 1));
  EXPECT_EQ(seen[std::to_string(moved)].value("text", ""), "42") << seen.dump();
  for (Window* w : {&anna, &boris}) {
    const json live = w->picture();
    for (const auto& [id, element] : seen.items())
      EXPECT_EQ(live.value(id, json()), element) << "element " << id << (w == &anna ? " here" : " there");
    EXPECT_EQ(live.size(), seen.size());
  }
  // The new column's cells and the new row's, against the note they lie over.
  for (Window* w : {&anna, &boris, &fresh}) {
    std::vector<core::Entity> parts{w->entity(kNote)};
    for (std::uint64_t k = 0; k < 5; ++k) parts.push_back(w->entity(*anna.host.world.entity_stable_id(cell(2, k))));
    for (std::uint64_t k = 0; k < 4; ++k)
      if (k != 2) parts.push_back(w->entity(*anna.host.world.entity_stable_id(cell(k, 0))));
    EXPECT_EQ(w->drawn_in_order(parts).front(), w->entity(kNote)) << "the note under every new cell";
  }
}

// A user has a 2 × 2 table selected; another removes its lower row. On the very next frame,
// with nothing else happening, the selection frame is the one-row table's box.
TEST_F(TableYjs, ASelectedTableFramesItsNewBoundsAfterAPeerRemovesARow) {
  constexpr std::uint64_t kTable = 4294967700;
  const auto place = [](std::uint64_t row, std::uint64_t col) {
    return json{{"type", "table.cell"}, {"row", row}, {"col", col}};
  };
  json ops = json::array();
  ops.push_back(table(kTable, 2, 2, {kTable + 1, kTable + 2, kTable + 3, kTable + 4}));
  ops.push_back(cell(kTable + 1, kTable, 110.75f, 60.75f, 221.5f, place(0, 0)));
  ops.push_back(cell(kTable + 2, kTable, 330.75f, 60.75f, 221.5f, place(0, 1)));
  ops.push_back(cell(kTable + 3, kTable, 110.75f, 180.75f, 221.5f, place(1, 0)));
  ops.push_back(cell(kTable + 4, kTable, 330.75f, 180.75f, 221.5f, place(1, 1)));
  Window guest(24);
  guest.host.tool_manager.set_active_tool("select", guest.host.world, guest.host.behaviors(),
                                          guest.host.component_registry, &guest.host.plugin_descriptors());
  guest.receive(yjs.commit(ops));
  if (HasFatalFailure()) return;
  renderer::select_entity(guest.host, guest.entity(kTable));
  guest.frames();
  const auto before = guest.selection_frame();
  ASSERT_TRUE(before);
  EXPECT_FLOAT_EQ(before->max_y, 241.5f) << "two rows of 120 and the outline";

  const Bytes removal = yjs.commit(json::array(
      {{{"op", "delete"}, {"entity", kTable + 3}},
       {{"op", "delete"}, {"entity", kTable + 4}},
       {{"op", "set_field"}, {"entity", kTable}, {"component", "table.meta"}, {"field", "rows"}, {"value", 1}},
       {{"op", "set_field"},
        {"entity", kTable},
        {"component", "group.members"},
        {"field", "members"},
        {"value", {kTable + 1, kTable + 2}}}}));
  receive_into_world(guest.peer, guest.host.world, *guest.host.component_registry, removal);
  if (HasFatalFailure()) return;
  guest.frame();
  ASSERT_TRUE(guest.host.world.alive(guest.entity(kTable)));
  const auto after = guest.selection_frame();
  ASSERT_TRUE(after);
  EXPECT_FLOAT_EQ(after->min_x, 0.0f);
  EXPECT_FLOAT_EQ(after->min_y, 0.0f);
  EXPECT_FLOAT_EQ(after->max_x, 441.5f);
  EXPECT_FLOAT_EQ(after->max_y, 121.5f) << "the one row left";
  EXPECT_EQ(renderer::compute_selection_geometry(guest.host, std::vector{guest.entity(kTable)}), after);
}

// The same for a plain group of two notes, one of which a peer deletes.
TEST_F(TableYjs, ASelectedGroupFramesItsNewBoundsAfterAPeerDeletesAMember) {
  static constexpr std::uint64_t kGroup = 4294967800;
  const auto note = [](std::uint64_t id, float x) {
    return json{{"op", "spawn"},
                {"entity", id},
                {"components",
                 {{{"type", "sticker"}, {"x", x}, {"y", 100}, {"width", 160}, {"height", 160}, {"color", "#C7E8FF"}},
                  {{"type", "group.member"}, {"group", kGroup}}}}};
  };
  json ops = json::array();
  ops.push_back({{"op", "spawn"},
                 {"entity", kGroup},
                 {"components",
                  json::array({{{"type", "group"}}, {{"type", "group.members"}, {"members", {kGroup + 1, kGroup + 2}}}})}});
  ops.push_back(note(kGroup + 1, 100));
  ops.push_back(note(kGroup + 2, 400));
  Window guest(25);
  guest.host.tool_manager.set_active_tool("select", guest.host.world, guest.host.behaviors(),
                                          guest.host.component_registry, &guest.host.plugin_descriptors());
  guest.receive(yjs.commit(ops));
  if (HasFatalFailure()) return;
  renderer::select_entity(guest.host, guest.entity(kGroup));
  guest.frames();
  const auto before = guest.selection_frame();
  ASSERT_TRUE(before);

  receive_into_world(guest.peer, guest.host.world, *guest.host.component_registry,
                     yjs.commit(json::array({{{"op", "delete"}, {"entity", kGroup + 2}},
                                             {{"op", "set_field"},
                                              {"entity", kGroup},
                                              {"component", "group.members"},
                                              {"field", "members"},
                                              {"value", {kGroup + 1}}}})));
  if (HasFatalFailure()) return;
  guest.frame();
  const auto after = guest.selection_frame();
  ASSERT_TRUE(after);
  EXPECT_LT(after->max_x, before->max_x) << "the deleted note's side";
  const auto kept = renderer::compute_selection_geometry(guest.host, std::vector{guest.entity(kGroup + 1)});
  ASSERT_TRUE(kept);
  EXPECT_NEAR(after->min_x, kept->min_x, 1e-3f);
  EXPECT_NEAR(after->min_y, kept->min_y, 1e-3f);
  EXPECT_NEAR(after->max_x, kept->max_x, 1e-3f);
  EXPECT_NEAR(after->max_y, kept->max_y, 1e-3f) << "the note left";
}

}  // namespace
