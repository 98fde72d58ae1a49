// The program end to end: links and their badges.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// Two shapes a peer linked: one to an outside page, with the service's favicon address, and one
// to the ellipse on this board. The first badge shows the stand-in's favicon for that page (one
// request), the second the arrow (no request); a click on the first hands its address to the
// system browser, a click on the second flies the camera to the ellipse.
TEST_F(EndToEnd, LinkBadgesShowTheirFaviconAndAClickOpensTheLink) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const std::string page = "https://example.test/page";
  const std::string favicon = service_.base_url() + "/link/favicon?url=https%3A%2F%2Fexample.test%2Fpage";
  service_.command(
      {{"cmd", "seed_entities"},
       {"board", "plan"},
       {"entities",
        {{{"entity", 4294967330},
          {"components",
           {{{"type", "shape"}, {"shape", "rect"}, {"size", {200, 120}}, {"position", {250, 450}}, {"fill", "#81C784"}},
            {{"type", "link"}, {"url", page}, {"faviconUrl", favicon}}}}},
         {{"entity", 4294967331},
          {"components",
           {{{"type", "shape"}, {"shape", "rect"}, {"size", {160, 100}}, {"position", {700, 450}}, {"fill", "#81C784"}},
            {{"type", "link"}, {"url", service_.base_url() + "/board/plan?entity_id=4294967297"}}}}}}}});
  // The browser: a script that writes down the address it was given.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path opened = dir_ / "opened.txt";
  std::ofstream(bin / "browser") << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(bin / "browser", fs::perms::owner_all);
  fs::create_directories(dir_ / "anna");
  std::ofstream(dir_ / "anna" / "auth.token") << "token-anna";
  std::ofstream(dir_ / "anna" / "session.json") << R"({"active":1,"boards":[{"id":"plan","title":"План запуска"}]})";
  UserWindow anna(x, service_, dir_ / "anna", "anna_links", {{"BROWSER", (bin / "browser").string()}});
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("links_board")) << anna.output();

  // The badges: 24 pixels inset 4 from each box's top-right corner, (350, 390) and (780, 400).
  const ui::Point first = on_screen(350 - 16, 390 + 16), second = on_screen(780 - 16, 400 + 16);
  constexpr Rgb kFavicon{185, 94, 108};  // the stand-in's colour for the page
  const auto favicon_requests = [&] {
    int n = 0;
    for (const json& r : service_.requests()) n += r.value("target", "").find("/link/favicon") != std::string::npos;
    return n;
  };
  ui::Pixels shown;
  ASSERT_TRUE(anna.wait_for("link_badges", [&](const ui::Pixels& p) {
    const auto c = p.at(std::uint32_t(first.x), std::uint32_t(first.y));
    const auto b = p.at(std::uint32_t(second.x + 6), std::uint32_t(second.y - 6));
    return near_colour(c, kFavicon) && b.r > 240 && b.g > 240 && b.b > 240;
  }, 30s, &shown)) << anna.output();
  int arrow = 0;
  for (int dy = -10; dy <= 10; ++dy)
    for (int dx = -10; dx <= 10; ++dx) {
      const auto c = shown.at(std::uint32_t(second.x + dx), std::uint32_t(second.y + dy));
      arrow += c.b > 180 && int(c.b) - int(c.r) > 60;
    }
  EXPECT_GT(arrow, 10) << "the arrow of the link into the board";
  EXPECT_EQ(favicon_requests(), 1) << "one request, for the outside page only";

  // A click on the outside page's badge hands the address to the browser.
  anna.input().click(first);
  ASSERT_TRUE(eventually([&] { return file_text(opened).find(page) != std::string::npos; }, 30s)) << anna.output();
  // A click on the other flies the camera to the ellipse: it ends in the middle of the view.
  anna.input().click(second);
  // The flight ends zoomed in on the ellipse: the view's middle and 60 pixels either side of it.
  EXPECT_TRUE(anna.wait_for("link_flown", [&](const ui::Pixels& p) {
    const ui::Point c = on_screen(kViewX, kViewY);
    return near_colour(p.at(std::uint32_t(c.x), std::uint32_t(c.y)), kSeededEllipse) &&
           near_colour(p.at(std::uint32_t(c.x - 60), std::uint32_t(c.y)), kSeededEllipse) &&
           near_colour(p.at(std::uint32_t(c.x + 60), std::uint32_t(c.y)), kSeededEllipse);
  }, 30s)) << anna.output();
  EXPECT_EQ(file_text(opened).find("board/plan"), std::string::npos) << "the board's own link opens no browser";
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Links and video cards, second block
namespace links_e2e {

constexpr Rgb kPageFavicon{185, 94, 108};  // the stand-in's favicon colour for https://example.test/page
constexpr Rgb kLinkedGreen{0x81, 0xC7, 0x84};  // the seeded rectangles' fill

// The url of the "link" component of the document's entity `id`, or none.
std::optional<std::string> link_url(const json& document, const std::string& id) {
  for (const auto& [eid, e] : entities_with(document, "link"))
    if (eid == id) return e["components"]["link"]["fields"].value("url", std::string());
  return std::nullopt;
}

int favicon_requests(const json& requests) {
  int n = 0;
  for (const json& r : requests) n += r.value("target", "").find("/link/favicon") != std::string::npos;
  return n;
}

// The link button of the selection toolbar over an element whose top is at screen row `top`:
// the icons stand 38 pixels apart, the last 20 in from the white panel's right end, and the
// link is the fifth from the end (copy link, link, delete, lock, send back, bring forward).
std::optional<ui::Point> toolbar_link_button(UserWindow& user, std::uint32_t top, const std::string& shot,
                                             int from_end = 5) {
  std::vector<ui::Point> buttons;
  ui::Pixels toolbar;
  // Its own toolbar, not the one of the element selected before: just above the element.
  const auto shown = [&](const ui::Pixels& p) {
    buttons = toolbar_buttons(p, 100, top - 2);
    return buttons.size() >= 6 && buttons.front().y + 70 > float(top);
  };
  // The toolbar narrows once the font's loading mark goes: its end is read after that.
  const auto settled = [&](const ui::Pixels& p) { return shown(p) && loading_mark_pixels(p, std::uint32_t(buttons.front().y)) < 5; };
  if (!user.wait_for(shot, settled, 30s) || !user.fonts_loaded() || !user.wait_for(shot, settled, 30s, &toolbar))
    return std::nullopt;
  const std::uint32_t y = std::uint32_t(buttons.front().y);
  const auto right_end = [&](const ui::Pixels& p) {
    std::uint32_t right = 0;
    for (std::uint32_t x = 100; x < p.width; ++x) {
      const auto c = p.at(x, y);
      if (c.r == 255 && c.g == 255 && c.b == 255) right = x;
    }
    return right;
  };
  const std::uint32_t right = right_end(toolbar);
  return ui::Point{float(right) - 20 - 38.0f * float(from_end - 1), float(y)};
}

}  // namespace links_e2e

