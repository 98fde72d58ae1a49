/*
 * Builds the board screen as a stack of layers, where a layer pushed later lies on top. The input
 * is AppState together with live values from the board module, such as the shared snapshot, the
 * viewport size, the zoom and the participants. Helpers turn these into single layers, and their
 * controls answer only by sending messages. While the active board is not open, a loading screen
 * takes the place of the header, side panel, share group, timer and voting layers. The support and
 * notice layers are pushed after that choice, so they can show in both cases.
 */
#include "tarvel/desktop/view/board_canvas.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/state/closable_layers.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/board_panels.hpp"
#include "tarvel/desktop/view/remote_cursors.hpp"
#include "tarvel/desktop/view/selection_toolbar.hpp"
#include "tarvel/desktop/view/tool_palette.hpp"
#include "tarvel/desktop/view/voting_overlays.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "tarvel/utils/text/whitespace.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fill;
using ui::Fixed;

namespace {

// Serves both as the title shown for a blank name and as the placeholder of the title field.
constexpr std::string_view kUntitled = "Без названия";

// The id check must come first: `active_tab` is used as an index only once a board tab is known to
// be active.
std::optional<std::string> active_board_title(const AppState& state) {
  if (!active_board_tab_id(state)) return std::nullopt;
  return state.tabs[state.active_tab].title;
}


// A missing title, an empty one and one of white space alone all give the placeholder name.
std::string shown_title(const AppState& state) {
  const auto title = active_board_title(state);
  return title && !utils::is_blank(*title) ? *title : std::string(kUntitled);
}

// Counts every byte that does not continue a UTF-8 sequence, which is one per code point: "Доска"
// is 10 bytes and counts as 5. With bytes instead, Cyrillic titles would get nearly twice the
// width they need.
std::size_t scalar_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Both forms take their width from `board_title_width`, which follows the draft during an edit, so
// the field grows as the user types.
ui::Element title_element(const AppState& state) {
  const float width = board_title_width(state);
  if (state.board_title_editing) {
    return ui::text_input(std::string(kUntitled), state.board_title_input)
        .size(15)
        .width(Fixed(width))
        .padding({4, 8, 4, 8})
        .on_input([](std::string text) { return Message(Message::BoardTitleInputChanged{std::move(text)}); })
        .on_submit(Message(Message::SubmitBoardTitle{}));
  }
  // The width stops at 200 pixels, so clipping keeps a longer title from running over the buttons
  // beside it.
  return ui::mouse_area(
             ui::container(ui::text(shown_title(state)).size(15).line_height(1.3f)).width(Fixed(width)).clip(true))
      .on_press(Message(Message::StartBoardTitleEdit{}));
}

// `shared` may be null; undo and redo are then drawn disabled.
ui::Element header_layer(const AppState& state, const board::BoardSharedState* shared) {
  const auto& side = state.open_header_dropdown;
  // A button whose panel is open shows no tooltip: it would cover the panel's header.
  auto panel_button = [&](std::string_view icon, std::string_view name) {
    // The state keeps the name of the one open panel, so at most one of these buttons is lit. The
    // same name goes into ToggleSidePanel, so the highlight works only if the state stores it
    // unchanged.
    const bool open = side && *side == name;
    return widgets::tool_icon_button(icon, Message(Message::ToggleSidePanel{name}), open, !open);
  };
  ui::Element bar =
      ui::container(ui::row({widgets::wordmark_picture(), title_element(state),
                             ui::container(ui::space(Fixed(1), Fixed(20)))
                                 .width(Fixed(1))
                                 .height(Fixed(20))
                                 .style(widget_style_r0_rule_e0),
                             panel_button(icons::objects, "entities"), panel_button(icons::board_settings, "settings"),
                             panel_button(icons::summon, "summon"),
                             widgets::tool_icon_button(icons::stopwatch, Message(Message::ToggleTimerPanel{}),
                                                       state.board_timer.panel_open),
                             widgets::tool_icon_button(icons::check, Message(Message::OpenVotingSetup{}),
                                                       state.voting.setup_open)})
                        .spacing(10)
                        .align_items(Alignment::Center))
          .padding({6, 12, 6, 12})
          .style(widget_style_r12_shadow);
  const bool can_undo = shared && shared->can_undo;
  const bool can_redo = shared && shared->can_redo;
  ui::Element history = ui::container(ui::row({history_button(0, Message(Message::Undo{}), can_undo),
                                               history_button(1, Message(Message::Redo{}), can_redo)})
                                          .spacing(2))
                            .padding({6, 8, 6, 8})
                            .style(widget_style_r12_shadow);
  return widgets::anchored_overlay(
      ui::row({std::move(bar), std::move(history)}).spacing(10).align_items(Alignment::Center), 12, 10);
}

ui::Element zoom_layer(const AppState& state) {
  // The percentage is read from the board module when the view is built, not from AppState, so the
  // label is as fresh as the last build.
  ui::Element zoom_button =
      ui::button(ui::text(std::to_string(board::current_zoom_percent()) + "%  ▾")
                     .size(13)
                     .height(Fixed(28))
                     .align_y(Alignment::Center))
          .padding({0, 10, 0, 10})
          .style(widget_style_r4_ghost_222)
          .on_press(Message(Message::ToggleZoomMenu{}));
  ui::Element bar = ui::container(ui::row({widgets::glyph_button("−", Message(Message::ZoomOut{})),
                                           std::move(zoom_button),
                                           widgets::glyph_button("+", Message(Message::ZoomIn{}))})
                                      .spacing(4)
                                      .align_items(Alignment::Center))
                        .padding({4, 6, 4, 6})
                        .style(widget_style_r8_shadow);
  ui::Flex column = ui::column({}).spacing(6).align_items(Alignment::End);
  if (state.zoom_menu_open) {
    column.push(ui::container(ui::column({zoom_menu_item("Масштаб 100%", Message(Message::ZoomReset{})),
                                          zoom_menu_item("Вписать в экран", Message(Message::ZoomToFit{}))})
                                  .spacing(2))
                    .padding(6)
                    .style(widget_style_r12_shadow));
  }
  // The bar goes in after the menu, which therefore opens above it. As the column is aligned to
  // the bottom, the bar stays in place when the menu appears.
  column.push(std::move(bar));
  return ui::container(std::move(column))
      .width(Fill)
      .height(Fill)
      .padding(16)
      .align_x(Alignment::End)
      .align_y(Alignment::End);
}

ui::Element right_group(const AppState& state) {
  // The id is fixed into the share message when the view is built. The only caller has already
  // found an active board, so the fallback just satisfies the optional.
  const std::string board_id = active_board_tab_id(state).value_or("");
  ui::Element share = ui::container(
                          ui::button(ui::row({widgets::icon_svg(icons::share, 18).tint(kTextColor),
                                              ui::text("Поделиться").size(13).color(kTextColor)})
                                         .spacing(6)
                                         .align_items(Alignment::Center))
                              .padding({7, 9, 7, 9})
                              .style(widget_style_r8_ghost)
                              .on_press(Message(Message::OpenShareDialog{board_id})))
                          .padding({6, 10, 6, 10})
                          .style(widget_style_r12_shadow);
  // One colour feeds both the icon's tint and the button's style, so the two change together when
  // the panel opens or closes.
  const Color people = state.participants_panel_open ? kAccentColor : kTextColor;
  ui::Element badge =
      ui::container(ui::text(std::to_string(board::board_participants().size())).size(11).color(Color::white()))
          .padding({1, 6, 1, 6})
          .style(widget_style_r8_accent);
  ui::Element participants =
      ui::button(ui::row({widgets::icon_svg(icons::participants, 18).tint(people), std::move(badge)})
                     .spacing(6)
                     .align_items(Alignment::Center))
          .padding({7, 9, 7, 9})
          .style(widget_style_r8_select_tinted(people, state.participants_panel_open))
          .on_press(Message(Message::ToggleParticipantsPanel{}));
  // Whether the cursor button is lit comes from the board module, while the participants button
  // follows AppState.
  ui::Element buttons =
      ui::container(ui::row({std::move(participants),
                             widgets::tool_icon_button(icons::remote_cursors, Message(Message::ToggleRemoteCursors{}),
                                                       board::remote_cursors_visible()),
                             widgets::tool_icon_button(icons::report_problem, Message(Message::OpenSupportReport{}),
                                                       false)})
                        .spacing(4)
                        .align_items(Alignment::Center))
          .padding({6, 10, 6, 10})
          .style(widget_style_r12_shadow);
  // End alignment keeps the participants panel flush with the right edge of the buttons, whatever
  // its width.
  ui::Flex column = ui::column({ui::row({std::move(share), std::move(buttons)}).spacing(8)})
                        .spacing(6)
                        .align_items(Alignment::End);
  if (state.participants_panel_open) column.push(participants_menu(state));
  // The layer fills the window only to align its content; padding runs top, right, bottom, left,
  // so the group sits 10 from the top and 12 from the right.
  return ui::container(std::move(column))
      .width(Fill)
      .height(Fill)
      .padding({10, 12, 0, 0})
      .align_x(Alignment::End)
      .align_y(Alignment::Start);
}

ui::Element loading_screen() {
  return ui::container(ui::text("Загрузка доски…").size(15).line_height(1.3f))
      .width(Fill)
      .height(Fill)
      .center()
      .style(widget_style_r0_surface_fa);
}

// `at` is the top-left corner and the text is not measured here, so a caller that wants the label
// centred has to allow for its width beforehand.
ui::Element floating_text(std::string text, ui::ContainerStyle style, ui::Point at) {
  return widgets::anchored_overlay(
      ui::container(ui::text(std::move(text)).size(14).color(Color::white())).padding({10, 18, 10, 18}).style(style),
      at.x, at.y);
}

// The error flag selects a whole set of three colours, red or green; the close button takes the
// text colour, so it matches either set.
ui::Element notice_toast(const BoardNotice& notice) {
  const Color text = notice.is_error ? Color::rgb8(0x7F, 0x1D, 0x1D) : Color::rgb8(0x06, 0x4E, 0x3B);
  const Color background = notice.is_error ? Color::rgb8(0xFE, 0xF2, 0xF2) : Color::rgb8(0xEC, 0xFD, 0xF5);
  const Color border = notice.is_error ? Color::rgb8(0xFE, 0xCA, 0xCA) : Color::rgb8(0xA7, 0xF3, 0xD0);
  ui::Element close = ui::button(ui::text("×").size(16).color(text))
                          .padding({2, 8, 2, 8})
                          .style(widget_style_pill_tint_hover(text))
                          .on_press(Message(Message::DismissNotice{}));
  ui::Element toast = ui::container(ui::row({ui::text(notice.text).size(14).color(text), std::move(close)})
                                        .spacing(10)
                                        .align_items(Alignment::Center))
                          .padding({10, 14, 10, 14})
                          .style(widget_style_r14_tinted_card(background, border));
  // Only the top is padded, so the toast stays centred across the window, 72 pixels down.
  return ui::container(std::move(toast)).width(Fill).height(Fill).padding({72, 0, 0, 0}).align_x(Alignment::Center);
}

}  // namespace

