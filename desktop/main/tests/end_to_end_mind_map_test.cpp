// The program end to end: mind maps.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// A map seeded through the stand-in, a root with two children laid out automatically: the root's
// label edited in place widens the node, the corner handle doubles it into a larger font, and the
// toolbar's direction toggle turns the map; the stand-in's document holds each step, and each is
// undone and redone.
TEST_F(EndToEnd, AMindMapRootIsTypedIntoResizedAndTurnedFromTheToolbar) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  constexpr std::uint64_t kRoot = 4294967310, kFirst = 4294967311, kSecond = 4294967312;
  const json type{{"type", "entity_type"}, {"entity_type", "mindmap-node"}};
  const auto child = [&](std::uint64_t id, int order, float y) {
    return json{{"entity", id},
                {"components",
                 {{{"type", "mindmap.node"}, {"root", kRoot}, {"parent", kRoot}, {"side", "right"}, {"order", order},
                   {"x", 460}, {"y", y}, {"zIndex", 1}},
                  type}}};
  };
  service_.command(
      {{"cmd", "seed_entities"},
       {"board", "plan"},
       {"entities",
        {{{"entity", kRoot}, {"components", {{{"type", "mindmap.node"}, {"root", kRoot}, {"x", 250}, {"y", 420}}, type}}},
         child(kFirst, 0, 384), child(kSecond, 1, 456)}}});
  const auto node = [&](std::uint64_t id) {
    const json d = document("plan");
    const json& e = d["entities"][std::to_string(id)];
    return e.contains("components") ? e["components"]["mindmap.node"].value("fields", json::object()) : json::object();
  };
  // The frame's tint of the first palette colour, and its extent along the root's row.
  constexpr Rgb kTint{234, 229, 255};
  const ui::Point root = on_screen(250, 420);
  const auto tint_extent = [&](const ui::Pixels& p) {
    std::uint32_t x0 = p.width, x1 = 0;
    for (std::uint32_t y = std::uint32_t(root.y) - 12; y < std::uint32_t(root.y) + 12; ++y)
      for (std::uint32_t x = std::uint32_t(root.x) - 250; x < std::uint32_t(root.x) + 250; ++x) {
        const auto c = p.at(x, y);
        if (std::abs(c.r - kTint.r) <= 8 && std::abs(c.g - kTint.g) <= 8 && std::abs(c.b - kTint.b) <= 8) {
          x0 = std::min(x0, x), x1 = std::max(x1, x);
        }
      }
    return x1 > x0 ? float(x1 - x0) : 0.0f;
  };

  UserWindow anna = signed_in_on_plan(x, "anna_mindmap");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("mindmap_board")) << anna.output();

  // 1. A double click on the root edits its label: the frame and the label box appear.
  const auto edit_root = [&] {
    anna.input().click(root, ui::MouseButton::Left, kApart);
    anna.input().click(root);
    anna.drawn();
  };
  edit_root();
  ASSERT_TRUE(anna.wait_for("mindmap_editing", [&](const ui::Pixels& p) { return tint_extent(p) > 45; }, 20s))
      << anna.output();
  // 2. Typing widens the node, within 60 to 360.
  type_text(anna.input(), "Launch plan");
  ui::Pixels typed;
  ASSERT_TRUE(anna.wait_for("mindmap_typed", [&](const ui::Pixels& p) { return tint_extent(p) > 90; }, 20s, &typed))
      << anna.output();
  EXPECT_LT(tint_extent(typed), 360);
  // 3. A click away ends the edit: the document holds the title and the width.
  anna.input().click(on_screen(100, 120));
  ASSERT_TRUE(eventually([&] { return node(kRoot).value("title", "") == "Launch plan"; }, 20s))
      << node(kRoot).dump() << anna.output();
  const float width = node(kRoot).value("width", 0.0f), height = node(kRoot).value("height", 0.0f);
  EXPECT_GT(width, 90);
  EXPECT_LT(width, 360);

  // 4. Selected, the root's bottom-right corner handle dragged out to twice the size.
  anna.click(root);
  anna.picture("mindmap_selected");
  const ui::Point corner{root.x + width / 2, root.y + height / 2};
  slow_drag(anna.input(), corner, {corner.x + width, corner.y + height});
  ASSERT_TRUE(eventually([&] { return node(kRoot).value("fontSize", 0.0f) > 30; }, 20s))
      << node(kRoot).dump() << anna.output();
  anna.picture("mindmap_resized");
  const json resized = node(kRoot);
  EXPECT_NEAR(resized.value("fontSize", 0.0f), 36, 0.5) << resized.dump();
  // The box grows by the font's own ratio, whatever the hand's drag gave.
  const float ratio = resized.value("fontSize", 0.0f) / 18;
  EXPECT_NEAR(resized.value("width", 0.0f), ratio * width, 1) << resized.dump();
  EXPECT_NEAR(resized.value("height", 0.0f), ratio * height, 1) << resized.dump();

  // 5. The toolbar's direction toggle: the first icon right of the branch colour's swatch.
  std::vector<ui::Point> buttons;
  std::optional<ui::Point> swatch;
  const float top = root.y - height;
  const auto find_toggle = [&](const ui::Pixels& p) {
    buttons = toolbar_buttons(p, 100, std::uint32_t(top) - 4);
    if (buttons.size() < 5) return false;
    const std::uint32_t row = std::uint32_t(buttons[0].y);
    float sx = 0;
    int n = 0;
    for (std::uint32_t y = row - 8; y < row + 8; ++y)
      for (std::uint32_t x = 0; x < p.width; ++x) {
        const auto c = p.at(x, y);
        if (std::abs(c.r - 0x7C) <= 12 && std::abs(c.g - 0x5C) <= 12 && std::abs(c.b - 0xFF) <= 12) sx += float(x), ++n;
      }
    swatch.reset();
    if (n >= 30) swatch = ui::Point{sx / float(n), float(row)};
    return swatch.has_value() && std::ranges::any_of(buttons, [&](const ui::Point& b) { return b.x > swatch->x + 12; });
  };
  ASSERT_TRUE(anna.wait_for("mindmap_toolbar", find_toggle, 30s)) << anna.output();
  const ui::Point toggle = *std::ranges::find_if(buttons, [&](const ui::Point& b) { return b.x > swatch->x + 12; });
  anna.input().click(toggle);
  ASSERT_TRUE(eventually([&] { return node(kRoot).value("direction", "") == "vertical"; }, 20s))
      << node(kRoot).dump() << anna.output();
  anna.drawn();
  anna.picture("mindmap_vertical");

  // 6. Undo takes each step back, redo brings each again. The seed wrote neither the direction
  // nor the font size: undone, a key may be gone again, which reads as its default.
  const auto step = [&](ui::Point button, auto&& holds) {
    anna.input().click(button);
    return eventually([&] { return holds(node(kRoot)); }, 20s);
  };
  EXPECT_TRUE(step(kUndo, [](const json& n) { return n.value("direction", "horizontal") == "horizontal"; }))
      << node(kRoot).dump();
  EXPECT_TRUE(step(kUndo, [](const json& n) { return std::abs(n.value("fontSize", 18.0f) - 18) < 0.01; })) << node(kRoot).dump();
  // The seed had no title: undone, the key is gone again.
  EXPECT_TRUE(step(kUndo, [](const json& n) { return n.value("title", "").empty(); })) << node(kRoot).dump();
  EXPECT_TRUE(step(kRedo, [](const json& n) { return n.value("title", "") == "Launch plan"; })) << node(kRoot).dump();
  EXPECT_TRUE(step(kRedo, [](const json& n) { return n.value("fontSize", 0.0f) > 30; })) << node(kRoot).dump();
  EXPECT_TRUE(step(kRedo, [](const json& n) { return n.value("direction", "") == "vertical"; })) << node(kRoot).dump();
  // The children were never written: relayout is local upkeep.
  EXPECT_EQ(node(kFirst).value("x", 0.0f), 460) << node(kFirst).dump();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// The palette's mind-map tool: a click on the canvas places a root whose label is edited at once;
