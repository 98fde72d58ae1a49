// The link popup, the custom colour picker and the colour preferences through `update`:
// seeding, the remembered colours, the preference writes on the stand-in, and links on a
// real board.
#include <gtest/gtest.h>

#include "board_ops.hpp"
#include "board_session_fixture.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/selection.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

class LinkColors : public testing::BoardSessionTest {
 protected:
  void SetUp() override {
    BoardSessionTest::SetUp();
    set_env("TARVEL_API", service.base_url());
    set_element_props_observer([this](std::string_view type, std::span<const std::uint64_t>, const json& patch) {
      sent.emplace_back(std::string(type), patch);
    });
  }
  void TearDown() override {
    // The observer captured `this`, so it is cleared before the fixture goes; left in place, a
    // later patch would be written into a destroyed `sent`.
    set_element_props_observer({});
    BoardSessionTest::TearDown();
  }
  // The fixed id 5 is what the copied link below carries as entity_id=5.
  static SelectedElement shape(json ui) {
    SelectedElement e;
    e.id = 5;
    e.entity_type = "shape";
    e.ui = std::move(ui);
    return e;
  }
  // Returns the raw body strings in request order, so the comparisons below also pin the key order
  // and the spacing of the JSON.
  std::vector<std::string> preference_patches() {
    std::vector<std::string> bodies;
    for (const json& r : service.requests())
      if (r.at("method") == "PATCH" && r.at("target") == "/users/current/preferences") bodies.push_back(r.at("body"));
    return bodies;
  }
  std::vector<std::pair<std::string, json>> sent;
};

TEST_F(LinkColors, ThePickerIsSeededFromThePopupsTarget) {
  struct Case {
    const char* name;
    std::optional<std::string> popup;
    json ui;
    float hue, saturation, value;
    std::string hex;
  };
  // The seed is the property the open popup edits, so with no popup the shape's #00FF00 is
  // ignored. "none" and no popup both fall back to #E91E63: 233/255 = 0.914 for the value, (233 -
  // 30)/233 = 0.871 for the saturation. A seed that does not parse gives 330°, 0.8 and 0.9, and
  // the hex is computed from those: 0.9 × 255 = 229.5 → E6, 0.9 × 0.2 × 255 = 45.9 → 2E.
  const std::vector<Case> cases = {
      {"fill none", "fill", {{"shape", {{"fillColor", "none"}}}}, 339.6f, 0.871f, 0.914f, "#E91E63"},
      {"no popup", std::nullopt, {{"shape", {{"fillColor", "#00FF00"}}}}, 339.6f, 0.871f, 0.914f, "#E91E63"},
      {"stroke", "stroke", {{"shape", {{"strokeColor", "#00FF00"}}}}, 120.0f, 1.0f, 1.0f, "#00FF00"},
      {"invalid seed", "fill", {{"shape", {{"fillColor", "#12"}}}}, 330.0f, 0.8f, 0.9f, "#E62E8A"},
  };
  for (const Case& c : cases) {
    AppState state;
    state.selection = std::vector{shape(c.ui)};
    state.open_popup = c.popup;
    update(state, Message::ToggleCustomColorPicker{});
    EXPECT_TRUE(state.custom_color_picker_open) << c.name;
    // Hue is in degrees, while saturation and value run from 0 to 1, hence the finer tolerance for
    // those two.
    EXPECT_NEAR(state.picker_hue, c.hue, 0.1f) << c.name;
    EXPECT_NEAR(state.picker_saturation, c.saturation, 0.001f) << c.name;
    EXPECT_NEAR(state.picker_value, c.value, 0.001f) << c.name;
    EXPECT_EQ(state.custom_color_hex_input, c.hex) << c.name;
    update(state, Message::ToggleCustomColorPicker{});
    EXPECT_FALSE(state.custom_color_picker_open) << c.name;
  }
  EXPECT_TRUE(sent.empty());  // opening applies nothing
}