// Estimates the width from the number of characters at 8.5 pixels each plus 16, kept within 80 and
// 200. The 12 characters of "Без названия" give 118; 7 give 75.5 and are raised to 80; 22 give 203
// and are cut to 200. An empty draft counts as one character and also ends at 80.
float board_title_width(const AppState& state) {
  // `shown_title` returns a temporary that lives until the end of this statement. Keeping the view
  // in a variable of its own would leave it dangling before the count.
  const std::size_t n = scalar_count(state.board_title_editing ? std::string_view(state.board_title_input)
                                                               : std::string_view(shown_title(state)));
  return std::clamp(float(std::max<std::size_t>(n, 1)) * 8.5f + 16.0f, 80.0f, 200.0f);
}

// Kind 0 draws undo and any other value redo. A disabled button gets no press handler, so
// `message` is dropped and a press sends nothing.
ui::Element history_button(std::uint8_t kind, Message message, bool enabled) {
  const Color colour = enabled ? Color::rgb8(0x33, 0x33, 0x33) : Color::rgb8(0xC6, 0xC6, 0xC6);
  // The icon fades through its alpha, while the style receives a lighter grey; a change to the
  // disabled look has to touch both.
  Color tint = Color::rgb8(0x33, 0x33, 0x33);
  if (!enabled) tint.a = 0.3f;
  ui::Button b = ui::button(widgets::icon_svg(kind == 0 ? icons::undo : icons::redo, 18).tint(tint))
                     .padding(5)
                     .style(widget_style_r6_enabled_hover(colour, enabled));
  if (enabled) b.on_press(std::move(message));
  return b;
}

