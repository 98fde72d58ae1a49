// The application's commands on the active board, seeded in the service stand-in: a property
// patch reaching the stand-in's document and a second client, links, reactions, table lines,
// PDF pages, icons and the voting setting.
#include <gtest/gtest.h>

#include "board_fixture.hpp"
#include "frame_stepper.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/plugins/sticker/reactions.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/renderer/host/selection.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;
using testing::BoardTest;
using testing::eventually;

constexpr const char* kCommandsBoard = "commands";
// The value is 4294967308, wider than 32 bits. An id cut to 32 bits on its way through JSON or the
// document would become 12 and no longer match.
constexpr std::uint64_t kCommandsShape = (std::uint64_t{1} << 32) + 12;

class BoardCommandsTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // The queue and the reload requests belong to the thread and outlive a test. Left as they are,
    // an earlier test's entries would upset the exact counts asserted here.
    pending_local_commits_tls().clear();
    (void)take_reload_requests();
    // The document must be written before loaded() runs, because loaded() copies the document's
    // base and sequence number as they stand at that moment.
    seed(kCommandsBoard, json::array({json{{"op", "spawn"},
                                   {"entity", kCommandsShape},
                                   {"components",
                                    {{{"type", "transform"}, {"position", {0, 0}}},
                                     {{"type", "shape"}, {"shape", "rect"}, {"size", {40, 20}}, {"fill", "#FF0000"}}}}}}));
    auto built = build_board_session(device, queue, loaded(kCommandsBoard));
    ASSERT_TRUE(built.has_value()) << built.error();
    board_runtimes_tls().insert(kCommandsBoard, std::move(*built));
    // Set only after the session is in the table, so that the active id never names a board that
    // cannot be found.
    active_board_id_tls() = kCommandsBoard;
    // The socket opens in its own time. Waiting for it means a test's first commit has a connected
    // client to go out through.
    ASSERT_TRUE(eventually([&] { return sockets(kCommandsBoard) >= 1; }));
  }
  void TearDown() override {
    // A test may have installed a callback that captures its own locals by reference. Those are
    // gone by now, so the callback has to be replaced before anything can call it.
    set_table_line_sync({});
    board_runtimes_tls().remove(kCommandsBoard).reset();
    active_board_id_tls().clear();
    pending_local_commits_tls().clear();
    (void)take_reload_requests();
  }

  // The lookup is dereferenced directly, so this holds only between the insertion in SetUp and the
  // removal in TearDown.
  BoardSession& session() { return *board_runtimes_tls().find(kCommandsBoard); }
  renderer::CanvasHost& host() { return *session().scene; }
  // Goes from the document's id to the entity of this session's world. A second session has to
  // resolve the same id in its own world.
  core::Entity shape() { return *host().world.resolve_entity(kCommandsShape); }

  // The board id is fixed because both sessions of a two-client test show the same board. Events
  // already taken out of a session's inbox are passed in here, since the session cannot receive
  // them again.
  bool step(BoardSession& s, std::vector<client::RealtimeEvent> inbox = {}) {
    return stepper.step(device, s, kCommandsBoard, std::move(inbox));
  }

  json document() {
    ++readers;
    board_peer::YjsDoc reader(yjs, "reader-" + std::to_string(readers), 90 + readers, board_peer::board_modes());
    reader.apply(*client::base64_decode(ws_stats(kCommandsBoard).at("update_b64").get<std::string>()));
    return board_peer::by_id(reader.snapshot());
  }

  testing::FrameStepper stepper;
  int readers = 0;
};

