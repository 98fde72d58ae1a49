// A text edit of every kind that keeps its text as one value, typed through the canvas host of
// the default plugin table (a text box's text is merged in the document and written by the native
// editor instead), while a yjs peer of the board document writes the same element: the same text
// during the edit (A), the same text right after the edit ends, before its commit or concurrently
// with it (B), another field of the element during the edit or right after it (C). The open
// editor keeps what the user types, the commit writes only the fields the edit changed, and then
// both documents agree and the running world shows what a fresh load of the document shows.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_peer.hpp"
#include "converge_board.hpp"
#include "host_keys.hpp"
#include "roboto_fonts.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/plugins/flip-card/components.hpp"
#include "tarvel/plugins/sticker/behavior.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"

namespace tarvel::renderer {
namespace {

using namespace board_peer;
namespace ym = core::yrs_map;

constexpr std::uint64_t kBand = std::uint64_t{1} << 32;
constexpr std::uint64_t kElement = kBand + 10, kTable = kBand + 11, kRightCell = kBand + 12;

json blocks(const std::string& text) { return json::array({{{"type", "paragraph"}, {"spans", {{{"text", text}}}}}}); }
std::string blocks_text(const json& value) {
  std::string out;
  for (const auto& b : value.is_array() ? value : json::array()) {
    for (const auto& s : b.value("spans", json::array())) out += s.value("text", "");
    if (b.contains("text") && b["text"].is_string()) out += b["text"].get<std::string>();
  }
  return out;
}
json spawn(std::uint64_t id, json components) {
  return {{"op", "spawn"}, {"entity", id}, {"components", std::move(components)}};
}
json table_cell(std::uint64_t id, float x, int col, const std::string& text) {
  json shape = {{"type", "shape"}, {"shape", "rect"}, {"position", {x, 0}}, {"size", {221.5, 121.5}},
                {"fill", "#FFFFFF"}, {"strokeColor", "#9CA3AF"}, {"strokeWidth", 1.5}, {"textLayoutMode", "bounds"}};
  if (!text.empty()) shape["blocks"] = blocks(text);
  return spawn(id, {{{"type", "entity_type"}, {"entity_type", "table-cell"}},
                    {{"type", "transform"}, {"position", {x, 0}}, {"rotation", 0}, {"scale", {1, 1}}},
                    {{"type", "bounds"}, {"size", {221.5, 121.5}}},
                    std::move(shape),
                    {{"type", "group.member"}, {"group", kTable}},
                    {{"type", "table.cell"}, {"row", 0}, {"col", col}}});
}

// One text-bearing kind: how the peer writes it, where its text and one other field live in the
// document, where a double click opens its editor and which entity shows the text.
struct Kind {
  const char* name;
  json spawn_ops;
  std::string key;         // the component holding the text
  std::string text_field;  // its text field
  std::function<json(const std::string&)> text_value;
  std::function<std::string(const json&)> text_of;  // of the field's value
  std::string other_field;
  json other_value;
  core::Vec2 edit_at;  // world point, the element placed at the origin
  std::function<std::optional<core::Entity>(const core::World&, core::Entity)> text_entity;
};

std::optional<core::Entity> itself(const core::World&, core::Entity e) { return e; }

std::vector<Kind> kinds() {
  const auto as_blocks = [](const std::string& t) { return blocks(t); };
  const auto as_string = [](const std::string& t) { return json(t); };
  const auto string_text = [](const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  const core::Rect title = plugin_sticker::stack_title_rect(176, 176);
  return {
      {"sticky note",
       json::array({spawn(kElement, {{{"type", "sticker"}, {"x", 0}, {"y", 0}, {"width", 160}, {"height", 180},
                                      {"color", "#FFF59D"}, {"blocks", blocks("Old")}}})}),
       "sticker", "blocks", as_blocks, blocks_text, "color", "#AEE1FF", {0, 0}, itself},
      {"stack title",
       json::array({spawn(kElement, {{{"type", "sticker-stack"}, {"x", 0}, {"y", 0}, {"width", 176}, {"height", 176},
                                      {"color", "#FFF59D"}, {"blocks", blocks("Old")}}})}),
       "sticker-stack", "blocks", as_blocks, blocks_text, "color", "#AEE1FF",
       {(title.min_x + title.max_x) / 2, (title.min_y + title.max_y) / 2},
       [](const core::World& w, core::Entity e) -> std::optional<core::Entity> {
         const auto* link = w.get<plugin_sticker::StickerStackVisualLink>(e);
         if (!link || !w.alive(link->title())) return std::nullopt;
         return link->title();
       }},
      {"mind-map node",
       json::array({spawn(kElement, {{{"type", "mindmap.node"}, {"root", kElement}, {"x", 0}, {"y", 0}, {"title", "Old"},
                                      {"branchColor", "#7C5CFF"}},
                                     {{"type", "entity_type"}, {"entity_type", "mindmap-node"}}})}),
       "mindmap.node", "title", as_string, string_text, "branchColor", "#FF8A00", {0, 0}, itself},
      {"task card",
       json::array({spawn(kElement, {{{"type", "task-card"}, {"x", 0}, {"y", 0}, {"width", 300}, {"height", 120},
                                      {"title", "Old"}, {"color", "#4C6FFF"}}})}),
       "task-card", "title", as_string, string_text, "color", "#FF4D4F", {0, 0}, itself},
      {"table cell",
       json::array({spawn(kTable, {{{"type", "entity_type"}, {"entity_type", "table"}},
                                   {{"type", "group"}},
                                   {{"type", "group.members"}, {"members", {kElement, kRightCell}}},
                                   {{"type", "table.meta"}, {"rows", 1}, {"cols", 2}}}),
                    table_cell(kElement, 0, 0, "Old"), table_cell(kRightCell, 221.5f, 1, "")}),
       "shape", "blocks", as_blocks, blocks_text, "fill", "#FFF59D", {0, 0}, itself},
      {"shape label",
       json::array({spawn(kElement, {{{"type", "transform"}, {"position", {0, 0}}},
                                     {{"type", "shape"}, {"shape", "rect"}, {"size", {180, 100}}, {"fill", "#FFFFFF"},
                                      {"blocks", blocks("Old")}}})}),
       "shape", "blocks", as_blocks, blocks_text, "fill", "#FFF59D", {0, 0}, itself},
      {"flip card face",
       json::array({spawn(kElement, {{{"type", "flip-card"}, {"x", 0}, {"y", 0}, {"width", 240}, {"height", 160},
                                      {"front", {{"blocks", blocks("Old")}, {"backgroundColor", "#FFFFFF"}}},
                                      {"back", {{"blocks", blocks("Back")}, {"backgroundColor", "#FFFFFF"}}},
                                      {"textColor", "#191919"}}})}),
       "flip-card", "front",
       [](const std::string& t) { return json{{"blocks", blocks(t)}, {"backgroundColor", "#FFFFFF"}}; },
       [](const json& v) { return blocks_text(v.is_object() ? v.value("blocks", json::array()) : json::array()); },
       "textColor", "#D32F2F", {0, 0},
       [](const core::World& w, core::Entity e) { return plugin_flip_card::find_flip_card_text_face(w, e); }},
  };
}

// When the peer's write comes, against the user's edit.
enum class Timing {
  untyped,       // while the editor is open, and nothing is typed
  during,        // between two keys
  before_commit, // after Escape, taken before the frame that commits the edit
  concurrent,    // after Escape, written before the peer has the commit, taken after it
};
struct Case {
  const char* id;
  const char* name;
  bool same_text;  // the peer writes the text (A, B), else the other field (C)
  Timing timing;
};
constexpr Case kCases[] = {
    {"A_Untyped", "A: the peer sets the text while the editor is open and nothing is typed", true, Timing::untyped},
    {"A_During", "A: the peer sets the text during the edit", true, Timing::during},
    {"B_AtTheEnd", "B: the peer sets the text as the edit ends", true, Timing::before_commit},
    {"B_Concurrent", "B: the peer sets the text concurrently with the commit", true, Timing::concurrent},
    {"C_During", "C: the peer sets another field during the edit", false, Timing::during},
    {"C_AtTheEnd", "C: the peer sets another field as the edit ends", false, Timing::before_commit},
};

// One run: a host of our program with its board document, and the peer's document.
class EditRun {
 public:
  EditRun(YjsProcess& process, const Kind& kind, int n)
      : kind_(kind), host_(testing::converge_host(now_)), ours_(service_base(), 11) {
    auto schema = ym::doc_schema_table_from_registry(*host_->component_registry);
    json modes = json::object();
    for (const auto& [key, mode] : schema.storage_modes) modes[key] = std::string(ym::storage_mode_name(mode));
    ours_.state.schema = std::make_shared<const ym::DocSchemaTable>(std::move(schema));
    peer_.emplace(process, "converge-" + std::to_string(n), 7, modes);
    peer_->apply(service_base());
    host_->event_callback = [this](HostEvent e) { send(e); };
    receive(peer_->commit(kind.spawn_ops));
    for (int i = 0; i < 3; ++i) frame();
  }

  CanvasHost& host() { return *host_; }
  core::Entity element() { return *host_->world.resolve_entity(kElement); }

  void frame() {
    now_ += 16;
    (void)host_frame_update(*host_, gpu::TextureView{}, 800, 600);
  }
  // The board session's part: our commit into our document, its update to the peer.
  void send(const HostEvent& event) {
    if (event.name != "world_commit" || !event.payload) return;
    const json& payload = event.payload->get();
    ASSERT_TRUE(payload.contains("ops")) << payload.dump();
    auto mutations = core::yrs_mutations_from_json(payload["ops"]);
    ASSERT_TRUE(mutations.has_value()) << mutations.error();
    const Bytes update = ours_.commit(*mutations);
    if (hold_sends_) {
      held_.push_back(update);
    } else {
      peer_->apply(update);
    }
  }
  void receive(const Bytes& update) {
    ASSERT_FALSE(update.empty());
    receive_into_world(ours_, host_->world, *host_->component_registry, update);
  }
  // The peer's write of one field of the element, as a yjs transaction.
  Bytes peer_sets(const std::string& field, const json& value) {
    return peer_->commit(json::array(
        {{{"op", "set_field"}, {"entity", kElement}, {"component", kind_.key}, {"field", field}, {"value", value}}}));
  }
  void release_held() {
    hold_sends_ = false;
    for (const Bytes& u : held_) peer_->apply(u);
    held_.clear();
  }
  void hold_sends() { hold_sends_ = true; }

  bool open_editor() {
    const auto [sx, sy] = world_to_screen(host_->render_camera(), kind_.edit_at.x, kind_.edit_at.y);
    plugin_text::testing::host_click(*host_, sx, sy, 1);
    now_ += 30;
    plugin_text::testing::host_click(*host_, sx, sy, 2);
    return !host_->tool_state().editing.empty();
  }
  void select_all() {
    KeyInput k;
    k.code = "KeyA";
    k.key = "a";
    k.ctrl = true;
    host_handle_input(*host_, k);
  }
  void type(std::string_view text) {
    now_ += 20;
    plugin_text::testing::host_type_keys(*host_, text);
  }
  void escape() { plugin_text::testing::host_key(*host_, "Escape", "Escape"); }

  // The text the element shows.
  std::string shown_text(CanvasHost& host, core::Entity e) const {
    const auto t = kind_.text_entity(host.world, e);
    const auto* c = t ? host.world.get<plugin_text::TextBoxContent>(*t) : nullptr;
    return c ? plugin_text::blocks_to_plain_text(c->blocks) : "<no text>";
  }
  // What a user sees of the element: its text, and both fields as its component writes them.
  json picture(CanvasHost& host, core::Entity e) const {
    const auto c = core::component_json_by_key(*host.component_registry, host.world, e, kind_.key).value_or(json::object());
    return {{"shown", shown_text(host, e)},
            {"text", kind_.text_of(c.value(kind_.text_field, json()))},
            {"other", c.value(kind_.other_field, json())}};
  }
  json live_picture() { return picture(*host_, element()); }

  // The element in a program that opens the board now, from our document.
  json fresh_picture() {
    double now = now_;
    auto fresh = testing::host_opening(*ours_.state.doc, now);
    return picture(*fresh, *fresh->world.resolve_entity(kElement));
  }
  // Both documents hold one state; the element's fields there.
  json document() {
    const json theirs = by_id(peer_->snapshot());
    auto mine = ym::read_entities_snapshot(*ours_.state.doc);
    EXPECT_TRUE(mine.has_value());
    EXPECT_EQ(by_id(mine.value_or(json())), theirs) << "the documents differ";
    const json c = theirs.value(std::to_string(kElement), json::object()).value(kind_.key, json::object());
    return {{"text", kind_.text_of(c.value(kind_.text_field, json()))}, {"other", c.value(kind_.other_field, json())}};
  }

 private:
  const Kind& kind_;
  double now_ = 1'000'000.0;
  std::unique_ptr<CanvasHost> host_;
  OurPeer ours_;
  std::optional<YjsDoc> peer_;
  bool hold_sends_ = false;
  std::vector<Bytes> held_;
};

using Param = testing::KindCase;
std::vector<Param> all_params() { return testing::every_kind_case(kinds().size(), std::size(kCases)); }
std::string param_name(const ::testing::TestParamInfo<Param>& info) {
  return testing::kind_case_name(kinds()[info.param.kind].name, kCases[info.param.the_case].id);
}

// One yjs process for every case: each has a document of its own in it.
class TextEditConvergeYjs : public ::testing::TestWithParam<Param> {
 protected:
  static void SetUpTestSuite() { process = std::make_unique<YjsProcess>(); }
  static void TearDownTestSuite() { process.reset(); }
  static inline std::unique_ptr<YjsProcess> process;
};

TEST_P(TextEditConvergeYjs, TheRunningViewShowsWhatTheDocumentHoldsAfterAnEditMeetsAPeersWrite) {
  static int n = 0;
  const std::vector<Kind> all = kinds();
  const Kind& kind = all[GetParam().kind];
  const Case& c = kCases[GetParam().the_case];
  SCOPED_TRACE(c.name);
  EditRun run(*process, kind, ++n);
  if (HasFatalFailure()) return;
  const json before = run.document();
  ASSERT_EQ(before["text"], "Old");
  ASSERT_TRUE(run.open_editor()) << "a double click opens the editor";
  const std::string typed = c.timing == Timing::untyped ? "Peer text" : c.same_text ? "Local" : "Local text";
  const std::string peer_text = "Peer text";
  const auto peer_write = [&] {
    return c.same_text ? run.peer_sets(kind.text_field, kind.text_value(peer_text))
                       : run.peer_sets(kind.other_field, kind.other_value);
  };
  if (c.timing == Timing::untyped) {
    run.receive(peer_write());
    run.frame();
    EXPECT_EQ(run.shown_text(run.host(), run.element()), peer_text) << "nothing typed to keep";
  } else if (c.timing == Timing::during) {
    run.select_all();
    run.type("Lo");
    run.receive(peer_write());
    EXPECT_EQ(run.shown_text(run.host(), run.element()), "Lo") << "the open editor keeps the typing";
    run.type(typed.substr(2));
  } else {
    run.select_all();
    run.type(typed);
  }
  if (c.timing != Timing::untyped) {
    EXPECT_EQ(run.shown_text(run.host(), run.element()), typed);
  }
  run.escape();
  if (c.timing == Timing::before_commit) run.receive(peer_write());
  std::optional<Bytes> late;
  if (c.timing == Timing::concurrent) {
    run.hold_sends();
    late = peer_write();
  }
  run.frame();
  run.frame();
  if (late) {
    run.release_held();
    run.receive(*late);
    run.frame();
  }
  const json doc = run.document();
  if (c.timing != Timing::concurrent) {
    EXPECT_EQ(doc["text"], typed) << "the later write is the edit's";
  } else {
    EXPECT_TRUE(doc["text"] == typed || doc["text"] == peer_text) << doc.dump();
  }
  EXPECT_EQ(doc["other"], c.same_text ? before["other"] : kind.other_value) << "the edit wrote only its text";
  const json live = run.live_picture();
  EXPECT_EQ(live["shown"], doc["text"]) << "the running view shows the document's text";
  EXPECT_EQ(live["text"], doc["text"]);
  EXPECT_EQ(live["other"], doc["other"]);
  EXPECT_EQ(live, run.fresh_picture()) << "a fresh load shows the same";
}

INSTANTIATE_TEST_SUITE_P(KindsAndCases, TextEditConvergeYjs, ::testing::ValuesIn(all_params()), param_name);

}  // namespace
}  // namespace tarvel::renderer
