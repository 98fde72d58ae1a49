// Tables far past any a user makes, written by a yjs peer: the board makes only the first rows
// and columns that fit its bound into elements, names the table once in a warning, keeps the
// shown cells editable, and writes nothing of the rest back, live and on open.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "converge_board.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/plugins/table/components.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/utils/log.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;

constexpr std::uint64_t kTable = 4294967400, kNote = 4294967300;

std::uint64_t cell_id(std::uint64_t cols, std::uint64_t row, std::uint64_t col) { return kTable + 1 + row * cols + col; }

json cell_spawn(std::uint64_t cols, std::uint64_t row, std::uint64_t col) {
  const double w = 220, h = 60, cx = 110 + 220 * double(col), cy = 30 + 60 * double(row);
  return {{"op", "spawn"},
          {"entity", cell_id(cols, row, col)},
          {"components",
           {{{"type", "entity_type"}, {"entity_type", "table-cell"}},
            {{"type", "transform"}, {"position", {cx, cy}}, {"rotation", 0}, {"scale", {1, 1}}},
            {{"type", "bounds"}, {"size", {w, h}}},
            {{"type", "shape"}, {"shape", "rect"}, {"position", {cx, cy}}, {"size", {w, h}}, {"fillColor", "#FFFFFF"},
             {"fillOpacity", 0.0}, {"strokeColor", "#9CA3AF"}, {"strokeWidth", 1.5}, {"text", ""},
             {"textLayoutMode", "bounds"}, {"padding", 12.0}, {"fontSize", 18.0}, {"alignment", "center"},
             {"verticalAlign", "middle"}},
            {{"type", "group.member"}, {"group", kTable}},
            {{"type", "table.cell"}, {"row", row}, {"col", col}}}}};
}

json cell_text(std::uint64_t cols, std::uint64_t row, std::uint64_t col, const std::string& text) {
  json shape = cell_spawn(cols, row, col)["components"][3];
  shape["blocks"] = json::array({{{"type", "paragraph"}, {"spans", {{{"text", text}}}}}});
  return {{"op", "spawn"}, {"entity", cell_id(cols, row, col)}, {"components", json::array({shape})}};
}

// The board of the default plugin set with its document, against the peer's document.
class Board {
 public:
  Board(YjsProcess& process, const std::string& name) : host_(renderer::testing::converge_host(now_)), ours_(service_base(), 11) {
    auto schema = core::yrs_map::doc_schema_table_from_registry(*host_->component_registry);
    json modes = json::object();
    for (const auto& [key, mode] : schema.storage_modes) modes[key] = std::string(core::yrs_map::storage_mode_name(mode));
    ours_.state.schema = std::make_shared<const core::yrs_map::DocSchemaTable>(schema);
    schema_ = std::move(schema);
    peer_.emplace(process, name, 7, modes);
    peer_->apply(service_base());
    host_->event_callback = [this](renderer::HostEvent e) {
      if (e.name != "world_commit" || !e.payload) return;
      auto mutations = core::yrs_mutations_from_json(e.payload->get().value("ops", json::array()));
      ASSERT_TRUE(mutations.has_value());
      peer_->apply(ours_.commit(*mutations));
    };
  }

