/*
 * Builds the options panel that belongs to a drawing tool. tool_options_panel picks a builder by
 * tool name; the builder walks a constant table of modes, colours or presets and makes one button
 * per entry. AppState is only read, to mark the current choice, and clicks and slider moves leave
 * as messages. The tables hold views of string literals, so ids can go into messages without a
 * lifetime concern. Several grids read a fixed number of entries per row, which ties the table
 * lengths to the loops.
 */
#include "tarvel/desktop/view/tool_options.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tarvel/desktop/selection_model/color_conversions.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "view_helpers.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/desktop/view/toolbar_controls.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fill;
using ui::Fixed;

namespace {

// Joins adjacent string literals at compile time, so body must itself be a literal. The white
// stroke is a base colour: the panels tint the icon when they draw it.
#define TARVEL_OPTION_ICON(body)                                                                                \
  "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#fff' stroke-width='1.8' " \
  "stroke-linecap='round' stroke-linejoin='round'>" body "</svg>"
#define TARVEL_MEDIA_ICON(body)                                                                                 \
  "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#444444' stroke-width='2' " \
  "stroke-linecap='round' stroke-linejoin='round'>" body "</svg>"

// Serves both the select modes and the shapes. The id is compared with the state to find the
// active button and is also what the message carries, so it must be spelled as the state stores
// it.
struct Mode {
  std::string_view id, icon;
};
// The lasso is written out in full because it is a filled path, while the macro makes stroked
// icons.
constexpr Mode kSelectModes[] = {
    {"box", TARVEL_OPTION_ICON("<rect x='4' y='4' width='16' height='16' rx='3' stroke-dasharray='3 2.5'/>")},
    {"lasso", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M12 3c5 0 9 2.7 9 6s-4 6-9 "
              "6c-1 0-2-.1-2.9-.3l-1.3 2.4c.9.6 1.2 1.6.7 2.5-.6 1-2 1.3-3 .7-1-.6-1.3-1.8-.7-2.8.4-.6 1-.9 1.7-1l1.2-2.2C5 "
              "12.9 3 11.1 3 9c0-3.3 4-6 9-6z'/></svg>"},
};
constexpr std::string_view kLaserIcon = TARVEL_OPTION_ICON(
    "<path d='M9 9l10 4-4.5 1.5L13 19z'/><path d='M5 5l1.5 1.5M9 3v2M3 9h2M5 13l1.5-1.5M13 5l-1.5 1.5'/>");

// color_swatch_grid compares these with the current colour character by character, so the state
// must hold the same lower-case spelling for a swatch to be marked. The pen and freedraw panels
// share this list.
constexpr std::string_view kPenColors[] = {"#1f1f1f", "#e03131", "#f08c00", "#f5d90a", "#2f9e44", "#1971c2",
                                           "#7048e8", "#e64980", "#495057", "#ffffff", "#a86b32", "#0c8599"};
constexpr std::string_view kHighlighterColors[] = {"#ffe14d", "#ff9e4d", "#ff6b6b", "#69db7c", "#4dabf7", "#da77f2"};
// Fourteen colours fill two rows of seven in the sticker panel. sticky_note_colors hands the same
// list to other code.
constexpr std::string_view kStickerColors[] = {"#fff7ae", "#ffd43b", "#ffa94d", "#ff8787", "#f783ac",
                                               "#da77f2", "#9775fa", "#748ffc", "#4dabf7", "#3bc9db",
                                               "#69db7c", "#b2f2bb", "#ced4da", "#ffffff"};

// shape_panel reads five entries per row without a bounds check, so the length must stay a
// multiple of five; it is 15 now.
constexpr Mode kShapeKinds[] = {
    {"rect", TARVEL_OPTION_ICON("<rect x='4' y='6' width='16' height='12'/>")},
    {"roundedRect", TARVEL_OPTION_ICON("<rect x='4' y='6' width='16' height='12' rx='3'/>")},
    {"circle", TARVEL_OPTION_ICON("<circle cx='12' cy='12' r='8'/>")},
    {"triangle", TARVEL_OPTION_ICON("<path d='M12 4l8 15H4z'/>")},
    {"diamond", TARVEL_OPTION_ICON("<path d='M12 3l9 9-9 9-9-9z'/>")},
    {"pentagon", TARVEL_OPTION_ICON("<path d='M12 3l9 6.5-3.4 10.5H6.4L3 9.5z'/>")},
    {"hexagon", TARVEL_OPTION_ICON("<path d='M7 4h10l5 8-5 8H7l-5-8z'/>")},
    {"star", TARVEL_OPTION_ICON("<path d='M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z'/>")},
    {"arrowRight", TARVEL_OPTION_ICON("<path d='M3 9h11V5l7 7-7 7v-4H3z'/>")},
    {"arrowLeft", TARVEL_OPTION_ICON("<path d='M21 9H10V5l-7 7 7 7v-4h11z'/>")},
    {"arrowBoth", TARVEL_OPTION_ICON("<path d='M7 5l-5 7 5 7v-4h10v4l5-7-5-7v4H7z'/>")},
    {"speechBubble", TARVEL_OPTION_ICON("<path d='M4 5h16v11H10l-4 4v-4H4z'/>")},
    {"cloud", TARVEL_OPTION_ICON("<path d='M7 18a4 4 0 0 1-.5-8 5.5 5.5 0 0 1 10.6-1A4.5 4.5 0 0 1 17 18z'/>")},
    {"db", TARVEL_OPTION_ICON("<ellipse cx='12' cy='6' rx='7' ry='3'/><path d='M5 6v12c0 1.7 3.1 3 7 3s7-1.3 7-3V6'/>")},
    {"cross", TARVEL_OPTION_ICON("<path d='M9 3h6v6h6v6h-6v6H9v-6H3V9h6z'/>")},
};

// A style name alone doesn't identify an entry: both "straight" lines differ only in arrow.
struct LineStyle {
  std::string_view label, style;
  bool arrow;
};
constexpr LineStyle kLineStyles[] = {
    {"—", "straight", false}, {"→", "straight", true}, {"⌐", "elbow", false}, {"～", "curve", false}};

// Width and height are the size of the thumbnail in the button, not of a frame. They imitate the
// format's proportions: 30 by 17 is about 1.76, close to 16:9.
struct FramePreset {
  std::string_view id, label;
  float width, height;
};
// frame_panel reads rows of three, so add or remove entries in threes. Heights have to stay within
// the 30 that the panel reserves for a thumbnail.
constexpr FramePreset kFramePresets[] = {{"custom", "Custom", 22, 22}, {"a4", "A4", 18, 26},
                                         {"letter", "Letter", 20, 26}, {"16:9", "16 : 9", 30, 17},
                                         {"4:3", "4 : 3", 28, 21},     {"1:1", "1 : 1", 24, 24}};

// The file name is passed on in the message and not opened here. Spaces, underscores and case
// differ between entries and must be kept as they are.
struct Animation {
  std::string_view emoji, name, file;
};
constexpr Animation kAnimations[] = {{"🧪", "Chemistry", "Chemistry.json"},
                                     {"📊", "Management", "Management.json"},
                                     {"✈️", "Paper Plane", "Paper_plane.json"},
                                     {"🐱", "Laughing Cat", "laughing cat.json"},
                                     {"📡", "No Internet", "No Internet.json"}};

struct MediaAction {
  std::string_view icon, label, kind;  // an empty kind: the embed editor
};
// Entries appear in the panel in this order. A kind is sent unchanged in InsertMedia, so it is an
// identifier and not display text.
constexpr MediaAction kMediaActions[] = {
    {TARVEL_MEDIA_ICON("<rect x='3' y='5' width='18' height='14' rx='2'/><circle cx='9' cy='10' r='2'/>"
                       "<path d='M3 17l5-4 4 3 3-2 6 4'/>"),
     "Image", "image"},
    {TARVEL_MEDIA_ICON("<path d='M4 9h4l5-4v14l-5-4H4z'/><path d='M16 9a3 3 0 0 1 0 6M18.5 6.5a7 7 0 0 1 0 11'/>"),
     "Audio", "audio"},
    {TARVEL_MEDIA_ICON("<rect x='3' y='6' width='13' height='12' rx='2'/><path d='M16 10l5-3v10l-5-3'/>"), "Video",
     "video"},
    {TARVEL_MEDIA_ICON("<path d='M6 3h8l5 5v13H6z'/><path d='M14 3v5h5'/>"), "File", "file"},
    {TARVEL_MEDIA_ICON("<path d='M6 3h8l5 5v13H6z'/><path d='M14 3v5h5M9 13h7M9 17h5'/>"), "PDF", "pdf"},
    {TARVEL_MEDIA_ICON("<rect x='3' y='5' width='18' height='14' rx='2'/><path d='M8 12h8M13 9l3 3-3 3'/>"),
     "Встроить ссылку", ""},
};

#undef TARVEL_OPTION_ICON
#undef TARVEL_MEDIA_ICON


// A fixed 36 by 36 button, used by the select, shape and line panels so that their grids line up.
// The caller chooses the padding, as icons and text need different room.
ui::Element square_button(ui::Element content, bool selected, Message message, ui::Padding padding) {
  return ui::button(std::move(content))
      .width(Fixed(36))
      .height(Fixed(36))
      .padding(padding)
      .style(widget_style_r6_toggle(selected))
      .on_press(std::move(message));
}

const ui::Padding kDefaultPadding{5, 10};

// Puts the selection modes and the laser button in one row. The laser switches to another tool
// instead of setting a mode, so it sends SelectTool and is drawn as unselected.
ui::Element select_panel(const AppState& o) {
  ui::Flex modes = ui::row().spacing(4);
  for (const Mode& m : kSelectModes) {
    const bool on = m.id == o.select_mode;
    modes.push(square_button(widgets::icon_svg(m.icon, 20).tint(toggle_tint(on)), on,
                             Message::SetSelectToolMode{m.id}, ui::Padding(8)));
  }
  return ui::row({std::move(modes), square_button(widgets::icon_svg(kLaserIcon, 20).tint(kTextColor), false,
                                                  Message::SelectTool{"laser"}, ui::Padding(8))})
      .spacing(4)
      .align_items(Alignment::Center);
}

// A template because the callers pass lambdas that return different message types; the result is
// wrapped in Message here. The label prints the stored value while the handle is held within the
// range: 25 on a scale of 1 to 20 reads 25 with the handle at 20.
template <class ToMessage>
ui::Element slider_block(std::string_view label, std::int32_t value, int min, int max, ToMessage to_message) {
  const double shown = std::clamp<double>(value, min, max);
  // The slider works in doubles, so the value is rounded to the nearest integer. A plain cast
  // would turn 6.99 into 6.
  return ui::column({ui::text(std::string(label) + ": " + std::to_string(value)).size(12),
                     ui::Slider(min, max, shown, 1)
                         .width(Fixed(180))
                         .on_change([to_message](double v) { return Message(to_message(std::int32_t(std::lround(v)))); })})
      .spacing(4);
}

// Pen, highlighter and freedraw share this message, and it doesn't name the tool. Its handler has
// to know from the state which colour to change.
Message drawing_colour(std::string_view c) { return Message::SetDrawingColor{c}; }

// Stacks the sliders above the colour swatches. The last branch is the freedraw panel and takes
// every name that isn't pen or highlighter, so a new drawing tool needs its own branch as well as
// an entry in tool_options_panel.
ui::Element drawing_panel(std::string_view name, const AppState& o) {
  ui::Flex out = ui::column().spacing(10);
  if (name == "pen") {
    out.push(slider_block("Толщина", o.pen_thickness, 1, 20, [](std::int32_t v) { return Message::SetPenThickness{v}; }));
    out.push(color_swatch_grid(kPenColors, o.pen_color, 6, drawing_colour));
  } else if (name == "highlighter") {
    out.push(slider_block("Толщина", o.highlighter_thickness, 5, 50,
                          [](std::int32_t v) { return Message::SetHighlighterThickness{v}; }));
    // The range stops at 10 and 80, so the slider can't choose fully clear or fully solid ink.
    out.push(slider_block("Прозрачность", o.highlighter_opacity, 10, 80,
                          [](std::int32_t v) { return Message::SetHighlighterOpacity{v}; }));
    out.push(color_swatch_grid(kHighlighterColors, o.highlighter_color, 6, drawing_colour));
  } else {
    // The freedraw tool has its own size and colour in the state, so changing them leaves the
    // pen's values alone.
    out.push(slider_block("Размер", o.freedraw_size, 1, 40, [](std::int32_t v) { return Message::SetFreedrawSize{v}; }));
    out.push(slider_block("Нажим", o.freedraw_thinning, 0, 100,
                          [](std::int32_t v) { return Message::SetFreedrawThinning{v}; }));
    out.push(slider_block("Сглаживание", o.freedraw_smoothing, 0, 100,
                          [](std::int32_t v) { return Message::SetFreedrawSmoothing{v}; }));
    out.push(color_swatch_grid(kPenColors, o.freedraw_color, 6, drawing_colour));
  }
  return out;
}

ui::Element shape_panel(const AppState& o) {
  ui::Flex rows = ui::column().spacing(4);
  // Here i is 0, 5 and 10, and the inner loop reads up to i + 4, so the last read is entry 14.
  for (std::size_t i = 0; i < std::size(kShapeKinds); i += 5) {
    ui::Flex row = ui::row().spacing(4);
    for (std::size_t j = i; j < i + 5; ++j) {
      const Mode& kind = kShapeKinds[j];
      const bool on = kind.id == o.shape_kind;
      // The container fills the button so that the icon sits in its centre.
      row.push(square_button(
          ui::container(widgets::icon_svg(kind.icon, 20).tint(toggle_tint(on))).width(Fill).height(Fill).center(), on,
          Message::SetShapeToolKind{kind.id}, kDefaultPadding));
    }
    rows.push(std::move(row));
  }
  return rows;
}

// One button per line style, with a text glyph in place of an icon.
ui::Element line_panel(const AppState& o) {
  ui::Flex row = ui::row().spacing(4);
  for (const LineStyle& s : kLineStyles) {
    // Both parts have to match. With "straight" and an arrow in the state, only the second button
    // is lit.
    const bool on = s.style == o.line_style && s.arrow == o.line_arrow;
    row.push(square_button(ui::text(std::string(s.label))
                               .size(18)
                               .width(Fill)
                               .height(Fill)
                               .align_x(Alignment::Center)
                               .align_y(Alignment::Center),
                           on, Message::SetLineToolStyle{s.style, s.arrow}, kDefaultPadding));
  }
  return row;
}

// The grid and swatch_row_width both use these, which keeps the computed width equal to the drawn
// one.
constexpr float kSwatch = 22, kSwatchGap = 6;

// Width of a full row: the swatches plus the gaps between them. Seven give 7 * 22 + 6 * 6 = 190.
// per_row must be at least 1, because the subtraction is unsigned.
float swatch_row_width(std::size_t per_row) {
  return float(per_row) * kSwatch + float(per_row - 1) * kSwatchGap;
}

// One constant sets both the swatches per row and the width of the Stack button, so the two stay
// flush if it changes. The button toggles the stack flag and is highlighted while it is set.
ui::Element sticker_panel(const AppState& o) {
  constexpr std::size_t kPerRow = 7;
  return ui::column(
             {color_swatch_grid(kStickerColors, o.sticker_color, kPerRow,
                                [](std::string_view c) { return Message(Message::SetStickerColor{c}); }),
              ui::button(ui::row({ui::text("⧉").size(18), ui::text("Stack").size(14)})
                             .spacing(8)
                             .align_items(Alignment::Center))
                  // As wide as a swatch row: a filling button would stretch the flyout to the window.
                  .width(Fixed(swatch_row_width(kPerRow)))
                  .padding({10, 12})
                  .style(widget_style_r10_select_blue(o.sticker_stack))
                  .on_press(Message(Message::ToggleStickerStack{}))})
      .spacing(10);
}

// Lays the presets out in two rows of three. A click sends the preset's id in SpawnFramePreset,
// and the highlight comes from frame_preset in the state.
ui::Element frame_panel(const AppState& o) {
  ui::Flex rows = ui::column().spacing(6);
  for (std::size_t i = 0; i < std::size(kFramePresets); i += 3) {
    ui::Flex row = ui::row().spacing(6);
    for (std::size_t j = i; j < i + 3; ++j) {
      const FramePreset& p = kFramePresets[j];
      const bool on = p.id == o.frame_preset;
      // The thumbnail is an empty box with a border, sized from the table.
      ui::Element thumb = ui::container(ui::space(Fixed(p.width), Fixed(p.height)))
                              .width(Fixed(p.width))
                              .height(Fixed(p.height))
                              .style(widget_style_r2_border_only(toggle_tint(on)));
      // The thumbnail sits centred in a box of fixed height, so the captions line up although the
      // thumbnails differ in height.
      row.push(ui::button(ui::column({ui::container(std::move(thumb)).width(Fill).height(Fixed(30)).center(),
                                      ui::text(std::string(p.label)).size(11)})
                              .spacing(4)
                              .align_items(Alignment::Center))
                   .width(Fixed(64))
                   .padding({6, 4})
                   .style(widget_style_r6_toggle(on))
                   .on_press(Message(Message::SpawnFramePreset{p.id})));
    }
    rows.push(std::move(row));
  }
  return rows;
}

// An 8 by 8 size picker. Entering a cell sends its row and column, the state keeps them as
// table_size, and the next build lights the rectangle from the top left corner to that cell.
// Leaving the grid sends nothing, so the last size stays lit.
ui::Element table_panel(const AppState& o) {
  ui::Flex grid = ui::column().spacing(3);
  // Counting starts at 1 because r and c are sent as the table's size, not as indexes.
  for (std::int32_t r = 1; r <= 8; ++r) {
    ui::Flex row = ui::row().spacing(3);
    for (std::int32_t c = 1; c <= 8; ++c) {
      // For a size of 3 rows and 4 columns this lights 12 cells.
      const bool on = r <= o.table_size.first && c <= o.table_size.second;
      // The outer area reports the pointer entering and the button reports the press. The press
      // carries the cell's own r and c, so it doesn't depend on the hover state being up to date.
      row.push(ui::mouse_area(ui::button(ui::space())
                                  .width(Fixed(16))
                                  .height(Fixed(16))
                                  .padding(kDefaultPadding)
                                  .style(widget_style_r3_option(on))
                                  .on_press(Message(Message::SpawnTable{r, c})))
                   .on_enter(Message(Message::HoverTableSize{r, c})));
    }
    grid.push(std::move(row));
  }
  // The caption gives rows first, then columns, from the same state as the highlight.
  return ui::column({std::move(grid), ui::text(std::to_string(o.table_size.first) + " × " +
                                               std::to_string(o.table_size.second))
                                          .size(12)})
      .spacing(6);
}

// Takes no state: a click is a single action, so no row is ever drawn as selected.
ui::Element animation_panel() {
  ui::Flex out = ui::column().spacing(2);
  for (const Animation& a : kAnimations) {
    out.push(ui::button(ui::row({ui::text(std::string(a.emoji)).size(16), ui::text(std::string(a.name)).size(13)})
                            .spacing(8)
                            .align_items(Alignment::Center))
                 .width(Fixed(190))
                 .padding({6, 8})
                 .style(widget_style_r6_toggle(false))
                 .on_press(Message(Message::SpawnAnimation{std::string(a.file)})));
  }
  return out;
}

ui::Element media_panel() {
  ui::Flex out = ui::column().spacing(2);
  for (const MediaAction& m : kMediaActions) {
    // The link entry has no kind to insert, so it opens the embed editor instead of sending
    // InsertMedia.
    const Message message = m.kind.empty() ? Message(Message::OpenIframeEmbedEditor{}) : Message(Message::InsertMedia{m.kind});
    out.push(ui::button(ui::row({widgets::icon_svg(m.icon, 18).tint(kTextColor), ui::text(std::string(m.label)).size(14)})
                            .spacing(10)
                            .align_items(Alignment::Center))
                 .width(Fixed(170))
                 .padding({6, 8})
                 .style(widget_style_r6_toggle(false))
                 .on_press(message));
  }
  return out;
}

}  // namespace

