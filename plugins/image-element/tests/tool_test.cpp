// The "image" tool: its options, the click placement, the spawn at the view centre and Escape.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/image-element/tool.hpp"
#include "tool_driver.hpp"

namespace tarvel::plugin_image_element {
namespace {

using nlohmann::json;

// The camera sits away from the origin, at (-70, 30), so a placement at the view centre can't be
// mistaken for one at a press position or at zero.
struct ToolBoard : tarvel::testing::ToolDriver<ImageTool> {
  ToolBoard() { input.camera_position = {-70, 30}; }
  // Checks what a placement has in common wherever it came from: one pasted entity, selected but
  // not in edit mode, and a switch back to the select tool. Returns the JSON of its first
  // component for the caller to compare. An empty response records a failure and returns null, so
  // the empty list is not indexed.
  static json placed(const core::ToolResponse& r) {
    EXPECT_EQ(r.paste_entities.size(), 1u);
    if (r.paste_entities.empty()) return nullptr;
    EXPECT_TRUE(r.paste_entities[0].select);
    EXPECT_FALSE(r.paste_entities[0].edit);
    EXPECT_EQ(r.next_tool, "select");
    EXPECT_TRUE(r.consumed);
    return r.paste_entities[0].components.at(0).get();
  }
};

TEST(ImageTool, WithoutUrlAPressIsSwallowedAndTheToolStays) {
  ToolBoard b;
  const auto r = b.press(1, 2);
  EXPECT_TRUE(r.consumed);
  EXPECT_TRUE(r.paste_entities.empty());
  EXPECT_FALSE(r.next_tool);
}

TEST(ImageTool, OptionsKeyByKey) {
  struct Case {
    json options;
    float width;
    std::optional<std::string> url;
  } cases[] = {
      {{{"width", 0.2}}, 1.0f, std::nullopt},
      {{{"width", -50}}, 1.0f, std::nullopt},
      {{{"width", "500"}}, 320.0f, std::nullopt},
      {{{"url", "   "}}, 320.0f, std::nullopt},
      {{{"url", " a.png "}}, 320.0f, " a.png "},
      {json::array({1}), 320.0f, std::nullopt},
      {"text", 320.0f, std::nullopt},
      {nullptr, 320.0f, std::nullopt},
  };
  // Each case gets a fresh tool, so an ignored option shows up as the default (width 320, no url)
  // and not as a value left by the case before. Numbers below 1 are raised to 1, a width given as
  // a string is ignored, a blank url counts as none, and a url with spaces around it is kept
  // untrimmed.
  for (const Case& c : cases) {
    ImageTool tool;
    tool.apply_options(c.options);
    EXPECT_EQ(tool.width, c.width) << c.options.dump();
    EXPECT_EQ(tool.url, c.url) << c.options.dump();
    EXPECT_FALSE(tool.pending_spawn);
  }
  ImageTool tool;
  tool.apply_options({{"height", 480}, {"object_key", ""}, {"filename", "x.png"}});
  EXPECT_EQ(tool.height, 480.0f);
}

TEST(ImageTool, FreshToolPlacesA320By200ImageCentredOnThePress) {
  ToolBoard b;
  b.tool.apply_options({{"url", "https://x/a.png"}});
  const json c = ToolBoard::placed(b.press(15, -4));
  // The whole object is compared, so an additional key such as a filename would fail here too.
  EXPECT_EQ(c, (json{{"type", "image.source"}, {"url", "https://x/a.png"}, {"object_key", ""}, {"width", 320.0},
                     {"height", 200.0}, {"x", 15.0}, {"y", -4.0}, {"zIndex", 1}}));
  // The values outlive the placement: a second press makes a second image like it.
  EXPECT_EQ(ToolBoard::placed(b.press(15, -4)), c);
}

TEST(ImageTool, SpawnPlacesInTheMiddleOfTheViewOnce) {
  ToolBoard b;
  b.tool.apply_options(
      {{"url", "u"}, {"object_key", "k"}, {"filename", "photo.png"}, {"width", 640}, {"height", 480}, {"spawn", true}});
  b.tool.apply_options({{"spawn", false}});  // does not clear it
  ASSERT_TRUE(b.tool.pending_spawn);
  const json c = ToolBoard::placed(b.tool.update(b.ctx));
  EXPECT_EQ(c["x"], -70.0);
  EXPECT_EQ(c["y"], 30.0);
  EXPECT_EQ(c["object_key"], "k");
  EXPECT_EQ(c["filename"], "photo.png");  // the uploaded file's name is kept
  EXPECT_EQ(c["width"], 640.0);
  EXPECT_FALSE(b.tool.pending_spawn);
  // The first update cleared the flag, so a further update has nothing to place.
  EXPECT_TRUE(b.tool.update(b.ctx).paste_entities.empty());

  ToolBoard none;  // no url: the flag is dropped, nothing placed
  none.tool.apply_options({{"spawn", true}});
  EXPECT_TRUE(none.tool.update(none.ctx).paste_entities.empty());
  EXPECT_FALSE(none.tool.pending_spawn);
}

TEST(ImageTool, KeysAndOtherButtons) {
  ToolBoard b;
  const auto escape = b.key("Escape");
  EXPECT_EQ(escape.next_tool, "select");
  EXPECT_TRUE(escape.consumed);
  // Key codes are matched exactly: "escape" in lower case is left unconsumed like any unrelated
  // key.
  for (const char* code : {"escape", "ArrowLeft", "ArrowUp", "KeyV"}) {
    const auto r = b.key(code);
    EXPECT_FALSE(r.consumed) << code;
    EXPECT_FALSE(r.next_tool) << code;
  }
  // The url is set first so that its absence can't be why nothing is placed. The press is left
  // unconsumed, unlike the primary press without a url, which is swallowed.
  b.tool.apply_options({{"url", "u"}});
  const auto secondary = b.press(0, 0, 2);
  EXPECT_FALSE(secondary.consumed);
  EXPECT_TRUE(secondary.paste_entities.empty());
}

}  // namespace
}  // namespace tarvel::plugin_image_element