  // The peer's transaction, received here as the board session receives it.
  void peer(const json& ops) {
    const Bytes update = peer_->commit(ops);
    auto changes = core::yrs_map::apply_remote_update(ours_.state, update);
    ASSERT_TRUE(changes.has_value()) << changes.error().message();
    ours_.take(changes->commands);
    renderer::testing::apply_remote_commands(*host_, changes->commands);
    frame();
  }
  // A table of rows × cols as one peer writes it, with the cells at the given rows and columns:
  // the table, then its cells a row a transaction.
  void peer_table(std::uint64_t rows, std::uint64_t cols, const std::vector<std::uint64_t>& at_rows,
                  const std::vector<std::uint64_t>& at_cols) {
    json members = json::array();
    for (const std::uint64_t r : at_rows)
      for (const std::uint64_t c : at_cols) members.push_back(cell_id(cols, r, c));
    peer(json::array({{{"op", "spawn"},
                       {"entity", kTable},
                       {"components",
                        {{{"type", "entity_type"}, {"entity_type", "table"}},
                         {{"type", "transform"}, {"position", {110.0 * double(cols), 30.0 * double(rows)}}},
                         {{"type", "bounds"}, {"size", {220.0 * double(cols), 60.0 * double(rows)}}},
                         {{"type", "group"}},
                         {{"type", "group.members"}, {"members", std::move(members)}},
                         {{"type", "table.meta"}, {"rows", rows}, {"cols", cols}}}}}}));
    for (const std::uint64_t r : at_rows) {
      if (::testing::Test::HasFatalFailure()) return;
      json ops = json::array();
      for (const std::uint64_t c : at_cols) ops.push_back(cell_spawn(cols, r, c));
      peer(ops);
    }
  }
  void frame() {
    now_ += 16;
    (void)renderer::host_frame_update(*host_, gpu::TextureView{}, 800, 600);
    renderer::flush_host_events(*host_);
  }
  // A program that opens the board now: the whole document read into a fresh world.
  std::unique_ptr<renderer::CanvasHost> opened() {
    auto fresh = renderer::testing::converge_host(now_);
    auto doc = core::yrs_map::open_canonical_doc(ours_.diff(Bytes{0}), 12, schema_);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return fresh;
    auto state = core::yrs_map::make_canonical_doc_state(std::move(*doc));
    auto projection = core::yrs_map::full_changed_entities(state, core::yrs_map::ReadMode::Bootstrap);
    EXPECT_TRUE(projection.has_value());
    if (projection) renderer::testing::apply_remote_commands(*fresh, projection->commands);
    (void)renderer::host_frame_update(*fresh, gpu::TextureView{}, 800, 600);
    return fresh;
  }

  renderer::CanvasHost& host() { return *host_; }
  json theirs() { return by_id(peer_->snapshot()); }
  json ours() {
    auto mine = core::yrs_map::read_entities_snapshot(*ours_.state.doc);
    return mine ? by_id(*mine) : json();
  }

 private:
  double now_ = 1'000'000.0;
  std::unique_ptr<renderer::CanvasHost> host_;
  OurPeer ours_;
  core::yrs_map::DocSchemaTable schema_;
  std::optional<YjsDoc> peer_;
};

// The cells of the table in a world, by (row, col).
std::set<std::pair<std::uint64_t, std::uint64_t>> shown_cells(const renderer::CanvasHost& host) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> out;
  host.world.view<core::TableCellMeta>().each([&](core::Entity e, const core::TableCellMeta& m) {
    if (host.world.alive(e)) out.emplace(m.row, m.col);
  });
  return out;
}

std::string text_of(const renderer::CanvasHost& host, std::uint64_t id) {
  const auto e = host.world.resolve_entity(id);
  const auto* text = e && host.world.alive(*e) ? host.world.get<plugin_text::TextBoxContent>(*e) : nullptr;
  return text ? plugin_text::blocks_to_plain_text(text->blocks) : std::string("<none>");
}

struct Warnings {
  Warnings() {
    previous = utils::set_log_sink([this](utils::LogLevel level, std::string_view, std::string_view message) {
      if (level == utils::LogLevel::Warn && message.find("table ") == 0) lines.emplace_back(message);
    });
  }
  ~Warnings() { utils::set_log_sink(previous); }
  utils::LogSink previous;
  std::vector<std::string> lines;
};