// Follows one patch the whole way: local queue, service document, the second client's inbox and
// finally the second client's world.
TEST_F(BoardCommandsTest, APropertyPatchReachesTheServiceAndASecondClient) {
  // The second session stays out of the runtime table, so the command cannot touch it directly.
  // Whatever it shows later has come over its socket.
  auto theirs = build_board_session(device, queue, loaded(kCommandsBoard));
  ASSERT_TRUE(theirs.has_value()) << theirs.error();
  // The second client must be connected before the commit, so that the change reaches it as a live
  // update.
  ASSERT_TRUE(eventually([&] { return sockets(kCommandsBoard) == 2; }));

  const std::uint64_t ids[] = {kCommandsShape, 999};  // an id that resolves to nothing is skipped
  // The patch says "fillColor" while the stored component says "fill", so the command has to
  // translate the name as well as set the value.
  apply_element_props("shape", ids, {{"fillColor", "#00FF00"}});
  // Two ids go in and one commit comes out: the patch is queued as a whole, not once per id.
  ASSERT_EQ(pending_local_commits_tls().size(), 1u);
  step(session());
  ASSERT_TRUE(eventually([&] { return ws_stats(kCommandsBoard).at("commits").size() == 1; }));
  const json doc = document();
  // Only the hex digits are searched for, which leaves the stored form of the colour open. The
  // exact text is kept for comparison with the second client's.
  const std::string fill = doc.at(std::to_string(kCommandsShape)).at("shape").at("fill").dump();
  EXPECT_NE(fill.find("00FF00"), std::string::npos) << doc.dump();

  BoardSession& other = **theirs;
  // try_recv takes events out of the inbox, so every one is kept, including those before the
  // remote update, and handed to the step in the order of arrival.
  std::vector<client::RealtimeEvent> events;
  ASSERT_TRUE(eventually([&] {
    while (auto e = other.inbox->try_recv()) events.push_back(std::move(*e));
    return std::ranges::any_of(events, [](const auto& e) { return std::holds_alternative<client::RemoteUpdate>(e); });
  }));
  step(other, std::move(events));
  const auto theirs_shape = other.scene->world.resolve_entity(kCommandsShape);
  ASSERT_TRUE(theirs_shape.has_value());
  std::string their_fill;
  // Reads the shape through its registered factory, giving the same JSON form as the document, so
  // the two dumps can be compared as text.
  other.scene->component_registry->for_each_factory([&](const core::ComponentFactory& f) {
    if (f.component_key() == "shape")
      if (auto j = f.to_json(other.scene->world, *theirs_shape)) their_fill = (*j)["fill"].dump();
  });
  EXPECT_EQ(their_fill, fill);
  // An incremental update was enough: neither session asked for the board to be loaded anew.
  EXPECT_TRUE(take_reload_requests().empty());
}