TEST_F(LinkColors, TypedAndPickedColours) {
  AppState state;
  state.selection = std::vector{shape({})};
  state.open_popup = "fill";
  struct Case {
    const char* text;
    std::optional<std::string> applied;
  };
  // The leading # is optional, surrounding blanks are dropped and the letters are upper-cased
  // before a colour is applied. Five digits or non-hex letters apply nothing, so half-typed input
  // never reaches the element.
  const std::vector<Case> cases = {
      {"00ff00", "#00FF00"}, {"  #0000ff ", "#0000FF"}, {"#12345", std::nullopt}, {"zzzzzz", std::nullopt}};
  for (const Case& c : cases) {
    sent.clear();
    update(state, Message::CustomColorHexChanged{c.text});
    EXPECT_EQ(state.custom_color_hex_input, c.text);  // the input keeps what was typed
    if (c.applied) {
      ASSERT_EQ(sent.size(), 1u) << c.text;
      EXPECT_EQ(sent[0].second, (json{{"fillColor", *c.applied}})) << c.text;
    } else {
      EXPECT_TRUE(sent.empty()) << c.text;
    }
  }
  sent.clear();
  // Hue and field each send a patch of their own. Hue 120 at saturation 1 and value 0.5 is pure
  // green at 0.5 × 255 = 127.5, rounded to 128 = 80 hex.
  update(state, Message::ColorHueChanged{120.0f});
  update(state, Message::ColorFieldChanged{1.0f, 0.5f});
  EXPECT_EQ(state.custom_color_hex_input, "#008000");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].second, (json{{"fillColor", "#008000"}}));

  // Remembered colours: newest first, no duplicates, at most 12.
  state.custom_colors.clear();
  // Thirteen picks, 00 to 0C, are one more than the list holds, so the oldest has to go.
  for (int i = 0; i < 13; ++i) {
    // Room for '#', six digits and the terminating zero.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#0000%02X", i);
    update(state, Message::PickCustomColor{hex});
  }
  ASSERT_EQ(state.custom_colors.size(), 12u);
  EXPECT_EQ(state.custom_colors.front(), "#00000C");
  EXPECT_EQ(state.custom_colors.back(), "#000001");  // #000000 dropped
  // Duplicates are matched after upper-casing: 0C, 0B, 0A, … becomes 0A, 0C, 0B, …, which puts 0B
  // at index 2 and leaves the length at 12.
  update(state, Message::PickCustomColor{"#00000a"});
  EXPECT_EQ(state.custom_colors.size(), 12u);
  EXPECT_EQ(state.custom_colors.front(), "#00000A");
  EXPECT_EQ(state.custom_colors[2], "#00000B");
  const auto before = state.custom_colors;
  state.custom_color_picker_open = true;
  // Text that is no colour changes neither the list nor the picker, which stays open.
  update(state, Message::PickCustomColor{"nope"});
  EXPECT_EQ(state.custom_colors, before);
  EXPECT_TRUE(state.custom_color_picker_open);
}

// A failed load must not lead to the stored colours being overwritten; one write at a time,
// the newest lists following when it ends.
TEST_F(LinkColors, PreferencesAreWrittenOnlyAfterALoadAndOneAtATime) {
  service.command({{"cmd", "preferences"}, {"user", "u1"}, {"value", {{"recent", {"#111111"}}, {"custom", {"#222222"}}}}});
  AppState state;
  state.auth_token = "test-token";
  state.recent_colors = {"#AAAAAA"};
  // The last argument says whether the load succeeded. The empty lists of a failed load must not
  // replace the local ones.
  update(state, Message::PrefsLoaded{{}, {}, false});
  EXPECT_EQ(state.recent_colors, std::vector<std::string>{"#AAAAAA"});  // unknown, not empty
  EXPECT_TRUE(run(update(state, Message::PickCustomColor{"#333333"})).empty());
  EXPECT_TRUE(preference_patches().empty());

  // A successful load does replace the local lists: #AAAAAA is missing from the body written
  // below.
  update(state, Message::PrefsLoaded{{"#111111"}, {"#222222"}, true});
  // The task is held back rather than run, so this write still counts as in flight when the second
  // colour is picked.
  auto first = update(state, Message::PickCustomColor{"#333333"});
  EXPECT_TRUE(update(state, Message::PickCustomColor{"#444444"}).actions().empty());  // one in flight
  run(std::move(first));
  // #444444 was picked before this task ran and is still absent: the body is fixed when the task
  // is made.
  EXPECT_EQ(preference_patches(), std::vector<std::string>{R"({"custom":["#333333","#222222"],"recent":["#111111"]})"});
  // The tick the write answers sends the newest lists, once.
  run(update(state, Message::Tick{}));
  run(update(state, Message::Tick{}));
  const auto bodies = preference_patches();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], R"({"custom":["#444444","#333333","#222222"],"recent":["#111111"]})");

  // Signed out, a colour stays local.
  AppState signed_out = state;
  // The copy differs from the loaded state in nothing but the token, so the missing token is what
  // stops the write.
  signed_out.auth_token.reset();
  EXPECT_TRUE(update(signed_out, Message::PickCustomColor{"#555555"}).actions().empty());
}

TEST_F(LinkColors, CopyElementLinkHasOneSlashBeforeBoard) {
  AppState state;
  state.tabs.push_back(BoardTab{std::string("b7"), "Доска"});
  // Tab 1 is the board just pushed; 0 is the home tab, which has no board to link to.
  state.active_tab = 1;
  EXPECT_TRUE(update(state, Message::CopyElementLink{}).actions().empty());  // nothing selected
  state.selection = std::vector{shape({})};
  // Trailing slashes of the base are stripped, however many there are, so both bases must give the
  // same link.
  for (const char* base : {"https://web.example", "https://web.example///"}) {
    set_env("TARVEL_ASSET_BASE", base);
    auto task = update(state, Message::CopyElementLink{});
    ASSERT_EQ(task.actions().size(), 1u);
    const auto* write = std::get_if<AppTask::WriteClipboard>(&task.actions()[0]);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->text, "https://web.example/board/b7?entity_id=5") << base;
  }
  state.active_tab = 0;
  EXPECT_TRUE(update(state, Message::CopyElementLink{}).actions().empty());  // home tab
}

