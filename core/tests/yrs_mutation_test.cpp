/*
 * Tests how mutations are written to and read from JSON, and two helpers that handle the ops
 * arrays of commits. Writing gives one fixed object form, while reading accepts that form and a
 * positional array form, so the tests compare rewritten text or values rather than the input
 * itself. one_of_each supplies the valid mutations, and the seeded tests damage copies of their
 * JSON to reach the error paths. The list reader and writer are each called with a const list and
 * with a moved one, and the two ways must agree.
 */
#include <gtest/gtest.h>

#include <random>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using nlohmann::json;
using tarvel::core::YrsMutation;
using tarvel::core::YrsMutationKind;
using tarvel::core::yrs_mutation_from_json;
using tarvel::core::yrs_mutation_to_json;
using tarvel::core::yrs_mutations_from_json;
using tarvel::core::yrs_mutations_to_json;

// The order is part of the contract here: WritesMembersInKeyOrder pairs entry i with its expected
// text i, so a new entry needs its text in the same place.
std::vector<YrsMutation> one_of_each() {
  return {
      YrsMutation::set_field(17, "transform", "rotation", 0.5),
      YrsMutation::set_text_field(17, "text.content", "baseFontSize", 24),
      YrsMutation::remove_text_field(17, "text.content", "baseFontSize"),
      YrsMutation::set_opaque(17, "line.binding", json{{"type", "line.binding"}, {"start", {{"target", 5}}}}),
      YrsMutation::remove_component(17, "locked"),
      YrsMutation::create(17),
      YrsMutation::delete_entity(17),
  };
}

// The text is compared, not the parsed value, so a change in key order or number format fails too.
// Keys come out sorted, which is how nlohmann::json stores an object by default.
TEST(YrsMutationJson, WritesMembersInKeyOrder) {
  const char* expected[] = {
      R"({"component":"transform","entity":17,"field":"rotation","op":"set_field","value":0.5})",
      R"({"component":"text.content","entity":17,"field":"baseFontSize","op":"set_text_field","value":24})",
      R"({"component":"text.content","entity":17,"field":"baseFontSize","op":"remove_text_field"})",
      R"({"component":"line.binding","entity":17,"op":"set_opaque","value":{"start":{"target":5},"type":"line.binding"}})",
      R"({"component":"locked","entity":17,"op":"remove_component"})",
      R"({"entity":17,"op":"create"})",
      R"({"entity":17,"op":"delete"})",
  };
  const auto list = one_of_each();
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(yrs_mutation_to_json(list[i]).dump(), expected[i]);
  // A null value is written out as "value":null and not left away.
  EXPECT_EQ(yrs_mutation_to_json(YrsMutation::set_field(1, "a", "b", nullptr)).dump(),
            R"({"component":"a","entity":1,"field":"b","op":"set_field","value":null})");
}

TEST(YrsMutationJson, WriteThenReadGivesAnEqualList) {
  auto list = one_of_each();
  // The largest u64 shows that the entity id passes through neither a signed integer nor a double;
  // the empty names show that empty strings are accepted.
  list.push_back(YrsMutation::set_field(UINT64_MAX, "", "", nullptr));
  list.push_back(YrsMutation::set_field(0, "x", "y", json::parse("[1, 1.0, {\"a\": null}]")));
  const json written = yrs_mutations_to_json(list);
  // Goes through text and a fresh parse, so it also covers what printing and parsing do to the
  // numbers.
  auto back = yrs_mutations_from_json(json::parse(written.dump()));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, list);

  // The consuming writer gives the same text.
  auto copy = list;
  EXPECT_EQ(yrs_mutations_to_json(std::move(copy)).dump(), written.dump());
}

struct ReadCase {
  const char* input;
  const char* written;  // the mutation written back out, or the error message
};

// Folds success and failure into one string, so a single table can hold both kinds of case. The
// input must be valid JSON, since json::parse throws otherwise.
std::string read_and_write(const char* text) {
  auto m = yrs_mutation_from_json(json::parse(text));
  return m ? yrs_mutation_to_json(*m).dump() : m.error();
}

