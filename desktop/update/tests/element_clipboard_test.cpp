// The element clipboard through `update`: copied on one real board, pasted on another at
// the pointer, and payloads that are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "board_session_fixture.hpp"
#include "element_clipboard.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/tools/input.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/plugins/layout/register.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "xvfb_fixture.hpp"

#define SDL_MAIN_HANDLED
#include <SDL.h>

namespace tarvel::desktop {
namespace {

using nlohmann::json;

class ElementClipboard : public testing::BoardSessionTest {
 protected:
  // Opens a second board and makes it the shown one.
  board::BoardSession* open_other(const std::string& id) {
    seed(id);
    auto built = build(id);
    if (!built) return nullptr;
    board::BoardSession* raw = built.get();
    board::board_runtimes_tls().insert(id, std::move(built));
    board::active_board_id_tls() = id;
    board_id = id;
    return raw;
  }
  std::string copy(AppState& state) {
    auto task = update(state, Message::CopySelection{});
    if (task.actions().size() != 1) return {};
    const auto* write = std::get_if<AppTask::WriteClipboard>(&task.actions()[0]);
    return write ? write->text : std::string();
  }
  core::Transform transform_of(renderer::Entity e) { return *host().world.get<core::Transform>(e); }
  // A straight connector from `a` to `b`, bound at both ends, written through its factories.
  renderer::Entity bound_connector(renderer::Entity a, renderer::Entity b) {
    const core::ComponentRegistry& registry = *host().component_registry;
    const renderer::Entity c = host().world.spawn_empty_entity();
    (void)host().world.insert(c, core::EntityType{"line"});
    const auto geometry =
        registry.lookup("line")->set_from_json(host().world, c, json{{"startX", 0}, {"startY", 0}, {"endX", 100}, {"endY", 0}});
    EXPECT_TRUE(geometry.has_value());
    const auto end = [](renderer::Entity target, const char* side) {
      return json{{"target", target.to_bits()}, {"anchor", "autoCenter"}, {"side", side}};
    };
    const auto bound = registry.lookup("line.binding")
                           ->insert_from_json(host().world, c,
                                           json{{"type", "line.binding"}, {"start", end(a, "right")}, {"end", end(b, "left")}});
    EXPECT_TRUE(bound.has_value());
    return c;
  }
};

TEST_F(ElementClipboard, CopiedOnOneBoardPastedOnAnotherAtThePointer) {
  ASSERT_TRUE(open("clip-a", 2));
  std::vector<renderer::Entity> sources;
  for (std::uint64_t id : seeded_ids(2)) sources.push_back(*host().world.resolve_entity(id));
  // The second shape lies below the first: the payload is written in z order.
  host().world.get_mut<core::ZIndex>(sources[1])->z = -5;
  renderer::select_entities(host(), sources);
  AppState state;
  const std::string text = copy(state);
  ASSERT_FALSE(text.empty());
  const json payload = json::parse(text);
  EXPECT_TRUE(text.starts_with(R"({"schema_version":1,"components":[[{"type":)")) << text;
  EXPECT_EQ(payload.at("schema_version"), 1);
  ASSERT_EQ(payload.at("components").size(), 2u);
  EXPECT_EQ(payload.at("source_entities"), json::array({sources[1].to_bits(), sources[0].to_bits()}));
  EXPECT_EQ(payload.at("follower_leader_sources"), json::array({nullptr, nullptr}));
  EXPECT_EQ(payload.at("groups"), json::array());
  const auto a0 = transform_of(sources[0]), a1 = transform_of(sources[1]);
  const float cx = payload.at("center")[0].get<float>();
  const float cy = payload.at("center")[1].get<float>();

  ASSERT_TRUE(open_other("clip-b"));
  // As the frames after opening do: the pasted elements take their ids from it.
  ASSERT_TRUE(take_id_ordinal());
  host().tool_manager.input().world_position = {500.0f, 400.0f};
  const auto pasted = [&] {
    update(state, Message::ClipboardPasteRead{text});
    return renderer::selected_entities(host());
  };
  const auto first = pasted();
  ASSERT_EQ(first.size(), 2u);
  // The entries keep their order: the lower shape first.
  EXPECT_FLOAT_EQ(transform_of(first[0]).x, a1.x + 500.0f - cx);
  EXPECT_FLOAT_EQ(transform_of(first[0]).y, a1.y + 400.0f - cy);
  EXPECT_FLOAT_EQ(transform_of(first[1]).x, a0.x + 500.0f - cx);
  step();
  ASSERT_TRUE(session().canonical && session().canonical->history);
  EXPECT_EQ(session().canonical->history->undo_contexts().size(), 1u);  // one undo step

  // A second paste is offset from the same centre.
  host().tool_manager.input().world_position = {-100.0f, 0.0f};
  const auto second = pasted();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_FLOAT_EQ(transform_of(second[1]).x, a0.x - 100.0f - cx);
  ASSERT_TRUE(stored_clipboard_payload(host()));
  EXPECT_EQ(stored_clipboard_payload(host())->text, text);
}

// Two shapes and the connector bound to both, pasted on a board right after it opens and on
// one that has its connection's id ordinal: a paste made before the ordinal waits for it;
// each reaches the service's document, where a second client finds the connector bound to
// the pasted shapes, as one undo step, and the undo takes it out again.
TEST_F(ElementClipboard, APastedConnectorReachesTheServiceBeforeOrAfterTheIdOrdinal) {
  ASSERT_TRUE(open("clip-src", 2));
  std::vector<renderer::Entity> sources;
  for (std::uint64_t id : seeded_ids(2)) sources.push_back(*host().world.resolve_entity(id));
  sources.push_back(bound_connector(sources[0], sources[1]));
  renderer::select_entities(host(), sources);
  AppState state;
  const std::string text = copy(state);
  ASSERT_FALSE(text.empty());
  // The connector of a world and the stable ids of the entities its ends are bound to.
  struct Bound {
    std::optional<renderer::Entity> line;
    std::vector<std::uint64_t> ends;
  };
  const auto bound_in = [](const core::World& world) {
    Bound out;
    world.view<plugin_line_element::LineBinding>().each([&](renderer::Entity e, const plugin_line_element::LineBinding& b) {
      if (!b.start || !b.end) return;
      out.line = e;
      out.ends = {world.entity_stable_id(b.start->target).value_or(0), world.entity_stable_id(b.end->target).value_or(0)};
    });
    return out;
  };

  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "pasted before the ordinal" : "pasted after the ordinal");
    const std::string id = before ? "clip-early" : "clip-late";
    ASSERT_TRUE(open_other(id));
    if (before) {
      ASSERT_FALSE(host().client_ids.client_ordinal.has_value());
    } else {
      ASSERT_TRUE(take_id_ordinal());
    }
    update(state, Message::ClipboardPasteRead{text});
    step();
    if (before) {
      // The paste waits for the ordinal: nothing reached the document or the service.
      EXPECT_TRUE(session().canonical->history->undo_contexts().empty());
      EXPECT_EQ(service_commits(id), 0u);
      ASSERT_TRUE(take_id_ordinal());
    }
    EXPECT_TRUE(board::pending_local_commits_tls().empty());
    ASSERT_TRUE(testing::eventually([&] { return service_commits(id) >= 1; }));
    EXPECT_TRUE(board::take_reload_requests().empty());
    EXPECT_EQ(session().canonical->history->undo_contexts().size(), 1u);
    const Bound ours = bound_in(host().world);
    ASSERT_TRUE(ours.line);
    const auto line_id = host().world.entity_stable_id(*ours.line);
    ASSERT_TRUE(line_id.has_value());
    for (const std::uint64_t v : {*line_id, ours.ends[0], ours.ends[1]}) {
      EXPECT_GE(v, testing::kClientBand);
      EXPECT_LT(v, 2 * testing::kClientBand);
    }

