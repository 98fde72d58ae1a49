// The program end to end: PDF pages.
#include "end_to_end.hpp"
#include "pdf_fixtures.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// The "Loading…" card's light grey (white paper is not it) in the rectangle [x0, x1) × [y0, y1).
int loading_card_pixels(const ui::Pixels& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  int n = 0;
  for (std::uint32_t y = y0; y < y1 && y < p.height; ++y)
    for (std::uint32_t x = x0; x < x1 && x < p.width; ++x) {
      const auto c = p.at(x, y);
      n += std::abs(c.r - 247) <= 3 && std::abs(c.g - 247) <= 3 && std::abs(c.b - 250) <= 3;
    }
  return n;
}

// Two pages seeded through the stand-in at half size: the text page of a real PDF converted by
// mutool, served on the stand-in's page route, draws its lines in our window; a page whose URL
// answers 404 keeps its "Loading…" card with one warn line; the cards never reach the document.
TEST_F(EndToEnd, SeededPdfPagesDrawTheirTextAndAMissingPageKeepsItsCard) {
  const auto pdf = pdf_fixture::make_pdf(dir_ / "pdf", pdf_fixture::solid_png(4, 4, 0x80808080u),
                                         pdf_fixture::solid_png(4, 4, 0x2060C0FFu));
  ASSERT_TRUE(pdf);
  const auto pages = pdf_fixture::convert_to_svg(*pdf);
  ASSERT_EQ(pages.size(), 2u);
  const std::string path = "/boards/plan/pdf/d1/pages/0.svg";
  service_.command({{"cmd", "pdf_page_svg"}, {"path", path}, {"text", pages[0]}});
  const auto pdf_page = [&](std::uint64_t id, float x, const std::string& url) {
    return json{{"entity", id},
                {"components",
                 {{{"type", "pdf.page"}, {"svgUrl", url}, {"docId", "d1"}, {"position", {x, 300}},
                   {"width", 306}, {"height", 396}, {"pageCount", 2}}}}};
  };
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities", {pdf_page(4294967301, 250, service_.base_url() + path),
                                  pdf_page(4294967302, 650, service_.base_url() + "/boards/plan/pdf/d1/pages/9.svg")}}});
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "pdf");
  ASSERT_TRUE(anna.started());
  ASSERT_TRUE(anna.find_window()) << anna.output();
  // Page A spans window x 209..515, y 205..601; its heading and body lines are dark ink on
  // white paper. Page B (609..915) keeps the light card with its grey border and label.
  const auto card_pixels = [](const ui::Pixels& p) { return loading_card_pixels(p, 640, 250, 880, 550); };
  // The label "Loading…" in the card's middle: grey text pixels, none of them black.
  const auto label_pixels = [](const ui::Pixels& p) {
    int n = 0;
    for (std::uint32_t y = 380; y < 430; ++y)
      for (std::uint32_t x = 680; x < 840; ++x) {
        const auto c = p.at(x, y);
        n += c.r < 200 && c.r > 60 && c.b > c.r;
      }
    return n;
  };
  ui::Pixels shown;
  EXPECT_TRUE(anna.wait_for("pdf_pages", [&](const ui::Pixels& p) {
    return dark_pixels(p, 220, 215, 505, 590) > 150 && card_pixels(p) > 30000 && label_pixels(p) > 30;
  }, 90s, &shown)) << anna.output();
  EXPECT_GT(dark_pixels(shown, 220, 215, 505, 590), 150);
  EXPECT_GT(card_pixels(shown), 30000);
  EXPECT_GT(label_pixels(shown), 30);
  // The document holds the two pages and nothing of the cards.
  const json doc = document("plan");
  EXPECT_EQ(entities_with(doc, "pdf.page").size(), 2u) << doc.dump();
  std::size_t alive = 0;
  for (const auto& [id, e] : doc.at("entities").items()) alive += e.value("alive", false);
  EXPECT_EQ(alive, 3u) << doc.dump();  // the ellipse and the two pages
  const std::string out = anna.output();
  EXPECT_NE(out.find("[pdf] failed to load page"), std::string::npos) << out;
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// PDF pages from the palette

constexpr ui::Point kMediaPdfRow{170, 511};
// At 50 % (two presses of the zoom's "−") the 612 × 792 page at the view centre spans window
// x 359..665, y 205..601, and its toolbar's next-page and spread buttons stand above it.
constexpr ui::Point kZoomOut{887, 733};
constexpr ui::Point kNextPage{401, 163}, kSpreadPages{439, 163};

