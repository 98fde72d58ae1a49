// The program end to end: a board that another client broke.
#include <cmath>
#include <cstdio>

#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

constexpr ui::Point kStickerTool{37, 586};
constexpr Rgb kNoteYellow{0xFF, 0xF7, 0xAE};
constexpr Rgb kNoteBlue{0xC7, 0xE8, 0xFF};
constexpr std::uint64_t kBroken = 4294967320, kBeside = 4294967321;

json note(std::uint64_t id, int x, const char* colour) {
  return {{"entity", id},
          {"components",
           {{{"type", "sticker"}, {"x", x}, {"y", 160}, {"width", 160}, {"height", 180}, {"color", colour},
             {"text", "note"}}}}};
}

// Yellow of a note within `reach` of a point of the window.
bool yellow_near(const ui::Pixels& p, ui::Point at, float reach = 8) {
  const auto middle = box_middle_of(p, kNoteYellow, 15000);
  return middle && std::abs(middle->x - at.x) < reach && std::abs(middle->y - at.y) < reach;
}

// A peer writes a NaN into one sticky note while the board is open: the note is left out and
// the board goes on, drawing the note beside it and taking new notes; a fresh start of the
// program on that document does the same.
TEST_F(EndToEnd, ANaNAPeerWritesIntoANoteCostsThatNoteOnly) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities", {note(kBroken, 150, "#FFF7AE"), note(kBeside, 450, "#C7E8FF")}}});
  const auto notes = [&] { return entities_with(document("plan"), "sticker").size(); };
  const auto place_note = [&](UserWindow& user, ui::Point at, std::size_t count) {
    user.click(kStickerTool);
    user.input().click(at);
    return eventually([&] { return notes() == count; }, 20s);
  };

  UserWindow anna = signed_in_on_plan(x, "anna_hostile");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("hostile_board")) << anna.output();
  ASSERT_TRUE(anna.wait_for(
      "hostile_before", [&](const ui::Pixels& p) { return yellow_near(p, on_screen(150, 160)) && box_middle_of(p, kNoteBlue, 15000); },
      20s))
      << anna.output();
  const std::optional<long> clean_peak = anna.peak_rss_kib();

  // Boris's program writes NaN as the note's width; every open program gets it at once.
  service_.command({{"cmd", "set_field"},
                    {"board", "plan"},
                    {"entity", kBroken},
                    {"component", "sticker"},
                    {"field", "width"},
                    {"number", "NaN"},
                    {"client_id", 5},
                    {"broadcast", true}});
  ASSERT_TRUE(anna.wait_for(
      "hostile_live", [&](const ui::Pixels& p) { return !box_middle_of(p, kNoteYellow, 2000) && box_middle_of(p, kNoteBlue, 15000); },
      20s))
      << anna.output();
  // The board still takes edits: a new note goes to the document and shows.
  ASSERT_TRUE(place_note(anna, on_screen(300, 400), 3)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("hostile_edited", [&](const ui::Pixels& p) { return yellow_near(p, on_screen(300, 400)); }, 20s))
      << anna.output();
  const std::string live_log = anna.output();
  EXPECT_NE(live_log.find("skipped entity \"" + std::to_string(kBroken) +
                          "\" component \"sticker\": non-finite number (NaN/Inf) has no JSON V1 representation"),
            std::string::npos)
      << live_log;
  EXPECT_EQ(live_log.find("live apply failed"), std::string::npos) << live_log;
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
  // Nothing of the NaN was written back: the peer's value stands (JSON shows it as null).
  for (const auto& entity : entities_with(document("plan"), "sticker")) {
    if (entity.first == std::to_string(kBroken)) {
      EXPECT_TRUE(fields_of(entity, "sticker")["width"].is_null()) << entity.second.dump();
    }
  }

  // A fresh start on the broken document opens it and edits it as well.
  UserWindow again = signed_in_on_plan(x, "anna_hostile_again");
  ASSERT_TRUE(again.find_window()) << again.output();
  ASSERT_TRUE(again.wait_for_board("hostile_restart_board")) << again.output();
  ASSERT_TRUE(again.wait_for(
      "hostile_restarted",
      [&](const ui::Pixels& p) { return yellow_near(p, on_screen(300, 400)) && box_middle_of(p, kNoteBlue, 15000); }, 20s))
      << again.output();
  const std::optional<long> hostile_peak = again.peak_rss_kib();
  ASSERT_TRUE(place_note(again, on_screen(600, 400), 4)) << document("plan").dump() << again.output();
  EXPECT_TRUE(again.wait_for("hostile_restart_edited", [&](const ui::Pixels& p) { return yellow_near(p, on_screen(450, 400), 160); },
                             20s));
  EXPECT_EQ(again.output().find("build board"), std::string::npos) << again.output();
  // The broken note costs no memory to speak of: the peak with it open against the board before it.
  ASSERT_TRUE(clean_peak && hostile_peak);
  std::printf("peak RSS: clean board %ld KiB, with the NaN note %ld KiB\n", *clean_peak, *hostile_peak);
  EXPECT_LE(*hostile_peak, 2 * *clean_peak);
  again.close();
  EXPECT_EQ(again.wait_exit(30s), 0) << again.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