    // A second client built from the service's document, once it holds the whole paste.
    std::unique_ptr<board::BoardSession> second;
    Bound theirs;
    const bool seen = testing::eventually([&] {
      second = build(id);
      theirs = second ? bound_in(second->scene->world) : Bound{};
      return theirs.line.has_value() && theirs.ends == ours.ends;
    });
    ASSERT_TRUE(seen) << "the connector bound to the pasted shapes is in the service's document";
    EXPECT_EQ(second->scene->world.entity_stable_id(*theirs.line), line_id);
    second.reset();

    const std::size_t sent = service_commits(id);
    const auto undone = board::canonical_undo_redo(session(), false);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    EXPECT_TRUE(*undone);
    EXPECT_FALSE(host().world.alive(*ours.line));
    ASSERT_TRUE(testing::eventually([&] { return service_commits(id) > sent; }));
    auto third = build(id);
    ASSERT_TRUE(third);
    EXPECT_FALSE(bound_in(third->scene->world).line) << "the undo reached the service's document";
    EXPECT_TRUE(board::take_reload_requests().empty());
  }
}

TEST_F(ElementClipboard, RefusedPayloadsChangeNothing) {
  ASSERT_TRUE(open("clip-c", 1));
  AppState state;
  const auto one = *host().world.resolve_entity(seeded_ids(1)[0]);
  renderer::select_entities(host(), std::span(&one, 1));
  const std::string good = copy(state);
  update(state, Message::ClipboardPasteRead{good});
  const auto count = host().world.store().count<core::Transform>();
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  json v2 = json::parse(good);
  v2["schema_version"] = 2;
  json nan_centre = json::parse(good);
  nan_centre["center"] = json::array({nullptr, 1});
  const std::vector<Case> cases = {
      {"schema 2", v2.dump(), "paste_clipboard_payload rejected: unsupported clipboard schema version: 2"},
      {"not JSON", "hello", "paste_clipboard_payload rejected: invalid clipboard json: "},
      {"no centre", nan_centre.dump(), "paste_clipboard_payload rejected: invalid clipboard json: invalid field `center`"},
  };
  for (const Case& c : cases) {
    update(state, Message::ClipboardPasteRead{c.text});
    EXPECT_EQ(host().world.store().count<core::Transform>(), count) << c.name;
    const auto records = logs();
    ASSERT_FALSE(records.empty()) << c.name;
    EXPECT_TRUE(records.back().message.starts_with(c.error)) << records.back().message;
    EXPECT_EQ(records.back().target, "tarvel_renderer::host::interaction");
    EXPECT_EQ(stored_clipboard_payload(host())->text, good) << c.name;
  }
  // Blank text and no text do nothing at all.
  const auto logged = logs().size();
  update(state, Message::ClipboardPasteRead{std::string("  \n")});
  update(state, Message::ClipboardPasteRead{std::nullopt});
  EXPECT_EQ(logs().size(), logged);
  EXPECT_EQ(host().world.store().count<core::Transform>(), count);
}