// The document's pages, with their "pdf.page" fields.
std::vector<std::pair<std::string, json>> pdf_page_entities(const json& document) { return entities_with(document, "pdf.page"); }
json pdf_page_fields(const std::pair<std::string, json>& e) {
  return e.second["components"]["pdf.page"].value("fields", json::object());
}

// The drawing page's blue rectangle (PDF 72..172 × 500..550) in a window whose view puts world
// (x, y) at ((x − 400) · zoom + 512, (y − 300) · zoom + 403.5), for a page centred at (400 + dx, 300).
int page_blue(const ui::Pixels& p, float zoom, float dx = 0) {
  const auto at = [&](float wx, float wy) { return ui::Point{(wx + dx - 400) * zoom + 512, (wy - 300) * zoom + 403.5f}; };
  const ui::Point a = at(400 - 306 + 76, 300 - 396 + 246), b = at(400 - 306 + 168, 300 - 396 + 288);
  return pixels_of_colour(p, 0, 0, 255, std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x), std::uint32_t(b.y));
}

// Grey or darker ink (toolbar labels, small text) in the rectangle [x0, x1) × [y0, y1).
int grey_ink(const ui::Pixels& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  int n = 0;
  for (std::uint32_t y = y0; y < y1 && y < p.height; ++y)
    for (std::uint32_t x = x0; x < x1 && x < p.width; ++x) n += p.at(x, y).r < 0x90 && p.at(x, y).g < 0x90;
  return n;
}

// The "Loading…" card's light grey in the page's rectangle at 50 %.
int card_grey(const ui::Pixels& p) { return loading_card_pixels(p, 365, 210, 660, 596); }