TEST(YrsMutationJson, ReadsAndReportsErrors) {
  // In the object form the order of members is free, unknown ones are ignored and a missing value
  // reads as null. In the array form the tag comes first and the error texts count only what
  // follows it: ["delete",5,"x"] has length 2. The value may be left off the end there too, so
  // ["set_field",5,"transform","rotation"] is accepted with 3 of its 4 elements.
  // 18446744073709551616 is 2^64, too big for an integer, so the parser hands over a float and the
  // error speaks of a floating point number.
  const ReadCase cases[] = {
      // both shapes, optional value
      {R"({"op":"create","entity":0})", R"({"entity":0,"op":"create"})"},
      {R"({"op":"delete","entity":18446744073709551615})", R"({"entity":18446744073709551615,"op":"delete"})"},
      {R"({"op":"set_field","entity":5,"component":"transform","field":"rotation"})",
       R"({"component":"transform","entity":5,"field":"rotation","op":"set_field","value":null})"},
      {R"(["set_field",5,"transform","rotation"])",
       R"({"component":"transform","entity":5,"field":"rotation","op":"set_field","value":null})"},
      {R"(["set_text_field",5,"t","f",[1]])", R"({"component":"t","entity":5,"field":"f","op":"set_text_field","value":[1]})"},
      {R"({"op":"set_opaque","entity":5,"component":"svg.icon"})",
       R"({"component":"svg.icon","entity":5,"op":"set_opaque","value":null})"},
      {R"(["set_opaque",5,"c",{"type":"c"}])", R"({"component":"c","entity":5,"op":"set_opaque","value":{"type":"c"}})"},
      {R"({"value":1,"field":"x","op":"set_opaque","entity":5,"component":"c"})",
       R"({"component":"c","entity":5,"op":"set_opaque","value":1})"},
      {R"({"op":"delete","entity":5,"component":"x","extra":true})", R"({"entity":5,"op":"delete"})"},
      {R"(["remove_component",5,"locked"])", R"({"component":"locked","entity":5,"op":"remove_component"})"},
      // tag errors
      {R"({"op":"Set_Field","entity":5})",
       "unknown variant `Set_Field`, expected one of `set_field`, `set_text_field`, `remove_text_field`, "
       "`set_opaque`, `remove_component`, `create`, `delete`"},
      {R"({"entity":5})", "missing field `op`"},
      {R"([])", "missing field `op`"},
      {R"({"op":5,"entity":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"([null,5])", "invalid type: null, expected variant identifier"},
      // missing fields, entity first
      {R"({"op":"remove_component","entity":5})", "missing field `component`"},
      {R"({"op":"remove_text_field","component":"a"})", "missing field `entity`"},
      {R"({"op":"set_field","entity":5,"component":"a"})", "missing field `field`"},
      // field kinds
      {R"({"op":"create","entity":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"op":"create","entity":5.0})", "invalid type: floating point `5.0`, expected u64"},
      {R"({"op":"create","entity":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"op":"create","entity":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"op":"remove_component","entity":5,"component":null})", "invalid type: null, expected a string"},
      {R"({"op":"remove_text_field","entity":5,"component":"c","field":{}})", "invalid type: map, expected a string"},
      {R"(["remove_component","5","c"])", "invalid type: string \"5\", expected u64"},
      // array lengths
      {R"(["delete",5,"x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["set_field",5,"transform","rotation",1,2])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["remove_component",5])",
       "invalid length 1, expected struct variant YrsMutation::RemoveComponent with 2 elements"},
      {R"(["set_field",5,"t"])", "invalid length 2, expected struct variant YrsMutation::SetField with 4 elements"},
      {R"(["create"])", "invalid length 0, expected struct variant YrsMutation::Create with 1 element"},
      {R"(["remove_text_field",5,"c"])",
       "invalid length 2, expected struct variant YrsMutation::RemoveTextField with 3 elements"},
      {R"(["set_opaque",5])", "invalid length 1, expected struct variant YrsMutation::SetOpaque with 3 elements"},
      // not a record
      {"null", "invalid type: null, expected internally tagged enum YrsMutation"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum YrsMutation"},
      {"12", "invalid type: integer `12`, expected internally tagged enum YrsMutation"},
      {"\"create\"", "invalid type: string \"create\", expected internally tagged enum YrsMutation"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_and_write(c.input), c.written) << c.input;
}

TEST(YrsMutationJson, ListReaderIsAllOrNothing) {
  // An empty list is a success with no mutations.
  EXPECT_EQ(yrs_mutations_from_json(json::parse("[]"))->size(), 0u);
  // A lone mutation object is not taken as a list of one.
  EXPECT_EQ(yrs_mutations_from_json(json::parse(R"({"op":"create","entity":1})")).error(),
            "invalid type: map, expected a sequence");
  // The first two elements are valid, but the result is only the error of the third.
  EXPECT_EQ(yrs_mutations_from_json(json::parse(R"([{"op":"create","entity":1},{"op":"create","entity":2},
                                                    {"op":"create"}])"))
                .error(),
            "missing field `entity`");
}

TEST(YrsMutationJson, RandomAndMutatedInputsNeverCrash) {
  // Mutates valid mutations (drops, retypes and adds members, shuffles arrays) and checks that
  // every read either fails with a message or writes back to something that reads the same.
  std::mt19937 rng(1234);
  // Mixes kinds that fit some member with kinds that don't, so an edit may leave the mutation
  // valid, change its meaning or break it.
  const json pool[] = {nullptr, true, -1, 0, 5, 4294967296ull, 1.5, "x", "set_field", json::array(),
                       json::object(), json::array({1, "a"})};
  const char* keys[] = {"op", "entity", "component", "field", "value", "extra"};
  const auto base = yrs_mutations_to_json(one_of_each());
  int ok = 0;
  for (int round = 0; round < 3000; ++round) {
    json doc = base[rng() % base.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const char* key = keys[rng() % std::size(keys)];
      switch (rng() % 4) {
        // Erasing a key that the object lacks does nothing, so some rounds leave the document as
        // it was.
        case 0: doc.erase(key); break;
        case 1: doc[key] = pool[rng() % std::size(pool)]; break;
        case 2: {  // to the array form, possibly cut or extended
          // A missing op is replaced by "create", so before the cut below the array has a tag in
          // front.
          json arr = json::array({doc.value("op", json("create"))});
          for (const char* k : {"entity", "component", "field", "value"}) {
            // Absent members are skipped without a placeholder, so later ones move left: without
            // component, the field name lands in the component's place.
            if (doc.contains(k)) arr.push_back(doc[k]);
          }
          if (rng() % 2) arr.push_back(pool[rng() % std::size(pool)]);
          if (rng() % 2 && !arr.empty()) arr.erase(arr.size() - 1);
          doc = arr;
          break;
        }
        // Only one in eight of these picks replaces the whole document; otherwise it is left
        // alone, so that most rounds keep a mutation to edit.
        default: if (rng() % 8 == 0) doc = pool[rng() % std::size(pool)]; break;
      }
      // The edits address members by key, and erase(key) and value() throw on arrays and scalars,
      // so editing has to stop once the document is no longer an object.
      if (!doc.is_object()) break;
    }
    auto read = yrs_mutation_from_json(doc);
    if (!read) {
      EXPECT_FALSE(read.error().empty());
      continue;
    }
    ++ok;
    // The input can't be compared with the rewritten text, because an array comes back as an
    // object and extra members are gone. Reading the written form again and comparing the two
    // mutations avoids that.
    auto again = yrs_mutation_from_json(yrs_mutation_to_json(*read));
    ASSERT_TRUE(again.has_value()) << doc.dump();
    EXPECT_EQ(*again, *read) << doc.dump();
  }
  // Makes sure that enough edited inputs are still read successfully for the write-back check to
  // run.
  EXPECT_GT(ok, 100);
}

// A commit's ops are read by taking their strings and values out of the payload: on seeded
// lists, valid and broken, both in object and array form, the taking reader must give what
// the copying one gives, and the same first error.
TEST(YrsMutationJson, TakingReaderGivesWhatTheCopyingOneGives) {
  std::mt19937 rng(4321);
  // The nested string is long enough to need its own allocation, so a value taken by move differs
  // in handling from one that is copied.
  const json pool[] = {nullptr,       7, "x", "set_field", json::array(), json::object(),
                       json{{"k", "long enough to own memory"}}};
  const char* keys[] = {"op", "entity", "component", "field", "value"};
  const auto base = yrs_mutations_to_json(one_of_each());
  int failed = 0;
  for (int round = 0; round < 800; ++round) {
    json list = json::array();
    // Lists have 0 to 4 elements. The three edits below are drawn independently, so one element
    // can be retyped, lose a member and turn into an array.
    for (auto n = rng() % 5; n > 0; --n) {
      json element = base[rng() % base.size()];
      if (rng() % 4 == 0) element[keys[rng() % std::size(keys)]] = pool[rng() % std::size(pool)];
      if (rng() % 8 == 0) element.erase(keys[rng() % std::size(keys)]);
      // The array form must be made last, since the edits above address members by key and need an
      // object.
      if (rng() % 4 == 0) {
        json arr = json::array({element.value("op", json("create"))});
        for (const char* k : {"entity", "component", "field", "value"})
          if (element.contains(k)) arr.push_back(element[k]);
        element = std::move(arr);
      }
      list.push_back(std::move(element));
    }
    // About one list in 50 is replaced as a whole, mostly by something that is not an array, to
    // reach the error for a wrong outer type.
    if (rng() % 50 == 0) list = pool[rng() % std::size(pool)];
    // The copy has to be made before the move below, which may strip strings and values out of
    // list. It feeds the copying reader and also gives the failure messages an intact input to
    // print.
    const json kept = list;
    const auto copied = yrs_mutations_from_json(kept);
    const auto taken = yrs_mutations_from_json(std::move(list));
    ASSERT_EQ(copied.has_value(), taken.has_value()) << kept.dump();
    if (copied) {
      EXPECT_EQ(*copied, *taken) << kept.dump();
    } else {
      ++failed;
      EXPECT_EQ(copied.error(), taken.error()) << kept.dump();
    }
  }
  // The bounds keep both branches in use: between 100 and 700 of the 800 lists must fail, so
  // neither the equal values nor the equal errors go largely untested.
  EXPECT_GT(failed, 100);
  EXPECT_LT(failed, 700);
}

TEST(NextJsonOp, WalksOpsArraysOnly) {
  // Only the first and last objects add anything. Those between are passed over without ending the
  // walk: ops that is an object, inverse_ops alone, a bare array and an empty ops array.
  const std::vector<json> objects = {
      json::parse(R"({"ops":[1,2]})"), json::parse(R"({"ops":{}})"), json::parse(R"({"inverse_ops":[9]})"),
      json::parse("[5]"), json::parse(R"({"ops":[]})"), json::parse(R"({"ops":[3]})")};
  tarvel::core::NextJsonOp walk(objects);
  std::vector<json> seen;
  // next fills op and returns false when nothing is left, so the loop needs no count. The result
  // 1, 2, 3 also shows that the order within and across objects is kept.
  for (json op; walk.next(op);) seen.push_back(op);
  EXPECT_EQ(json(seen).dump(), "[1,2,3]");
}

TEST(FoldCommitActions, ConcatenatesOpsOnlyWhenEveryActionHasThem) {
  const json a = json::parse(R"({"forward":[1],"ops":["A"],"inverse_ops":["a"]})");
  // Two ops in one action show that the result is a flat list, ["A","B","C"], and not one array
  // per action.
  const json bc = json::parse(R"({"forward":[2],"ops":["B","C"],"inverse_ops":["c","b"]})");
  const json none = json::parse(R"({"forward":[3],"inverse_ops":["x"]})");
  // Here ops is a string and not an array, which counts the same as having no ops.
  const json bad = json::parse(R"({"forward":[4],"ops":"B"})");

  // Both ops and inverse_ops are taken off each action, and the ops are joined in action order at
  // the top level.
  EXPECT_EQ(tarvel::core::fold_commit_actions({a, bc}).dump(),
            R"({"actions":[{"forward":[1]},{"forward":[2]}],"ops":["A","B","C"]})");
  // One action without ops drops the joined list altogether, so a reader never meets a list that
  // covers only part of the actions; the ops of the first action are not kept either.
  EXPECT_EQ(tarvel::core::fold_commit_actions({a, none}).dump(),
            R"({"actions":[{"forward":[1]},{"forward":[3]}]})");
  // The unusable action comes first this time, so the outcome doesn't depend on its place in the
  // list.
  EXPECT_EQ(tarvel::core::fold_commit_actions({bad, a}).dump(),
            R"({"actions":[{"forward":[4]},{"forward":[1]}]})");
}

}  // namespace