// typed and clicked away from, the stand-in's document holds the new root with its title.
TEST_F(EndToEnd, TheMindMapToolPlacesARootWhoseLabelIsTypedAtOnce) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  constexpr ui::Point kMindMapTool{37, 666};  // the palette's last entry, "Интеллект-карта"
  constexpr Rgb kTint{234, 229, 255};
  UserWindow anna = signed_in_on_plan(x, "anna_mindmap_tool");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("mindmap_tool_board")) << anna.output();
  anna.click(kMindMapTool);
  const ui::Point at = on_screen(250, 500);
  anna.input().click(at);
  const auto framed = [&](const ui::Pixels& p) {
    return pixels_of_colour(p, kTint.r, kTint.g, kTint.b, std::uint32_t(at.x) - 40, std::uint32_t(at.y) - 30,
                            std::uint32_t(at.x) + 40, std::uint32_t(at.y) + 30) > 800;
  };
  ASSERT_TRUE(anna.wait_for("mindmap_tool_placed", framed, 20s)) << anna.output();
  type_text(anna.input(), "Plan");
  anna.input().click(on_screen(100, 120));
  std::string title;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& [id, e] : entities_with(document("plan"), "mindmap.node"))
          title = e["components"]["mindmap.node"]["fields"].value("title", "");
        return title == "Plan";
      },
      20s))
      << title << "\n" << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("mindmap_tool_titled", framed, 30s));
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Mind maps II
// A seeded root, hovered: its "+" adds a child with a curved connector, twice; dragged, the map
// follows laid out; its toggle collapses the children behind a badge "2", which expands them;
// a second user's window draws the new nodes, and undo takes every step back.
TEST_F(EndToEnd, AMindMapGrowsFromItsHoverButtonsCollapsesAndIsUndone) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  constexpr std::uint64_t kRoot = 4294967320;
  constexpr Rgb kTint{234, 229, 255};       // the violet frame's fill, the root's and the first child's
  constexpr Rgb kPlusGlyph{102, 102, 117};  // the add buttons' "+"
  constexpr Rgb kViolet{0x7C, 0x5C, 0xFF};
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", kRoot},
                       {"components",
                        {{{"type", "mindmap.node"}, {"root", kRoot}, {"title", "Plan"}, {"width", 100}, {"x", 250}, {"y", 420}},
                         {{"type", "entity_type"}, {"entity_type", "mindmap-node"}}}}}}}});
  const auto fields = [&](const json& e) { return e["components"]["mindmap.node"].value("fields", json::object()); };
  const auto root_fields = [&] {
    const json d = document("plan");
    const json& e = d["entities"][std::to_string(kRoot)];
    return e.contains("components") ? fields(e) : json::object();
  };
  const auto children = [&] {
    std::vector<json> out;
    for (const auto& [id, e] : entities_with(document("plan"), "mindmap.node"))
      if (fields(e).value("parent", std::uint64_t{0}) == kRoot) out.push_back(fields(e));
    return out;
  };
  // The pixels of a colour in a box of half size `r` around a world point.
  const auto near = [](const ui::Pixels& p, Rgb c, float wx, float wy, float r) {
    const ui::Point at = on_screen(wx, wy);
    return pixels_of_colour(p, c.r, c.g, c.b, std::uint32_t(at.x - r), std::uint32_t(at.y - r), std::uint32_t(at.x + r),
                            std::uint32_t(at.y + r));
  };
  // The middle of the "+" glyphs right of a world point, in a band of rows.
  const auto plus_right_of = [&](const ui::Pixels& p, float wx, float wy) -> std::optional<ui::Point> {
    const ui::Point at = on_screen(wx, wy);
    float sx = 0, sy = 0;
    int n = 0;
    for (std::uint32_t y = std::uint32_t(at.y) - 14; y < std::uint32_t(at.y) + 14; ++y)
      for (std::uint32_t xx = std::uint32_t(at.x); xx < std::uint32_t(at.x) + 160; ++xx) {
        const auto c = p.at(xx, y);
        if (std::abs(c.r - kPlusGlyph.r) <= 14 && std::abs(c.g - kPlusGlyph.g) <= 14 && std::abs(c.b - kPlusGlyph.b) <= 14)
          sx += float(xx), sy += float(y), ++n;
      }
    if (n < 12) return std::nullopt;
    return ui::Point{sx / float(n), sy / float(n)};
  };

  UserWindow anna = signed_in_on_plan(x, "anna_mindmap2");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("mindmap2_board")) << anna.output();
  // The framed root with its title, laid out once its font is ready.
  const auto titled = [&](const ui::Pixels& p, float wy) {
    const ui::Point r0 = on_screen(215, wy - 12), r1 = on_screen(285, wy + 12);
    return dark_pixels(p, std::uint32_t(r0.x), std::uint32_t(r0.y), std::uint32_t(r1.x), std::uint32_t(r1.y)) > 30;
  };
  ASSERT_TRUE(anna.wait_for("mindmap2_root", [&](const ui::Pixels& p) { return near(p, kTint, 250, 420, 40) > 800 && titled(p, 420); },
                            20s))
      << anna.output();

  // 1. Hovering the root shows its add buttons; the right one adds a child, twice.
  std::optional<ui::Point> plus;
  for (int added = 1; added <= 2; ++added) {
    anna.input().move(on_screen(250, 420));
    anna.drawn();
    anna.input().move(on_screen(252, 421));
    ASSERT_TRUE(anna.wait_for("mindmap2_hover_" + std::to_string(added),
                              [&](const ui::Pixels& p) { return (plus = plus_right_of(p, 300, 420)).has_value(); }, 20s))
        << anna.output();
    anna.input().click(*plus);
    ASSERT_TRUE(eventually([&] { return children().size() == std::size_t(added); }, 20s))
        << document("plan").dump() << anna.output();
    anna.drawn();
    anna.picture("mindmap2_added_" + std::to_string(added));
  }
  auto kids = children();
  ASSERT_EQ(kids.size(), 2u);
  for (const json& k : kids) {
    EXPECT_EQ(k.value("root", std::uint64_t{0}), kRoot) << k.dump();
    EXPECT_EQ(k.value("side", ""), "right") << k.dump();
    EXPECT_GT(k.value("x", 0.0f), 300) << k.dump();
  }
  EXPECT_EQ(kids[0].value("x", 0.0f), kids[1].value("x", 0.0f));
  const float child_x = kids[0].value("x", 0.0f);
  // Laid out, the two children sit above and below the root's row.
  const auto both_children = [&](float dy) {
    return [&, dy](const ui::Pixels& p) {
      return near(p, kTint, child_x, 420 + dy - 36, 30) + near(p, kTint, child_x, 420 + dy + 36, 30) > 0 &&
             near(p, kTint, child_x, 420 + dy, 8) < 20;
    };
  };
  EXPECT_TRUE(anna.wait_for("mindmap2_two_children", both_children(0), 30s));

  // 2. A second user's window draws the same map.
  {
    SecondScreen second_screen;
    ASSERT_NE(second_screen.x.display(), nullptr);
    UserWindow boris = signed_in_on_plan(second_screen.x, "boris_mindmap2", "boris");
    ASSERT_TRUE(boris.find_window()) << boris.output();
    ASSERT_TRUE(boris.wait_for_board("mindmap2_second_board")) << boris.output();
    EXPECT_TRUE(boris.wait_for("mindmap2_second_user", both_children(0), 20s)) << boris.output();
    // The root's title, read with the board, is drawn too.
    EXPECT_TRUE(boris.wait_for("mindmap2_second_user_title", [&](const ui::Pixels& p) { return titled(p, 420); }, 20s))
        << boris.output();
    boris.close();
    EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  }

  // 3. Dragging the root moves the whole map, still laid out.
  anna.click(on_screen(700, 600));
  slow_drag(anna.input(), on_screen(250, 420), on_screen(250, 520));
  ASSERT_TRUE(eventually([&] { return std::abs(root_fields().value("y", 0.0f) - 520) < 2; }, 20s))
      << root_fields().dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("mindmap2_dragged", both_children(100), 30s));
  // The connectors leave the old row for the new one.
  const auto connectors_at = [&](float dy) {
    const ui::Point from = on_screen(320, 420 + dy - 30), to = on_screen(child_x - 40, 420 + dy + 30);
    return pixels_of_colour(anna.shot(), kViolet.r, kViolet.g, kViolet.b, std::uint32_t(from.x), std::uint32_t(from.y),
                            std::uint32_t(to.x), std::uint32_t(to.y));
  };
  EXPECT_TRUE(eventually([&] { return connectors_at(100) > 20 && connectors_at(0) == 0; }, 30s))
      << connectors_at(100) << " " << connectors_at(0);
  anna.picture("mindmap2_dragged_connectors");

  // 4. The root's toggle collapses the children behind a badge "2"; the badge expands them.
  anna.input().move(on_screen(250, 520));
  anna.drawn();
  anna.input().move(on_screen(252, 521));
  anna.drawn();
  anna.picture("mindmap2_toggles");
  const float toggle_x = 250 + 50 + 3.6f + 6.5f;
  anna.input().click(on_screen(toggle_x, 520));
  ASSERT_TRUE(eventually([&] { return root_fields().value("collapsed", false); }, 20s)) << root_fields().dump();
  EXPECT_TRUE(anna.wait_for("mindmap2_collapsed", [&](const ui::Pixels& p) {
    return near(p, kTint, child_x, 484, 30) + near(p, kTint, child_x, 556, 30) == 0 && near(p, kViolet, 250 + 50 + 7 + 6.5f, 520, 8) > 60;
  }, 30s));
  anna.input().click(on_screen(250 + 50 + 7 + 6.5f, 520));
  ASSERT_TRUE(eventually([&] { return !root_fields().value("collapsed", true); }, 20s)) << root_fields().dump();
  EXPECT_TRUE(anna.wait_for("mindmap2_expanded", both_children(100), 30s));

  // 5. Undo: the expand, the collapse, the drag and both children.
  anna.input().click(on_screen(700, 600));
  const auto undo = [&](auto&& holds) {
    anna.input().click(kUndo);
    return eventually(holds, 20s);
  };
  EXPECT_TRUE(undo([&] { return root_fields().value("collapsed", false); })) << root_fields().dump();
  // The seed had no "collapsed": undone, the key is gone again.
  EXPECT_TRUE(undo([&] { return !root_fields().value("collapsed", false); })) << root_fields().dump();
  EXPECT_TRUE(undo([&] { return std::abs(root_fields().value("y", 0.0f) - 420) < 1; })) << root_fields().dump();
  EXPECT_TRUE(undo([&] { return children().size() == 1; })) << document("plan").dump();
  EXPECT_TRUE(undo([&] { return children().empty(); })) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("mindmap2_undone", [&](const ui::Pixels& p) {
    return near(p, kTint, 250, 420, 40) > 800 && near(p, kTint, child_x, 420, 40) == 0;
  }, 30s));
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
