// The "pdf" tool through the tool context: options that arm and queue pages, the frame step
// that spawns the queue, the click placement and Escape.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pdf/tool.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

struct PdfToolBoard {
  core::World world;
  core::InputState input;
  core::ToolState state;
  plugin_pdf::PdfTool tool;
  core::ToolContext ctx{world, input, {}, state, nullptr, nullptr};

  PdfToolBoard() { input.camera_position = {-70, 30}; }

  core::ToolResponse press(float x, float y, std::uint16_t button = 0) {
    input.world_position = {x, y};
    core::PointerDown e;
    e.button = button;
    return tool.handle_input(ctx, e);
  }
  core::ToolResponse key(std::string code) {
    core::KeyDown k;
    k.key = k.code = std::move(code);
    return tool.handle_input(ctx, k);
  }
  // The page objects of a response's spawn entries.
  static std::vector<json> pages(const core::ToolResponse& r) {
    std::vector<json> out;
    for (const core::PasteSpawn& s : r.paste_entities) {
      EXPECT_EQ(s.components.size(), 1u);
      EXPECT_FALSE(s.edit);
      out.push_back(s.components.at(0).get());
    }
    return out;
  }
};

std::pair<float, float> place(const json& page) { return {page.at("x").get<float>(), page.at("y").get<float>()}; }

TEST(PdfTool, ASpawnOptionQueuesThePageForTheNextStep) {
  PdfToolBoard b;
  b.tool.apply_options({{"docId", "D"}, {"pageIndex", 4}, {"pageCount", 23}, {"width", 300}, {"height", 400},
                        {"svgUrl", "u/4"}, {"urlTemplate", "u/{n}"}, {"sourceObjectKey", "k"}, {"sourceName", "a.pdf"},
                        {"x", 10}, {"y", 20}, {"spawn", true}});
  EXPECT_FALSE(b.tool.pending_svg_url);
  EXPECT_FALSE(b.tool.pending_position);
  const core::ToolResponse r = b.tool.update(b.ctx);
  const std::vector<json> pages = PdfToolBoard::pages(r);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], (json{{"type", "pdf.page"}, {"docId", "D"}, {"pageIndex", 4}, {"pageCount", 23},
                            {"svgUrl", "u/4"}, {"urlTemplate", "u/{n}"}, {"sourceObjectKey", "k"},
                            {"sourceName", "a.pdf"}, {"width", 300.0}, {"height", 400.0}, {"x", 10.0},
                            {"y", 20.0}, {"zIndex", 1}}))
      << pages[0];
  EXPECT_FALSE(r.paste_entities[0].select);
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(r.consumed);
  // The queue is used up; the document stays for the next page.
  EXPECT_TRUE(b.tool.update(b.ctx).paste_entities.empty());
  EXPECT_FALSE(b.tool.update(b.ctx).next_tool);
  EXPECT_EQ(b.tool.doc_id, "D");
  EXPECT_EQ(b.tool.page_count, 23u);
}

TEST(PdfTool, OptionsThatDoNotFitChangeNothing) {
  struct Case {
    std::vector<json> options;
    std::vector<std::pair<float, float>> places;  // of the spawned pages, in order
  };
  const std::vector<Case> cases{
      {{{{"svgUrl", "  \t"}, {"spawn", true}}}, {}},
      {{{{"svgUrl", "u/1"}, {"spawn", 1}}}, {}},
      {{{{"svgUrl", "u/1"}, {"x", 5}, {"spawn", true}}}, {{-70, 30}}},
      // A pending place from earlier options serves the next spawn.
      {{{{"x", 5}, {"y", 6}}, {{"svgUrl", "u/1"}, {"x", 9}, {"spawn", true}}}, {{5, 6}}},
      // Without a URL a spawn keeps the place for the page that comes.
      {{{{"x", 5}, {"y", 6}, {"spawn", true}}, {{"svgUrl", "u/1"}, {"spawn", true}}}, {{5, 6}}},
      {{{{"svgUrl", "u/1"}, {"x", 1}, {"y", 2}, {"spawn", true}}, {{"svgUrl", "u/2"}, {"spawn", true}}}, {{1, 2}, {-70, 30}}},
  };
  for (const Case& c : cases) {
    PdfToolBoard b;
    for (const json& o : c.options) b.tool.apply_options(o);
    std::vector<std::pair<float, float>> places;
    for (const json& page : PdfToolBoard::pages(b.tool.update(b.ctx))) places.push_back(place(page));
    EXPECT_EQ(places, c.places) << json(c.options);
  }
  PdfToolBoard b;
  b.tool.apply_options({{"pageCount", 0}, {"width", 0}, {"height", "tall"}, {"docId", 3}, {"pageIndex", -2}});
  EXPECT_EQ(b.tool.page_count, 1u);
  EXPECT_EQ(b.tool.width, 1.0f);
  EXPECT_EQ(b.tool.height, 842.25f);
  EXPECT_EQ(b.tool.doc_id, "");
  EXPECT_EQ(b.tool.page_index, 0u);
  b.tool.apply_options("not an object");
  EXPECT_EQ(b.tool.page_count, 1u);
}

TEST(PdfTool, AClickPlacesThePendingPageOnceAndSelectsIt) {
  PdfToolBoard b;
  // Nothing pending: the click is swallowed; other buttons are not the tool's.
  EXPECT_TRUE(b.press(1, 1).consumed);
  EXPECT_TRUE(b.press(1, 1).paste_entities.empty());
  b.tool.apply_options({{"svgUrl", "u/0"}, {"docId", "D"}});
  EXPECT_FALSE(b.press(1, 1, 2).consumed);
  EXPECT_FALSE(b.key("ArrowLeft").consumed);
  // Escape leaves the tool and keeps the page for later.
  const core::ToolResponse escaped = b.key("Escape");
  EXPECT_EQ(escaped.next_tool, "select");
  EXPECT_TRUE(escaped.consumed);
  const core::ToolResponse r = b.press(120, -40);
  const std::vector<json> pages = PdfToolBoard::pages(r);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(place(pages[0]), (std::pair{120.0f, -40.0f}));
  EXPECT_EQ(pages[0].at("docId"), "D");
  EXPECT_EQ(pages[0].at("svgUrl"), "u/0");
  EXPECT_TRUE(r.paste_entities[0].select);
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(b.press(5, 5).paste_entities.empty());
}

}  // namespace