// A rectangle selected, its toolbar's link popup opened and https://example.test/page typed and
// saved: the badge shows its arrow, then the stand-in's favicon for the page (one request, for
// that page); Ctrl+Z takes link and badge away and Ctrl+Shift+Z brings both back without a new
// request. "Copy element link" on the ellipse, pasted as the second rectangle's link, gives it a
// badge with no favicon request; deleting the ellipse takes that link, and the board reopened
// from the stand-in shows the rectangle without one. A link whose favicon is answered 404 keeps
// its arrow and is warned about once.
TEST_F(EndToEnd, ALinkTypedIntoThePopupIsUndoneRedoneAndALinkToAnElementGoesWithIt) {
  using namespace links_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const std::string missing = "https://missing.test/";
  service_.command({{"cmd", "favicon"}, {"url", missing}, {"answer", "status"}, {"status", 404}});
  service_.command(
      {{"cmd", "seed_entities"},
       {"board", "plan"},
       {"entities",
        {{{"entity", 4294967330},
          {"components",
           {{{"type", "shape"}, {"shape", "rect"}, {"size", {200, 120}}, {"position", {250, 450}}, {"fill", "#81C784"}}}}},
         {{"entity", 4294967331},
          {"components",
           {{{"type", "shape"}, {"shape", "rect"}, {"size", {160, 100}}, {"position", {700, 450}}, {"fill", "#81C784"}}}}},
         {{"entity", 4294967332},
          {"components",
           {{{"type", "shape"}, {"shape", "rect"}, {"size", {120, 80}}, {"position", {120, 180}}, {"fill", "#81C784"}},
            {{"type", "link"},
             {"url", missing},
             {"faviconUrl", service_.base_url() + "/link/favicon?url=https%3A%2F%2Fmissing.test%2F"}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_link_popup");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("link_popup_board")) << anna.output();

  // A: selected by a click on its body, its toolbar's link button, the address typed, Enter.
  anna.input().click(on_screen(200, 480));
  const auto link_button = toolbar_link_button(anna, std::uint32_t(on_screen(250, 390).y), "link_popup_toolbar");
  ASSERT_TRUE(link_button) << anna.output();
  anna.click(*link_button);
  anna.picture("link_popup_open");
  type_address(anna.input(), "https://example.test/page");
  anna.input().key("Return");
  ASSERT_TRUE(eventually([&] { return link_url(document("plan"), "4294967330") == "https://example.test/page"; }, 20s))
      << document("plan").dump() << anna.output();
  // The badge 24 pixels inset 4 from A's top-right corner (350, 390): the favicon once loaded.
  const ui::Point badge = on_screen(350 - 16, 390 + 16);
  const auto favicon_shown = [&](const ui::Pixels& p) {
    return near_colour(p.at(std::uint32_t(badge.x), std::uint32_t(badge.y)), kPageFavicon);
  };
  ASSERT_TRUE(anna.wait_for("link_popup_favicon", favicon_shown, 30s)) << anna.output();
  int page_requests = 0;
  for (const json& r : service_.requests())
    page_requests += r.value("target", "").find("/link/favicon?url=https%3A%2F%2Fexample.test%2Fpage") != std::string::npos;
  EXPECT_EQ(page_requests, 1) << anna.output();
  const int requests_after_save = favicon_requests(service_.requests());

  // Undo on the board takes the link and its badge; redo brings both back from the texture kept.
  anna.click(on_screen(450, 620));  // the empty board: the keys go to it
  anna.input().key("z", {.control = true});
  ASSERT_TRUE(eventually([&] { return !link_url(document("plan"), "4294967330"); }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("link_popup_undone", [&](const ui::Pixels& p) {
    return near_colour(p.at(std::uint32_t(badge.x), std::uint32_t(badge.y)), kLinkedGreen);  // A where the badge was
  }, 30s)) << anna.output();
  anna.input().key("z", {.shift = true, .control = true});
  ASSERT_TRUE(eventually([&] { return link_url(document("plan"), "4294967330") == "https://example.test/page"; }, 20s))
      << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("link_popup_redone", favicon_shown, 30s)) << anna.output();
  EXPECT_EQ(favicon_requests(service_.requests()), requests_after_save) << "redo asks for nothing";

  // "Copy element link" on the ellipse, pasted into B's link popup.
  anna.input().click(on_screen(600, 200));
  const auto copy_button = toolbar_link_button(anna, std::uint32_t(on_screen(600, 150).y), "link_copy_toolbar", 6);
  ASSERT_TRUE(copy_button) << anna.output();
  anna.click(*copy_button);
  anna.input().click(on_screen(660, 480));
  const auto b_button = toolbar_link_button(anna, std::uint32_t(on_screen(700, 400).y), "link_b_toolbar");
  ASSERT_TRUE(b_button) << anna.output();
  anna.click(*b_button);
  anna.input().key("v", {.control = true});
  anna.drawn();
  anna.picture("link_b_pasted");
  anna.input().key("Return");
  std::optional<std::string> b_link;
  ASSERT_TRUE(eventually([&] { return (b_link = link_url(document("plan"), "4294967331")).has_value(); }, 20s))
      << document("plan").dump() << anna.output();
  EXPECT_NE(b_link->find("/board/plan?entity_id=4294967297"), std::string::npos) << *b_link;
  // B's badge: the arrow of a link into the board, and no favicon request for it.
  const ui::Point b_badge = on_screen(780 - 16, 400 + 16);
  EXPECT_TRUE(anna.wait_for("link_b_badge", [&](const ui::Pixels& p) {
    int arrow = 0;
    for (int dy = -10; dy <= 10; ++dy)
      for (int dx = -10; dx <= 10; ++dx) {
        const auto c = p.at(std::uint32_t(b_badge.x + dx), std::uint32_t(b_badge.y + dy));
        arrow += c.b > 180 && int(c.b) - int(c.r) > 60;
      }
    return arrow > 10;
  }, 30s)) << anna.output();
  EXPECT_EQ(favicon_requests(service_.requests()), requests_after_save) << "a link into the board asks for no favicon";

  // The ellipse deleted: B's link goes with it, in the document too.
  anna.click(on_screen(600, 200));
  anna.input().key("Delete");
  ASSERT_TRUE(eventually([&] { return !link_url(document("plan"), "4294967331"); }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("link_target_deleted", [&](const ui::Pixels& p) {
    return near_colour(p.at(std::uint32_t(b_badge.x), std::uint32_t(b_badge.y)), kLinkedGreen);
  }, 30s)) << "B's badge gone in the window too";

  // The 404 favicon: warned about once, its badge keeps the arrow.
  const std::string log = anna.output();
  std::size_t warnings = 0;
  for (auto at = log.find("Favicon load failed for"); at != std::string::npos; at = log.find("Favicon load failed for", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << log;
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();

  // Reopened from the stand-in (the ellipse is gone): A shows its favicon, B has no link, no badge.
  UserWindow again = signed_in_on_plan(x, "anna_link_reopened");
  ASSERT_TRUE(again.find_window()) << again.output();
  ui::Pixels reopened;
  ASSERT_TRUE(again.wait_for("link_reopened", [&](const ui::Pixels& p) {
    return testing::board_header_shown(p) && favicon_shown(p);
  }, 60s, &reopened)) << again.output();
  EXPECT_TRUE(near_colour(reopened.at(std::uint32_t(b_badge.x), std::uint32_t(b_badge.y)), kLinkedGreen))
      << "no badge on B";
  EXPECT_FALSE(link_url(document("plan"), "4294967331"));
  again.close();
  EXPECT_EQ(again.wait_exit(30s), 0) << again.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
