// Values a yjs client that knows no rules of the board may write into one element. Each costs
// that element or that component only: the board opens on it and takes it live, the other
// element reads whole, the rest of the element stays editable, and we write nothing of it back.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board_peer.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/crdt/update.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using namespace board_peer;
using namespace tarvel::core;

constexpr std::uint64_t kFirst = (std::uint64_t{1} << 32) + 1;

struct Hostile {
  const char* name;
  json op;  // written on entity A by the yjs peer; "A" in a path stands for its key
  // What A reads as afterwards: none when it is left out whole, else its components' keys.
  std::optional<std::vector<std::string>> a_keys;
  json place;  // the path whose value must stay as the peer wrote it
};

json path_of(json path, const std::string& a) {
  for (auto& k : path)
    if (k == "A") k = a;
  return path;
}

json hostile_op(json op, const std::string& a) {
  if (op.contains("path")) op["path"] = path_of(op["path"], a);
  else op["entity"] = a;
  return op;
}

std::vector<std::string> keys_of(const std::map<std::string, json>& components) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : components) keys.push_back(k);
  return keys;
}

TEST(BoardHostileValuesFromYjs, EachCostsItsElementOrComponentOnly) {
  const std::vector<std::string> without_transform = {"shape", kReactions};
  const std::vector<std::string> without_reactions = {"shape", "transform"};
  const auto field = [](const char* value) {
    return json{{"op", "set_field"}, {"component", "transform"}, {"field", "x"}, {"value", value}};
  };
  const json field_place = {"A", "components", "transform", "fields", "x"};
  const Hostile cases[] = {
      {"NaN", field("$number:NaN"), without_transform, field_place},
      {"an infinity", field("$number:-Infinity"), without_transform, field_place},
      {"a Y.Map where a field value belongs",
       {{"op", "raw"}, {"path", {"A", "components", "transform", "fields", "x"}}, {"value", "$ymap"}},
       without_transform,
       field_place},
      {"undefined", field("$undefined"), without_transform, field_place},
      {"binary as a field", field("$buffer:ff00c3"), without_transform, field_place},
      {"binary inside a value",
       {{"op", "set_field"}, {"component", "transform"}, {"field", "x"}, {"value", {"$buffer:ff00c3"}}},
       without_transform,
       field_place},
      {"the integer 2^62", field("$bigint:4611686018427387904"), without_transform, field_place},
      {"a value nested 5,000 deep", field("$deep:5000"), without_transform, field_place},
      {"an unknown component mode",
       {{"op", "raw"}, {"path", {"A", "components", "transform", "mode"}}, {"value", "lww"}},
       without_transform,
       {"A", "components", "transform", "mode"}},
      {"an opaque value of another type",
       {{"op", "set_opaque"}, {"component", kReactions}, {"value", {{"type", "shape"}, {"fill", "#000"}}}},
       without_reactions,
       {"A", "components", kReactions, "value"}},
      {"an entity that is not a map", {{"op", "raw"}, {"path", {"A"}}, {"value", 5}}, std::nullopt, {"A"}},
      {"an entity without a boolean alive",
       {{"op", "raw"}, {"path", {"A", "alive"}}, {"value", "yes"}},
       std::nullopt,
       {"A", "alive"}},
      {"an entity key beyond 64 bits",
       {{"op", "raw"}, {"path", {"18446744073709551616"}}, {"value", "$entity"}},
       std::vector<std::string>{"shape", kReactions, "transform"},
       {"18446744073709551616", "alive"}},
      {"a second key of A's id",
       {{"op", "raw"}, {"path", {"0A"}}, {"value", "$entity"}},
       std::vector<std::string>{"shape", kReactions, "transform"},
       {"0A", "alive"}},
  };
  YjsProcess process;
  int round = 0;
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids differ per case, so that each warning is a first one.
    const std::uint64_t a_id = kFirst + 2 * static_cast<std::uint64_t>(round);
    const std::uint64_t b_id = a_id + 1;
    const std::string a = std::to_string(a_id);
    YjsDoc yjs(process, "hostile" + std::to_string(round++), 21, board_modes());
    const Bytes base = service_base();
    yjs.apply(base);
    const json spawn_a = {{"op", "spawn"},
                          {"entity", a_id},
                          {"components",
                           {{{"type", "transform"}, {"x", 1}},
                            {{"type", "shape"}, {"fill", "#EF4444"}},
                            {{"type", kReactions}, {"votes", 2}}}}};
    const json spawn_b = {{"op", "spawn"}, {"entity", b_id}, {"components", {{{"type", "transform"}, {"x", 2}}}}};
    const Bytes first = yjs.commit(json::array({spawn_a, spawn_b}));
    json op = hostile_op(c.op, a);
    if (op.contains("path") && op["path"][0] == "0A") op["path"][0] = "0" + a;
    json place = path_of(c.place, a);
    if (place[0] == "0A") place[0] = "0" + a;
    const Bytes hostile = yjs.commit(json::array({op}));
    ASSERT_FALSE(hostile.empty());
    const std::string written = yjs.describe(place);

    // Live: the update is taken, A loses what it must, B stays.
    OurPeer live(base, 11);
    live.receive(first);
    live.receive(hostile);
    // Opened on the document as it is now.
    OurPeer opened(yjs.diff(Bytes{0}), 12);
    for (OurPeer* ours : {&live, &opened}) {
      ASSERT_TRUE(ours->mirror.contains(b_id));
      EXPECT_EQ(ours->mirror.at(b_id).at("transform").at("x"), 2);
      if (!c.a_keys) {
        EXPECT_FALSE(ours->mirror.contains(a_id));
      } else {
        ASSERT_TRUE(ours->mirror.contains(a_id));
        EXPECT_EQ(keys_of(ours->mirror.at(a_id)), *c.a_keys);
      }
      // Reading wrote nothing: no struct of ours in the document.
      EXPECT_FALSE(ours->state.doc->state_vector().contains(ours->state.doc->client_id()));
      EXPECT_TRUE(tarvel::utils::json_strict_equal(ours->snapshot(), ours->mirror_snapshot()));
    }

    // The rest stays editable; our edits leave the broken place as the peer wrote it.
    const std::uint64_t edited = c.a_keys ? a_id : b_id;
    const Bytes edit = live.commit(std::vector{YrsMutation::set_field(edited, "shape", "fill", "#22C55E")});
    ASSERT_FALSE(edit.empty());
    EXPECT_EQ(live.mirror.at(edited).at("shape").at("fill"), "#22C55E");
    yjs.apply(edit);
    EXPECT_EQ(yjs.describe(place), written);
    OurPeer reopened(yjs.diff(Bytes{0}), 13);
    EXPECT_EQ(reopened.mirror, live.mirror);
  }
}

