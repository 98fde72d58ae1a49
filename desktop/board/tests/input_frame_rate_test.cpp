// One sequence of input events through the board's event path — double clicks into a text box,
// a shape's label, a sticky note, a mind-map root, a table cell and a task card's title, a burst
// of typed keys into each, a press with moves and a release — handed over one per frame, all in
// one frame and in bursts of five, with the echoes of the program's own commits and a peer's
// update arriving in between: the document ends the same, with every text as it was typed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <variant>

#include "board_fixture.hpp"
#include "frame_stepper.hpp"
#include "roboto_fonts.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/crdt/update.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/controls.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/camera.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;
using testing::BoardTest;
using testing::eventually;

constexpr std::uint64_t kBand = std::uint64_t{1} << 32;
constexpr std::uint64_t kText = kBand + 1, kShape = kBand + 2, kNote = kBand + 3, kRoot = kBand + 4,
                        kTable = kBand + 5, kCell = kBand + 6, kCellRight = kBand + 7, kCard = kBand + 8,
                        kStack = kBand + 9;
constexpr const char* kTyped = "Launch plan";
constexpr std::uint32_t kWidth = 1000, kHeight = 640;

json modes() { return {{"text.content", "crdt_text"}}; }

json spawn(std::uint64_t id, json components) {
  return {{"op", "spawn"}, {"entity", id}, {"components", std::move(components)}};
}

json table_cell(std::uint64_t id, float x, float y, int col) {
  return spawn(id, {{{"type", "entity_type"}, {"entity_type", "table-cell"}},
                    {{"type", "transform"}, {"position", {x, y}}, {"rotation", 0}, {"scale", {1, 1}}},
                    {{"type", "bounds"}, {"size", {221.5, 121.5}}},
                    {{"type", "shape"}, {"shape", "rect"}, {"position", {x, y}}, {"size", {221.5, 121.5}},
                     {"fill", "#FFFFFF"}, {"strokeColor", "#9CA3AF"}, {"strokeWidth", 1.5}, {"textLayoutMode", "bounds"}},
                    {{"type", "group.member"}, {"group", kTable}},
                    {{"type", "table.cell"}, {"row", 0}, {"col", col}}});
}

// Every kind with an empty text, as the program writes them, within the first view.
json board_ops() {
  return json::array(
      {spawn(kText, {{{"type", "text.content"}, {"x", -460}, {"y", -280}, {"width", 260},
                      {"blocks", {{{"type", "paragraph"}, {"text", ""}}}}}}),
       spawn(kShape, {{{"type", "transform"}, {"position", {-80, -220}}},
                      {{"type", "shape"}, {"shape", "rect"}, {"size", {180, 100}}, {"fill", "#FFFFFF"}}}),
       spawn(kNote, {{{"type", "sticker"}, {"x", 250}, {"y", -200}, {"width", 160}, {"height", 180}, {"color", "#FFF59D"}}}),
       spawn(kRoot, {{{"type", "mindmap.node"}, {"root", kRoot}, {"x", -330}, {"y", 80}},
                     {{"type", "entity_type"}, {"entity_type", "mindmap-node"}}}),
       spawn(kTable, {{{"type", "entity_type"}, {"entity_type", "table"}},
                      {{"type", "group"}},
                      {{"type", "group.members"}, {"members", {kCell, kCellRight}}},
                      {{"type", "table.meta"}, {"rows", 1}, {"cols", 2}}}),
       table_cell(kCell, -60, 60, 0), table_cell(kCellRight, 161.5f, 60, 1),
       spawn(kCard, {{{"type", "task-card"}, {"title", ""}, {"width", 300}, {"height", 120}, {"x", 330}, {"y", 200}}}),
       spawn(kStack, {{{"type", "sticker-stack"}, {"x", -200}, {"y", 250}, {"width", 176}, {"height", 176}, {"color", "#FFF59D"}}})});
}

// The peer's edit that arrives while the note is typed into: the note's colour and the shape's fill.
json peer_ops() {
  return json::array(
      {{{"op", "set_field"}, {"entity", kNote}, {"component", "sticker"}, {"field", "color"}, {"value", "#AEE1FF"}},
       {{"op", "set_field"}, {"entity", kShape}, {"component", "shape"}, {"field", "fill"}, {"value", "#FF0000"}}});
}

