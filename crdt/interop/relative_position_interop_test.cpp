// Relative positions against yjs: the same document and index give the same
// bytes, and positions resolve to the same index after further edits.
#include <gtest/gtest.h>

#include <fstream>

#include "tarvel/crdt/relative_position.hpp"
#include "yjs_peer.hpp"

using namespace tarvel::crdt;
using namespace interop;

namespace {

// Runs one JSON table of cases twice, in node through a file and here, and compares the results as
// JSON. Each case builds a document, encodes its positions as hex with two digits a byte, and
// copies the document to a second peer that makes the later edits. The positions are made before
// those edits and resolved after them. Results are matched by place, so entry i on either side
// must belong to position i of the table.
std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// positions: [target, index or null for the type itself, assoc]; "later"
// runs (on roots only) in a second peer before the positions are resolved.
const char* kCases = R"([
  {"name": "plain_text", "client": 5,
   "ops": [["ins", "root:t", 0, "hello world"]],
   "positions": [["root:t", 0, 0], ["root:t", 0, -1], ["root:t", 5, 0], ["root:t", 5, -1],
                 ["root:t", 11, 0], ["root:t", 11, -1], ["root:t", 40, 0], ["root:t", null, 0], ["root:t", null, -1]],
   "later": [["ins", "root:t", 0, "abc"], ["cut", "root:t", 5, 4], ["ins", "root:t", 9, "!"]]},
  {"name": "formatted_runs_and_two_clients", "client": 300,
   "ops": [["ins", "root:t", 0, "ab"], ["commit"], ["ins", "root:t", 2, "cd", {"bold": true}], ["commit"],
           ["fmt", "root:t", 1, 2, {"italic": true}], ["ins", "root:t", 1, "ж😀"]],
   "positions": [["root:t", 1, 0], ["root:t", 2, 0], ["root:t", 3, -1], ["root:t", 4, 0], ["root:t", 7, -1], ["root:t", 7, 0]],
   "later": [["fmt", "root:t", 0, 3, {"bold": null}], ["ins", "root:t", 3, "x"], ["cut", "root:t", 0, 2]]},
  {"name": "deleted_content", "client": 8,
   "ops": [["ins", "root:t", 0, "abcdef"], ["commit"], ["cut", "root:t", 1, 2]],
   "positions": [["root:t", 1, 0], ["root:t", 1, -1], ["root:t", 4, -1]],
   "later": [["cut", "root:t", 0, 4]]},
  {"name": "fragment_children", "client": 70000,
   "ops": [["el", "root:x", 0, "p", "p1"], ["el", "root:x", 1, "p", "p2"], ["tx", "root:x", 2, "t3"],
           ["commit"], ["rmch", "root:x", 1, 1]],
   "positions": [["root:x", 0, 0], ["root:x", 1, 0], ["root:x", 1, -1], ["root:x", 2, 0], ["root:x", 2, -1], ["root:x", null, 0]],
   "later": [["el", "root:x", 0, "h1", "h"], ["rmch", "root:x", 1, 1]]},
  {"name": "nested_types", "client": 9,
   "ops": [["el", "root:x", 0, "p", "p1"], ["tx", "p1", 0, "t1"], ["ins", "t1", 0, "inner"],
           ["el", "p1", 1, "q", "q1"]],
   "positions": [["t1", 2, 0], ["t1", 5, 0], ["t1", 5, -1], ["t1", null, 0], ["t1", null, -1],
                 ["p1", 0, 0], ["p1", 2, 0], ["q1", 0, 0], ["q1", 0, -1]],
   "later": [["el", "root:x", 0, "h1", "h"]]},
  {"name": "nested_type_removed", "client": 12,
   "ops": [["el", "root:x", 0, "p", "p1"], ["tx", "p1", 0, "t1"], ["ins", "t1", 0, "gone"]],
   "positions": [["t1", 1, 0], ["t1", null, 0], ["p1", 1, 0]],
   "later": [["rmch", "root:x", 0, 1]]}
])";

TEST(CrdtRelativePositions, BytesAndResolutionMatchYjs) {
  fs::path dir = scratch("positions");
  {
    // The stream closes at the end of this block, so the file is fully written before node reads
    // it.
    std::ofstream f(dir / "cases.json");
    f << kCases;
  }
  ASSERT_TRUE(node("positions " + (dir / "cases.json").string() + " " + (dir / "out.json").string()));
  json expected = json::parse(read_text(dir / "out.json"));
  auto cases = parse_json(kCases);
  ASSERT_TRUE(cases.has_value());
  for (const auto& c : *cases->as_array()) {
    std::string name = *c.find("name")->as_string();
    SCOPED_TRACE(name);
    auto client = static_cast<std::uint64_t>(*c.find("client")->as_number());
    // A position names elements by client and clock, so the bytes depend on using the client id of
    // the case.
    Doc a(client);
    // Maps the labels of the table, nested ones such as "t1" included, to their types; at() below
    // throws on an unknown label.
    auto names = run_ops(a, *c.find("ops")->as_array());
    std::vector<RelativePosition> positions;
    json bytes = json::array();
    auto rt = a.read();
    for (const auto& p : *c.find("positions")->as_array()) {
      const auto& v = *p.as_array();
      TypeRef type = names.at(*v[0].as_string());
      auto assoc = static_cast<std::int32_t>(*v[2].as_number());
      // A null index means the type itself and not a place in its content. An index beyond the end
      // is passed on as it is, such as 40 in the 11 characters of "hello world".
      positions.push_back(v[1].is_null()
                              ? relative_position_of_type(type, assoc)
                              : relative_position_from_index(rt, type, static_cast<std::uint32_t>(*v[1].as_number()), assoc));
      bytes.push_back(hex(encode_relative_position(positions.back())));
    }
    const json& want = expected.at(name);
    EXPECT_EQ(bytes, want.at("bytes"));
    // The second peer needs an id of its own, or its later edits would reuse ids that the first
    // peer's items already have.
    Doc b(client + 1);
    ASSERT_TRUE(b.apply_update(a.encode_diff({})).has_value());
    const Any* later = c.find("later");
    run_ops(b, later ? *later->as_array() : AnyArray{});
    json resolved = json::array();
    // Opened after the later edits, so that the positions resolve against their result.
    auto rb = b.read();
    for (std::size_t i = 0; i < positions.size(); ++i) {
      // In plain_text, index 0 with assoc 0 is tied to the "h" and moves to 3 once "abc" stands in
      // front. Index 5 with assoc 0 is tied to the space, which the cut of 4 at 5 removes, so it
      // lands at 5, where the cut was made.
      auto abs = resolve_relative_position(rb, positions[i]);
      // A position that does not resolve is kept as null, so that the later entries stay in their
      // places.
      resolved.push_back(abs ? json(abs->index) : json(nullptr));
      // yjs's bytes decode to the same position
      std::string h = want.at("bytes")[i];
      Bytes raw;
      // Undoes hex(): each pair of digits is one byte, "1f" giving 31.
      for (std::size_t k = 0; k + 1 < h.size(); k += 2) raw.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(k, 2), nullptr, 16)));
      auto decoded = decode_relative_position(raw);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(*decoded, positions[i]);
    }
    EXPECT_EQ(resolved, want.at("resolved"));
  }
}

}  // namespace