// The X clipboard as the toolkit's window uses it (SDL's), owned by a hidden window on the
// test's own X server; no GL context, which the board's headless device already holds.
class SdlClipboard {
 public:
  SdlClipboard() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    window_ = SDL_CreateWindow("tarvel clipboard test", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  }
  ~SdlClipboard() {
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  bool ready() const { return window_ != nullptr; }
  void write(const std::string& text) { SDL_SetClipboardText(text.c_str()); }
  std::optional<std::string> read() {
    char* text = SDL_GetClipboardText();
    std::optional<std::string> out;
    if (text && *text) out = std::string(text);
    SDL_free(text);
    return out;
  }
  // What another process reads from the clipboard; the owner answers its request from the
  // event loop meanwhile. The owner's claim can still sit in this client's X output buffer
  // when xclip asks, and xclip then reads nothing: pump (which flushes) and ask again.
  std::string read_with_xclip() {
    std::string out;
    for (int attempt = 0; attempt < 20 && out.empty(); ++attempt) {
      SDL_PumpEvents();
      out = read_with_xclip_once();
    }
    return out;
  }

 private:
  std::string read_with_xclip_once() {
    std::promise<std::string> read;
    auto done = read.get_future();
    std::thread reader([&] {
      std::string out;
      if (FILE* p = ::popen("xclip -o -selection clipboard 2>/dev/null", "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
      }
      read.set_value(std::move(out));
    });
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) SDL_PumpEvents();
    reader.join();
    return done.get();
  }

  SDL_Window* window_ = nullptr;
};

// A frame holding two shapes, copied through the system clipboard as the runtime writes it,
// read back by xclip, and pasted on a second board from what the clipboard gives.
TEST_F(ElementClipboard, ThroughTheSystemClipboardUnderXvfb) {
  ASSERT_NE(ui::testing::xvfb().display(), nullptr) << "Xvfb did not start";
  SdlClipboard clipboard;
  ASSERT_TRUE(clipboard.ready()) << SDL_GetError();

  ASSERT_TRUE(open("clip-x", 2));
  AppState state;
  state.open_tool_group = "frame";
  update(state, Message::SpawnFramePreset{"a4"});
  step();
  std::optional<renderer::Entity> frame;
  host().world.view<core::EntityType>().each([&](renderer::Entity e, core::EntityType& type) {
    if (type.name == "frame") frame = e;
  });
  ASSERT_TRUE(frame);
  std::vector<renderer::Entity> members;
  for (std::uint64_t id : seeded_ids(2)) members.push_back(*host().world.resolve_entity(id));
  for (renderer::Entity m : members) (void)host().world.insert(m, core::Follower{*frame});
  host().world.get_mut<core::ZIndex>(members[0])->z = 7;
  // A connector in the frame bound to both shapes goes with it.
  const renderer::Entity connector = bound_connector(members[0], members[1]);
  (void)host().world.insert(connector, core::Follower{*frame});
  renderer::set_z_index(host().world, connector, 3);
  renderer::select_entities(host(), std::span(&*frame, 1));
  const std::string text = copy(state);
  ASSERT_FALSE(text.empty());
  clipboard.write(text);
  const std::string read = clipboard.read_with_xclip();
  EXPECT_EQ(read, text);

  const json payload = json::parse(read);
  EXPECT_EQ(payload.at("schema_version"), 1);
  const std::size_t n = payload.at("components").size();
  EXPECT_EQ(n, 4u);
  EXPECT_TRUE(std::ranges::count(payload.at("source_entities"), json(connector.to_bits())) == 1);
  EXPECT_EQ(payload.at("source_entities").size(), n);
  EXPECT_EQ(payload.at("follower_leader_sources").size(), n);
  std::vector<std::int32_t> zs;
  for (const json& bits : payload.at("source_entities")) {
    const auto e = renderer::Entity::from_bits(bits.get<std::uint64_t>());
    ASSERT_TRUE(e);
    zs.push_back(host().world.get<core::ZIndex>(*e)->z);
  }
  EXPECT_TRUE(std::ranges::is_sorted(zs));
  EXPECT_EQ(payload.at("source_entities").back(), members[0].to_bits());  // the highest z last

  // The element link goes the same way.
  state.tabs.push_back(BoardTab{std::string("clip-x"), "Доска"});
  state.active_tab = state.tabs.size() - 1;
  state.selection = std::vector{SelectedElement{5, "shape", {}, json::object(), false}};
  auto link = update(state, Message::CopyElementLink{});
  ASSERT_EQ(link.actions().size(), 1u);
  clipboard.write(std::get<AppTask::WriteClipboard>(link.actions()[0]).text);
  EXPECT_TRUE(clipboard.read_with_xclip().ends_with("/board/clip-x?entity_id=5"));

  // The paste reads the clipboard's payload back on another board.
  clipboard.write(text);
  ASSERT_TRUE(open_other("clip-y"));
  // The id band the service hands this writer: the pasted connector's ends name stable ids.
  host().client_ids.set_client_ordinal(3);
  update(state, Message::ClipboardPasteRead{clipboard.read()});
  EXPECT_EQ(renderer::selected_entities(host()).size(), 1u);  // the frame; its content comes with it
  step();
  std::size_t frames = 0, shapes = 0;
  std::vector<renderer::Entity> pasted_shapes, pasted_lines;
  host().world.view<core::EntityType>().each([&](renderer::Entity e, core::EntityType& type) {
    frames += type.name == "frame";
    if (type.name == "shape") pasted_shapes.push_back(e);
    if (type.name == "line") pasted_lines.push_back(e);
  });
  shapes = pasted_shapes.size();
  EXPECT_EQ(frames, 1u);
  EXPECT_EQ(shapes, 2u);
  // The pasted connector is bound to the pasted shapes, not to the copied ones.
  ASSERT_EQ(pasted_lines.size(), 1u);
  const auto* binding = host().world.get<plugin_line_element::LineBinding>(pasted_lines[0]);
  ASSERT_TRUE(binding && binding->start && binding->end);
  EXPECT_TRUE(std::ranges::count(pasted_shapes, binding->start->target) == 1);
  EXPECT_TRUE(std::ranges::count(pasted_shapes, binding->end->target) == 1);
  EXPECT_EQ(session().canonical->history->undo_contexts().size(), 1u);
}

TEST(ClipboardPayloadReader, ArrayFormAndOptionalFields) {
  const auto from_array = parse_clipboard_payload(R"([1,[[{"type":"transform","x":1}]],[7],null,null,[2,3],[]])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->source_entities, std::vector<std::uint64_t>{7});
  EXPECT_TRUE(from_array->selected_sources.empty());
  EXPECT_EQ(from_array->center, (std::array<float, 2>{2, 3}));
  const auto missing = parse_clipboard_payload(R"({"schema_version":1,"components":[],"center":[0,0],"groups":[]})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid clipboard json: missing field `source_entities`");
  // Without selected sources every entry is selected.
  const auto payload = parse_clipboard_payload(
      R"({"schema_version":1,"components":[[{"type":"x"}],[{"type":"y"}]],"source_entities":[4,5],"center":[0,0],"groups":[[0,1]],"follower_leader_sources":[null,4]})");
  ASSERT_TRUE(payload);
  const core::ComponentRegistry registry;
  const auto response = paste_response(*payload, registry, 1, 1);
  ASSERT_EQ(response.paste_entities.size(), 2u);
  EXPECT_TRUE(response.paste_entities[0].select && response.paste_entities[1].select);
  EXPECT_EQ(response.paste_entities[1].components.back().get(), (json{{"type", "__paste.follower"}, {"leaderSource", 4}}));
  EXPECT_EQ(response.paste_groups, (std::vector<std::vector<std::size_t>>{{0, 1}}));

  // Text from any program: a mistyped "type" is pasted as it is, and nesting deeper than any
  // payload is refused before it is read.
  const auto odd = parse_clipboard_payload(
      R"({"schema_version":1,"components":[[{"type":5},{"type":"parent"}],[{"type":[]}]],"source_entities":[1],"center":[0,0],"groups":[]})");
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(paste_response(*odd, registry, 1, 1).paste_entities.size(), 2u);
  const std::string deep = R"({"schema_version":1,"components":[[)" + std::string(200, '[') + std::string(200, ']') +
                           R"(]],"source_entities":[1],"center":[0,0],"groups":[]})";
  EXPECT_EQ(parse_clipboard_payload(deep).error(), "invalid clipboard json: nested too deep");
}

// A payload any program may have written holds a table past the shown bound: the paste spawns
// its shown cells only, as the board reads a peer's table, and the groups name what is pasted.
TEST(ClipboardPayloadReader, APastedTableSpawnsOnlyItsShownCells) {
  const auto cell = [](std::uint64_t table, std::optional<std::pair<int, int>> at) {
    json c = json::array({{{"type", "shape"}}, {{"type", "group.member"}, {"group", table}}});
    if (at) c.push_back({{"type", "table.cell"}, {"row", at->first}, {"col", at->second}});
    return c;
  };
  struct Case {
    const char* name;
    std::uint64_t rows, cols;
    std::size_t pasted;  // of the seven entries: the table and six cells
    std::vector<std::size_t> group;
  };
  // Cells at (0, 0), (99, 99), (100, 0), (199, 99), one without a place, and one of another table.
  for (const Case& c : {Case{"a 200 x 100 table", 200, 100, 4, {0, 2, 3}}, Case{"a 100 x 100 table", 100, 100, 7, {0, 2, 6}}}) {
    SCOPED_TRACE(c.name);
    json components = json::array({json::array({{{"type", "table.meta"}, {"rows", c.rows}, {"cols", c.cols}}}),
                                   cell(10, std::pair{0, 0}), cell(10, std::pair{99, 99}), cell(10, std::pair{100, 0}),
                                   cell(10, std::pair{199, 99}), cell(10, std::nullopt), cell(99, std::pair{500, 0})});
    const json text = {{"schema_version", 1}, {"components", components}, {"source_entities", {10, 11, 12, 13, 14, 15, 16}},
                       {"center", {0, 0}}, {"groups", {{0, 2, 6}}}};
    const auto payload = parse_clipboard_payload(text.dump());
    ASSERT_TRUE(payload) << payload.error();
    const core::ComponentRegistry registry;
    const auto response = paste_response(*payload, registry, 0, 0);
    ASSERT_EQ(response.paste_entities.size(), c.pasted);
    std::vector<std::uint64_t> sources;
    for (const auto& e : response.paste_entities) sources.push_back(e.source_id.value_or(0));
    const std::vector<std::uint64_t> shown_only{10, 11, 12, 16};
    if (c.rows == 200) {
      EXPECT_EQ(sources, shown_only);
    }
    EXPECT_EQ(response.paste_groups, (std::vector<std::vector<std::size_t>>{c.group}));
  }
}

// A paste over a layout container joins it at the end, in payload order; a container pasted
// there keeps its components, and a paste beside every container takes its items away.
TEST(ClipboardPayloadReader, PastedElementsJoinTheContainerUnderThePointer) {
  scene::PluginDescriptorMap plugins;
  plugins.by_id.emplace(plugin_layout::kPluginId, plugin_layout::make_descriptor());
  core::ComponentRegistry registry;
  plugins.by_id.at(plugin_layout::kPluginId)->register_factories(registry);
  core::World world;
  const auto container = world.spawn_empty_entity();
  (void)registry.lookup("layout")->insert_from_json(world, container, json{{"mode", "grid"}});
  (void)world.insert(container, core::Transform{});
  (void)world.insert(container, core::BoundingBox{-100, -100, 100, 100});
  const auto member = world.spawn_empty_entity();
  (void)world.insert(member, core::Transform{});
  (void)world.insert(member, core::BoundingBox{-10, -10, 10, 10});
  (void)registry.lookup("layout-item")->insert_from_json(world, member, json{{"container", container.to_bits()}});
  const std::vector<core::ElementBehaviorEntry> behaviors{
      {[](const core::World&, core::Entity) { return true; }, std::make_shared<core::ElementBehavior>()}};
  core::InputState input;
  core::ToolState state;
  core::ToolContext ctx{world, input, behaviors, state, &registry, &plugins};
  const auto payload = parse_clipboard_payload(
      R"({"schema_version":1,"components":[[{"type":"shape"}],[{"type":"layout"},{"type":"shape"}],)"
      R"([{"type":"shape"},{"type":"layout-item","container":5,"order":9}]],"source_entities":[4,5,6],"center":[0,0],"groups":[]})");
  ASSERT_TRUE(payload);
  const auto components = [](const core::ToolResponse& r, std::size_t i) {
    json out = json::array();
    for (const auto& c : r.paste_entities[i].components) out.push_back(c.get());
    return out;
  };
  const PasteDrop over{plugins, ctx, 50, 50};
  const auto joined = paste_response(*payload, registry, 0, 0, &over);
  ASSERT_EQ(joined.paste_entities.size(), 3u);
  const auto item = [&](int order) {
    return json{{"type", "layout-item"}, {"container", container.to_bits()}, {"order", order},
                {"width", {{"kind", "auto"}}}, {"height", {{"kind", "auto"}}}};
  };
  EXPECT_EQ(components(joined, 0)[1], item(1));
  EXPECT_EQ(components(joined, 1), json::parse(R"([{"type":"layout"},{"type":"shape"}])"));
  EXPECT_EQ(components(joined, 2)[1], item(3));
  const PasteDrop beside{plugins, ctx, 500, 50};
  EXPECT_EQ(components(paste_response(*payload, registry, 0, 0, &beside), 2), json::parse(R"([{"type":"shape"}])"));
}

// Tricky texts: the reader answers each exactly as reading the JSON tree does (the payload
// to the bit, or the same error text), and ordinary payloads never need the tree.
TEST(ClipboardPayloadReader, AnswersAsTheTreeReaderDoes) {
  const std::string head = R"({"schema_version":1,"source_entities":[1],"center":[0,0],"groups":[],"components":[[)";
  const std::string tail = "]]}";
  // Components and their values, wrapped into a payload.
  const auto with = [&](std::string_view components) { return head + std::string(components) + tail; };
  const std::string nested_128 = std::string(125, '[') + std::string(125, ']');  // the payload's three levels + 125
  const std::string nested_129 = std::string(126, '[') + std::string(126, ']');
  struct Case {
    const char* name;
    std::string text;
    bool in_one_pass;  // read without the tree
  };
  const std::vector<Case> cases = {
      {"copied shape", with(R"({"type":"transform","position":[1.5,-2],"rotation":0,"scale":[1,1]},{"type":"shape","size":[24,24]})"), true},
      {"white space everywhere", " \r\n\t{ \"schema_version\" : 1 , \"components\" : [ [ { \"type\" : \"x\" } ] ] , "
                                 "\"source_entities\" : [ ] , \"center\" : [ 0 , 0 ] , \"groups\" : [ ] }\n ", true},
      {"byte order mark", "\xEF\xBB\xBF" + with("{}"), true},
      {"broken byte order mark", "\xEF\xBB" + with("{}"), false},
      {"escapes", with(R"("\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000")"), true},
      {"lone high surrogate", with(R"("\ud83d")"), false},
      {"high surrogate and a letter", with(R"("\ud83dx")"), false},
      {"high surrogate and no low", with(R"("\ud83d\u0041")"), false},
      {"lone low surrogate", with(R"("\ude00")"), false},
      {"bad escape", with(R"("\x")"), false},
      {"short \\u", with(R"("\u12")"), false},
      {"raw UTF-8", with("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""), true},
      {"overlong UTF-8", with("\"\xC0\x80\""), false},
      {"encoded surrogate", with("\"\xED\xA0\x80\""), false},
      {"past U+10FFFF", with("\"\xF4\x90\x80\x80\""), false},
      {"cut UTF-8", with("\"\xE2\x82\""), false},
      {"control byte in a string", with("\"a\tb\""), false},
      {"numbers", with("0,-0,-0.0,1.5e3,1E+2,2e-2,18446744073709551615,-9223372036854775808"), true},
      {"past the unsigned range", with("18446744073709551616,-9223372036854775809"), true},
      {"three hundred digits", with(std::string(300, '9')), true},
      {"overflowing double", with("1e400"), false},
      {"underflowing double", with("1e-400,-4.9e-324"), false},  // left to the tree
      {"leading zero", with("01"), false},
      {"bare point", with("1."), false},
      {"point first", with(".5"), false},
      {"plus sign", with("+1"), false},
      {"lone minus", with("-"), false},
      {"exponent without digits", with("1e+"), false},
      {"literals", with("true,false,null,[],{}"), true},
      {"cut literal", with("tru"), false},
      {"repeated key in a component", with(R"({"type":"a","b":1,"type":"c"})"), true},
      {"repeated field, the last one good", R"({"schema_version":1,"components":[],"source_entities":[],"center":null,"groups":[],"center":[1,2]})", false},
      {"repeated field, the last one bad", R"({"schema_version":1,"components":[],"source_entities":[],"center":[1,2],"groups":[],"center":null})", false},
      {"128 levels", with(nested_128), true},
      {"129 levels", with(nested_129), false},
      {"deep unknown field", R"({"schema_version":1,"x":)" + std::string(127, '[') + std::string(127, ']') +
                                 R"(,"components":[],"source_entities":[],"center":[0,0],"groups":[]})", true},
      {"too deep unknown field", R"({"schema_version":1,"x":)" + std::string(128, '[') + std::string(128, ']') +
                                     R"(,"components":[],"source_entities":[],"center":[0,0],"groups":[]})", false},
      {"trailing text", with("{}") + "x", false},
      {"a NUL after the payload", with("{}") + std::string(1, '\0') + "x", false},
      {"array form with more", R"([1,[[{"type":"x"}]],[7],null,null,[2.5,3],[[0]],"more",{"a":[]}])", true},
      {"short array form", R"([1,[[{"type":"x"}]],[7],null,null,[2.5,3]])", false},
      {"version 1.0", R"({"schema_version":1.0,"components":[],"source_entities":[],"center":[0,0],"groups":[]})", false},
      {"version as text", R"({"schema_version":"1","components":[],"source_entities":[],"center":[0,0],"groups":[]})", false},
      {"version 2", R"({"schema_version":2,"components":[],"source_entities":[],"center":[0,0],"groups":[]})", false},
      {"version -0", R"({"schema_version":-0,"components":[],"source_entities":[],"center":[0,0],"groups":[]})", false},
      {"centre of three", R"({"schema_version":1,"components":[],"source_entities":[],"center":[0,0,0],"groups":[]})", false},
      {"centre with null", R"({"schema_version":1,"components":[],"source_entities":[],"center":[null,0],"groups":[]})", false},
      {"centre of every kind", R"({"schema_version":1,"components":[],"source_entities":[],"center":[18446744073709551615,-16777217],"groups":[]})", true},
      {"entities -0 and null lists", R"({"schema_version":1,"components":[],"source_entities":[-0],"selected_sources":null,"follower_leader_sources":null,"center":[0,0],"groups":[[-0,3]]})", true},
      {"negative entity", R"({"schema_version":1,"components":[],"source_entities":[-1],"center":[0,0],"groups":[]})", false},
      {"fractional entity", R"({"schema_version":1,"components":[],"source_entities":[1.0],"center":[0,0],"groups":[]})", false},
      {"followers", R"({"schema_version":1,"components":[],"source_entities":[],"follower_leader_sources":[null,5,null],"center":[0,0],"groups":[]})", true},
      {"follower of text", R"({"schema_version":1,"components":[],"source_entities":[],"follower_leader_sources":["5"],"center":[0,0],"groups":[]})", false},
      {"entry not a list", R"({"schema_version":1,"components":[{}],"source_entities":[],"center":[0,0],"groups":[]})", false},
      {"group not a list", R"({"schema_version":1,"components":[],"source_entities":[],"center":[0,0],"groups":[1]})", false},
      {"missing groups", R"({"schema_version":1,"components":[],"source_entities":[],"center":[0,0]})", false},
      {"not a payload", "[]", false},
      {"a number", "1", false},
      {"empty", "", false},
      {"missing comma", with(R"({"a":1 "b":2})"), false},
      {"trailing comma", with(R"({"a":1,})"), false},
      {"key not a string", with(R"({a:1})"), false},
      {"cut off", with("{}").substr(0, 40), false},
  };
  for (const Case& c : cases) {
    const auto tree = read_clipboard_payload_tree(c.text);
    const auto payload = parse_clipboard_payload(c.text);
    EXPECT_EQ(read_clipboard_payload_in_one_pass(c.text).has_value(), c.in_one_pass) << c.name;
    ASSERT_EQ(payload.has_value(), tree.has_value()) << c.name;
    if (tree) {
      EXPECT_TRUE(same_payload(*payload, *tree)) << c.name;
    } else {
      EXPECT_EQ(payload.error(), tree.error()) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarvel::desktop