// One input event at a point of the board, or the peer's update.
struct Pointer {
  std::uint8_t phase;
  float x, y;  // world units
  std::uint16_t button, buttons;
};
struct Key {
  bool pressed;
  BoardKeyRecord key;
};
struct PeerUpdate {};
using Input = std::variant<Pointer, Key, PeerUpdate>;

void double_click(std::vector<Input>& out, float x, float y) {
  for (int i = 0; i < 2; ++i) {
    out.push_back(Pointer{kPointerDown, x, y, 0, 1});
    out.push_back(Pointer{kPointerUp, x, y, 0, 0});
  }
}
void type(std::vector<Input>& out, std::string_view text) {
  for (const char c : text) {
    const std::string s(1, c);
    const std::string code = c == ' ' ? "Space" : "Key" + std::string(1, char(std::toupper(c)));
    out.push_back(Key{true, {code, s, s}});
    out.push_back(Key{false, {code, s, std::nullopt}});
  }
}
// A press, `moves` moves along the line and the release at its end.
void drag(std::vector<Input>& out, std::pair<float, float> from, std::pair<float, float> to, int moves) {
  out.push_back(Pointer{kPointerDown, from.first, from.second, 0, 1});
  for (int i = 1; i <= moves; ++i) {
    const float t = float(i) / float(moves);
    out.push_back(Pointer{kPointerMove, from.first + t * (to.first - from.first), from.second + t * (to.second - from.second),
                          kNoButton, 1});
  }
  out.push_back(Pointer{kPointerUp, to.first, to.second, 0, 0});
}
void escape(std::vector<Input>& out) {
  out.push_back(Key{true, {"Escape", "Escape", std::nullopt}});
  out.push_back(Key{false, {"Escape", "Escape", std::nullopt}});
}

// Each editor opened by a double click and typed into; the peer's update comes in the middle of
// the note's text; then the shape is pressed, dragged in five moves and let go, and its corner
// handle is pulled out; the text box's text is selected by a drag and typed over; the table's
// column border is dragged; a note is pulled off the stack.
std::vector<Input> script() {
  std::vector<Input> out;
  const std::vector<std::pair<float, float>> editors{{-330, -260}, {-80, -220}, {250, -200}, {-330, 80}, {-60, 60}, {330, 200}};
  for (const auto& [x, y] : editors) {
    double_click(out, x, y);
    if (x == 250) {
      type(out, "Launch");
      out.push_back(PeerUpdate{});
      type(out, " plan");
    } else {
      type(out, kTyped);
    }
    escape(out);
  }
  drag(out, {-80, -220}, {-20, -180}, 5);
  // Its bottom-right corner, where the drag left it, pulled out by (40, 30).
  drag(out, {70, -130}, {110, -100}, 4);
  // The text box's text selected by a drag across it and typed over.
  double_click(out, -330, -260);
  drag(out, {-300, -266}, {-449, -266}, 4);
  type(out, "Go");
  escape(out);
  // The border between the table's columns, the table selected by a click, hovered first and
  // dragged 50 to the left.
  out.push_back(Pointer{kPointerDown, 120, 100, 0, 1});
  out.push_back(Pointer{kPointerUp, 120, 100, 0, 0});
  out.push_back(Pointer{kPointerMove, 50.75f, 60, kNoButton, 0});
  drag(out, {50.75f, 60}, {0.75f, 60}, 5);
  // A note pulled off the stack.
  drag(out, {-200, 250}, {-150, 470}, 10);
  return out;
}

class InputFrameRateTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    set_now_ms([this] { return now; });
    reset_click_tracker();
    set_board_modifiers({});
    pending_local_commits_tls().clear();
    board_last_activity_ms_tls() = 0.0;
  }
  void TearDown() override {
    close();
    set_now_ms({});
    pending_local_commits_tls().clear();
    (void)take_reload_requests();
  }

  void close() {
    if (board.empty()) return;
    active_board_id_tls().clear();
    board_runtimes_tls().remove(board).reset();
    session = nullptr;
    board.clear();
  }

  // A board seeded with every kind, open and active, its text laid out with Roboto.
  void open(const std::string& id) {
    board = id;
    service.command({{"cmd", "board"}, {"id", id}, {"record", {{"id", id}, {"title", "Доска " + id}}}});
    service.command({{"cmd", "edit"}, {"board", id}, {"map", "meta"}, {"key", "schema_version"}, {"value", 2}});
    board_peer::YjsDoc writer(yjs, "seed-" + id, 77, modes());
    writer.apply(base_of(id));
    const auto seeded = writer.commit(board_ops());
    service.command({{"cmd", "apply"}, {"board", id}, {"update_b64", client::base64_encode(seeded)}});
    // The peer's edit is made now against the seeded document and held by the stand-in.
    peer = std::make_unique<board_peer::YjsDoc>(yjs, "peer-" + id, 301, modes());
    peer->apply(base_of(id));
    peer->apply(seeded);
    const auto update = peer->commit(peer_ops());
    peer_seq = service.command({{"cmd", "apply"}, {"board", id}, {"update_b64", client::base64_encode(update)}})
                   .at("seq")
                   .get<std::int64_t>();

    auto built = build_board_session(device, queue, loaded(id));
    ASSERT_TRUE(built.has_value()) << (built ? "" : built.error());
    session = built->get();
    board_runtimes_tls().insert(id, std::move(*built));
    active_board_id_tls() = id;
    session->scene->now_ms = [this] { return now; };
    for (auto& p : session->scene->render_plugins()) {
      if (auto* text = dynamic_cast<plugin_text_element::TextElementPlugin*>(p.get())) {
        *text->font_store()->borrow_mut() = plugin_text::testing::roboto_store();
      }
    }
    ASSERT_TRUE(eventually([&] { return sockets(id) >= 1; }));
    stepper.emplace(kWidth, kHeight);
    for (int i = 0; i < 3; ++i) frame();
  }

  // A frame step with whatever reached the session meanwhile.
  void frame() {
    now += 16;
    std::vector<client::RealtimeEvent> inbox = std::move(held);
    held.clear();
    while (auto e = session->inbox->try_recv()) inbox.push_back(std::move(*e));
    for (const auto& e : inbox) {
      if (const auto* u = std::get_if<client::RemoteUpdate>(&e)) session->observed_seq = std::max(session->observed_seq, u->seq);
    }
    (void)stepper->step(device, *session, board, std::move(inbox));
  }

  // The stand-in sends the peer's held update; it is in the session's hands once it came.
  void release_peer_update() {
    service.command({{"cmd", "ws_update_frames"}, {"board", board}, {"seqs", json::array({peer_seq})}});
    ASSERT_TRUE(eventually([&] {
      while (auto e = session->inbox->try_recv()) held.push_back(std::move(*e));
      return std::ranges::any_of(held, [&](const auto& e) {
        const auto* u = std::get_if<client::RemoteUpdate>(&e);
        return u && u->seq == peer_seq;
      });
    })) << "the peer's update";
  }

  void deliver(const Input& input) {
    now += 4;
    if (const auto* p = std::get_if<Pointer>(&input)) {
      const auto [sx, sy] = renderer::world_to_screen(session->scene->render_camera(), p->x, p->y);
      board_controls_pointer(p->phase, sx, sy, p->button, p->buttons);
    } else if (const auto* k = std::get_if<Key>(&input)) {
      handle_board_key(k->pressed, k->key);
    } else {
      release_peer_update();
    }
  }

  // The script with a frame after every `burst` events (0: none until the end); then frames
  // until the stand-in holds everything the session wrote.
  json run(const std::string& id, std::size_t burst) {
    open(id);
    if (HasFatalFailure()) return json();
    const std::vector<Input> inputs = script();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      deliver(inputs[i]);
      if (HasFatalFailure()) return json();
      if (burst != 0 && (i + 1) % burst == 0) frame();
    }
    for (int i = 0; i < 3; ++i) frame();
    now += 2000;
    const crdt::Doc& doc = *session->canonical->doc;
    const bool held_all = eventually([&] {
      frame();
      const std::uint64_t written = clock_of(doc.state_vector(), doc.client_id());
      return held.empty() && clock_of(stand_in_state(), doc.client_id()) >= written;
    }, std::chrono::seconds(20));
    EXPECT_TRUE(held_all) << "the stand-in lacks our commits";
    json out = document();
    close();
    return out;
  }

  crdt::StateVector stand_in_state() {
    const json answer = service.command(
        {{"cmd", "diff"}, {"board", board}, {"state_vector_b64", client::base64_encode(crdt::encode_state_vector({}))}});
    const auto sv = client::base64_decode(answer.at("state_vector_b64").get<std::string>());
    if (!sv) return {};
    auto decoded = crdt::decode_state_vector(*sv);
    return decoded ? std::move(*decoded) : crdt::StateVector{};
  }
  static std::uint64_t clock_of(const crdt::StateVector& sv, std::uint64_t client) {
    const auto it = sv.find(client);
    return it == sv.end() ? 0 : it->second;
  }

  // The stand-in's document as a yjs client reads it: entities by id, and the structural texts.
  json document() {
    board_peer::YjsDoc reader(yjs, "reader-" + board, 190, modes());
    reader.apply(*client::base64_decode(ws_stats(board).at("update_b64").get<std::string>()));
    return {{"entities", board_peer::by_id(reader.snapshot())}, {"texts", reader.texts()}};
  }

  std::string board;
  BoardSession* session = nullptr;
  std::unique_ptr<board_peer::YjsDoc> peer;
  std::int64_t peer_seq = 0;
  std::vector<client::RealtimeEvent> held;
  std::optional<testing::FrameStepper> stepper;
  double now = 3'000'000.0;
};

