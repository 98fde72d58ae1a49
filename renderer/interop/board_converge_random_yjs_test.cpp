// The board as a whole under a yjs peer and the user at once, in seeded random steps over the
// element kinds with positions of their own and tables: the peer adds elements (some with a
// document transform), changes their colours, statuses, names, reactions (as the emoji itself),
// cell fills and texts and the titles of map nodes, moves them by the transform and by their own
// x and y (also right after the user dragged them), and deletes them; the user drags them and edits the
// texts of notes, task cards, map nodes, flip cards and cells while the peer's changes arrive. After every few steps the
// running world equals a fresh load of the document (places, stacking, colours, texts, statuses),
// both documents agree, and every value the peer wrote that nothing wrote later is in the
// document.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "converge_board.hpp"
#include "tarvel/core/components/hierarchy.hpp"

namespace tarvel::renderer::converge_random {
namespace {

using namespace board_peer;
using testing::ConvergeBoard;

constexpr std::uint64_t kFirst = (std::uint64_t{1} << 32) + 100;

json blocks(const std::string& text) { return json::array({{{"type", "paragraph"}, {"spans", {{{"text", text}}}}}}); }
std::string blocks_text(const json& value) {
  std::string out;
  for (const auto& b : value.is_array() ? value : json::array())
    for (const auto& s : b.value("spans", json::array())) out += s.value("text", "");
  return out;
}

// A field the peer changes, and the values it picks from.
struct Field {
  const char* name;
  std::vector<json> values;
};

constexpr const char* kColours[] = {"#D32F2F", "#388E3C", "#1976D2", "#FBC02D", "#7B1FA2"};
std::vector<json> colours() { return {std::begin(kColours), std::end(kColours)}; }

// Reactions as other clients write them: the emoji itself.
std::vector<json> reactions() {
  const auto one = [](const char* emoji, const char* user) {
    return json{{"emoji", emoji}, {"userId", user}, {"displayName", user}};
  };
  return {json::array({one("👍", "u7")}), json::array({one("🎉", "u7"), one("❤️", "u8")}), json::array()};
}

struct Kind {
  const char* key;
  std::vector<Field> fields;
  std::function<json(std::uint64_t id, float x, float y)> component;
  json extra = json::array();
  // The field that holds the text the user edits, its value for a text and the text of a value;
  // none where the user edits no text.
  const char* text_field = nullptr;
  std::function<json(const std::string&)> text_value = {};
  std::function<std::string(const json&)> text_of = {};
  bool drags = true;  // a drag on a note stack pulls a note off it instead
  bool peer_text = true;  // the peer writes the text too (a map node's title: the program fits it)
  // An element of several entities (a table and its cells), written at once: the ops that spawn
  // it, the first id the one the steps work on; and how many ids it takes. The peer moves it by
  // no place of its own: the program writes every cell's place with its table's.
  std::function<json(const std::vector<std::uint64_t>& ids, float x, float y)> spawn_ops = {};
  std::size_t id_count = 1;
};

json table_ops(const std::vector<std::uint64_t>& ids, float x, float y) {
  const std::uint64_t cell = ids[0], table = ids[1], other = ids[2];
  const auto cell_op = [&](std::uint64_t id, float cx, int col, const std::string& text) {
    json shape = {{"type", "shape"}, {"shape", "rect"}, {"position", {cx, y}}, {"size", {221.5, 121.5}},
                  {"fill", "#FFFFFF"}, {"strokeColor", "#9CA3AF"}, {"strokeWidth", 1.5}, {"textLayoutMode", "bounds"},
                  {"blocks", blocks(text)}};
    return json{{"op", "spawn"},
                {"entity", id},
                {"components",
                 {{{"type", "entity_type"}, {"entity_type", "table-cell"}},
                  {{"type", "transform"}, {"position", {cx, y}}, {"rotation", 0}, {"scale", {1, 1}}},
                  {{"type", "bounds"}, {"size", {221.5, 121.5}}},
                  std::move(shape),
                  {{"type", "group.member"}, {"group", table}},
                  {{"type", "table.cell"}, {"row", 0}, {"col", col}}}}};
  };
  return json::array({{{"op", "spawn"},
                       {"entity", table},
                       {"components",
                        {{{"type", "entity_type"}, {"entity_type", "table"}},
                         {{"type", "group"}},
                         {{"type", "group.members"}, {"members", {cell, other}}},
                         {{"type", "table.meta"}, {"rows", 1}, {"cols", 2}}}}},
                      cell_op(cell, x, 0, "Cell"), cell_op(other, x + 221.5f, 1, "")});
}

std::vector<Kind> kinds() {
  const auto as_string = [](const std::string& t) { return json(t); };
  const auto string_text = [](const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  const auto as_blocks = [](const std::string& t) { return blocks(t); };
  const auto as_face = [](const std::string& t) { return json{{"blocks", blocks(t)}, {"backgroundColor", "#FFFFFF"}}; };
  const auto face_text = [](const json& v) {
    return blocks_text(v.is_object() ? v.value("blocks", json::array()) : json::array());
  };
  return {
      {"sticker", {{"color", colours()}, {"reactions", reactions()}},
       [](std::uint64_t, float x, float y) {
         return json{{"type", "sticker"}, {"x", x}, {"y", y}, {"width", 120}, {"height", 120}, {"color", "#FFF59D"},
                     {"blocks", blocks("Note")}};
       },
       json::array(), "blocks", as_blocks, blocks_text},
      {"task-card",
       {{"color", colours()},
        {"statusLabel", {"В работе", "Готово", "Новая"}},
        {"statusColor", {"#FFB020", "#22C55E"}}},
       [](std::uint64_t, float x, float y) {
         return json{{"type", "task-card"}, {"x", x}, {"y", y}, {"width", 200}, {"height", 90}, {"title", "Task"},
                     {"color", "#4C6FFF"}};
       },
       json::array(), "title", as_string, string_text},
      {"file", {{"fillColor", colours()}, {"fileName", {"a.zip", "slides.key"}}, {"label", {"ZIP", "DOC"}}},
       [](std::uint64_t, float x, float y) {
         return json{{"type", "file"}, {"x", x}, {"y", y}, {"fileName", "report.pdf"}, {"zIndex", 2}};
       }},
      {"flip-card", {{"textColor", colours()}},
       [](std::uint64_t, float x, float y) {
         return json{{"type", "flip-card"}, {"x", x}, {"y", y}, {"width", 160}, {"height", 110},
                     {"front", {{"blocks", blocks("Front")}, {"backgroundColor", "#FFFFFF"}}}};
       },
       json::array(), "front", as_face, face_text},
      {"mindmap.node", {{"branchColor", colours()}},
       [](std::uint64_t id, float x, float y) {
         return json{{"type", "mindmap.node"}, {"root", id}, {"x", x}, {"y", y}, {"title", "Map"}, {"width", 120},
                     {"height", 44}, {"fontSize", 18}};
       },
       json::array({{{"type", "entity_type"}, {"entity_type", "mindmap-node"}}}), "title", as_string, string_text},
      {"sticker-stack", {{"color", colours()}},
       [](std::uint64_t, float x, float y) {
         return json{{"type", "sticker-stack"}, {"x", x}, {"y", y}, {"width", 176}, {"height", 176}, {"color", "#FFF59D"}};
       },
       json::array(), nullptr, {}, {}, false},
      {"image.source", {},
       [](std::uint64_t, float x, float y) {
         return json{{"type", "image.source"}, {"url", "https://cdn.test/a.png"}, {"width", 120}, {"height", 90},
                     {"x", x}, {"y", y}};
       }},
      {"video.source", {{"filename", {"b.mp4", "c.mov"}}},
       [](std::uint64_t, float x, float y) {
         return json{{"type", "video.source"}, {"url", "https://cdn.test/a.mp4"}, {"filename", "a.mp4"}, {"x", x},
                     {"y", y}};
       }},
      {"audio.source", {{"fileName", {"b.mp3", "c.ogg"}}},
       [](std::uint64_t, float x, float y) {
         return json{{"type", "audio.source"}, {"url", "https://cdn.test/a.mp3"}, {"fileName", "a.mp3"}, {"x", x},
                     {"y", y}};
       }},
      {"shape", {{"fill", {"#FFF59D", "#AEE1FF", "#FFFFFF"}}}, {}, json::array(), "blocks", as_blocks, blocks_text, true, true,
       table_ops, 3},
      {"iframe.source", {{"title", {"Docs", "Plan"}}},
       [](std::uint64_t, float x, float y) {
         return json{{"type", "iframe.source"}, {"url", "https://example.test/"}, {"width", 320}, {"height", 180},
                     {"x", x}, {"y", y}};
       }},
  };
}

struct Element {
  std::size_t kind;
  bool has_transform = false;
  std::vector<std::uint64_t> ids;  // every entity of it, its own first
};

class BoardConvergeRandomYjs : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(BoardConvergeRandomYjs, TheRunningWorldEqualsAFreshLoadAfterEveryStretch) {
  constexpr int kSteps = 200;
  const std::uint32_t seed = GetParam();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(kSteps) + " steps");
  std::mt19937 random(seed);
  const std::vector<Kind> all = kinds();
  YjsProcess process;
  ConvergeBoard board(process, "random-" + std::to_string(seed));
  std::map<std::uint64_t, Element> elements;
  std::set<std::uint64_t> ever;
  std::map<std::pair<std::uint64_t, std::string>, json> written;  // the peer's last value of a field
  std::uint64_t next = kFirst;
  std::size_t spawns = 0;
  int drags = 0, edits = 0, own_moves = 0, peer_texts = 0, own_moves_after_drags = 0, map_retitles = 0;
  const auto coord = [&](float range) { return std::uniform_real_distribution<float>(-range, range)(random); };
  const auto pick = [&]() -> std::optional<std::uint64_t> {
    if (elements.empty()) return std::nullopt;
    auto it = elements.begin();
    std::advance(it, std::uniform_int_distribution<std::size_t>(0, elements.size() - 1)(random));
    return it->first;
  };
  const auto set_field = [](std::uint64_t id, const std::string& key, const std::string& field, const json& value) {
    return json{{"op", "set_field"}, {"entity", id}, {"component", key}, {"field", field}, {"value", value}};
  };
  // The peer changes one field of the element, at one time in three its text where it has one.
  const auto peer_change = [&](std::uint64_t id) {
    const Kind& kind = all[elements[id].kind];
    if (kind.text_field && kind.peer_text && (kind.fields.empty() || random() % 3 == 0)) {
      const json value = kind.text_value("Peer " + std::to_string(++peer_texts) + std::string(random() % 2 ? " and more" : ""));
      if (kind.key == std::string("mindmap.node")) ++map_retitles;
      written[{id, kind.text_field}] = value;
      return json::array({set_field(id, kind.key, kind.text_field, value)});
    }
    if (kind.fields.empty()) return json::array();
    const Field& field = kind.fields[random() % kind.fields.size()];
    const json value = field.values[random() % field.values.size()];
    written[{id, field.name}] = value;
    return json::array({set_field(id, kind.key, field.name, value)});
  };
  const auto place_of = [&](std::uint64_t id) -> std::optional<core::Vec2> {
    const auto e = board.entity(id);
    const auto* t = e ? board.host().world.get<core::Transform>(*e) : nullptr;
    return t ? std::optional(core::Vec2{t->x, t->y}) : std::nullopt;
  };
  // The element an entity belongs to: itself, a cell of it, or a child of either.
  const auto element_of = [&](ecs::Entity e) -> std::optional<std::uint64_t> {
    for (int up = 0; up < 8; ++up) {
      if (const auto id = board.host().world.entity_stable_id(e))
        for (const auto& [first, element] : elements)
          if (std::ranges::find(element.ids, static_cast<std::uint64_t>(*id)) != element.ids.end()) return first;
      const auto* parent = board.host().world.get<core::Parent>(e);
      if (!parent) return std::nullopt;
      e = parent->entity;
    }
    return std::nullopt;
  };
  const auto check = [&](int step) {
    SCOPED_TRACE("after step " + std::to_string(step));
    // A second of quiet: the program's own edits (a map node fitted to a peer's title) are due.
    board.now() += 1000;
    for (int i = 0; i < 2; ++i) board.frame();
    const std::set<std::uint64_t> ids = board.ids(ever);
    const json live = board.live_picture(ids);
    const json fresh = board.fresh_picture(ids);
    EXPECT_EQ(live, fresh) << testing::picture_difference(live, fresh);
    const json document = board.document();
    for (const auto& [at, value] : written) {
      const auto& [id, field] = at;
      if (!elements.contains(id)) continue;
      const Kind& kind = all[elements[id].kind];
      const json held = document[std::to_string(id)][kind.key].value(field, json());
      if (kind.text_field && field == kind.text_field) {
        EXPECT_EQ(kind.text_of(held), kind.text_of(value)) << id << " " << field;
      } else {
        EXPECT_EQ(held, value) << id << " " << field;
      }
    }
    return !::testing::Test::HasFailure();
  };

  for (int step = 0; step < kSteps; ++step) {
    const int op = std::uniform_int_distribution<int>(0, 7)(random);
    const auto target = pick();
    if (op == 0 || !target || (op == 1 && elements.size() < 6)) {
      // The peer adds an element, at one time in two with a document transform.
      // Every kind comes once first, then any.
      const std::size_t k = spawns < all.size() ? spawns : random() % all.size();
      ++spawns;
      std::vector<std::uint64_t> ids;
      for (std::size_t i = 0; i < all[k].id_count; ++i) ids.push_back(next++);
      const std::uint64_t id = ids[0];
      const float x = coord(250), y = coord(180);
      const bool with_transform = all[k].spawn_ops || random() % 2 == 0;
      if (all[k].spawn_ops) {
        board.peer(all[k].spawn_ops(ids, x, y));
      } else {
        json components = all[k].extra;
        components.push_back(all[k].component(id, x, y));
        if (with_transform)
          components.push_back({{"type", "transform"}, {"position", {x, y}}, {"rotation", 0}, {"scale", {1, 1}}});
        board.peer(json::array({{{"op", "spawn"}, {"entity", id}, {"components", components}}}));
      }
      elements[id] = {k, with_transform, ids};
      ever.insert(ids.begin(), ids.end());
      if (all[k].key == std::string("mindmap.node")) {
        // A map the peer titles once the program has shown it: the program fits the node.
        board.frame();
        const json title = all[k].text_value(random() % 2 ? "Peer map" : "A peer's much longer map title");
        written[{id, "title"}] = title;
        board.peer(json::array({set_field(id, all[k].key, "title", title)}));
        ++map_retitles;
      }
    } else if (op == 1) {
      if (const json ops = peer_change(*target); !ops.empty()) board.peer(ops);
    } else if ((op == 2 || op == 3) && all[elements[*target].kind].spawn_ops) {
      // A table's place is its cells': the peer changes a cell instead.
      if (const json ops = peer_change(*target); !ops.empty()) board.peer(ops);
    } else if (op == 2) {
      // By the transform: its position, or a first one.
      const json position = {coord(250), coord(180)};
      if (elements[*target].has_transform) {
        board.peer(json::array({set_field(*target, "transform", "position", position)}));
      } else if (random() % 2 == 0) {
        // Most elements keep their own place a while.
        const Kind& kind = all[elements[*target].kind];
        board.peer(json::array({set_field(*target, kind.key, "x", position[0]), set_field(*target, kind.key, "y", position[1])}));
        ++own_moves;
      } else {
        board.peer(json::array({{{"op", "spawn"},
                                 {"entity", *target},
                                 {"components", {{{"type", "transform"}, {"position", position}, {"rotation", 0}, {"scale", {1, 1}}}}}}}));
        elements[*target].has_transform = true;
      }
    } else if (op == 3) {
      const Kind& kind = all[elements[*target].kind];
      board.peer(json::array({set_field(*target, kind.key, "x", coord(250)), set_field(*target, kind.key, "y", coord(180))}));
      ++own_moves;
    } else if (op == 4) {
      json deletes = json::array();
      for (const std::uint64_t id : elements[*target].ids) deletes.push_back({{"op", "delete"}, {"entity", id}});
      board.peer(deletes);
      elements.erase(*target);
      std::erase_if(written, [&](const auto& c) { return c.first.first == *target; });
    } else if (op == 5 || op == 6) {
      // The user drags the element by a corner's inside, if it is in view.
      const auto at = place_of(*target);
      if (all[elements[*target].kind].drags && at && std::abs(at->x) < 330 && std::abs(at->y) < 240) {
        const core::Vec2 from{at->x + 6, at->y + 6};
        board.drag(from, {from.x + coord(60), from.y + coord(60)});
        ++drags;
        // At times the peer then moves it through its own place, which the drag wrote too.
        const Kind& kind = all[elements[*target].kind];
        if (!kind.spawn_ops && random() % 2 == 0) {
          board.frame();
          board.peer(json::array({set_field(*target, kind.key, "x", coord(250)), set_field(*target, kind.key, "y", coord(180))}));
          ++own_moves_after_drags;
        }
      }
    } else {
      // The user edits a text while the peer changes the element: its text or another field,
      // during the edit or as it ends.
      const Kind& kind = all[elements[*target].kind];
      const auto at = place_of(*target);
      if (kind.text_field && at && std::abs(at->x) < 330 && std::abs(at->y) < 240) {
        board.escape();
        board.frame();
        if (board.open_editor(*at)) {
          const std::optional<std::uint64_t> edited = element_of(board.host().tool_state().editing.front());
          const bool at_the_end = random() % 2 == 0;
          board.select_all();
          board.type("Lo");
          const json change = peer_change(*target);
          if (!at_the_end && !change.empty()) board.receive(board.peer_commit(change));
          board.type("cal");
          board.escape();
          if (at_the_end && !change.empty()) board.receive(board.peer_commit(change));
          // The edit's commit is the later write of the text, of the element edited: where
          // elements overlap that may be another than the one aimed at.
          written.erase({*target, kind.text_field});
          if (edited) std::erase_if(written, [&](const auto& w) { return w.first.first == *edited; });
          ++edits;
          board.frame();
        }
      }
    }
    if (HasFatalFailure()) return;
    board.frame();
    if ((step + 1) % 8 == 0 && !check(step)) return;
  }
  board.escape();
  (void)check(kSteps);
  // The steps did what they are for.
  EXPECT_GT(drags, 3);
  EXPECT_GT(edits, 0);
  EXPECT_GT(own_moves, 3);
  EXPECT_GT(peer_texts, 0);
  EXPECT_GT(own_moves_after_drags, 0);
  EXPECT_GT(map_retitles, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, BoardConvergeRandomYjs, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace tarvel::renderer::converge_random
