// A 100 × 100 table of the tool's making (10,000 cells; the first cell of every tenth row spans
// two columns) against the peer each goal names, in one run:
// - the track layout (`collect_table_cells`, then `layout_table_tracks`) against a plain loop
//   over the same cells reading what the layout reads and summing widths per column;
// - a column insert (`sync_table_grid`) against building one "transform" command per cell;
// - one character typed into a cell of the selected table (the key into the cell's text, the
//   layout of that box and one run of the hover buttons) against `resize_table` of the table
//   to its own size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "tarvel/utils/json.hpp"

#include "roboto_fonts.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape/register.hpp"
#include "tarvel/plugins/table/behavior.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/table/hover_buttons.hpp"
#include "tarvel/plugins/table/register.hpp"
#include "tarvel/plugins/table/resize.hpp"
#include "tarvel/plugins/table/tool.hpp"
#include "tarvel/plugins/text/register.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace {

using namespace tarvel;
using core::Entity;
using nlohmann::json;

constexpr std::uint64_t kTracks = 100;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench set-up failed: %s\n", what);
  std::exit(1);
}

struct Board {
  scene::PluginSet set = [] {
    scene::PluginSet s = scene::plugin_set_new();
    plugin_shape::register_shape(s, scene::Tools::without);
    plugin_table::register_table(s, scene::Tools::without);
    plugin_text::register_text(s, scene::Tools::without);
    return s;
  }();
  core::World world;
  Entity table;
  plugin_text_element::FontStore fonts = plugin_text_element::make_font_store();
  utils::text::Segmenter segmenter;

  Board() {
    *fonts->borrow_mut() = plugin_text::testing::roboto_store();
    world.resources().insert(fonts);
    world.resources().insert(core::CameraView{-640, -360, 1280, 720, 1});
    const auto commands = plugin_table::table_tool_input(kTracks, kTracks, 0, 0, world);
    table = *Entity::from_bits(commands.front().entity());
    for (const auto& c : commands) check(core::apply_world_command_core(set.components, world, c).has_value(), "spawn");
    // Every tenth row's first cell spans the second column, whose cell is gone.
    auto members = world.get<core::GroupMembers>(table)->members;
    for (std::uint64_t r = 0; r < kTracks; r += 10) {
      const Entity spanning = members[r * kTracks], covered = members[r * kTracks + 1];
      check(core::insert_component_json(set.components, world, spanning,
                                        json{{"type", "table.cell"}, {"row", r}, {"col", 0}, {"colSpan", 2}})
                .has_value(),
            "span");
      (void)world.world_despawn(covered);
    }
    std::erase_if(members, [&](Entity e) { return !world.alive(e); });
    world.get_mut<core::GroupMembers>(table)->members = members;
    world.tracker() = {};
  }
  std::vector<Entity> cells() const { return world.get<core::GroupMembers>(table)->members; }
};

Board& board() {
  static Board b;
  return b;
}

void BM_TableTrackLayout(benchmark::State& s) {
  Board& b = board();
  std::size_t widths = 0;
  for (auto _ : s) {
    const auto grid = plugin_table::collect_table_cells(b.world, b.table, kTracks, kTracks);
    const auto tracks = plugin_table::layout_table_tracks(b.world, kTracks, kTracks, grid);
    check(tracks.has_value(), "layout");
    widths = tracks->column_widths.size();
    benchmark::DoNotOptimize(tracks);
  }
  s.counters["cols"] = double(widths);
}
BENCHMARK(BM_TableTrackLayout)->Unit(benchmark::kMicrosecond);

