/*
 * Tests the path from a selection event's json to the values the property panels need: entries are
 * parsed into SelectedElement records, then reader functions answer questions about the whole
 * selection or extract typed properties from it. The two helpers below build every non-empty
 * selection through the json parsers, so the readers are tested on parsed data. The cases centre
 * on input that is missing, of the wrong type or out of range, which must give a default or a
 * clamped value.
 */
#include "tarvel/desktop/state/selection_readers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Wraps the entries in a "selection" field, so the tests parse a whole event rather than single
// records.
std::vector<SelectedElement> selection_of(const json& entries) {
  return selected_elements_from_event(json{{"selection", entries}});
}

// Each record gets the id 7, which the kind and property tests do not look at. Passing {} for ui
// gives a null json, while leaving it out gives an empty object.
SelectedElement element(std::string type, json ui = json::object(), std::vector<std::string> caps = {}) {
  json entry{{"id", 7}, {"entity_type", type}, {"ui", ui}, {"capabilities", caps}};
  return selected_element_from_json(entry);
}

TEST(SelectionRecords, FieldsOfTheWrongTypeTakeTheirDefaults) {
  // The first entry loses only the 3 from its capabilities and keeps the names around it. The
  // second has each field wrong: a negative id reads as 0, a numeric type as "", a bare string of
  // capabilities as no capabilities, and "yes" as not locked.
  const auto list = selection_of(json::array(
      {json{{"id", 12}, {"entity_type", "shape"}, {"capabilities", {"text", 3, "frame"}}, {"locked", true},
            {"ui", {{"shape", {{"fillColor", "#fff"}}}}}},
       json{{"id", -4}, {"entity_type", 5}, {"capabilities", "text"}, {"locked", "yes"}},
       json{{"entity_type", "text"}}}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 12u);
  EXPECT_EQ(list[0].capabilities, (CapabilityList{"text", "frame"}));
  EXPECT_TRUE(list[0].locked);
  EXPECT_EQ(list[1].id, 0u);
  EXPECT_EQ(list[1].entity_type, "");
  EXPECT_TRUE(list[1].capabilities.empty());
  EXPECT_FALSE(list[1].locked);
  EXPECT_TRUE(list[1].ui.is_null());
  // An entry without an id is still one record, and its id is still collected.
  EXPECT_EQ(collect_selected_ids(list), (std::vector<std::uint64_t>{12, 0, 0}));
}

TEST(SelectionKinds, TestsOfOneAnyAndAll) {
  // With nothing selected each of these tests answers no, including the "all text" one, which a
  // plain all-of over an empty list would answer with yes.
  const std::vector<SelectedElement> none;
  EXPECT_FALSE(selection_is_single_shape(none));
  EXPECT_FALSE(selection_is_all_text(none));
  EXPECT_FALSE(selection_media_kind(none));
  EXPECT_FALSE(selection_stroke_kind(none));
  EXPECT_TRUE(collect_selected_ids(none).empty());

  EXPECT_TRUE(selection_is_single_shape(std::vector{element("frame")}));
  // A "shape" capability is enough to count as a shape, whatever the entity type; the frame above
  // counts by its type alone.
  EXPECT_TRUE(selection_is_single_shape(std::vector{element("sticker", {}, {"shape"})}));
  EXPECT_FALSE(selection_is_single_shape(std::vector{element("shape"), element("shape")}));
  EXPECT_TRUE(selection_is_all_text(std::vector{element("text"), element("table-cell")}));
  EXPECT_FALSE(selection_is_all_text(std::vector{element("text"), element("shape")}));
  // The shape passes through its "text" capability; the same pair without it fails on the line
  // before.
  EXPECT_TRUE(selection_is_all_text(std::vector{element("text"), element("shape", {}, {"text"})}));
  EXPECT_TRUE(selection_has_type(std::vector{element("text"), element("pdf")}, "pdf"));
  EXPECT_EQ(selection_media_kind(std::vector{element("video")}), "video");
  EXPECT_EQ(selection_stroke_kind(std::vector{element("pen")}), (StrokeKind{"pen", "pen-element"}));
  EXPECT_EQ(selection_link_url(std::vector{element("shape", {{"link", {{"url", "https://a"}}}})}), "https://a");
  // A url that is not a string is treated as no link instead of being converted.
  EXPECT_FALSE(selection_link_url(std::vector{element("shape", {{"link", {{"url", 3}}}})}));
}

// One row per reader rule: the `ui` of a single element and what the reader makes of it.
TEST(SelectionReaders, ValuesAndDefaults) {
  struct Row {
    const char* name;
    std::string type;
    json ui;
    std::function<void(const std::vector<SelectedElement>&)> check;
  };
  // The number rows show the rules by example. strokeWidth is held to 1..20. fontSize rounds
  // halves away from zero, 13.5 to 14 and -2.5 to -3, and stops at the 32-bit maximum. Opacity is
  // a fraction read as a percentage: 0.126 gives 12.6, rounded to 13, and 1.7 is capped at 100.
  const std::vector<Row> rows = {
      {"strokeWidth 0 reads as 1", "shape", {{"shape", {{"strokeWidth", 0}}}},
       [](auto& s) { EXPECT_EQ(selection_shape_props(s).stroke_width, 1); }},
      {"strokeWidth 35 reads as 20", "shape", {{"shape", {{"strokeWidth", 35}}}},
       [](auto& s) { EXPECT_EQ(selection_shape_props(s).stroke_width, 20); }},
      {"fontSize 13.5 rounds to 14", "text", {{"text", {{"fontSize", 13.5}}}},
       [](auto& s) { EXPECT_EQ(selection_text_props(s).font_size, 14); }},
      {"fontSize -2.5 rounds to -3", "text", {{"text", {{"fontSize", -2.5}}}},
       [](auto& s) { EXPECT_EQ(selection_text_props(s).font_size, -3); }},
      {"fontSize beyond 32 bits saturates", "text", {{"text", {{"fontSize", 1e12}}}},
       [](auto& s) { EXPECT_EQ(selection_text_props(s).font_size, 2147483647); }},
      {"opacity 0.126 reads as 13", "line", {{"line", {{"opacity", 0.126}}}},
       [](auto& s) { EXPECT_EQ(selection_stroke_props(s, "line").opacity, 13); }},
      {"opacity 1.7 reads as 100", "line", {{"line", {{"opacity", 1.7}}}},
       [](auto& s) { EXPECT_EQ(selection_stroke_props(s, "line").opacity, 100); }},
      {"missing opacity and thicknesses", "highlighter", {{"highlighter", json::object()}},
       [](auto& s) {
         // Defaults follow the kind asked for, not the element's type: the same highlighter gives
         // a thickness of 20 as "highlighter" and 3 as "pen".
         EXPECT_EQ(selection_stroke_props(s, "highlighter").opacity, 40);
         EXPECT_EQ(selection_stroke_props(s, "highlighter").thickness, 20);
         EXPECT_EQ(selection_stroke_props(s, "pen").thickness, 3);
       }},
      {"thickness at least 1", "pen", {{"pen", {{"thickness", 0.2}}}},
       [](auto& s) { EXPECT_EQ(selection_stroke_props(s, "pen").thickness, 1); }},
      {"pageIndex 2.9 truncates to 2, pageCount 0 to 1", "pdf", {{"pdf", {{"pageIndex", 2.9}, {"pageCount", 0}}}},
       [](auto& s) {
         // The page index is truncated, unlike fontSize: 2.9 gives 2 where rounding would give 3.
         // Without a filename the display name falls back by kind, "document.pdf" here and "video"
         // in the next row.
         const auto info = selection_file_info(s, "pdf");
         EXPECT_EQ(info.page_index, 2);
         EXPECT_EQ(info.page_count, 1);
         EXPECT_EQ(info.display_name, "document.pdf");
       }},
      {"a video without filename", "video", {{"url", "u"}},
       [](auto& s) {
         // The url is read from the top level of ui, not from under a "video" key.
         EXPECT_EQ(selection_file_info(s, "video").display_name, "video");
         EXPECT_EQ(selection_file_info(s, "video").url, "u");
         EXPECT_EQ(selection_file_info(s, "video").page_count, 1);
       }},
      {"imageMode other than cover wins over /image/mode", "flip-card",
       {{"imageMode", "fit"}, {"image", {{"mode", "cover"}}}},
       [](auto& s) {
         // A present imageMode decides alone: "fit" is not "cover", so the answer is "split" even
         // though /image/mode says cover. The image object still counts for has_image.
         EXPECT_EQ(selection_flip_card_modes(s).image_mode, "split");
         EXPECT_TRUE(selection_flip_card_modes(s).has_image);
       }},
      {"/image/mode cover without imageMode", "flip-card", {{"image", {{"mode", "cover"}}}, {"orientation", "horizontal"}},
       [](auto& s) { EXPECT_EQ(selection_flip_card_modes(s), (FlipCardModes{"horizontal", true, "cover"})); }},
      {"a null image is no image", "flip-card", {{"image", nullptr}},
       [](auto& s) { EXPECT_FALSE(selection_flip_card_modes(s).has_image); }},
      {"sort keys without key give the defaults", "layout",
       {{"layout", {{"sort", {{"key", ""}, {"direction", "desc"}}}, {"availableSortKeys", {{{"label", "x"}}}}}}},
       [](auto& s) {
         // The only entry has a label but no key, so no usable key remains and the two defaults
         // are offered. The empty sort key falls back to "manual", while the direction next to it
         // is kept.
         const auto p = selection_layout_props(s);
         EXPECT_EQ(p.key, "manual");
         EXPECT_EQ(p.direction, "desc");
         EXPECT_EQ(p.available, (std::vector<std::pair<std::string, std::string>>{{"manual", "Manual"},
                                                                                 {"added_to_layout", "Added To Layout"}}));
       }},
      {"sort keys with and without labels", "layout",
       {{"layout", {{"availableSortKeys", {{{"key", "name"}, {"label", "Имя"}}, {{"key", "date"}}}}}}},
       [](auto& s) {
         // A key without a label is shown under its own name, so "date" pairs with "date".
         EXPECT_EQ(selection_layout_props(s).available,
                   (std::vector<std::pair<std::string, std::string>>{{"name", "Имя"}, {"date", "date"}}));
       }},
      {"mind-map auto stays true unless a boolean", "mindmap-node", {{"mindmap", {{"auto", "no"}, {"isRoot", true}}}},
       [](auto& s) {
         // "no" is a string, not a boolean, so auto keeps its default of true.
         EXPECT_TRUE(selection_mind_map_props(s).auto_layout);
         EXPECT_TRUE(selection_mind_map_props(s).is_root);
       }},
      {"task-card tags need id and label", "task-card",
       {{"tags", {{{"id", "1"}, {"label", "a"}}, {{"id", "2"}}, {{"id", "3"}, {"label", "c"}, {"color", "#111111"}}}},
        {"status", "s1"}},
       [](auto& s) {
         // Tag "2" has no label and is left out. Tag "1" has no color and takes the tag default,
         // while the card itself, also without a color, takes a different one.
         const auto p = selection_task_card_props(s);
         EXPECT_EQ(p.tags, (std::vector<TaskCardTag>{{"1", "a", "#64748B"}, {"3", "c", "#111111"}}));
         EXPECT_EQ(p.status, "s1");
         EXPECT_EQ(p.color, "#4C6FFF");
       }},
  };
  for (const Row& row : rows) {
    // The checks are lambdas run from one loop, so the row's name in the trace is what tells which
    // row failed.
    SCOPED_TRACE(row.name);
    row.check(std::vector{element(row.type, row.ui)});
  }
}

TEST(SelectionReaders, AnEmptySelectionGivesEveryDefault) {
  // The readers must agree with the default-constructed structs, so a fallback changed in only one
  // of the two places fails here.
  const std::vector<SelectedElement> none;
  EXPECT_EQ(selection_text_props(none), TextProps{});
  EXPECT_EQ(selection_text_props(none).font_id, "roboto");
  EXPECT_EQ(selection_shape_props(none), ShapeProps{});
  EXPECT_EQ(selection_stroke_props(none, "line"), StrokeProps{});
  EXPECT_EQ(selection_mind_map_props(none), MindMapProps{});
  EXPECT_EQ(selection_task_card_props(none), TaskCardProps{});
  EXPECT_EQ(selection_flip_card_modes(none), FlipCardModes{});
  EXPECT_EQ(selection_file_info(none, "pdf"), SelectionFileInfo{});
  EXPECT_EQ(selection_layout_props(none).available.size(), 2u);
}

// Property readers look at the first element only.
TEST(SelectionReaders, TheFirstElementSpeaksForAll) {
  // The fills differ on purpose: a reader that took the last element or merged the two would not
  // answer #111111.
  const std::vector<SelectedElement> two = {element("shape", {{"shape", {{"fillColor", "#111111"}}}}),
                                            element("shape", {{"shape", {{"fillColor", "#222222"}}}})};
  EXPECT_EQ(selection_shape_props(two).fill_color, "#111111");
}

}  // namespace
}  // namespace tarvel::desktop
