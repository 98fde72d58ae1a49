// Board documents against the yjs npm package: what our writers put into a
// document reads back identically in yjs, and a board that yjs builds in the
// same layout reads back here to the expected entities snapshot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using namespace tarvel::core;
using namespace tarvel::core::yrs_map;
namespace crdt = tarvel::crdt;
namespace fs = std::filesystem;
using nlohmann::json;

// Both tests run this one script through node(), with "view" or "build" as its first argument.
const fs::path kScript = fs::path(TARVEL_BOARD_YJS_DIR) / "board_view.mjs";

// The process id in the name keeps test processes running side by side out of each other's files.
// Tests within one process share the path, so each removes the directory at its end and the next
// call creates it again.
fs::path scratch() {
  fs::path p = fs::temp_directory_path() / ("tarvel-board-yjs-" + std::to_string(::getpid()));
  fs::create_directories(p);
  return p;
}
void write_file(const fs::path& p, const crdt::Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
crdt::Bytes read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return crdt::Bytes(std::istreambuf_iterator<char>(f), {});
}
json read_json(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return json::parse(s.str());
}
// The caller asserts the run succeeded before it reads what the run wrote.
[[nodiscard]] ::testing::AssertionResult node(const std::string& args) {
  // std::system hands the line to a shell, which splits it at spaces; callers therefore join the
  // mode and the paths into one string with a space between them.
  const std::string cmd = std::string(TARVEL_NODE) + " " + kScript.string() + " " + args;
  const int status = std::system(cmd.c_str());
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << cmd << " exited with status " << status;
}

// Both tests pass this table to their writes, so a component is stored the same way whichever test
// writes it. The names must match the component types used in the test boards below.
DocSchemaTable schema() {
  DocSchemaTable t;
  t.storage_modes["text-element.content"] = StorageMode::crdt_text;
  t.storage_modes["sticker.reactions"] = StorageMode::opaque;
  return t;
}

// Our side of the yjs view: the same JSON and the same block trees.
json our_blocks(const crdt::ReadTxn& rt, const crdt::XmlFragmentRef& fragment) {
  json out = json::array();
  for (const auto& c : fragment.children(rt)) {
    auto element = c.as_xml_element();
    if (!element) {
      // A placeholder keeps the position of a node that is not an element, so a stray node shows
      // up as a difference instead of shifting or shortening the list.
      out.push_back("other");
      continue;
    }
    json attrs = json::object();
    for (const auto& [k, v] : element->attributes(rt)) attrs[k] = v;
    json children = json::array();
    for (const auto& t : element->children(rt)) {
      auto text = t.as_xml_text();
      if (!text) {
        children.push_back("other");
        continue;
      }
      json runs = json::array();
      // Each run becomes an insert with its attributes, the shape the literal expectations below
      // use. std::get throws if a run holds something other than a string, which fails the test.
      for (const auto& run : text->runs(rt))
        runs.push_back({{"insert", std::get<std::string>(run.insert)},
                        {"attributes", json::parse(crdt::to_json(crdt::Any(run.attributes)))}});
      children.push_back(std::move(runs));
    }
    out.push_back({{"tag", element->tag()}, {"attrs", attrs}, {"children", children}});
  }
  return out;
}

json our_view(crdt::Doc& doc) {
  auto entities = doc.get_or_insert_map("entities");
  auto rt = doc.read();
  json texts = json::object();
  // The optionals are dereferenced unchecked, so each entity must hold a "components" map. Texts
  // are keyed by entity id and component type, as in "4294967297/text-element.content"; a
  // component without a content fragment gets no entry.
  for (const auto& [id, e] : entities.entries(rt)) {
    auto comps = map_at(rt, *std::get<crdt::TypeRef>(e).as_map(), "components");
    for (const auto& [key, i] : comps->entries(rt)) {
      auto content = read_content_fragment(rt, *std::get<crdt::TypeRef>(i).as_map());
      if (content) texts[id + "/" + key] = our_blocks(rt, *content);
    }
  }
  return {{"entities", json::parse(crdt::to_json(entities.to_any(rt)))}, {"texts", texts}};
}