// The style is fixed to its unselected form, since these entries are actions and not choices that
// stay marked.
ui::Element zoom_menu_item(std::string label, Message message) {
  return ui::button(ui::text(std::move(label)).size(13))
      .width(Fixed(200))
      .padding({7, 10, 7, 10})
      .style(widget_style_r6_toggle(false))
      .on_press(std::move(message));
}

// Centres a pill taken to be 150 wide and puts its top 70 above the bottom edge: a 1000 × 700
// viewport gives (425, 630). In a small viewport the result could turn negative, as with a width
// of 140, which gives −5, so both coordinates stop at 8.
ui::Point upload_pill_position(float width, float height) {
  return {std::max(8.0f, (width - 150.0f) * 0.5f), std::max(8.0f, height - 70.0f)};
}

// The same placement for a banner taken to be 360 wide: 1000 × 700 gives (320, 630). It shares its
// height with the upload pill and covers it when both show, as it is pushed later.
ui::Point error_banner_position(float width, float height) {
  return {std::max(8.0f, (width - 360.0f) * 0.5f), std::max(8.0f, height - 70.0f)};
}

ui::Element board_screen_view(const AppState& state, widgets::BoardSurfaceLinks surface) {
  // Fetched once, so the upload pill, the banner and the undo buttons all read the same object. It
  // may be null, hence the check before each use.
  const auto shared = board::current_board_shared();
  const auto [width, height] = board::board_viewport_size();
  std::vector<ui::Element> layers;
  // Escape is the application's while something it closes is open, also in a text edit.
  if (!surface.popup_open)
    surface.popup_open = [open = selection_popup_open(state) || topmost_layer_close(state).has_value()] { return open; };
  // Moves `surface` away, so its `popup_open` default has to be set before this. That default
  // captures a plain bool, so its answer stays the same until the next view replaces it.
  layers.push_back(ui::keyed("surface", widgets::board_surface(std::move(surface))));
  // Video goes directly over the canvas, so cursors, palette and all later layers stay above it.
  // The keys give the layers names that do not depend on their place in the list, which shifts as
  // optional layers come and go.
  std::vector<ui::Element> video = video_layers(state);
  for (std::size_t i = 0; i < video.size(); ++i)
    layers.push_back(ui::keyed(i == 0 ? "video-surface" : "video-bar", std::move(video[i])));
  layers.push_back(ui::keyed("cursors", remote_cursor_overlay()));
  layers.push_back(ui::keyed("palette", palette_layer(state)));
  if (auto reactions = reaction_popup_layer(state)) layers.push_back(ui::keyed("reactions", std::move(*reactions)));
  if (shared && shared->upload_progress) {
    layers.push_back(ui::keyed("upload", floating_text("Загрузка… " + std::to_string(*shared->upload_progress) + "%",
                                                       widget_style_pill_dark, upload_pill_position(width, height))));
  }
  if (shared && shared->notice) {
    layers.push_back(ui::keyed(
        "banner", floating_text(*shared->notice, widget_style_r10_error_banner, error_banner_position(width, height))));
  }
  // Pushed after the palette, the upload pill and the banner, so an open flyout lies over all
  // three.
  if (auto flyout = flyout_layer(state)) layers.push_back(ui::keyed("flyout", std::move(*flyout)));
  layers.push_back(ui::keyed("zoom", zoom_layer(state)));
  if (auto toolbar = selection_toolbar(state)) layers.push_back(ui::keyed("toolbar", std::move(*toolbar)));
  // A tab can be active before its board is open, so having an id is not enough; both conditions
  // must hold for the board's controls to appear.
  const auto board_id = active_board_tab_id(state);
  if (board_id && board::is_board_open(*board_id)) {
    layers.push_back(ui::keyed("header", header_layer(state, shared.get())));
    if (auto panel = side_panel_layer(state)) layers.push_back(ui::keyed("side-panel", std::move(*panel)));
    layers.push_back(ui::keyed("right", right_group(state)));
    if (state.board_timer.panel_open) layers.push_back(ui::keyed("timer", timer_card_layer(state)));
    // The order of the returned vector is the stacking order, and the keys follow the index, so
    // the layers must be pushed as they come.
    std::vector<ui::Element> voting = voting_overlays(state);
    for (std::size_t i = 0; i < voting.size(); ++i)
      layers.push_back(ui::keyed("voting-" + std::to_string(i), std::move(voting[i])));
  } else {
    // Also reached when no board tab is active. It fills the window and lies over the canvas,
    // palette and zoom layers, which are already in the stack.
    layers.push_back(ui::keyed("loading", loading_screen()));
  }
  // `support_status_pill` may be called only with a status set, which the first test ensures; the
  // second holds the pill back while the dialog is open.
  if (state.support.status && !state.support.open)
    layers.push_back(ui::keyed("support-status", support_status_pill(state)));
  if (state.board_notice) layers.push_back(ui::keyed("notice", notice_toast(*state.board_notice)));
  // Pushed last so that its backdrop covers everything else, the notice toast included.
  if (state.support.open) layers.push_back(ui::keyed("support", support_dialog_layer(state)));
  return ui::stack(std::move(layers)).width(Fill).height(Fill);
}

}  // namespace tarvel::desktop::view
