// The program end to end: icons.
#include "end_to_end.hpp"
#include "tarvel/client/base64.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

constexpr ui::Point kIconTool{37, 423};   // the palette's smiley: the icon and emoji picker
constexpr ui::Point kHexagonIcon{300, 493};  // the icon tab's blue hexagon, "badge"

// The hexagon's blue (a gradient of it, with a darker rim) in the 48 × 48 box around world (x, y).
int hexagon_pixels(const ui::Pixels& p, float x, float y) {
  const ui::Point c = on_screen(x, y);
  int n = 0;
  for (auto py = std::uint32_t(c.y - 24); py < std::uint32_t(c.y + 24); ++py)
    for (auto px = std::uint32_t(c.x - 24); px < std::uint32_t(c.x + 24); ++px) {
      const auto v = p.at(px, py);
      n += v.b > 170 && v.r < 90 && v.g > 90;
    }
  return n;
}

// The document's icons and where they stand: a move writes the entity's "transform".
std::vector<std::pair<std::string, json>> icons(const json& document) { return entities_with(document, "svg.icon"); }
double icon_x(const std::pair<std::string, json>& e) {
  const json t = e.second["components"].value("transform", json::object()).value("fields", json::object());
  if (const json p = t.value("position", json()); p.is_array() && !p.empty() && p[0].is_number()) return p[0].get<double>();
  return e.second["components"]["svg.icon"].value("value", json::object()).value("x", -1.0);
}

// The picker's icon tab arms the icon tool with the hexagon; a click places it, 48 × 48, drawn
// from the stand-in's atlas. Dragged 150 to the right, the move is undone, and so is the
// placement, which redo brings back; a second user's window reads the icon where it stands.
TEST_F(EndToEnd, AnIconFromThePickerIsDrawnMovedUndoneAndReadByASecondWindow) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_icon");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("icon_board")) << anna.output();
  const auto placed = [&] { return icons(document("plan")); };
  const auto drawn_at = [](float wx) {
    return [=](const ui::Pixels& p) { return hexagon_pixels(p, wx, 450) > 600 && hexagon_pixels(p, 750 - wx, 450) < 20; };
  };

  anna.input().click(kIconTool);
  ASSERT_TRUE(anna.wait_for("icon_picker", [](const ui::Pixels& p) {
    const auto c = p.at(std::uint32_t(kHexagonIcon.x), std::uint32_t(kHexagonIcon.y));
    return c.b > 170 && c.r < 90;
  }, 20s)) << anna.output();
  anna.click(kHexagonIcon);
  anna.input().click(on_screen(300, 450));
  std::vector<std::pair<std::string, json>> made;
  ASSERT_TRUE(eventually([&] { return (made = placed()).size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  const json value = made[0].second["components"]["svg.icon"].value("value", json::object());
  EXPECT_EQ(value.value("icon", ""), "badge") << value.dump();
  EXPECT_EQ(value.value("atlas", ""), "/assets/svg/icons.atlas") << value.dump();
  EXPECT_EQ(value.value("width", 0), 48) << value.dump();
  EXPECT_NEAR(icon_x(made[0]), 300, 0.5) << value.dump();
  ASSERT_TRUE(anna.wait_for("icon_placed", drawn_at(300), 30s)) << anna.output();

  // Selected by a click (its handles and toolbar), then dragged.
  anna.input().click(on_screen(300, 450), ui::MouseButton::Left, kApart);
  anna.drawn();
  anna.picture("icon_selected");
  slow_drag(anna.input(), on_screen(300, 450), on_screen(450, 450), ui::MouseButton::Left, kApart);
  ASSERT_TRUE(eventually([&] { return icon_x(placed()[0]) > 449; }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("icon_moved", drawn_at(450), 30s)) << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(icon_x(placed()[0]) - 300) < 0.5; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("icon_move_undone", drawn_at(300), 30s)) << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return placed().empty(); }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("icon_undone", [](const ui::Pixels& p) { return hexagon_pixels(p, 300, 450) < 20; }, 30s))
      << anna.output();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return placed().size() == 1; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("icon_redone", drawn_at(300), 30s)) << anna.output();

  {
    SecondScreen second_screen;
    ASSERT_NE(second_screen.x.display(), nullptr);
    UserWindow boris = signed_in_on_plan(second_screen.x, "boris_icon", "boris");
    ASSERT_TRUE(boris.find_window()) << boris.output();
    ASSERT_TRUE(boris.wait_for_board("icon_board")) << boris.output();
    EXPECT_TRUE(boris.wait_for("icon_read", drawn_at(300), 30s)) << boris.output();
    boris.close();
    EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  }
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Icons written by a peer