TEST(BoardYjs, WrittenBoardsReadBackIdenticallyInYjs) {
  const fs::path dir = scratch();
  crdt::Doc doc(1234);
  {
    // The enclosing block ends the transaction before encode_diff below is called on the document.
    auto meta = doc.get_or_insert_map("meta");
    auto txn = doc.try_transact("service");
    meta.insert(*txn, "schema_version", crdt::Any(2.0));
  }
  std::vector<fs::path> updates;
  // The file name is built before the path is appended, so numbering starts at u0.bin and follows
  // the order of the writes.
  auto keep = [&](const crdt::Bytes& bytes) {
    updates.push_back(dir / ("u" + std::to_string(updates.size()) + ".bin"));
    write_file(updates.back(), bytes);
  };
  // An empty state vector asks for the whole document, so u0.bin carries the schema version. The
  // later files hold just the update of one write each, and a reader needs all of them.
  keep(doc.encode_diff({}));

  const DocSchemaTable table = schema();
  std::vector<std::pair<std::uint64_t, WorldCommand>> spawns;
  // The ids start at 2^32 + 1, so they do not fit in 32 bits and a truncated id would show. The
  // first entity is edited later, the second loses a component, and the third is deleted and
  // created again.
  for (std::uint64_t id : {4294967297ULL, 4294967298ULL, 4294967299ULL}) {
    WorldCommand::Spawn s{id, {}};
    // The blocks cover mixed formatting, a false flag, a nested link, an indented item and an
    // empty item. "big" is 2^53, the edge up to which a double holds every integer exactly.
    for (auto& c : json::parse(R"([
        {"type": "transform", "x": 10, "y": -2.5, "rotation": 0.125},
        {"type": "entity_type", "value": "text"},
        {"type": "sticker.reactions", "items": [{"emoji": "👍", "count": 2}], "big": 9007199254740992},
        {"type": "text-element.content", "width": 200,
         "blocks": [{"type": "paragraph", "align": "center",
                     "spans": [{"text": "Привет ", "bold": true, "color": "#112233"}, {"text": "😀 мир", "size": 12.5},
                               {"text": "!", "italic": false}]},
                    {"type": "numberedList", "start": 3,
                     "items": [{"text": "one"}, {"spans": [{"text": "two", "link": {"href": "x"}}], "indentLevel": 2}]},
                    {"type": "bulletList", "items": [{"text": ""}]}]}])"))
      s.components.emplace_back(c);
    spawns.emplace_back(id, s);
  }
  auto first = apply_world_commands_to_doc(doc, spawns, table);
  ASSERT_TRUE(first) << first.error().message();
  keep(first->update);

  // Width is set with set_text_field because its component is stored as crdt_text, while transform
  // takes set_field. Entity 7 was never spawned: deleting it still leaves a dead entry, which is
  // checked below.
  auto second = apply_mutations(
      doc,
      std::vector<YrsMutation>{YrsMutation::set_field(4294967297ULL, "transform", "x", 11.5),
                               YrsMutation::set_text_field(4294967297ULL, "text-element.content", "width", 250),
                               YrsMutation::remove_component(4294967298ULL, "sticker.reactions"),
                               YrsMutation::delete_entity(4294967299ULL), YrsMutation::delete_entity(7)},
      table);
  ASSERT_TRUE(second) << second.error().message();
  keep(second->update);
  // Creating a deleted entity revives it without its former components, as the check on 4294967299
  // below expects.
  auto third = apply_mutations(doc, std::vector<YrsMutation>{YrsMutation::create(4294967299ULL)}, table);
  ASSERT_TRUE(third && third->revived);
  keep(third->update);

  std::string args = "view " + (dir / "view.json").string();
  for (const auto& u : updates) args += " " + u.string();
  ASSERT_TRUE(node(args));
  json theirs = read_json(dir / "view.json");
  json ours = our_view(doc);
  // Text content is compared block by block below. Its XML rendering may
  // differ only where yjs renders a string-valued formatting attribute
  // character by character (<color 0="#" 1="1" ...>).
  for (auto& [id, e] : theirs["entities"].items())
    for (auto& [key, i] : e["components"].items()) {
      if (!i.contains("content")) continue;
      json& mine = ours["entities"][id]["components"][key]["content"];
      if (i["content"] != mine) {
        EXPECT_NE(i["content"].get<std::string>().find(" 0=\""), std::string::npos) << i["content"];
        // Once the difference is accepted, our text replaces theirs, so the whole-entity
        // comparison below still covers everything else.
        i["content"] = mine;
      }
    }
  EXPECT_EQ(theirs["entities"], ours["entities"]) << theirs["entities"].dump();
  EXPECT_EQ(theirs["texts"], ours["texts"]) << theirs["texts"].dump();

  // Spot checks on the yjs side, independent of our own views.
  const json& e1 = theirs["entities"]["4294967297"];
  EXPECT_EQ(e1["alive"], true);
  EXPECT_EQ(e1["components"]["transform"]["fields"]["x"], 11.5);
  EXPECT_EQ(e1["components"]["text-element.content"]["fields"]["width"], 250);
  EXPECT_EQ(theirs["entities"]["4294967298"]["components"]["sticker.reactions"]["alive"], false);
  EXPECT_EQ(theirs["entities"]["7"], json::parse(R"({"alive": false, "components": {}})"));
  EXPECT_EQ(theirs["entities"]["4294967299"], json::parse(R"({"alive": true, "components": {}})"));
  const json& blocks = theirs["texts"]["4294967297/text-element.content"];
  // One paragraph, two numbered items and one bullet item make four blocks: each list item is a
  // block of its own.
  ASSERT_EQ(blocks.size(), 4u);
  // The alignment arrives as JSON text inside a single attribute, while the kind is an attribute
  // by itself.
  EXPECT_EQ(blocks[0]["attrs"], json::parse(R"({"kind": "paragraph", "tarvel-extra": "{\"align\":\"center\"}"})"));
  // The false italic flag leaves no attribute behind, so the last run has an empty set.
  EXPECT_EQ(blocks[0]["children"][0], json::parse(R"([
      {"insert": "Привет ", "attributes": {"bold": true, "color": "#112233"}},
      {"insert": "😀 мир", "attributes": {"size": 12.5}},
      {"insert": "!", "attributes": {}}])"));
  // This is the second numbered item. Its indent is a string here, though it was written as the
  // number 2.
  EXPECT_EQ(blocks[2]["attrs"], json::parse(R"({"indent": "2", "kind": "numbered"})"));
  // An empty item keeps its text node but has no runs.
  EXPECT_EQ(blocks[3]["children"][0], json::array());

  // And the document yjs holds now reads back to our snapshot.
  crdt::Doc replay(555);
  // The replay starts empty and sees only the files, so equal snapshots show that the updates
  // carry the full state.
  for (const auto& u : updates) ASSERT_TRUE(replay.apply_update(read_bytes(u)));
  auto a = read_entities_snapshot(replay);
  auto b = read_entities_snapshot(doc);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(tarvel::utils::json_strict_equal(*a, *b));
  fs::remove_all(dir);
}

TEST(BoardYjs, BoardsBuiltByYjsReadBackToTheirSnapshot) {
  const fs::path dir = scratch();
  ASSERT_TRUE(node("build " + (dir / "board.bin").string()));
  crdt::Doc doc(42);
  ASSERT_TRUE(doc.apply_update(read_bytes(dir / "board.bin")));
  auto snapshot = read_entities_snapshot(doc);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  // Entity 9 comes before 4294967301, which is numeric order; as strings they would be the other
  // way round. Components are listed by type name, and list items are spelled with spans even when
  // their text is empty.
  const json expected = json::parse(R"({"entities": [
    {"id": 9, "components": [{"type": "bounds", "w": 100, "h": 50}]},
    {"id": 4294967301, "components": [
      {"type": "entity_type", "value": "text"},
      {"type": "sticker.reactions", "items": [{"emoji": "🎉", "count": 3}]},
      {"type": "text-element.content", "width": 240, "fontFamily": "roboto", "blocks": [
        {"type": "paragraph", "align": "center",
         "spans": [{"text": "Hello "}, {"text": "wörld😀", "bold": true, "color": "#ff0000"}, {"text": "!"}]},
        {"type": "numberedList", "start": 4,
         "items": [{"spans": [{"text": "one"}]}, {"spans": [{"text": "two", "size": 14.5}], "indentLevel": 2}]},
        {"type": "bulletList", "items": [{"spans": [{"text": ""}]}]}]},
      {"type": "transform", "x": 12, "y": 0.25, "rotation": -3}]}
  ]})");
  EXPECT_TRUE(tarvel::utils::json_strict_equal(*snapshot, expected)) << snapshot->dump();

  // A write on top of the yjs board travels back to yjs.
  auto written = apply_mutations(doc, std::vector<YrsMutation>{YrsMutation::set_field(9, "bounds", "w", 7)}, schema());
  ASSERT_TRUE(written) << written.error().message();
  write_file(dir / "delta.bin", written->update);
  // The delta holds only the new write, so the script gets the board first and the delta after it.
  ASSERT_TRUE(node("view " + (dir / "view.json").string() + " " + (dir / "board.bin").string() + " " + (dir / "delta.bin").string()));
  EXPECT_EQ(read_json(dir / "view.json")["entities"]["9"]["components"]["bounds"]["fields"]["w"], 7);
  fs::remove_all(dir);
}

}  // namespace