// From the palette's media flyout "PDF" the file dialog's PDF is uploaded, converted by the
// stand-in and its first page placed in the middle of the view, drawn with its text in our
// window and in a second user's; selected, its toolbar's next-page button switches it to the
// drawing page in both windows without the loading card showing again; the spread button
// inserts the other page beside it and undo takes it away; a drag moves the page and undo
// puts it back.
TEST_F(EndToEnd, APdfFromThePaletteIsPlacedSwitchedAndFollowedByAPeer) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const auto pdf = pdf_fixture::make_pdf(dir_ / "pdf", pdf_fixture::solid_png(4, 4, 0x80808080u),
                                         pdf_fixture::solid_png(4, 4, 0x2060C0FFu));
  ASSERT_TRUE(pdf);
  const fs::path answer = answering_zenity(dir_);
  std::ofstream(answer) << pdf->string() << "\n";
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  UserWindow anna = anna_with_dialogs(x, service_, dir_, "anna_pdf");
  UserWindow boris = signed_in_on_plan(second_screen.x, "boris_pdf", "boris");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(boris.find_window()) << boris.output();
  ASSERT_TRUE(anna.wait_for_board("pdf_board")) << anna.output();
  ASSERT_TRUE(boris.wait_for_board("pdf_board")) << boris.output();
  const auto pages = [&] { return pdf_page_entities(document("plan")); };

  anna.click(kMediaTool);
  anna.picture("pdf_media_flyout");
  anna.input().click(kMediaPdfRow);
  std::vector<std::pair<std::string, json>> placed;
  ASSERT_TRUE(eventually([&] { return (placed = pages()).size() == 1; }, 40s)) << document("plan").dump() << anna.output();
  json fields = pdf_page_fields(placed[0]);
  EXPECT_EQ(fields.value("pageIndex", -1), 0) << fields.dump();
  EXPECT_EQ(fields.value("pageCount", 0), 2) << fields.dump();
  EXPECT_TRUE(fields.value("svgUrl", "").ends_with("/pages/0.svg")) << fields.dump();
  EXPECT_NEAR(placed_x(placed[0], "pdf.page"), kViewX, 0.5) << placed[0].second.dump();
  // The text page at 100 %: its forty body lines fill the window's middle, here and for Boris.
  const auto text_lines = [](const ui::Pixels& p) { return dark_pixels(p, 280, 110, 740, 690) > 3000; };
  ASSERT_TRUE(anna.wait_for("pdf_placed", text_lines, 60s)) << anna.output();
  EXPECT_TRUE(boris.wait_for("pdf_seen", text_lines, 30s)) << boris.output();

  // Zoomed out to 50 % and selected with a click: the toolbar shows "1 / 2" between its arrows.
  anna.click(kZoomOut);
  anna.click(kZoomOut);
  anna.input().click({512, 580});
  const auto toolbar_shown = [](const ui::Pixels& p) {
    return pixels_of_colour(p, 255, 255, 255, 300, 150, 720, 176) > 8000 && grey_ink(p, 340, 155, 380, 172) > 20;
  };
  ASSERT_TRUE(anna.wait_for("pdf_selected", toolbar_shown, 30s)) << anna.output();

  // The next page: the drawing page in both windows, the old page shown until the new one is built.
  anna.input().click(kNextPage);
  bool card_shown = false;
  ui::Pixels last;
  const bool switched = eventually([&] {
    last = anna.shot();
    card_shown = card_shown || card_grey(last) > 20000;
    return page_blue(last, 0.5f) > 800;
  }, 60s);
  (void)ui::write_png(last, output_png("anna_pdf_pdf_switched"));
  EXPECT_TRUE(switched) << anna.output();
  EXPECT_FALSE(card_shown) << "the loading card showed during the switch";
  ASSERT_TRUE(eventually([&] { return pdf_page_fields(pages()[0]).value("pageIndex", -1) == 1; }, 20s))
      << document("plan").dump();
  EXPECT_TRUE(pdf_page_fields(pages()[0]).value("svgUrl", "").ends_with("/pages/1.svg")) << document("plan").dump();
  EXPECT_TRUE(boris.wait_for("pdf_peer_switched", [](const ui::Pixels& p) { return page_blue(p, 1) > 3000; }, 30s))
      << boris.output();

  // The spread button inserts the other page; undo takes it away again.
  anna.input().click(kSpreadPages);
  ASSERT_TRUE(eventually([&] { return pages().size() == 2; }, 30s)) << document("plan").dump() << anna.output();
  anna.drawn();
  anna.picture("pdf_spread");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return pages().size() == 1; }, 20s)) << document("plan").dump() << anna.output();

  // Clicked away from and dragged by its body 100 window pixels (200 in the world), then back by
  // undo; Boris's page follows. The spread's undo took the inserted page, so whichever page it
  // shows now, its ink stands 200 further right for him (at 100 % the text's lines in window
  // x 278..517, the drawing's blue rectangle at 278..378).
  const bool text_page = pdf_page_fields(pages()[0]).value("pageIndex", -1) == 0;
  const auto page_at = [&](float dx) {
    return [=](const ui::Pixels& p) {
      return text_page ? dark_pixels(p, std::uint32_t(300 + dx), 110, std::uint32_t(460 + dx), 690) > 1500
                       : page_blue(p, 1, dx) > 3000;
    };
  };
  anna.click({200, 650});
  slow_drag(anna.input(), {512, 580}, {612, 580});
  ASSERT_TRUE(eventually([&] { return placed_x(pages()[0], "pdf.page") > kViewX + 199; }, 20s)) << document("plan").dump();
  anna.picture("pdf_moved");
  EXPECT_TRUE(boris.wait_for("pdf_peer_moved", page_at(200), 20s)) << boris.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(placed_x(pages()[0], "pdf.page") - kViewX) < 0.5; }, 20s))
      << document("plan").dump();
  EXPECT_TRUE(boris.wait_for("pdf_peer_moved_back", page_at(0), 20s)) << boris.output();
  close_windows({&anna, &boris});
}

// PDF pages in the program

// Page SVGs as the converter writes them: a 612 × 792 sheet in PDF points.
std::string page_svg(const std::string& body, const std::string& prolog = "") {
  return prolog +
         "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='612' height='792' "
         "viewBox='0 0 612 792'>" +
         body + "</svg>";
}

// The quarter-size page centred at world (cx, 450) on screen, inset by 8 pixels from its edges.
struct ScreenRect {
  std::uint32_t x0, y0, x1, y1;
};
ScreenRect quarter_page(float cx, float cy = 450) {
  const ui::Point a = on_screen(cx - 76.5f + 8, cy - 99 + 8), b = on_screen(cx + 76.5f - 8, cy + 99 - 8);
  return {std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x), std::uint32_t(b.y)};
}
int card_in(const ui::Pixels& p, ScreenRect r) { return loading_card_pixels(p, r.x0, r.y0, r.x1, r.y1); }
int colour_in(const ui::Pixels& p, Rgb c, ScreenRect r) { return pixels_of_colour(p, c.r, c.g, c.b, r.x0, r.y0, r.x1, r.y1); }

