#include <gtest/gtest.h>

#include "tarvel/scene/plugin_config.hpp"

namespace {

using tarvel::scene::check_known_plugin_ids;
using tarvel::scene::kDefaultPluginConfig;
using tarvel::scene::parse_plugin_config;
using tarvel::scene::PluginConfig;
using tarvel::scene::PluginEntry;
using tarvel::scene::read_plugin_config;

constexpr const char* kNoVariant = "invalid plugins config: data did not match any variant of untagged enum PluginConfig";

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

TEST(PluginConfig, BuiltInListHoldsTheThirtyIdsInOrder) {
  EXPECT_EQ(kDefaultPluginConfig.size(), 531u);
  EXPECT_TRUE(kDefaultPluginConfig.starts_with("{\r\n  \"plugins\": [\r\n    \"grid\",\r\n"));
  EXPECT_TRUE(kDefaultPluginConfig.ends_with("    \"link\"\r\n  ]\r\n}\r\n"));
  const auto ids = parse_plugin_config(kDefaultPluginConfig);
  ASSERT_TRUE(ids.has_value()) << ids.error();
  EXPECT_EQ(joined(*ids),
            "grid,overlay,line,shape,frame,layout,table,pen,highlighter,freedraw,eraser,shape-element,"
            "line-element,iframe-element,image-element,audio-element,task-card,flip-card,mindmap-node,"
            "video-element,pen-element,text-element,text,svg,pdf,animation,sticker,button,file,link");
  ASSERT_EQ(tarvel::scene::known_plugin_ids().size(), ids->size());
  for (std::size_t i = 0; i < ids->size(); ++i) EXPECT_EQ(tarvel::scene::known_plugin_ids()[i], (*ids)[i]);
  EXPECT_TRUE(check_known_plugin_ids(*ids).has_value());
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
    EXPECT_EQ(got ? joined(*got) : got.error(), want) << text;
  }
}

TEST(PluginConfig, JsonSyntaxErrorsKeepTheReadersMessage) {
  const char* bad[] = {"", "[\"grid\"] x", "[\"grid\",]", "{\"plugins\": [\"grid\"]} {}", "[\"gr\xFF\"]"};
  for (const char* text : bad) {
    const auto got = parse_plugin_config(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_TRUE(got.error().starts_with("invalid plugins config: ")) << got.error();
    EXPECT_NE(got.error(), kNoVariant);
    EXPECT_NE(got.error().find("line 1, column"), std::string::npos) << got.error();
  }
  EXPECT_NE(parse_plugin_config("").error().find("unexpected end of input"), std::string::npos);
  EXPECT_NE(parse_plugin_config("[] x").error().find("expected end of input"), std::string::npos);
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
  EXPECT_EQ(check_known_plugin_ids(ids).error(),
            R"(unknown plugins in config: ["Grid", "nope", "nope", "q\"uote"])");
  EXPECT_TRUE(check_known_plugin_ids(std::vector<std::string>{"grid", "grid"}).has_value());
  EXPECT_TRUE(check_known_plugin_ids({}).has_value());
}

}  // namespace