// A 100 × 100 table is shown whole; of 150 × 150 the first 100 rows and columns, with one
// warning naming the table. The peer writes the cells on both sides of the bound: the shown ones
// take our edits and the peer's, the document keeps every cell as the peer wrote it, and a fresh
// open shows what the live board shows.
TEST(TableHostileYjs, ATablePastTheBoundShowsItsFirstRowsAndColumnsAndLeavesTheRestInTheDocument) {
  struct Case {
    std::uint64_t rows, cols, shown_rows, shown_cols;
  };
  for (const Case c : {Case{100, 100, 100, 100}, Case{150, 150, 100, 100}, Case{3, 4000, 3, 3333}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    YjsProcess process;
    Board board(process, "hostile-table");
    board.peer(json::array({{{"op", "spawn"},
                             {"entity", kNote},
                             {"components",
                              {{{"type", "sticker"}, {"x", -400}, {"y", 100}, {"width", 160}, {"height", 160},
                                {"color", "#C7E8FF"}}}}}}));
    // The first and last rows and columns, and those on either side of the shown part.
    const auto around = [](std::uint64_t n, std::uint64_t shown) {
      std::set<std::uint64_t> at{0, shown - 1, n - 1};
      if (shown < n) at.insert(shown);
      return std::vector<std::uint64_t>(at.begin(), at.end());
    };
    const auto at_rows = around(c.rows, c.shown_rows), at_cols = around(c.cols, c.shown_cols);
    Warnings warnings;
    board.peer_table(c.rows, c.cols, at_rows, at_cols);
    if (::testing::Test::HasFatalFailure()) return;
    const bool whole = c.rows == c.shown_rows && c.cols == c.shown_cols;
    EXPECT_EQ(warnings.lines.size(), whole ? 0u : 1u);
    if (!whole && !warnings.lines.empty()) {
      EXPECT_EQ(warnings.lines[0], "table " + std::to_string(kTable) + " has " + std::to_string(c.rows) + " x " +
                                       std::to_string(c.cols) + " cells; only its first " + std::to_string(c.shown_rows) +
                                       " x " + std::to_string(c.shown_cols) + " are shown");
    }

    std::set<std::pair<std::uint64_t, std::uint64_t>> expected;
    for (const std::uint64_t r : at_rows)
      for (const std::uint64_t col : at_cols)
        if (r < c.shown_rows && col < c.shown_cols) expected.emplace(r, col);
    const auto shown = shown_cells(board.host());
    EXPECT_EQ(shown, expected);
    ASSERT_TRUE(board.host().world.resolve_entity(kNote)) << "the note beside it is there";
    EXPECT_EQ(plugin_table::is_reduced_table(board.host().world, *board.host().world.resolve_entity(kTable)), !whole);

    // We type into a shown cell; the peer types into another shown one and into a hidden one.
    const std::uint64_t mine = cell_id(c.cols, c.shown_rows - 1, 0), theirs = cell_id(c.cols, 0, c.shown_cols - 1);
    const std::uint64_t hidden = cell_id(c.cols, c.rows - 1, c.cols - 1);
    auto& host = board.host();
    const core::Entity mine_e = *host.world.resolve_entity(mine);
    auto shape = *core::component_json_by_key(*host.component_registry, host.world, mine_e, "shape");
    shape["blocks"] = json::array({{{"type", "paragraph"}, {"spans", {{{"text", "42"}}}}}});
    renderer::apply_world_commands(host, std::vector{core::WorldCommand{core::WorldCommand::SetComponent{mine_e.to_bits(), shape}}},
                                   *host.component_registry);
    board.frame();
    board.peer(json::array({cell_text(c.cols, 0, c.shown_cols - 1, "peer"), cell_text(c.cols, c.rows - 1, c.cols - 1, "far")}));
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(text_of(host, mine), "42");
    EXPECT_EQ(text_of(host, theirs), "peer");
    EXPECT_EQ(text_of(host, hidden), whole ? "far" : "<none>");

    // Both documents hold one state, with every cell and member as the peer wrote it.
    const json doc = board.theirs();
    EXPECT_EQ(doc, board.ours());
    EXPECT_EQ(doc.size(), 2 + at_rows.size() * at_cols.size());
    EXPECT_EQ(doc[std::to_string(kTable)]["group.members"]["members"].size(), at_rows.size() * at_cols.size());
    EXPECT_EQ(doc[std::to_string(hidden)]["table.cell"], (json{{"type", "table.cell"}, {"row", c.rows - 1}, {"col", c.cols - 1}}));
    EXPECT_EQ(doc[std::to_string(mine)]["shape"]["blocks"][0]["spans"][0]["text"], "42");

    // A reduced table takes no new row or column: its hidden cells are not ours to place.
    const core::Entity table = *host.world.resolve_entity(kTable);
    EXPECT_EQ(plugin_table::sync_table_grid(host.world, table, 1, 0).empty(), !whole);

    // A fresh open shows the same cells, the texts as they stand.
    const auto fresh = board.opened();
    EXPECT_EQ(shown_cells(*fresh), shown);
    EXPECT_EQ(text_of(*fresh, mine), "42");
    EXPECT_EQ(text_of(*fresh, theirs), "peer");
    EXPECT_EQ(warnings.lines.size(), whole ? 0u : 2u) << "one more for the fresh program";
  }
}

}  // namespace
