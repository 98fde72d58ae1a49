/*
 * Fixes the JSON format of world commands in both directions: which inputs the reader takes, the
 * exact text of each refusal, and the exact text the writer produces. A command may come as an
 * object with a `type` member or as an array that starts with the type name; the writer produces
 * the object form. Reading returns either a command or an error string, so the tests check which
 * one is held before looking inside. The writer's cases are read back as well, singly and as a
 * list, to show that nothing is lost on the way.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world_command.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace tarvel::core {
namespace {

using nlohmann::json;
using WC = WorldCommand;

// The tail shared by the unknown-variant messages; it lists the type names in the order in which
// the message must give them.
const char* const kVariants = "one of `spawn`, `despawn`, `add_component`, `remove_component`, `set_component`";

// The texts are compared whole, so a change of wording, quoting or number format in the reader
// shows up here. The type is settled before any field is looked at: an object with only an entity
// reports the missing `type`. In the array form the lengths leave out the type name, so
// ["spawn",4294967303] has length 1. Entity ids such as 0, 7 and 4294967295, whose upper 32 bits
// are zero, are refused, while a float is refused even when it is whole.
TEST(WorldCommandReader, ErrorMessages) {
  struct Case {
    const char* input;
    std::string message;
  };
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected internally tagged enum WorldCommand"},
      {"null", "invalid type: null, expected internally tagged enum WorldCommand"},
      {R"("spawn")", "invalid type: string \"spawn\", expected internally tagged enum WorldCommand"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum WorldCommand"},
      {"{}", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"entity":4294967296})", "missing field `type`"},
      {R"({"type":5,"entity":4294967296})", "invalid type: integer `5`, expected variant identifier"},
      {"[null]", "invalid type: null, expected variant identifier"},
      {R"({"type":"Spawn"})", std::string("unknown variant `Spawn`, expected ") + kVariants},
      {R"(["nope",1])", std::string("unknown variant `nope`, expected ") + kVariants},
      {R"({"type":"despawn"})", "missing field `entity`"},
      {R"({"type":"spawn","entity":4294967303})", "missing field `components`"},
      {R"({"type":"spawn","components":[]})", "missing field `entity`"},
      {R"({"type":"add_component","entity":4294967303})", "missing field `component`"},
      {R"({"type":"set_component","entity":4294967303})", "missing field `component`"},
      {R"({"type":"remove_component","entity":4294967303})", "missing field `component_type`"},
      {R"({"type":"despawn","entity":4294967295})", "invalid entity id"},
      {R"({"type":"despawn","entity":0})", "invalid entity id"},
      {R"({"type":"despawn","entity":"4294967296"})",
       "invalid type: string \"4294967296\", expected u64"},
      {R"({"type":"despawn","entity":4294967296.0})",
       "invalid type: floating point `4294967296.0`, expected u64"},
      {R"({"type":"despawn","entity":1e10})", "invalid type: floating point `10000000000.0`, expected u64"},
      {R"({"type":"despawn","entity":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"despawn","entity":null})", "invalid type: null, expected u64"},
      {R"({"type":"spawn","entity":4294967303,"components":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"spawn","entity":4294967303,"components":"x"})",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"type":"remove_component","entity":4294967303,"component_type":[]})",
       "invalid type: sequence, expected a string"},
      // Fields are checked in key order: "components" sorts before "entity".
      {R"({"type":"spawn","entity":-1,"components":5})", "invalid type: integer `5`, expected a sequence"},
      {R"(["spawn",4294967303])", "invalid length 1, expected struct variant WorldCommand::Spawn with 2 elements"},
      {R"(["despawn"])", "invalid length 0, expected struct variant WorldCommand::Despawn with 1 element"},
      {R"(["add_component",4294967303])",
       "invalid length 1, expected struct variant WorldCommand::AddComponent with 2 elements"},
      {R"(["remove_component",4294967303])",
       "invalid length 1, expected struct variant WorldCommand::RemoveComponent with 2 elements"},
      {R"(["set_component"])",
       "invalid length 0, expected struct variant WorldCommand::SetComponent with 2 elements"},
      {R"(["despawn",4294967303,1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["spawn",4294967303,[],1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["despawn",7])", "invalid entity id"},
      {R"(["remove_component",4294967303,1])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    // Each input is well-formed JSON, so parsing succeeds and the error under test comes from the
    // command reader.
    const auto got = world_command_from_json(json::parse(c.input));
    // Has to stop the test here: reading the error of a result that holds a command is undefined.
    ASSERT_FALSE(got.has_value()) << c.input;
    EXPECT_EQ(got.error(), c.message) << c.input;
  }
}

// Members may come in any order, and those the command does not use are ignored, even `components`
// on a despawn. Components are carried as raw JSON without a check of their shape, so 1, "x" and
// null pass. A `component` of null is a value and differs from a missing field. The largest 64-bit
// number is still accepted as an entity.
TEST(WorldCommandReader, AcceptedForms) {
  struct Case {
    const char* input;
    WorldCommand expected;
  };
  const Case cases[] = {
      {R"({"type":"despawn","entity":4294967296})", WC::Despawn{4294967296}},
      {R"({"entity":4294967303,"type":"despawn","components":[],"x":1})", WC::Despawn{4294967303}},
      {R"({"type":"spawn","entity":4294967303,"components":[]})", WC::Spawn{4294967303, {}}},
      {R"({"type":"spawn","entity":4294967303,"components":[1,"x",null]})",
       WC::Spawn{4294967303, {json(1), json("x"), json(nullptr)}}},
      {R"({"type":"set_component","entity":4294967303,"component":null})",
       WC::SetComponent{4294967303, json(nullptr)}},
      {R"({"type":"add_component","entity":18446744073709551615,"component":{"type":"locked"}})",
       WC::AddComponent{18446744073709551615u, json::parse(R"({"type":"locked"})")}},
      {R"(["remove_component",4294967303,"locked"])", WC::RemoveComponent{4294967303, "locked"}},
      {R"(["spawn",4294967303,[{"type":"group"}]])",
       WC::Spawn{4294967303, {json::parse(R"({"type":"group"})")}}},
      {R"(["despawn",4294967303])", WC::Despawn{4294967303}},
  };
  for (const auto& c : cases) {
    const auto got = world_command_from_json(json::parse(c.input));
    ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.input;
  }
}

// The JSON library's own comparison treats 1.0 and 1 as equal, so command equality has to be
// stricter than that for these two to differ.
TEST(WorldCommandReader, ComponentsKeepTheirNumberKind) {
  const auto got = world_command_from_json(json::parse(R"(["add_component",4294967303,{"type":"x","v":1.0}])"));
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(*got, WorldCommand(WC::AddComponent{4294967303, json::parse(R"({"type":"x","v":1})")}))
      << "1.0 and 1 are different component values";
}

// JSON objects keep their members sorted by name here, which puts `component` or `components`
// first, then `entity`, then `type`, whatever the order in which the writer sets them.
TEST(WorldCommandWriter, WrittenTextListsMembersInKeyOrder) {
  const json c1 = json::parse(R"({"type":"locked"})");
  struct Case {
    WorldCommand command;
    const char* text;
  };
  const Case cases[] = {
      {WC::Spawn{4294967303, {c1, c1}},
       R"({"components":[{"type":"locked"},{"type":"locked"}],"entity":4294967303,"type":"spawn"})"},
      {WC::Despawn{4294967303}, R"({"entity":4294967303,"type":"despawn"})"},
      {WC::AddComponent{4294967303, c1}, R"({"component":{"type":"locked"},"entity":4294967303,"type":"add_component"})"},
      {WC::RemoveComponent{4294967303, "locked"},
       R"({"component_type":"locked","entity":4294967303,"type":"remove_component"})"},
      {WC::SetComponent{4294967303, c1}, R"({"component":{"type":"locked"},"entity":4294967303,"type":"set_component"})"},
  };
  std::vector<WorldCommand> all;
  for (const auto& c : cases) {
    EXPECT_EQ(world_command_to_json_value(c.command).dump(), c.text);
    // Reading starts from the expected text and not from the written value, so the reader is
    // tested even when the writer's output differs.
    const auto back = world_command_from_json(json::parse(c.text));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.command) << c.text;
    all.push_back(c.command);
  }
  // The same commands once more as one list, which must keep both their order and their number.
  const auto list = world_commands_from_json(world_commands_to_json(all));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, all);
}

// One bad element spoils the list: in the third row two valid commands come before the bad entity
// id, yet the caller gets only the error and no partial list.
TEST(WorldCommandReader, ListsFailWhole) {
  struct Case {
    const char* input;
    // Empty means that the read must fail. Zero is a real size, expected for the empty list.
    std::optional<std::size_t> size;
    const char* message;
  };
  const Case cases[] = {
      {"[]", 0, ""},
      {R"([["despawn",4294967303],{"type":"despawn","entity":4294967304}])", 2, ""},
      {R"([["despawn",4294967303],["despawn",4294967304],{"type":"despawn","entity":1}])", std::nullopt,
       "invalid entity id"},
      {R"({"type":"despawn","entity":4294967296})", std::nullopt, "invalid type: map, expected a sequence"},
      {"null", std::nullopt, "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    const auto got = world_commands_from_json(json::parse(c.input));
    // Tests whether a size is given, not its value, so the empty list with size 0 takes the
    // success branch.
    if (c.size) {
      ASSERT_TRUE(got.has_value()) << c.input;
      EXPECT_EQ(got->size(), *c.size);
    } else {
      ASSERT_FALSE(got.has_value()) << c.input;
      EXPECT_EQ(got.error(), c.message);
    }
  }
}

}  // namespace
}  // namespace tarvel::core
