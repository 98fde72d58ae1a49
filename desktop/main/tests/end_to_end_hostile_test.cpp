// The program end to end: a board that another client broke.
#include <cmath>
#include <cstdio>

#include "end_to_end.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/crdt/doc.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

constexpr ui::Point kStickerTool{37, 586};
constexpr Rgb kNoteYellow{0xFF, 0xF7, 0xAE};
constexpr Rgb kNoteBlue{0xC7, 0xE8, 0xFF};
constexpr std::uint64_t kBroken = 4294967320, kBeside = 4294967321;

json note(std::uint64_t id, int x, const char* colour, int y = 160) {
  return {{"entity", id},
          {"components",
           {{{"type", "sticker"}, {"x", x}, {"y", y}, {"width", 160}, {"height", 180}, {"color", colour},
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

// One hostile write per note, as a client that knows no rules of the board may make it.
using HostileWrite = void (*)(tarvel::crdt::Transaction&, const tarvel::crdt::MapRef& root, const std::string& key);

tarvel::crdt::MapRef sticker_of(tarvel::crdt::Transaction& t, const tarvel::crdt::MapRef& root, const std::string& key) {
  using tarvel::crdt::TypeRef;
  auto entity = std::get<TypeRef>(*root.get(t, key)).as_map().value();
  auto components = std::get<TypeRef>(*entity.get(t, "components")).as_map().value();
  return std::get<TypeRef>(*components.get(t, "sticker")).as_map().value();
}
void width(tarvel::crdt::Transaction& t, const tarvel::crdt::MapRef& root, const std::string& key, tarvel::crdt::Any v) {
  std::get<tarvel::crdt::TypeRef>(*sticker_of(t, root, key).get(t, "fields")).as_map()->insert(t, "width", std::move(v));
}

// Every kind of value the board's readers cannot take, each in a note of its own, all loaded at
// once: the board opens, draws the note beside them, takes a new note, and holds no more memory
// than twice what it held on the same board before.
TEST_F(EndToEnd, EveryHostileValueLoadedAtOnceCostsItsNoteAndLittleMemory) {
  using tarvel::crdt::Any;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const std::vector<std::pair<const char*, HostileWrite>> writes = {
      {"NaN", [](auto& t, const auto& r, const auto& k) { width(t, r, k, Any(std::nan(""))); }},
      {"an infinity", [](auto& t, const auto& r, const auto& k) { width(t, r, k, Any(-INFINITY)); }},
      {"a shared map as a field",
       [](auto& t, const auto& r, const auto& k) {
         std::get<tarvel::crdt::TypeRef>(*sticker_of(t, r, k).get(t, "fields")).as_map()->insert_map(t, "width");
       }},
      {"undefined", [](auto& t, const auto& r, const auto& k) { width(t, r, k, Any(tarvel::crdt::Undefined{})); }},
      {"binary", [](auto& t, const auto& r, const auto& k) { width(t, r, k, Any(tarvel::crdt::Binary{0xff, 0x00})); }},
      {"binary inside a value",
       [](auto& t, const auto& r, const auto& k) { width(t, r, k, Any(tarvel::crdt::AnyArray{Any(tarvel::crdt::Binary{0xc3})})); }},
      {"2^62", [](auto& t, const auto& r, const auto& k) { width(t, r, k, Any(tarvel::crdt::BigInt{std::int64_t{1} << 62})); }},
      {"nested 1,000 deep",
       [](auto& t, const auto& r, const auto& k) {
         Any deep(nullptr);
         for (int i = 0; i < 1000; ++i) deep = Any(tarvel::crdt::AnyArray{std::move(deep)});
         width(t, r, k, std::move(deep));
       }},
      {"an unknown mode", [](auto& t, const auto& r, const auto& k) { sticker_of(t, r, k).insert(t, "mode", Any("lww")); }},
      {"an opaque value of another type",
       [](auto& t, const auto& r, const auto& k) {
         auto sticker = sticker_of(t, r, k);
         sticker.insert(t, "mode", Any("opaque"));
         sticker.insert(t, "value", Any(tarvel::crdt::AnyMap{{"type", Any("shape")}}));
       }},
      {"an entity that is no map", [](auto& t, const auto& r, const auto& k) { r.insert(t, k, Any(5.0)); }},
      {"no boolean alive",
       [](auto& t, const auto& r, const auto& k) {
         std::get<tarvel::crdt::TypeRef>(*r.get(t, k)).as_map()->insert(t, "alive", Any("yes"));
       }},
      {"a key beyond 64 bits",
       [](auto& t, const auto& r, const auto&) {
         auto e = r.insert_map(t, "18446744073709551616");
         e.insert(t, "alive", Any(true));
         e.insert_map(t, "components");
       }},
      {"a second key of an id",
       [](auto& t, const auto& r, const auto& k) {
         auto e = r.insert_map(t, "0" + k);
         e.insert(t, "alive", Any(true));
         e.insert_map(t, "components");
       }},
  };
  json seeded = json::array({note(kBeside, 450, "#C7E8FF")});
  for (std::size_t i = 0; i < writes.size(); ++i)
    seeded.push_back(note(kBroken + 100 + i, 100 + 40 * static_cast<int>(i), "#FFF7AE", 470));
  service_.command({{"cmd", "seed_entities"}, {"board", "plan"}, {"entities", seeded}});
  const auto drawn = [](const ui::Pixels& p) { return box_middle_of(p, kNoteBlue, 15000).has_value(); };

  UserWindow clean = signed_in_on_plan(x, "anna_clean");
  ASSERT_TRUE(clean.find_window()) << clean.output();
  ASSERT_TRUE(clean.wait_for("every_hostile_clean", drawn, 60s)) << clean.output();
  clean.drawn();
  const std::optional<long> clean_peak = clean.peak_rss_kib();
  clean.close();
  EXPECT_EQ(clean.wait_exit(30s), 0) << clean.output();

  // Every hostile write, through the service as another client's.
  auto base = client::base64_decode(service_.command({{"cmd", "base"}, {"board", "plan"}}).at("update_b64").get<std::string>());
  ASSERT_TRUE(base);
  tarvel::crdt::Doc peer(55);
  ASSERT_TRUE(peer.apply_update(*base));
  const auto before = peer.state_vector();
  {
    auto t = peer.try_transact("peer").value();
    const auto root = peer.get_or_insert_map("entities");
    for (std::size_t i = 0; i < writes.size(); ++i) writes[i].second(t, root, std::to_string(kBroken + 100 + i));
  }
  service_.command({{"cmd", "apply"}, {"board", "plan"}, {"update_b64", client::base64_encode(peer.encode_diff(before))}});

  UserWindow hostile = signed_in_on_plan(x, "anna_every_hostile");
  ASSERT_TRUE(hostile.find_window()) << hostile.output();
  ASSERT_TRUE(hostile.wait_for("every_hostile_open", drawn, 60s)) << hostile.output();
  hostile.drawn();
  const std::optional<long> hostile_peak = hostile.peak_rss_kib();
  const std::size_t before_notes = entities_with(document("plan"), "sticker").size();
  hostile.click(kStickerTool);
  hostile.input().click(on_screen(700, 250));
  EXPECT_TRUE(eventually([&] { return entities_with(document("plan"), "sticker").size() == before_notes + 1; }, 20s))
      << hostile.output();
  EXPECT_TRUE(hostile.wait_for(
      "every_hostile_edited",
      [&](const ui::Pixels& p) {
        const ui::Point at = on_screen(700, 250);
        const auto c = p.at(std::uint32_t(at.x), std::uint32_t(at.y));
        // The tool's yellow is the note's to a unit.
        return std::abs(c.r - kNoteYellow.r) <= 2 && std::abs(c.g - kNoteYellow.g) <= 2 && std::abs(c.b - kNoteYellow.b) <= 2;
      },
      20s));
  const std::string log = hostile.output();
  std::size_t skipped = 0;
  for (std::size_t at = log.find("skipped entity \""); at != std::string::npos; at = log.find("skipped entity \"", at + 1))
    ++skipped;
  EXPECT_EQ(skipped, writes.size()) << log;
  EXPECT_EQ(log.find("build board"), std::string::npos) << log;
  ASSERT_TRUE(clean_peak && hostile_peak);
  std::printf("peak RSS: board %ld KiB, with every hostile value %ld KiB\n", *clean_peak, *hostile_peak);
  EXPECT_LE(*hostile_peak, 2 * *clean_peak);
  hostile.close();
  EXPECT_EQ(hostile.wait_exit(30s), 0) << hostile.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
