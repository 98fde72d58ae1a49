/*
 * Checks how a plugin list is written, read and judged: the default text built from a plugin table
 * is parsed back, many inputs go through the parser, and ids are compared with a table. Reading
 * and judging are separate steps, so an id that no table holds still parses and is refused only by
 * the later check. Failures arrive as the error string of the returned value, which the tests
 * compare whole or in part. The fixture's registration function does nothing, since only the ids
 * matter here.
 */
#include <gtest/gtest.h>

#include "tarvel/scene/plugin_config.hpp"

namespace {

using tarvel::scene::check_known_plugin_ids;
using tarvel::scene::parse_plugin_config;
using tarvel::scene::PluginConfig;
using tarvel::scene::PluginEntry;
using tarvel::scene::read_plugin_config;

// Expected for JSON that is well formed but has the wrong shape. Syntax errors must give a
// different text, which a later test checks.
constexpr const char* kNoVariant = "invalid plugins config: data did not match any variant of untagged enum PluginConfig";

// An empty list gives an empty string, which is what the cases for empty configs expect.
std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

void no_register(tarvel::scene::PluginSet&, tarvel::scene::Tools) {}
constexpr tarvel::scene::PluginRegistration kFixturePlugins[] = {{"grid", &no_register}, {"text", &no_register}};
constexpr tarvel::scene::PluginTable kFixture{kFixturePlugins, {}};

TEST(PluginConfig, DefaultTextListsTheTableInOrder) {
  const std::string text = tarvel::scene::default_plugin_config(kFixture);
  EXPECT_EQ(text, "{\r\n  \"plugins\": [\r\n    \"grid\",\r\n    \"text\"\r\n  ]\r\n}\r\n");
  // The round trip shows that the parser accepts the generated text, CRLF line endings included.
  EXPECT_EQ(joined(*parse_plugin_config(text)), "grid,text");
  EXPECT_EQ(tarvel::scene::default_plugin_config(tarvel::scene::PluginTable{}), "{\r\n  \"plugins\": [\r\n  ]\r\n}\r\n");
}

TEST(PluginConfig, ReadsEveryFormAndReportsFailures) {
  const std::pair<const char*, const char*> cases[] = {
      // accepted: ids joined by commas
      {R"(["grid", {"id": "overlay", "x": 1}])", "grid,overlay"},
      {R"({"plugins": ["grid"], "version": 2})", "grid"},
      {R"({"version": 2, "plugins": [{"id": "text", "id2": 5}, "svg"]})", "text,svg"},
      {"[]", ""},
      {R"({"plugins": []})", ""},
      {" \n [\"grid\",\"grid\"] \r\n", "grid,grid"},
      {R"(["Nope"])", "Nope"},  // the reader does not judge ids
      // shape errors
      {R"({"plugins": [1]})", kNoVariant},
      {R"([{"name": "grid"}])", kNoVariant},
      {R"([{"id": 5}])", kNoVariant},
      {R"([{"id": "grid", "id": "overlay"}])", kNoVariant},
      {R"({"plugins": ["grid"], "plugins": ["grid"]})", kNoVariant},
      {R"({"plugins": "grid"})", kNoVariant},
      {R"({"other": []})", kNoVariant},
      {R"({})", kNoVariant},
      {R"("grid")", kNoVariant},
      {"5", kNoVariant},
      {"null", kNoVariant},
      {R"([["grid"]])", kNoVariant},
      {R"([null])", kNoVariant},
  };
  for (const auto& [text, want] : cases) {
    const auto got = parse_plugin_config(text);
    // Accepted and refused texts share one expected column: the joined ids on success, the error
    // otherwise. An unexpected error therefore shows up as a plain mismatch.
    EXPECT_EQ(got ? joined(*got) : got.error(), want) << text;
  }
}

TEST(PluginConfig, JsonSyntaxErrorsKeepTheReadersMessage) {
  // In turn: no input, text after the array, a trailing comma, a second value after the object,
  // and a byte that is never valid in UTF-8.
  const char* bad[] = {"", "[\"grid\"] x", "[\"grid\",]", "{\"plugins\": [\"grid\"]} {}", "[\"gr\xFF\"]"};
  for (const char* text : bad) {
    const auto got = parse_plugin_config(text);
    // Stops at a wrongly accepted text, because the checks below read the error.
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_TRUE(got.error().starts_with("invalid plugins config: ")) << got.error();
    EXPECT_NE(got.error(), kNoVariant);
    EXPECT_NE(got.error().find("line 1, column"), std::string::npos) << got.error();
  }
  EXPECT_NE(parse_plugin_config("").error().find("unexpected end of input"), std::string::npos);
  EXPECT_NE(parse_plugin_config("[] x").error().find("expected end of input"), std::string::npos);
  // The whole message is compared, so this error carries no line and column, unlike those above.
  EXPECT_EQ(parse_plugin_config(std::string(5000, '[')).error(), "invalid plugins config: recursion limit exceeded");
}

TEST(PluginConfig, EntriesRememberTheirForm) {
  const auto config = read_plugin_config(R"({"plugins": ["grid", {"id": "svg"}]})");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->form, PluginConfig::Form::Object);
  ASSERT_EQ(config->entries.size(), 2u);
  EXPECT_EQ(config->entries[0].form, PluginEntry::Form::Id);
  EXPECT_EQ(config->entries[1].form, PluginEntry::Form::Object);
  EXPECT_EQ(read_plugin_config("[]")->form, PluginConfig::Form::List);
}

TEST(PluginConfig, UnknownIdsAreListedInOrderWithRepetitions) {
  const std::vector<std::string> ids = {"grid", "Grid", "nope", "nope", "q\"uote"};
  // Matching is case-sensitive, so "Grid" is unknown while "grid" is left out of the message. The
  // quote inside the last id comes out escaped.
  EXPECT_EQ(check_known_plugin_ids(kFixture, ids).error(),
            R"(unknown plugins in config: ["Grid", "nope", "nope", "q\"uote"])");
  // Repeating a known id is no error, and an empty list passes too.
  EXPECT_TRUE(check_known_plugin_ids(kFixture, std::vector<std::string>{"grid", "grid"}).has_value());
  EXPECT_TRUE(check_known_plugin_ids(kFixture, {}).has_value());
}

}  // namespace
