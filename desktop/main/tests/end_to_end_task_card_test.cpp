// The program end to end: task cards.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// The first row of the "Карточки" flyout, "Задача".
constexpr ui::Point kTaskCardRow{150, 610};
constexpr Rgb kCardAccent{0x4C, 0x6F, 0xFF};

json task_card_fields(const std::pair<std::string, json>& entity) {
  return entity.second["components"].value("task-card", json::object()).value("fields", json());
}

// A card placed from the palette is drawn at once (the accent around a white panel) with its
// title open for typing; the typed title reaches the stand-in's document with the height that
// fits it; the right edge widens the card, the bottom edge dragged up collapses it and shows the
// scroll buttons; each step is undone; the document never holds anything but the card.
TEST_F(EndToEnd, ATaskCardPlacedTypedResizedCollapsedAndUndone) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_task_card");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("task_card_board")) << anna.output();
  const auto cards = [&] { return entities_with(document("plan"), "task-card"); };
  const auto card = [&] {
    const auto c = cards();
    return c.empty() ? json() : task_card_fields(c[0]);
  };

  anna.click(kCardsTool);
  anna.picture("task_card_flyout");
  anna.click(kTaskCardRow);
  anna.input().click(on_screen(300, 350));
  ASSERT_TRUE(eventually([&] { return cards().size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  json fields = card();
  EXPECT_NEAR(number_field(fields, "x"), 300, 0.5) << fields.dump();
  EXPECT_NEAR(number_field(fields, "y"), 350, 0.5) << fields.dump();
  EXPECT_EQ(number_field(fields, "width"), 340) << fields.dump();
  EXPECT_NEAR(number_field(fields, "height"), 43.52, 0.01) << fields.dump();
  EXPECT_EQ(fields.value("color", ""), "#4C6FFF") << fields.dump();
  // The accent shows as a strip down the left side, the white panel fills the rest.
  const auto drawn = [&](const ui::Pixels& p) {
    const ui::Point strip = on_screen(132, 362), panel = on_screen(300, 362);
    const auto a = p.at(std::uint32_t(strip.x), std::uint32_t(strip.y));
    const auto w = p.at(std::uint32_t(panel.x), std::uint32_t(panel.y));
    return std::abs(a.r - kCardAccent.r) < 10 && std::abs(a.g - kCardAccent.g) < 10 && std::abs(a.b - kCardAccent.b) < 10 &&
           w.r > 250 && w.g > 250 && w.b > 250;
  };
  ASSERT_TRUE(anna.wait_for("task_card_placed", drawn, 20s)) << anna.output();

  // Typed into at once: three lines of title, and the height grows with them in the same write.
  type_text(anna.input(),
            "Report plan for the quarter with all the numbers and the long list of open items and owners and dates "
            "for each");
  anna.drawn();
  anna.input().click(on_screen(100, 600));
  ASSERT_TRUE(eventually([&] { return card().value("title", "").starts_with("Report plan"); }, 20s))
      << card().dump() << anna.output();
  fields = card();
  const double typed_height = number_field(fields, "height");
  EXPECT_GT(typed_height, 80) << fields.dump();  // three lines
  EXPECT_TRUE(anna.wait_for(
      "task_card_typed",
      [&](const ui::Pixels& p) {
        const ui::Point a = on_screen(140, 350 - 20), b = on_screen(460, 350 + 20);
        return dark_pixels(p, std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x), std::uint32_t(b.y)) > 150;
      },
      30s));

  // Selected, its right edge dragged outwards: wider, and as high as its now shorter title.
  anna.click(on_screen(300, 350));
  anna.picture("task_card_selected");
  slow_drag(anna.input(), on_screen(470, 350), on_screen(770, 350));
  ASSERT_TRUE(eventually([&] { return number_field(card(), "width") > 600; }, 20s)) << card().dump() << anna.output();
  fields = card();
  const double wide_height = number_field(fields, "height");
  EXPECT_LT(wide_height, typed_height) << fields.dump();
  EXPECT_TRUE(fields.value("collapsedHeight", json()).is_null()) << fields.dump();
  // The document may have the width before the screen: the picture is of the frame after it.
  anna.drawn();
  anna.picture("task_card_widened");

  // The bottom edge dragged up: collapsed, with the two scroll buttons at the top right.
  const float cx = float(number_field(fields, "x")), cy = float(number_field(fields, "y"));
  const float half_w = float(number_field(fields, "width")) / 2;
  const float bottom = cy + float(wide_height) / 2;
  slow_drag(anna.input(), on_screen(cx, bottom), on_screen(cx, bottom - 20));
  ASSERT_TRUE(eventually([&] { return card().value("collapsedHeight", json()).is_number(); }, 20s))
      << card().dump() << anna.output();
  fields = card();
  const float top = float(number_field(fields, "y")) - float(number_field(fields, "height")) / 2;
  // The lower button (radius 6.12) scrolls the clipped title by a line.
  const ui::Point line0 = on_screen(cx - half_w + 20, top + 4), line1 = on_screen(cx + half_w - 30, top + 30);
  ui::Pixels collapsed;
  ASSERT_TRUE(anna.wait_for(
      "task_card_collapsed",
      [&](const ui::Pixels& p) {
        const ui::Point b = on_screen(cx + half_w - 5.1f - 6.12f, top + 5.1f + 6.12f);
        const auto c = p.at(std::uint32_t(b.x), std::uint32_t(b.y));
        return c.r < 150 && c.g < 150 && c.b < 170;  // the upper button's arrow
      },
      30s, &collapsed))
      << anna.output();
  // Unselected first: the selection's right handle lies over the buttons.
  anna.click(on_screen(100, 600));
  collapsed = anna.shot();
  anna.input().click(on_screen(cx + half_w - 5.1f - 6.12f, top + 5.1f + 3.5f * 6.12f));
  EXPECT_TRUE(anna.wait_for(
      "task_card_scrolled",
      [&](const ui::Pixels& p) {
        return changed_pixels(collapsed, p, std::uint32_t(line0.x), std::uint32_t(line0.y), std::uint32_t(line1.x),
                              std::uint32_t(line1.y)) > 100;
      },
      30s))
      << anna.output();

  // Undo opens it again, then narrows it; the document only ever held the one card.
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return card().value("collapsedHeight", json()).is_null(); }, 20s)) << card().dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return number_field(card(), "width") == 340; }, 20s)) << card().dump();
  anna.picture("task_card_undone");

  // Moved by its body, then copied and pasted: a second card.
  slow_drag(anna.input(), on_screen(300, 350), on_screen(300, 550));
  ASSERT_TRUE(eventually([&] { return number_field(card(), "y") > 540; }, 20s)) << card().dump() << anna.output();
  anna.input().key("c", {.control = true});
  anna.drawn();
  anna.input().move(on_screen(650, 450));
  anna.drawn();
  anna.input().key("v", {.control = true});
  ASSERT_TRUE(eventually([&] { return cards().size() == 2; }, 20s)) << document("plan").dump() << anna.output();
  // Each card is a "task-card" of its own; its drawn parts are never in the document.
  for (const auto& c : cards()) {
    const json& components = c.second["components"];
    EXPECT_EQ(components.size(), components.contains("transform") ? 2u : 1u) << components.dump();
  }
  anna.click(on_screen(100, 200));
  anna.picture("task_card_pasted");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return cards().size() == 1; }, 20s)) << document("plan").dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(number_field(card(), "y") - 349.5) < 1; }, 20s)) << card().dump();
  const json doc = document("plan");
  int elements = 0;
  for (const auto& [id, e] : doc.at("entities").items())
    if (e.value("alive", false) && id != "4294967297") ++elements;
  EXPECT_EQ(elements, 1) << doc.dump();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// A card another client wrote with a status, dates, an assignee and two tags is drawn with its