// A peer writes the hexagon into the open board with the keys "name" and "atlas_url", as one
// opaque value beside its "transform": our window draws it from the stand-in's atlas. The peer's
// move of it, written as our moves are, reaches our screen; our own drag of the peer's icon
// writes its "transform" and undo takes it back.
TEST_F(EndToEnd, AnIconAPeerWroteIsDrawnAndFollowsThePeersMove) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_peer_icon");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("peer_icon_board")) << anna.output();
  constexpr std::uint64_t kIcon = 4294967330;
  const auto drawn_at = [](float wx, float away) {
    return [=](const ui::Pixels& p) { return hexagon_pixels(p, wx, 450) > 600 && hexagon_pixels(p, away, 450) < 20; };
  };

  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"broadcast", true},
                    {"entities",
                     {{{"entity", kIcon},
                       {"opaque", {"svg.icon"}},
                       {"components",
                        {{{"type", "svg.icon"}, {"name", "badge"}, {"atlas_url", "/assets/svg/icons.atlas"},
                          {"x", 250}, {"y", 450}, {"width", 48}, {"height", 48}},
                         {{"type", "transform"}, {"position", {250, 450}}, {"rotation", 0}, {"scale", {1, 1}}}}}}}}});
  ASSERT_TRUE(anna.wait_for("peer_icon_drawn", drawn_at(250, 450), 30s)) << anna.output();

  service_.command({{"cmd", "set_field"}, {"board", "plan"}, {"entity", kIcon}, {"component", "transform"},
                    {"field", "position"}, {"value", {450, 450}}, {"broadcast", true}});
  ASSERT_TRUE(anna.wait_for("peer_icon_moved", drawn_at(450, 250), 20s)) << anna.output();

  // Our drag of the peer's icon, 100 to the left, and its undo.
  const auto at_x = [&] {
    const auto all = icons(document("plan"));
    return all.size() == 1 ? icon_x(all[0]) : -1.0;
  };
  slow_drag(anna.input(), on_screen(450, 450), on_screen(350, 450));
  ASSERT_TRUE(eventually([&] { return std::abs(at_x() - 350) < 1; }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("peer_icon_dragged", drawn_at(350, 450), 30s)) << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(at_x() - 450) < 1; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("peer_icon_drag_undone", drawn_at(450, 350), 30s)) << anna.output();
  // The value still names the badge, under the peer's key or, once rewritten, under ours.
  const auto all = icons(document("plan"));
  ASSERT_EQ(all.size(), 1u);
  const json value = all[0].second["components"]["svg.icon"].value("value", json::object());
  EXPECT_EQ(value.value("icon", value.value("name", "")), "badge") << value.dump();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Icons a peer wrote badly, beside a good one: values of the wrong kinds (drawn at the default
// 24 × 24), atlases that answer 404, an HTML page and a truncated atlas (each one warning, never
// drawn), a glyph name of a megabyte and an icon without a name. None of them stops the board:
// the good icon and the seeded ellipse draw, and the program closes cleanly.
TEST_F(EndToEnd, BadIconsAPeerWroteLeaveTheRestOfTheBoardDrawn) {
  const std::string atlas = file_text(fs::path(TARVEL_SERVICE_DIR) / "icons" / "svg" / "icons.atlas");
  ASSERT_GT(atlas.size(), 1000u);
  const auto push = [&](const char* path, const std::string& body) {
    service_.command({{"cmd", "asset"}, {"path", path},
                      {"body_b64", client::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()))}});
  };
  push("/assets/svg/page.atlas", "<!doctype html><html><body>Not an atlas</body></html>");
  push("/assets/svg/cut.atlas", atlas.substr(0, atlas.size() / 2));
  const auto icon = [](std::uint64_t id, float x, json value) {
    value["type"] = "svg.icon";
    value["x"] = x, value["y"] = 450;
    return json{{"entity", id},
                {"opaque", {"svg.icon"}},
                {"components", {value, {{"type", "transform"}, {"position", {x, 450}}, {"rotation", 0}, {"scale", {1, 1}}}}}};
  };
  const json good{{"icon", "badge"}, {"atlas", "/assets/svg/icons.atlas"}, {"width", 48}, {"height", 48}};
  const auto with_atlas = [&](const char* url) {
    json v = good;
    v["atlas"] = url;
    return v;
  };
  json long_name = good;
  long_name["icon"] = std::string(1 << 20, 'b');
  json nameless = good;
  nameless.erase("icon");
  const json wrong_kinds{{"name", "badge"}, {"atlas_url", "/assets/svg/icons.atlas"}, {"width", "wide"},
                         {"height", true}, {"opacity", json::array({1})}, {"color", 42}, {"size", "big"}};
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {icon(4294967350, 150, wrong_kinds), icon(4294967351, 250, good),
                      icon(4294967352, 350, with_atlas("/assets/svg/missing.atlas")),
                      icon(4294967353, 450, with_atlas("/assets/svg/page.atlas")),
                      icon(4294967354, 550, with_atlas("/assets/svg/cut.atlas")), icon(4294967355, 650, long_name),
                      icon(4294967356, 750, nameless)}}});
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_bad_icons");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  const auto drawn = [](const ui::Pixels& p) {
    const int small = hexagon_pixels(p, 150, 450);
    bool others_blank = true;
    for (float wx : {350.0f, 450.0f, 550.0f, 650.0f, 750.0f}) others_blank = others_blank && hexagon_pixels(p, wx, 450) < 20;
    return hexagon_pixels(p, 250, 450) > 600 && small > 100 && small < 500 && others_blank &&
           middle_of(p, kSeededEllipse, 2000).has_value();
  };
  ui::Pixels shown;
  EXPECT_TRUE(anna.wait_for("bad_icons", drawn, 60s, &shown)) << anna.output();
  EXPECT_GT(hexagon_pixels(shown, 250, 450), 600);
  EXPECT_GT(hexagon_pixels(shown, 150, 450), 100) << "wrong kinds read as missing: 24 × 24";
  EXPECT_LT(hexagon_pixels(shown, 150, 450), 500);
  const std::string out = anna.output();
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  for (const char* url : {"/assets/svg/missing.atlas", "/assets/svg/page.atlas", "/assets/svg/cut.atlas"})
    EXPECT_EQ(count(std::string("SVG atlas load failed for ") + url), 1u) << url << "\n" << out.substr(0, 20000);
  EXPECT_NE(out.find("Missing icon name"), std::string::npos) << "the nameless icon is logged, not built";
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << out.substr(0, 20000);
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