TEST_F(BoardCommandsTest, NativeFormatColoursComeFromStringsOrThreeChannels) {
  struct Case {
    json value;
    std::optional<std::string> colour;
  };
  // Channels run from 0 to 1 and are scaled to 255 with rounding: 0.5 gives 127.5, then 128, which
  // is 80 in hex. Values outside the range are clamped, so 2 becomes FF and -1 becomes 00. A
  // channel that is not a number counts as 0 and a fourth element is ignored, but fewer than three
  // elements give no colour. Strings pass through unchecked.
  const std::vector<Case> cases{{json::array({1, 0.5, 0}), "#FF8000"}, {json::array({1, 0.5}), std::nullopt},
                                {json::array({1, "x", 0, 7}), "#FF0000"}, {json::array({2, -1, 0.5}), "#FF0080"},
                                {json("red"), "red"},                     {json(5), std::nullopt},
                                {json(), std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(native_format_color(c.value), c.colour) << c.value.dump();
}

TEST_F(BoardCommandsTest, ALinkIsSetOnTheSelectionAndABlankOneRemovesIt) {
  set_selection_link("https://example.com", "https://api/link/favicon?url=x");  // nothing selected: nothing happens
  EXPECT_TRUE(pending_local_commits_tls().empty());
  const core::Entity e = shape();
  // The link commands take their targets from the host's selection, so the shape has to be
  // selected first.
  renderer::select_entities(host(), std::span<const core::Entity>(&e, 1));
  struct Case {
    const char* url;
    std::optional<std::string> favicon;
    const char* command;
    json component;
  };
  // Spaces around the address are trimmed, an empty favicon leaves its field out, and an address
  // of nothing but spaces turns the command into a removal. The null component marks the removal
  // case for the loop below.
  const std::vector<Case> cases{
      {"  https://example.com/a  ", "https://api/link/favicon?url=x", "add_component",
       {{"type", "link"}, {"url", "https://example.com/a"}, {"faviconUrl", "https://api/link/favicon?url=x"}}},
      {"https://example.com/b", std::string(), "add_component", {{"type", "link"}, {"url", "https://example.com/b"}}},
      {"   ", std::nullopt, "remove_component", json()},
  };
  for (const Case& c : cases) {
    // This call only builds the commands and applies none, so the cases do not build on one
    // another.
    const auto commands = selection_link_commands(host(), c.url, c.favicon);
    ASSERT_EQ(commands.size(), 1u) << c.url;
    const json j = core::world_command_to_json_value(commands[0]);
    EXPECT_EQ(j.value("type", ""), c.command) << j.dump();
    // A removal carries just the component's name under "component_type", whereas an addition
    // carries the whole component.
    if (c.component.is_null()) EXPECT_EQ(j.value("component_type", ""), "link") << j.dump();
    else EXPECT_EQ(j.at("component"), c.component) << j.dump();
  }
}

// The "link" component travels as its own fields: the document and a second client get the
// address and favicon; a blank address removes it there too.
TEST_F(BoardCommandsTest, ALinkReachesTheDocumentAndASecondClientAndABlankOneRemovesIt) {
  auto theirs = build_board_session(device, queue, loaded(kCommandsBoard));
  ASSERT_TRUE(theirs.has_value()) << theirs.error();
  ASSERT_TRUE(eventually([&] { return sockets(kCommandsBoard) == 2; }));
  const core::Entity e = shape();
  renderer::select_entities(host(), std::span<const core::Entity>(&e, 1));
  const std::string id = std::to_string(kCommandsShape);

  set_selection_link("  https://example.com/a  ", "https://api/link/favicon?url=x");
  ASSERT_EQ(pending_local_commits_tls().size(), 1u);
  step(session());
  ASSERT_TRUE(eventually([&] { return ws_stats(kCommandsBoard).at("commits").size() == 1; }));
  json doc = document();
  ASSERT_TRUE(doc.at(id).contains("link")) << doc.dump();
  EXPECT_EQ(doc.at(id).at("link").at("url"), "https://example.com/a");
  EXPECT_EQ(doc.at(id).at("link").at("faviconUrl"), "https://api/link/favicon?url=x");

  BoardSession& other = **theirs;
  std::vector<client::RealtimeEvent> events;
  ASSERT_TRUE(eventually([&] {
    while (auto ev = other.inbox->try_recv()) events.push_back(std::move(*ev));
    return std::ranges::any_of(events, [](const auto& ev) { return std::holds_alternative<client::RemoteUpdate>(ev); });
  }));
  step(other, std::move(events));
  const auto their_shape = other.scene->world.resolve_entity(kCommandsShape);
  ASSERT_TRUE(their_shape.has_value());
  // Reads the typed component rather than JSON, which shows that the second client decoded the
  // link's fields into its own world.
  const auto* link = other.scene->world.get<core::EntityLink>(*their_shape);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->url, "https://example.com/a");
  EXPECT_EQ(link->favicon_url, "https://api/link/favicon?url=x");

  // The shape is still selected, so the blank address applies to it. The link leaves the local
  // world at once, before any step sends the change.
  set_selection_link("   ", std::nullopt);
  EXPECT_FALSE(host().world.has<core::EntityLink>(e));
  step(session());
  ASSERT_TRUE(eventually([&] { return ws_stats(kCommandsBoard).at("commits").size() == 2; }));
  doc = document();
  EXPECT_FALSE(doc.at(id).contains("link")) << doc.dump();
  EXPECT_TRUE(take_reload_requests().empty());
}

// The codec's own rules: a missing address reads as empty, an empty favicon as none.
TEST_F(BoardCommandsTest, TheLinkCodecReadsWhatItCanAndWritesWhatItHas) {
  const core::ComponentFactory* factory = session().plugins->components.lookup("link");
  ASSERT_TRUE(factory);
  struct Case {
    json in;
    json out;
  };
  // A missing address and one of the wrong type, here the number 7, both read as an empty string,
  // which is still written out. An empty favicon is dropped from the output. A relative address is
  // kept as it is.
  const std::vector<Case> cases{
      {{{"type", "link"}}, {{"type", "link"}, {"url", ""}}},
      {{{"type", "link"}, {"url", "/board/b?entity_id=5"}, {"faviconUrl", ""}}, {{"type", "link"}, {"url", "/board/b?entity_id=5"}}},
      {{{"type", "link"}, {"url", 7}, {"faviconUrl", "https://f/i.png"}}, {{"type", "link"}, {"url", ""}, {"faviconUrl", "https://f/i.png"}}},
  };
  core::World& world = host().world;
  for (const Case& c : cases) {
    // Each case writes over the link left by the one before. The third must therefore show an
    // empty address, not the second's, so setting replaces the old value.
    ASSERT_TRUE(factory->set_from_json(world, shape(), c.in).has_value()) << c.in.dump();
    EXPECT_EQ(factory->to_json(world, shape()), c.out) << c.in.dump();
  }
  EXPECT_TRUE(factory->remove(world, shape()).has_value());
  EXPECT_FALSE(factory->to_json(world, shape()).has_value());
  EXPECT_TRUE(factory->remove(world, shape()).has_value()) << "removing no link is no error";
}

// An entry is identified by emoji and user together: the same pair toggled again removes that
// entry alone, and new entries go to the end. After u1's thumb is taken back, u1's party emoji and
// u2's thumb remain in the order they were added.
TEST_F(BoardCommandsTest, AReactionToggledTwiceLeavesAnEmptyList) {
  toggle_sticker_reaction(kCommandsShape, "👍", "u1", "Анна");
  const auto* reactions = host().world.get<plugin_sticker::StickerReactions>(shape());
  ASSERT_NE(reactions, nullptr);
  EXPECT_EQ(reactions->entries, (std::vector<plugin_sticker::ReactionEntry>{{"👍", "u1", "Анна"}}));
  toggle_sticker_reaction(kCommandsShape, "🎉", "u1", "Анна");
  toggle_sticker_reaction(kCommandsShape, "👍", "u2", "Борис");
  toggle_sticker_reaction(kCommandsShape, "👍", "u1", "Анна");
  // The component is looked up again after the toggles, so that the test does not rely on the old
  // pointer surviving a change to the world.
  reactions = host().world.get<plugin_sticker::StickerReactions>(shape());
  EXPECT_EQ(reactions->entries,
            (std::vector<plugin_sticker::ReactionEntry>{{"🎉", "u1", "Анна"}, {"👍", "u2", "Борис"}}));
  toggle_sticker_reaction(kCommandsShape, "🎉", "u1", "Анна");
  toggle_sticker_reaction(kCommandsShape, "👍", "u2", "Борис");
  reactions = host().world.get<plugin_sticker::StickerReactions>(shape());
  // Taking back the last reaction leaves the component in place with an empty list; it is not
  // removed.
  ASSERT_NE(reactions, nullptr);
  EXPECT_TRUE(reactions->entries.empty());
  toggle_sticker_reaction(12345, "👍", "u1", "Анна");  // no such sticker
}

TEST_F(BoardCommandsTest, TableLinesSelectTheirCellsAndInsertionsClampThePosition) {
  core::World& world = host().world;
  // The table is put straight into the world, not into the document, and is addressed below by its
  // entity's own bits.
  const core::Entity table = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(table, plugin_table::TableMeta{2, 3}).has_value());
  ASSERT_TRUE(world.insert(table, core::EntityType{"table"}).has_value());
  std::vector<std::vector<core::Entity>> cells(2);
  for (std::uint32_t r = 0; r < 2; ++r) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      const core::Entity cell = world.spawn_empty_entity();
      (void)world.insert(cell, core::GroupMember{table});
      (void)world.insert(cell, core::Parent{table});
      (void)world.insert(cell, core::TableCellMeta{r, c});
      // Cells the table does not list are found by their group and their place.
      (void)world.insert(cell, core::Transform{float(c) * 100, float(r) * 100, 1, 1, 0, 0});
      cells[r].push_back(cell);
    }
  }
  const std::uint64_t id = table.to_bits();
  struct Select {
    int axis;
    std::uint64_t index;
    std::vector<core::Entity> selected;
  };
  // Axis 0 is a column and axis 1 a row. With two rows and three columns, column 1 has two cells
  // and row 1 has three.
  const std::vector<Select> selects{{0, 1, {cells[0][1], cells[1][1]}}, {1, 1, {cells[1][0], cells[1][1], cells[1][2]}},
                                    {0, 7, {cells[1][0], cells[1][1], cells[1][2]}}};  // beyond the grid: unchanged
  for (const Select& s : selects) {
    select_table_line(id, s.axis, s.index);
    EXPECT_EQ(renderer::selected_entities(host()), s.selected) << s.axis << " " << s.index;
  }

  std::vector<std::pair<int, std::optional<std::uint64_t>>> calls;
  set_table_line_sync([&](core::World&, core::Entity, int axis, std::optional<std::uint64_t> position) {
    calls.emplace_back(axis, position);
    return std::vector<core::WorldCommand>{};
  });
  add_table_line(id, 0, 1);
  add_table_line(id, 0, 3);   // the end itself
  add_table_line(id, 0, 4);   // past the end: at the end
  // There are two rows, so position 5 lies past the end and is passed on as no position, which
  // means the end.
  add_table_line(id, 1, 5);
  add_table_line(id, 1, std::nullopt);
  add_table_line(kCommandsShape, 1, 0);  // no table metadata: the plugin decides
  add_table_line(4242, 1, 0);    // no such element: no call
  using P = std::optional<std::uint64_t>;
  // Seven requests give six calls, because the unknown element makes none. The last entry comes
  // from the shape, whose position is passed on unclamped.
  EXPECT_EQ(calls, (std::vector<std::pair<int, P>>{{0, 1}, {0, 3}, {0, std::nullopt}, {1, std::nullopt},
                                                   {1, std::nullopt}, {1, 0}}));
}