// The peer: the same cells, each one's four components read and its width summed per column.
void BM_PlainLoopOverCells(benchmark::State& s) {
  Board& b = board();
  const std::vector<Entity> cells = b.cells();
  for (auto _ : s) {
    std::vector<float> sums(kTracks, 0.0f);
    for (Entity e : cells) {
      const auto* t = b.world.get<core::Transform>(e);
      const auto* box = b.world.get<core::BoundingBox>(e);
      const auto* g = b.world.get<plugin_shape_element::Geometry>(e);
      const auto* meta = b.world.get<core::TableCellMeta>(e);
      if (t && box && g && meta && meta->col < kTracks) sums[meta->col] += (box->max_x - box->min_x) * t->scale_x + g->a * 0;
    }
    benchmark::DoNotOptimize(sums.data());
  }
}
BENCHMARK(BM_PlainLoopOverCells)->Unit(benchmark::kMicrosecond);

void BM_TableInsertColumn(benchmark::State& s) {
  Board& b = board();
  std::size_t n = 0;
  for (auto _ : s) {
    auto commands = plugin_table::sync_table_grid(b.world, b.table, 0, 50);
    n = commands.size();
    benchmark::DoNotOptimize(commands);
  }
  s.counters["commands"] = double(n);
}
BENCHMARK(BM_TableInsertColumn)->Unit(benchmark::kMicrosecond);

// The peer: the commands the insert must emit anyway, one "transform" per cell.
void BM_TransformCommandPerCell(benchmark::State& s) {
  Board& b = board();
  const std::vector<Entity> cells = b.cells();
  for (auto _ : s) {
    std::vector<core::WorldCommand> commands;
    commands.reserve(cells.size());
    for (Entity e : cells) {
      const auto* t = b.world.get<core::Transform>(e);
      commands.push_back(core::WorldCommand::SetComponent{
          e.to_bits(), json{{"type", "transform"}, {"position", {t->x + 220.0f, t->y}}}});
    }
    benchmark::DoNotOptimize(commands);
  }
}
BENCHMARK(BM_TransformCommandPerCell)->Unit(benchmark::kMicrosecond);

// A cell in edit, the table selected and the pointer resting above its fifth column.
struct Typing {
  Board& b = board();
  Entity cell = b.cells()[5 * kTracks + 5];
  plugin_table::TableBehavior behavior{false, plugin_table::kCellFrameStyle};
  plugin_table::TableHoverButtons hover;
  core::ToolState state;
  Typing() {
    state.selection = {b.table};
    b.world.resources().insert(core::PointerTargetState{{}, -9790.0f, -6030.0f, 1.0f});
    b.world.resources().insert(core::CameraZoom{1.0f});
    behavior.begin_text_edit(b.world, cell, std::nullopt);
    plugin_text::sync_textbox(b.world, cell, b.fonts, b.segmenter);
    hover.table_hover_buttons(b.world, &state);
    b.world.tracker() = {};
  }
  ~Typing() {
    behavior.end_text_edit(b.world, cell);
    b.world.tracker() = {};
  }
  void key(std::string_view k) {
    check(behavior.text_key(b.world, cell, k, k == "Backspace" ? "" : k, {}), "text key");
    plugin_text::sync_textbox(b.world, cell, b.fonts, b.segmenter);
    hover.table_hover_buttons(b.world, &state);
    b.world.tracker() = {};
  }
};

void BM_TypeIntoTableCell(benchmark::State& s) {
  Typing t;
  bool add = true;
  for (auto _ : s) {
    // A character, then its erasure: the text stays short however long the run.
    t.key(add ? "a" : "Backspace");
    add = !add;
  }
  s.counters["buttons"] = double(t.hover.buttons.size());
}
BENCHMARK(BM_TypeIntoTableCell)->Unit(benchmark::kMicrosecond);

void BM_ResizeTableToItsSize(benchmark::State& s) {
  Board& b = board();
  const auto* box = b.world.get<core::BoundingBox>(b.table);
  const float w = box->max_x - box->min_x, h = box->max_y - box->min_y;
  for (auto _ : s) {
    check(plugin_table::resize_table(b.world, b.table, w, h, std::nullopt), "resize");
    b.world.tracker() = {};
  }
}
BENCHMARK(BM_ResizeTableToItsSize)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