std::string plain(const json& blocks) {
  std::string out;
  for (const auto& b : blocks.is_array() ? blocks : json::array()) {
    if (!out.empty()) out += "\n";
    if (b.contains("text") && b["text"].is_string()) out += b["text"].get<std::string>();
    for (const auto& s : b.value("spans", json::array())) out += s.value("text", "");
  }
  return out;
}

// What each element's text reads in the document.
json texts_of(const json& doc) {
  const json& e = doc.at("entities");
  const auto field = [&](std::uint64_t id, const char* key) { return e.value(std::to_string(id), json::object()).value(key, json::object()); };
  json text_box = doc.at("texts").value(std::to_string(kText) + "/text.content", json::array());
  return {{"text box", plain(text_box)},
          {"shape", plain(field(kShape, "shape").value("blocks", json::array()))},
          {"note", plain(field(kNote, "sticker").value("blocks", json::array()))},
          {"mind-map root", field(kRoot, "mindmap.node").value("title", "")},
          {"table cell", plain(field(kCell, "shape").value("blocks", json::array()))},
          {"task card", field(kCard, "task-card").value("title", "")}};
}

TEST_F(InputFrameRateTest, TheSameInputGivesTheSameDocumentWhateverTheFramesBetween) {
  const json each_frame = run("rate-each", 1);
  if (HasFatalFailure()) return;
  const json typed = {{"text box", "Go"},         {"shape", kTyped},      {"note", kTyped},
                      {"mind-map root", kTyped}, {"table cell", kTyped}, {"task card", kTyped}};
  EXPECT_EQ(texts_of(each_frame), typed) << each_frame.dump();
  // The drag and the corner handle both took: moved by (60, 40), then 40 by 30 larger.
  const json& shape = each_frame.at("entities").at(std::to_string(kShape));
  const auto near = [](const json& pair, float x, float y) {
    return pair.is_array() && pair.size() == 2 && std::abs(pair[0].get<double>() - x) < 0.01 &&
           std::abs(pair[1].get<double>() - y) < 0.01;
  };
  EXPECT_TRUE(near(shape.at("shape").value("size", json()), 220, 130)) << shape.dump();
  EXPECT_TRUE(near(shape.at("transform").value("position", json()), 0, -165)) << shape.dump();
  const json& cell = each_frame.at("entities").at(std::to_string(kCell));
  EXPECT_NEAR(cell.at("shape").at("size").at(0).get<double>(), 171.5, 0.01) << "the column border moved: " << cell.dump();
  // The note pulled off the stack lies where the pointer let it go.
  std::vector<json> notes;
  for (const auto& [id, e] : each_frame.at("entities").items()) {
    if (e.contains("sticker") && id != std::to_string(kNote)) notes.push_back(e);
  }
  ASSERT_EQ(notes.size(), 1u) << each_frame.dump();
  EXPECT_GT(notes[0].value("transform", json::object()).value("position", json::array({0, 0})).at(1).get<double>(), 400)
      << notes[0].dump();
  for (const std::size_t burst : {std::size_t{0}, std::size_t{5}}) {
    const json other = run("rate-burst-" + std::to_string(burst), burst);
    if (HasFatalFailure()) return;
    const std::string what = burst == 0 ? "all in one frame" : "bursts of " + std::to_string(burst);
    EXPECT_EQ(texts_of(other), typed) << what;
    EXPECT_EQ(testing::differences(other.at("entities"), each_frame.at("entities"), what, "one per frame"), "");
  }
}

}  // namespace
}  // namespace tarvel::desktop::board