// The span covers a constant array with static storage, so callers may keep it.
std::span<const std::string_view> sticky_note_colors() { return kStickerColors; }

// Lays the colours out in rows of per_row, with a shorter last row if they don't divide evenly:
// five colours at three per row give rows of three and two. An empty list gives an empty column.
// on_pick runs for each swatch during the build to make its message, so it isn't kept after the
// call.
ui::Element color_swatch_grid(std::span<const std::string_view> colours, std::string_view current, std::size_t per_row,
                              const std::function<Message(std::string_view)>& on_pick) {
  ui::Flex rows = ui::column().spacing(kSwatchGap);
  // The step is at least 1, since a per_row of 0 would otherwise never advance the loop.
  for (std::size_t i = 0; i < colours.size(); i += std::max<std::size_t>(per_row, 1)) {
    ui::Flex row = ui::row().spacing(kSwatchGap);
    // The upper bound is cut to the list's length, so the list can have any length, unlike the
    // fixed tables of shapes and frames.
    for (std::size_t j = i; j < std::min(i + std::max<std::size_t>(per_row, 1), colours.size()); ++j) {
      const ColorValue c = hex_to_rgba(colours[j]);
      // The match is exact, including case. A current colour that isn't in the list leaves the
      // grid without a mark.
      row.push(ui::button(ui::space())
                   .width(Fixed(kSwatch))
                   .height(Fixed(kSwatch))
                   .padding(kDefaultPadding)
                   .style(widget_style_r4_swatch(Color{c.r, c.g, c.b, c.a}, colours[j] == current))
                   .on_press(on_pick(colours[j])));
    }
    rows.push(std::move(row));
  }
  return rows;
}

// Entry point for the panels. A tool without options gives nullopt, which tells the caller that
// there is nothing to show. The names must match the tool names exactly, including case.
std::optional<ui::Element> tool_options_panel(std::string_view name, const AppState& o) {
  std::optional<ui::Element> content;
  if (name == "select") content = select_panel(o);
  else if (name == "pen" || name == "highlighter" || name == "freedraw") content = drawing_panel(name, o);
  else if (name == "shape") content = shape_panel(o);
  else if (name == "line") content = line_panel(o);
  else if (name == "sticker") content = sticker_panel(o);
  else if (name == "frame") content = frame_panel(o);
  else if (name == "table") content = table_panel(o);
  else if (name == "animation") content = animation_panel();
  else if (name == "media") content = media_panel();
  // Checked before content is dereferenced below, as an unknown name leaves it empty.
  if (!content) return std::nullopt;
  return ui::Element(ui::container(std::move(*content)));
}

}  // namespace tarvel::desktop::view