// Deleting an element that holds a value the readers cannot take leaves a board that opens.
TEST(BoardHostileValuesFromYjs, AnElementWithANaNDeletedLeavesABoardThatOpens) {
  YjsProcess process;
  YjsDoc yjs(process, "nan-deleted", 21, board_modes());
  const Bytes base = service_base();
  yjs.apply(base);
  const std::uint64_t a = kFirst + 1000, b = kFirst + 1001;
  (void)yjs.commit({{{"op", "spawn"}, {"entity", a}, {"components", {{{"type", "transform"}, {"x", 1}}}}},
                    {{"op", "spawn"}, {"entity", b}, {"components", {{{"type", "transform"}, {"x", 2}}}}}});
  (void)yjs.commit({{{"op", "set_field"}, {"entity", a}, {"component", "transform"}, {"field", "x"}, {"value", "$number:NaN"}}});
  OurPeer live(yjs.diff(Bytes{0}), 11);
  live.receive(yjs.commit({{{"op", "delete"}, {"entity", a}}}));
  OurPeer reopened(yjs.diff(Bytes{0}), 12);
  for (OurPeer* ours : {&live, &reopened}) {
    EXPECT_FALSE(ours->mirror.contains(a));
    ASSERT_TRUE(ours->mirror.contains(b));
    EXPECT_EQ(ours->mirror.at(b).at("transform").at("x"), 2);
  }
}

}  // namespace