// The popup's own state; the link on a real element is the next case.
TEST_F(LinkColors, TheLinkPopupFillsFromTheSelectionAndFocusesItsInput) {
  AppState state;
  state.selection = std::vector{shape({{"link", {{"url", "https://a.b"}}}})};
  auto focus = update(state, Message::ToggleLinkPopup{});
  EXPECT_TRUE(state.link_popup_open);
  EXPECT_EQ(state.link_input, "https://a.b");
  ASSERT_EQ(focus.actions().size(), 1u);
  // The popup opens with a focus request for its input; std::get throws if the task held another
  // kind of action.
  EXPECT_EQ(std::get<AppTask::FocusId>(focus.actions()[0]).id, "sel-link-input");
  EXPECT_TRUE(update(state, Message::ToggleLinkPopup{}).actions().empty());
  EXPECT_FALSE(state.link_popup_open);

  // The first element still has its link, yet the input is emptied: a link is shown for a single
  // selected element, and text from the previous opening does not linger.
  state.selection->push_back(shape({}));  // two selected: an empty input
  update(state, Message::ToggleLinkPopup{});
  EXPECT_EQ(state.link_input, "");
  update(state, Message::LinkInputChanged{"  https://x.y  "});
  update(state, Message::SaveLink{});
  EXPECT_FALSE(state.link_popup_open);
  // Saving trims what it writes, as the next case shows, but leaves the typed text as it is;
  // removing clears the input.
  EXPECT_EQ(state.link_input, "  https://x.y  ");
  // Set directly rather than toggled, since a toggle would refill the input from the selection.
  state.link_popup_open = true;
  update(state, Message::RemoveLink{});
  EXPECT_FALSE(state.link_popup_open);
  EXPECT_EQ(state.link_input, "");
}

// On a real board the link reaches the selected element with the service's favicon address,
// and the next selection reports it; removing takes it off again.
TEST_F(LinkColors, ASavedLinkIsOnTheElementWithItsFavicon) {
  ASSERT_TRUE(open("links", 1));
  // The selection works on world entities, so the seeded stable id is resolved first.
  const renderer::Entity e = *host().world.resolve_entity(seeded_ids(1)[0]);
  renderer::select_entities(host(), std::span(&e, 1));
  AppState state;
  state.link_popup_open = true;
  update(state, Message::LinkInputChanged{"  https://x.y  "});
  update(state, Message::SaveLink{});
  // Reads the component afresh on each call and gives an empty result once the element has no
  // link, which the last check relies on.
  const auto link_of = [&] { return host().component_registry->lookup("link")->to_json(host().world, e); };
  // The blanks around the address are gone, and the favicon query holds it percent-encoded (: as
  // %3A, / as %2F) under the TARVEL_API base set in SetUp.
  EXPECT_EQ(link_of(), (json{{"type", "link"},
                             {"url", "https://x.y"},
                             {"faviconUrl", service.base_url() + "/link/favicon?url=https%3A%2F%2Fx.y"}}));
  // Goes through the host's selection snapshot, so the link must survive the conversion from
  // component to selected element.
  const auto reported = selected_elements_from_event(*renderer::selection_snapshot(host()));
  EXPECT_EQ(selection_link_url(reported), "https://x.y");

  // Saving closed the popup, so it is opened again before the removal.
  state.link_popup_open = true;
  update(state, Message::RemoveLink{});
  EXPECT_FALSE(link_of());
}

}  // namespace
}  // namespace tarvel::desktop