// meta row and tag row: the status chip in its colour, the date chip, the assignee's initials
// on the disc at the right end and the tag chips above.
TEST_F(EndToEnd, ATaskCardFromTheDocumentShowsItsRows) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  constexpr Rgb kStatus{0x22, 0xC5, 0x5E}, kTag{0xE9, 0x1E, 0x63}, kDisc{0xF5, 0x9E, 0x0B};
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967312},
                       {"components",
                        {{{"type", "task-card"}, {"title", "Release"}, {"x", 300}, {"y", 380}, {"width", 400},
                          {"height", 160}, {"titleFontSize", 20}, {"status", "st-1"}, {"statusLabel", "Готово"},
                          {"statusColor", "#22C55E"}, {"assignee", "u-boris"}, {"assigneeName", "Boris Petrov"},
                          {"assigneeColor", "#F59E0B"}, {"startDate", "2024-03-07"}, {"endDate", "2024-03-21"},
                          {"tagIds", {"t1", "t2"}},
                          {"tags", {{{"id", "t1"}, {"label", "Срочно"}, {"color", "#E91E63"}},
                                    {{"id", "t2"}, {"label", "Дизайн"}, {"color", "#E91E63"}}}}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_task_card_rows");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("task_card_rows_board")) << anna.output();
  // The card's lower half, where the two rows sit.
  const ui::Point a = on_screen(100, 355), b = on_screen(500, 440);
  const auto count = [&](const ui::Pixels& p, Rgb c) {
    return pixels_of_colour(p, c.r, c.g, c.b, std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x),
                            std::uint32_t(b.y));
  };
  ui::Pixels shown;
  EXPECT_TRUE(anna.wait_for(
      "task_card_rows",
      [&](const ui::Pixels& p) {
        // The title, once its font is in, fitted to the top of the card.
        const ui::Point t0 = on_screen(110, 320), t1 = on_screen(300, 370);
        return count(p, kStatus) > 150 && count(p, kTag) > 300 && count(p, kDisc) > 150 &&
               dark_pixels(p, std::uint32_t(t0.x), std::uint32_t(t0.y), std::uint32_t(t1.x), std::uint32_t(t1.y)) > 40;
      },
      20s, &shown))
      << count(shown, kStatus) << " " << count(shown, kTag) << " " << count(shown, kDisc) << "\n" << anna.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Task cards II

// The fields of the document's one task card, or null.
json task_card_fields(const json& document) {
  const auto cards = entities_with(document, "task-card");
  return cards.empty() ? json() : cards[0].second["components"]["task-card"].value("fields", json());
}

// A card on a board of a project with statuses and a tag, and two members: selected, its
// toolbar's popups give it a status, a date range typed into the date popup, Boris as its
// assignee and the tag, each reaching the stand-in's document; the card draws its status chip
// and tag chip, and a second user's window reads them.
TEST_F(EndToEnd, ATaskCardTakesAStatusDatesAnAssigneeAndATagFromItsPopups) {
  constexpr Rgb kStatus{0x22, 0xC5, 0x5E}, kTag{0xE9, 0x1E, 0x63};
  service_.command({{"cmd", "owned_project"},
                    {"id", "proj-1"},
                    {"owner", "u-anna"},
                    {"shared", {"u-boris"}},
                    {"statuses", {{{"id", "st-1"}, {"label", "Готово"}, {"color", "#22C55E"}},
                                  {{"id", "st-2"}, {"label", "В работе"}, {"color", "#3B82F6"}}}},
                    {"tags", {{{"id", "t1"}, {"label", "Срочно"}, {"color", "#E91E63"}}}}});
  service_.command({{"cmd", "board"},
                    {"id", "plan"},
                    {"record", {{"id", "plan"}, {"title", "План запуска"}, {"project_id", "proj-1"},
                                {"preview_url", service_.base_url() + "/assets/previews/plan.png"}}},
                    {"members", {{{"user_id", "u-anna"}, {"role", "owner"}, {"username", "anna"}},
                                 {{"user_id", "u-boris"}, {"role", "editor"}, {"username", "Boris Petrov"}}}}});
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967312},
                       {"components",
                        {{{"type", "task-card"}, {"title", "Release"}, {"x", 300}, {"y", 380}, {"width", 400},
                          {"height", 160}, {"titleFontSize", 20}}}}}}}});
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_task_popups");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("task_popups_board")) << anna.output();
  const auto card = [&] { return task_card_fields(document("plan")); };
  // The card fits its height to the title once the font is in: 400 wide, centred on y 380.
  ASSERT_TRUE(anna.wait_for("task_fitted", [](const ui::Pixels& p) { return dark_pixels(p, 225, 465, 320, 500) > 40; }, 30s))
      << anna.output();
  anna.input().click({450, 483});
  std::vector<ui::Point> found;
  ASSERT_TRUE(anna.wait_for("task_selected", [&](const ui::Pixels& p) {
    return (found = toolbar_buttons(p, 380, 450)).size() >= 4;
  }, 30s)) << anna.output();
  // The toolbar stands above the card, whose top moves up as its rows make it higher: the first
  // white band down the column x = 240 (the card's is the second). Its popup buttons are status,
  // dates, assignee and tags, each popup's rows below its button. The toolbar may follow the
  // card's new height a frame later than the card is drawn with it, so the buttons are read once
  // the band ends its 22 pixels above the card's selection outline.
  const auto button = [&](std::size_t i) {
    std::vector<ui::Point> row;
    std::uint32_t band = 0, outline = 0;
    const bool settled = anna.wait_for(
        "task_toolbar_" + std::to_string(i),
        [&](const ui::Pixels& p) {
          std::uint32_t y0 = 0, y = 150;
          for (; y < 700; ++y) {
            const auto c = p.at(240, y);
            const bool white = c.r == 255 && c.g == 255 && c.b == 255;
            if (white && !y0) y0 = y;
            if (!white && y0) {
              if (y - y0 >= 20) break;
              y0 = 0;
            }
          }
          band = y;
          for (outline = y; outline < 720; ++outline) {
            const auto c = p.at(240, outline);
            if (c.b > c.r + 100) break;
          }
          row = toolbar_buttons(p, y0, y);
          return row.size() > i && outline - band >= 19 && outline - band <= 25;
        },
        30s);
    EXPECT_TRUE(settled) << "toolbar band ends at " << band << ", the card's outline at " << outline << "\n"
                         << anna.output();
    return row.size() > i ? row[i] : found[i];
  };
  const auto pick = [&](std::size_t i, float dx, float dy, std::string_view name) {
    const ui::Point b = button(i);
    const ui::Point row{b.x - 14 + dx, b.y + 44 + dy};
    const ui::Pixels before = anna.shot();
    anna.input().click(b);
    EXPECT_TRUE(anna.changed_at(std::string("task_popup_") + std::string(name), before, row)) << anna.output();
    // The popup's rows come from the service: until then a muted "Загрузка…" stands there, and
    // the row is clicked once its own dark label is drawn.
    EXPECT_TRUE(anna.wait_for(std::string("task_popup_") + std::string(name) + "_rows", [&](const ui::Pixels& p) {
      int label = 0;
      for (auto y = std::uint32_t(row.y) - 8; y < std::uint32_t(row.y) + 8; ++y)
        for (auto x = std::uint32_t(row.x) - 40; x < std::uint32_t(row.x) + 40; ++x) {
          const auto c = p.at(x, y);
          label += std::max({c.r, c.g, c.b}) < 0x80;
        }
      return label > 15;
    }, 60s)) << anna.output();  // on a busy machine the service's answer took 20 s once
    anna.click(row);
  };

  // Each value grows the card by its row, which moves the toolbar up: the next button is read
  // once the card draws the value.
  const auto card_shows = [&](const char* name, Rgb chip) {
    EXPECT_TRUE(anna.wait_for(name, [&](const ui::Pixels& p) {
      return pixels_of_colour(p, chip.r, chip.g, chip.b, 212, 380, 612, 600) > 150;
    }, 20s)) << anna.output();
  };
  pick(0, 60, 0, "status");  // "Готово", the first row
  ASSERT_TRUE(eventually([&] { return card().value("status", "") == "st-1"; }, 20s)) << card().dump() << anna.output();
  card_shows("task_status_drawn", kStatus);
  pick(2, 77, 32, "assignee");  // "Boris Petrov", the second row
  ASSERT_TRUE(eventually([&] { return card().value("assignee", "") == "u-boris"; }, 20s)) << card().dump() << anna.output();
  anna.drawn();
  pick(3, 60, 0, "tags");  // "Срочно"
  ASSERT_TRUE(eventually([&] { return card().value("tagIds", json::array()) == json({"t1"}); }, 20s))
      << card().dump() << anna.output();
  card_shows("task_tag_drawn", kTag);
  // The dates typed into the popup's two fields and applied.
  const ui::Point dates = button(1);
  const ui::Pixels before_dates = anna.shot();
  anna.input().click(dates);
  ASSERT_TRUE(anna.changed_at("task_popup_dates_open", before_dates, {dates.x + 94, dates.y + 50})) << anna.output();
  anna.click({dates.x + 94, dates.y + 50});
  type_text(anna.input(), "2024-03-07");
  anna.click({dates.x + 94, dates.y + 90});
  type_text(anna.input(), "2024-03-21");
  anna.picture("task_popup_dates");
  anna.input().click({dates.x + 38, dates.y + 128});
  ASSERT_TRUE(eventually([&] { return card().value("startDate", "") == "2024-03-07" && card().value("endDate", "") == "2024-03-21"; },
                         20s))
      << card().dump() << anna.output();
  anna.input().key("Escape");
  anna.drawn();
  anna.input().click(on_screen(100, 650));

  // The title and, under it, the green status chip and the pink tag chip, here and for Boris.
  const auto rows_drawn = [&](const ui::Pixels& p) {
    return pixels_of_colour(p, kStatus.r, kStatus.g, kStatus.b, 212, 380, 612, 600) > 150 &&
           pixels_of_colour(p, kTag.r, kTag.g, kTag.b, 212, 380, 612, 600) > 150 && dark_pixels(p, 225, 443, 320, 470) > 40;
  };
  EXPECT_TRUE(anna.wait_for("task_rows", rows_drawn, 20s)) << anna.output();
  {
    SecondScreen second_screen;
    ASSERT_NE(second_screen.x.display(), nullptr);
    UserWindow boris = signed_in_on_plan(second_screen.x, "boris_task_popups", "boris");
    ASSERT_TRUE(boris.find_window()) << boris.output();
    ASSERT_TRUE(boris.wait_for_board("task_popups_board")) << boris.output();
    EXPECT_TRUE(boris.wait_for("task_rows_read", rows_drawn, 30s)) << boris.output();
    boris.close();
    EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  }
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