TEST_F(BoardCommandsTest, PdfPagesFillRowsOfTenWithTheirGaps) {
  const PdfImportRequest r = pdf_import_request({{"docId", "d1"},
                                                 {"pageCount", 12},
                                                 {"width", 100},
                                                 {"height", 100},
                                                 {"x", 10},
                                                 {"y", 20},
                                                 {"urlTemplate", "https://a/{n}/p{n}.svg"},
                                                 {"sourceObjectKey", "k.pdf"},
                                                 {"sourceName", "k.pdf"}});
  EXPECT_EQ(r.step_x, 120.0f);  // a height of 100: a gap of 20
  EXPECT_EQ(pdf_import_request({{"height", 1000}}).step_y, 1060.0f);  // 1000: a gap of 60
  // Without a size in the request, the width and height fall back to fixed defaults.
  const PdfImportRequest defaults = pdf_import_request(json::object());
  EXPECT_EQ(defaults.width, 595.5f);
  EXPECT_EQ(defaults.height, 842.25f);
  struct Case {
    std::uint64_t page;
    float x, y;
  };
  // Page p sits in column p % 10 and row p / 10, counted from zero at x 10, y 20, with a step of
  // 120. Page 9 is at 10 + 9 * 120 = 1090; page 10 starts the second row at x 10, y 140.
  for (const Case& c : std::vector<Case>{{1, 130, 20}, {9, 1090, 20}, {10, 10, 140}, {11, 130, 140}}) {
    const json o = pdf_page_options(r, c.page);
    EXPECT_EQ(o["x"].get<float>(), c.x) << c.page;
    EXPECT_EQ(o["y"].get<float>(), c.y) << c.page;
    EXPECT_EQ(o["pageIndex"], c.page);
    // The template names {n} twice, and both places have to be filled with the page number.
    EXPECT_EQ(o["svgUrl"], "https://a/" + std::to_string(c.page) + "/p" + std::to_string(c.page) + ".svg");
    EXPECT_EQ(o["spawn"], true);
    EXPECT_EQ(o["docId"], "d1");
    EXPECT_EQ(o["pageCount"], 12);
  }
  // Starting the import switches the host to the pdf tool, just as the icon preload below switches
  // it to the svg tool.
  pdf_import_task(r);
  EXPECT_EQ(host().tool_manager.active(), "pdf");
}

TEST_F(BoardCommandsTest, IconsAndVotingReachTheHost) {
  preload_atlas_task("icons", {{"icon", "star"}, {"atlas", "icons"}});
  EXPECT_EQ(host().tool_manager.active(), "svg");
  // Nothing is asserted about the result: the test ends here as long as the call returns.
  set_voting_setting({{"sessionId", "v1"}});  // handed over without complaint
}

}  // namespace
}  // namespace tarvel::desktop::board