// Four pages a peer seeded at quarter size, each served by the stand-in: a good page with a green
// square; text that is not XML; a page whose document type declaration holds an entity bomb; and
// a red and a blue square around a fan-out chain of uses that doubles thirty times. The good page
// draws, the two refused pages keep their "Loading…" cards, the chain is cut at its budget with
// one warn line and both squares drawn, and the seeded ellipse draws beside them. A card's page,
// still loading, is selected by a click on its card, copied and pasted under the pointer as a
// page alone, deleted and brought back by undo like any element.
TEST_F(EndToEnd, BrokenAndHostilePagesKeepTheirCardsAndALoadingPageIsCopiedDeletedAndUndone) {
  constexpr Rgb kGreen{0, 160, 0}, kRed{255, 0, 0}, kBlue{0, 0, 255};
  std::string chain = "<path id='glyph' d='M0 0 L1 0 L1 1 Z'/><g id='l0'><use xlink:href='#glyph'/></g>";
  for (int i = 1; i <= 30; ++i)
    chain += "<g id='l" + std::to_string(i) + "'><use xlink:href='#l" + std::to_string(i - 1) + "'/><use xlink:href='#l" +
             std::to_string(i - 1) + "'/></g>";
  std::string entities = "<!ENTITY a 'aaaaaaaaaa'>";
  for (char c = 'b'; c <= 'j'; ++c) {
    entities += std::string("<!ENTITY ") + c + " '";
    for (int i = 0; i < 10; ++i) entities += std::string("&") + char(c - 1) + ";";
    entities += "'>";
  }
  struct Page {
    const char* name;
    float cx;
    std::string svg;
  };
  const Page pages[] = {
      {"good", 120, page_svg("<path fill='#00A000' d='M106 196 L506 196 L506 596 L106 596 Z'/>")},
      {"text", 300, "plain words, not a page <svg"},
      {"bomb", 480, page_svg("<text>&j;</text>", "<?xml version='1.0'?><!DOCTYPE svg [" + entities + "]>")},
      {"chain", 660, page_svg("<defs>" + chain + "</defs><path fill='#FF0000' d='M60 60 L260 60 L260 260 L60 260 Z'/>"
                              "<use xlink:href='#l30'/><path fill='#0000FF' d='M350 500 L550 500 L550 700 L350 700 Z'/>")},
  };
  json seeded = json::array();
  std::uint64_t id = 4294967341;
  for (const Page& page : pages) {
    const std::string path = std::string("/boards/plan/pdf/") + page.name + "/pages/0.svg";
    service_.command({{"cmd", "pdf_page_svg"}, {"path", path}, {"text", page.svg}});
    seeded.push_back({{"entity", id++},
                      {"components",
                       {{{"type", "pdf.page"}, {"svgUrl", service_.base_url() + path}, {"docId", page.name},
                         {"position", {page.cx, 450}}, {"width", 153}, {"height", 198}, {"pageCount", 1}}}}});
  }
  service_.command({{"cmd", "seed_entities"}, {"board", "plan"}, {"entities", seeded}});
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_pdf_program");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("pdf_program_board")) << anna.output();

  const ScreenRect good = quarter_page(120), text = quarter_page(300), bomb = quarter_page(480), cut = quarter_page(660);
  const auto board_drawn = [&](const ui::Pixels& p) {
    return colour_in(p, kGreen, good) > 8000 && card_in(p, good) < 100 && card_in(p, text) > 12000 &&
           card_in(p, bomb) > 12000 && colour_in(p, kRed, cut) > 1500 && colour_in(p, kBlue, cut) > 1500 &&
           card_in(p, cut) < 100 && middle_of(p, kSeededEllipse, 2000).has_value();
  };
  ui::Pixels shown;
  EXPECT_TRUE(anna.wait_for("pdf_program_pages", board_drawn, 60s, &shown)) << anna.output();
  EXPECT_GT(colour_in(shown, kGreen, good), 8000);
  EXPECT_GT(card_in(shown, text), 12000);
  EXPECT_GT(card_in(shown, bomb), 12000);
  EXPECT_GT(colour_in(shown, kRed, cut), 1500);
  EXPECT_GT(colour_in(shown, kBlue, cut), 1500);
  {
    const std::string out = anna.output();
    EXPECT_NE(out.find("/pdf/chain/pages/0.svg is cut short at its limit of referenced elements"), std::string::npos) << out;
    // Not XML is no failure of the load: no warn line, as for any page the converter cannot have written.
    EXPECT_EQ(out.find("failed to load page " + service_.base_url() + "/boards/plan/pdf/text"), std::string::npos) << out;
  }

  const auto alive = [&] {
    const json doc = document("plan");
    std::size_t n = 0;
    for (const auto& [key, e] : doc.at("entities").items()) n += e.value("alive", false);
    return n;
  };
  const auto page_count = [&] { return entities_with(document("plan"), "pdf.page").size(); };
  ASSERT_EQ(alive(), 5u) << "the ellipse and the four pages: no card reaches the document";

  // The not-XML page, selected by a click on its card, copied and pasted with the pointer at
  // world (250, 160): one page more, with the same address, drawn as a card of its own.
  anna.click(on_screen(300, 450));
  anna.picture("pdf_program_card_selected");
  anna.input().key("c", {.control = true});
  anna.drawn();
  anna.input().move(on_screen(250, 160));
  anna.drawn();
  anna.input().key("v", {.control = true});
  ASSERT_TRUE(eventually([&] { return page_count() == 5; }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_EQ(alive(), 6u) << "the page alone was copied, not its card";
  std::string pasted_id;
  for (const auto& page : entities_with(document("plan"), "pdf.page"))
    if (pdf_page_fields(page).value("docId", "") == "text" && page.first != "4294967342") pasted_id = page.first;
  ASSERT_FALSE(pasted_id.empty()) << document("plan").dump();
  const ScreenRect pasted = quarter_page(250, 160);
  EXPECT_TRUE(anna.wait_for("pdf_program_pasted", [&](const ui::Pixels& p) { return card_in(p, pasted) > 12000; }, 20s))
      << anna.output();

  // The pasted page, still loading, is deleted with its card and brought back by undo.
  anna.click(on_screen(100, 650));
  anna.click(on_screen(250, 160));
  anna.input().key("Delete");
  ASSERT_TRUE(eventually([&] { return page_count() == 4; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("pdf_program_deleted", [&](const ui::Pixels& p) {
    return card_in(p, pasted) < 100 && card_in(p, text) > 12000;
  }, 20s)) << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return page_count() == 5; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("pdf_program_undone", [&](const ui::Pixels& p) {
    return card_in(p, pasted) > 12000 && board_drawn(p);
  }, 20s)) << anna.output();
  EXPECT_EQ(alive(), 6u);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Another writer switches a page of the open board to its next page, written as our toolbar
// writes it (the page's "svgUrl" and "pageIndex"): our window draws the new page, and the old one
// stays until it is built, with no loading card between.
TEST_F(EndToEnd, APageSwitchAnotherWriterMakesIsDrawnWithoutTheCard) {
  constexpr Rgb kGreen{0, 160, 0}, kBlue{0, 0, 255};
  const std::string first = "/boards/plan/pdf/sw/pages/0.svg", second = "/boards/plan/pdf/sw/pages/1.svg";
  service_.command({{"cmd", "pdf_page_svg"}, {"path", first},
                    {"text", page_svg("<path fill='#00A000' d='M106 196 L506 196 L506 596 L106 596 Z'/>")}});
  service_.command({{"cmd", "pdf_page_svg"}, {"path", second},
                    {"text", page_svg("<path fill='#0000FF' d='M106 196 L506 196 L506 596 L106 596 Z'/>")}});
  constexpr std::uint64_t kPage = 4294967360;
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", kPage},
                       {"components",
                        {{{"type", "pdf.page"}, {"svgUrl", service_.base_url() + first}, {"docId", "sw"}, {"pageIndex", 0},
                          {"position", {300, 450}}, {"width", 153}, {"height", 198}, {"pageCount", 2}}}}}}}});
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_pdf_switch");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  const ScreenRect r = quarter_page(300);
  ASSERT_TRUE(anna.wait_for("pdf_switch_first", [&](const ui::Pixels& p) { return colour_in(p, kGreen, r) > 8000; }, 60s))
      << anna.output();
  service_.command({{"cmd", "set_field"}, {"board", "plan"}, {"entity", kPage}, {"component", "pdf.page"},
                    {"field", "svgUrl"}, {"value", service_.base_url() + second}, {"broadcast", true}});
  service_.command({{"cmd", "set_field"}, {"board", "plan"}, {"entity", kPage}, {"component", "pdf.page"},
                    {"field", "pageIndex"}, {"value", 1}, {"broadcast", true}});
  bool card_shown = false;
  ui::Pixels last;
  const bool switched = eventually([&] {
    last = anna.shot();
    card_shown = card_shown || card_in(last, r) > 1000;
    return colour_in(last, kBlue, r) > 8000 && colour_in(last, kGreen, r) < 100;
  }, 60s);
  (void)ui::write_png(last, output_png("anna_pdf_switch_second"));
  EXPECT_TRUE(switched) << anna.output();
  EXPECT_FALSE(card_shown) << "the loading card showed during the switch";
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
