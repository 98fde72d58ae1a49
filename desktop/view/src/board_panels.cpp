/*
 * Builds the panels that drop down over an open board (objects, settings, summoning, participants)
 * and the timer card. side_panel_layer picks one of the first three from the open dropdown's name
 * and places it relative to the board title; participants_menu and timer_card_layer are separate
 * entry points. The builders read AppState and the board:: accessors and change neither: a press,
 * hover or text edit becomes a Message, and the result shows when the view is built again. The
 * settings menu depends on this loop, since its rows report hovering by message and its submenu is
 * chosen from state.hovered_menu_item.
 */
#include "tarvel/desktop/view/board_panels.hpp"

#include <algorithm>
#include <utility>

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/presence.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/board_canvas.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/desktop/widgets/text_case.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/lazy_rows.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "element_kinds.hpp"
#include "view_helpers.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fill;
using ui::FillPortion;
using ui::Fixed;

namespace {

// Wraps path data in a shared 24 × 24 outline drawing by joining adjacent string literals, so body
// has to be a literal itself. The black stroke is a placeholder colour: each use tints the icon.
#define TARVEL_PANEL_ICON(body)                                                                              \
  "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#000' stroke-width='2' " \
  "stroke-linecap='round' stroke-linejoin='round'>" body "</svg>"

constexpr std::string_view kIconChevron = TARVEL_PANEL_ICON("<path d='M9 6l6 6-6 6'/>");
constexpr std::string_view kIconDownload = TARVEL_PANEL_ICON("<path d='M12 4v11M7 10l5 5 5-5M4 17v3h16v-3'/>");
#undef TARVEL_PANEL_ICON
// The play, pause and stop shapes are filled rather than stroked, so they do not go through the
// macro above.
constexpr std::string_view kIconPlay =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path d='M7 4l13 8-13 8z' fill='#000'/></svg>";
constexpr std::string_view kIconPause =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><rect x='5' y='4' width='5' height='16' rx='1' fill='#000'/>"
    "<rect x='14' y='4' width='5' height='16' rx='1' fill='#000'/></svg>";
constexpr std::string_view kIconStopSquare =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><rect x='5' y='5' width='14' height='14' rx='3' fill='#000'/></svg>";

// One choice in the background menu: the label shown and the exact colour bytes that are sent and
// compared.
struct BackgroundRow {
  std::string_view label;
  std::uint8_t r, g, b;
};
// The menu lists the colours in this order.
constexpr BackgroundRow kBackgrounds[] = {
    {"White", 0xFF, 0xFF, 0xFF},       {"Light Gray", 0xF5, 0xF5, 0xF5},   {"Gray", 0x9E, 0x9E, 0x9E},
    {"Dark Gray", 0x42, 0x42, 0x42},   {"Black", 0x00, 0x00, 0x00},        {"Light Blue", 0xE3, 0xF2, 0xFD},
    {"Light Purple", 0xE1, 0xBE, 0xE7}, {"Light Violet", 0xD1, 0xC4, 0xE9}, {"Light Pink", 0xFC, 0xE4, 0xEC},
    {"Light Yellow", 0xFF, 0xF9, 0xC4}, {"Light Green", 0xF1, 0xF8, 0xE9},
};

// Upper limit on rows in the objects panel; elements past the first 500 are not listed.
constexpr std::size_t kMaxObjectRows = 500;

// Accepts the space and the range from tab to carriage return. It uses plain comparisons instead
// of the locale-dependent library test, so bytes of multi-byte UTF-8 characters do not count as
// spaces.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// False for an empty string as well, because all_of holds for an empty range.
bool has_visible(std::string_view s) { return !std::all_of(s.begin(), s.end(), is_space); }

// Returns a view into the input without copying, so the text behind it must outlive the result.
// Input made only of spaces gives an empty view.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) { return widgets::lower_case_text(s); }

ui::Element label13(std::string text, Color color = kTextColor) {
  return ui::text(std::move(text)).size(13).line_height(1.3f).color(color);
}

ui::Element muted_note(std::string text) { return ui::container(label13(std::move(text), kMutedColor)).padding(6); }

// Falls back to the user id when the display name is empty or blank, so a menu row has some text
// to show.
std::string shown_name(const client::BoardParticipant& p) {
  return has_visible(p.display_name) ? p.display_name : p.user_id;
}

ui::Element objects_panel() {
  const auto shared = board::current_board_shared();
  ui::Flex column = ui::column({ui::text("ОБЪЕКТЫ").size(11).line_height(1.3f).bold().color(kMutedColor)}).spacing(6);
  if (!shared || shared->elements.empty()) {
    column.push(muted_note("Нет объектов"));
  } else {
    // Only the rows in the list's window are built: the view runs after every update.
    auto row = [shared](std::size_t i) -> ui::Element {
      const board::ElementSummary& e = shared->elements[i];
      // A missing or blank label is replaced by the name of the element's kind.
      std::string label = e.label && has_visible(*e.label) ? *e.label : element_kind_label(e.kind);
      ui::Element button = ui::button(ui::row({widgets::icon_svg(element_kind_icon(e.kind), 16).tint(kTextColor),
                                               ui::text(std::move(label)).size(13)})
                                          .spacing(10)
                                          .align_items(Alignment::Center))
                               .width(Fill)
                               .padding({6, 8, 6, 8})
                               .style(widget_style_r6_ghost_blue)
                               .on_press(Message(Message::ZoomToObject{e.id}));
      // Entering a row and pressing it are separate messages: hovering reports the object,
      // pressing asks to zoom to it.
      return ui::mouse_area(std::move(button)).on_enter(Message(Message::HoverObject{e.id}));
    };
    // With 1200 elements the list gets 500 rows; with 40 it gets 40, so an index passed to row is
    // always within elements.
    const std::size_t n = std::min(shared->elements.size(), kMaxObjectRows);
    column.push(ui::scrollable(ui::lazy_rows(n, 0, std::move(row)).spacing(1)).height(Fixed(360)));
  }
  return ui::container(std::move(column)).width(Fixed(300)).padding(10).style(widget_style_r12_shadow);
}

// Works in two steps chosen by summon_picker_open: first a short menu offering everyone or one
// participant, then a searchable list. Both steps end in SummonToMyView, with a user id only when
// one person was picked.
ui::Element summon_panel(const AppState& state) {
  if (!state.summon_picker_open) {
    return ui::container(
               ui::column({widgets::menu_item_button("Притянуть всех ко мне", Message(Message::SummonToMyView{})),
                           widgets::menu_item_button("Притянуть участника…", Message(Message::OpenSummonPicker{}))})
                   .spacing(1))
        .width(Fixed(240))
        .padding(6)
        .style(widget_style_r12_shadow);
  }
  // Trimmed and lower-cased once before the loop, so " Ann " searches for "ann" and a query of
  // spaces filters nobody out.
  const std::string query = lower(trimmed(state.participant_search));
  ui::Flex rows = ui::column({}).spacing(1);
  std::size_t shown = 0;
  for (const client::BoardParticipant& p : board::board_participants()) {
    std::string name = shown_name(p);
    // The search runs over the name as shown, so a participant without a display name can be found
    // by user id.
    if (!query.empty() && lower(name).find(query) == std::string::npos) continue;
    rows.push(widgets::menu_item_button(std::move(name), Message(Message::SummonToMyView{p.user_id})));
    // Counts the rows added, so that an empty result can be shown as a note instead of a blank
    // scroll area.
    ++shown;
  }
  ui::Flex column =
      ui::column({ui::text_input("Поиск участника…", state.participant_search)
                      .size(13)
                      .padding({6, 8, 6, 8})
                      .on_input([](std::string text) { return Message(Message::ParticipantSearchChanged{std::move(text)}); })})
          .spacing(6);
  if (shown == 0) column.push(muted_note("Нет участников онлайн"));
  else column.push(ui::scrollable(std::move(rows)).height(Fixed(220)));
  return ui::container(std::move(column)).width(Fixed(260)).padding(8).style(widget_style_r12_shadow);
}

// Puts the main menu on the left and, while a submenu name is hovered, that submenu beside it. The
// names "grid" and "bg" must match between the rows, which send them, and the tests here, which
// read them back.
ui::Element settings_panel(const AppState& state) {
  const auto& hovered = state.hovered_menu_item;
  ui::Element menu =
      ui::container(
          ui::column({menu_submenu_row("Тип сетки", "grid", hovered && *hovered == "grid"),
                      menu_submenu_row("Цвет фона", "bg", hovered && *hovered == "bg"), widgets::menu_rule(),
                      menu_toggle_row("Показывать автора стикера", state.show_sticker_authors,
                                      Message(Message::ToggleStickerAuthors{})),
                      menu_toggle_row("Режим приватности", state.privacy_mode, Message(Message::TogglePrivacyMode{})),
                      widgets::menu_rule(), menu_action_row("Сохранить как PNG", Message(Message::ExportPng{})),
                      menu_action_row("Сохранить как JPEG", Message(Message::ExportJpeg{})),
                      menu_action_row("Экспорт в SVG", Message(Message::ExportSvg{})),
                      menu_action_row("Экспорт в PDF", Message(Message::ExportPdf{}))})
              .spacing(1))
          .width(Fixed(238))
          .padding(6)
          .style(widget_style_r12_shadow);
  ui::Flex row = ui::row({std::move(menu)}).spacing(6).align_items(Alignment::Start);
  if (hovered) {
    const bool grid = *hovered == "grid";
    // Called on the spot, so that each branch can return a finished element. A hovered name other
    // than "grid" leads to the colour list.
    ui::Element submenu = [&]() -> ui::Element {
      if (grid) {
        return ui::container(ui::column({menu_radio_row("Без сетки", state.board_grid_type == "none", Message(Message::SetGridType{"none"})),
                                         menu_radio_row("Линии", state.board_grid_type == "lines", Message(Message::SetGridType{"lines"})),
                                         menu_radio_row("Точки", state.board_grid_type == "dots", Message(Message::SetGridType{"dots"}))})
                                 .spacing(1))
            .width(Fixed(150))
            .padding(6)
            .style(widget_style_r12_shadow);
      }
      ui::Flex colours = ui::column({}).spacing(1);
      for (const BackgroundRow& c : kBackgrounds) {
        // All three bytes must match, so a background that is not in the table leaves each swatch
        // unselected.
        const bool selected = state.board_background_color == std::array<std::uint8_t, 3>{c.r, c.g, c.b};
        colours.push(ui::button(ui::row({ui::container(ui::space(Fixed(20), Fixed(20)))
                                             .width(Fixed(20))
                                             .height(Fixed(20))
                                             .style(widget_style_r10_swatch_frame(Color::rgb8(c.r, c.g, c.b), selected)),
                                         label13(std::string(c.label))})
                                    .spacing(10)
                                    .align_items(Alignment::Center))
                         .width(Fill)
                         .padding({5, 6, 5, 6})
                         .style(widget_style_r6_status)
                         .on_press(Message(Message::SetBackgroundColor{c.r, c.g, c.b})));
      }
      return ui::container(std::move(colours)).width(Fixed(196)).padding(6).style(widget_style_r12_shadow);
    }();
    // The spacer lowers the submenu to the row that opened it. The background row is the second
    // one: 6 of card padding, about 31 of row height (13 × 1.3 of text plus 14 of padding) and 1
    // of spacing come to about 38. Changing the menu's font, padding or row order means changing
    // this number.
    row.push(ui::column({ui::space(Fixed(1), Fixed(grid ? 0.0f : 38.0f)), std::move(submenu)}));
  }
  return row;
}

}  // namespace

// The blank variant is as wide as the check mark, so labels start at the same place whether or not
// the row is set.
ui::Element menu_check_slot(bool set) {
  if (set) return widgets::icon_svg(icons::check, 15).tint(kTextColor);
  return ui::space(Fixed(15), Fixed(1));
}

// Entering the row sends a HoverMenuItem without a name, which tells the menu that the pointer is
// on a row with no submenu.
ui::Element menu_toggle_row(std::string label, bool set, Message message) {
  return ui::mouse_area(ui::button(ui::row({menu_check_slot(set), label13(std::move(label))}).spacing(8))
                            .width(Fill)
                            .padding({7, 8, 7, 8})
                            .style(widget_style_r6_status)
                            .on_press(std::move(message)))
      .on_enter(Message(Message::HoverMenuItem{}));
}

// Unlike the toggle and action rows, this one sends no HoverMenuItem. It is used inside the grid
// submenu, so moving the pointer there from the menu leaves the hover state as it was, and with it
// the submenu on screen.
ui::Element menu_radio_row(std::string label, bool set, Message message) {
  return ui::button(ui::row({menu_check_slot(set), label13(std::move(label))}).spacing(8))
      .width(Fill)
      .padding({7, 8, 7, 8})
      .style(widget_style_r6_status)
      .on_press(std::move(message));
}

// Reports an unnamed hover like menu_toggle_row. The download icon is built in, so the row suits
// the export commands it is used for.
ui::Element menu_action_row(std::string label, Message message) {
  return ui::mouse_area(
             ui::button(ui::row({widgets::icon_svg(kIconDownload, 16).tint(kTextColor), label13(std::move(label))}).spacing(8))
                 .width(Fill)
                 .padding({7, 8, 7, 8})
                 .style(widget_style_r6_status)
                 .on_press(std::move(message)))
      .on_enter(Message(Message::HoverMenuItem{}));
}

// Has no press action: entering it sends the submenu's name, and the caller passes open back in
// once the state holds that name.
ui::Element menu_submenu_row(std::string label, std::string_view submenu, bool open) {
  return ui::mouse_area(ui::container(ui::row({label13(std::move(label)), ui::horizontal_space(),
                                               widgets::icon_svg(kIconChevron, 14).tint(kMutedColor)})
                                          .spacing(8)
                                          .align_items(Alignment::Center))
                            .width(Fill)
                            .padding({7, 8, 7, 8})
                            .style(widget_style_r6_highlight(open)))
      .on_enter(Message(Message::HoverMenuItem{submenu}));
}

// Looks a user up by id for the follow and presentation banners. An id that is not in the list,
// for instance of someone no longer on the board, gives a generic word instead of an empty name.
std::string participant_display_name(const std::vector<client::BoardParticipant>& participants, std::string_view key) {
  for (const client::BoardParticipant& p : participants)
    if (p.user_id == key) return shown_name(p);
  return "пользователь";
}

// Returns nothing when no dropdown is open, and also for a dropdown name that is not one of the
// three handled here.
std::optional<ui::Element> side_panel_layer(const AppState& state) {
  if (!state.open_header_dropdown) return std::nullopt;
  const std::string& name = *state.open_header_dropdown;
  // The panels move with the title's width. With a title 200 wide, the objects panel starts at
  // 375, settings at 417 and summoning at 459, each 42 further right.
  const float x = board_title_width(state) + 175.0f;
  if (name == "entities") return widgets::anchored_overlay(objects_panel(), x, 58);
  if (name == "settings") return widgets::anchored_overlay(settings_panel(state), x + 42, 58);
  if (name == "summon") return widgets::anchored_overlay(summon_panel(state), x + 84, 58);
  return std::nullopt;
}

ui::Element participants_menu(const AppState& state) {
  // Participants, follow state and own id are each read once, so the count, banner and rows of one
  // build come from the same values.
  const auto participants = board::board_participants();
  const board::BoardFollowState follow = board::board_follow_state();
  const std::string me = board::local_user_id();

  ui::Flex header = ui::row({ui::text("На доске (" + std::to_string(participants.size()) + ")").size(11).bold().color(kMutedColor)})
                        .spacing(8)
                        .align_items(Alignment::Center);
  const auto shared = board::current_board_shared();
  // Only the board's owner gets the button that starts or ends a presentation; without a loaded
  // board it is left out too.
  if (shared && shared->local_user_owns_board) {
    header.push(ui::horizontal_space());
    header.push(ui::button(ui::text(follow.presenting ? "Завершить показ" : "Презентовать").size(11).line_height(1.3f))
                    .padding({3, 8, 3, 8})
                    .style(widget_style_r6_segment(follow.presenting))
                    .on_press(Message(Message::TogglePresenterMode{})));
  }
  ui::Flex column = ui::column({ui::container(std::move(header)).padding({2, 8, 2, 8})}).spacing(6);

  auto banner_row = [](std::string text, std::string button, Message message) {
    return ui::container(ui::row({ui::text(std::move(text)).size(12), ui::horizontal_space(),
                                  ui::button(ui::text(std::move(button)).size(11).line_height(1.3f))
                                      .padding({2, 8, 2, 8})
                                      .on_press(std::move(message))})
                             .spacing(6)
                             .align_items(Alignment::Center))
        .padding({2, 8, 2, 8});
  };
  // At most one banner is shown, and the order of the tests sets the priority. Following someone
  // wins over another user's presentation, which wins over the note about one's own.
  if (follow.followed_user) {
    column.push(banner_row("Слежу за " + participant_display_name(participants, *follow.followed_user), "Стоп",
                           Message(Message::StopFollowing{})));
  } else if (follow.presenter && *follow.presenter != me) {
    column.push(banner_row(participant_display_name(participants, *follow.presenter) + " ведёт показ", "Вернуться",
                           Message(Message::RejoinPresentation{})));
  } else if (follow.presenting) {
    column.push(ui::container(ui::text("Вы ведёте показ (" + std::to_string(follow.follower_count) + ")")
                                  .size(12)
                                  .color(Color::rgb8(0x25, 0x63, 0xEB)))
                    .padding({2, 8, 2, 8}));
  }

  if (participants.empty()) {
    column.push(ui::container(label13("Никого онлайн", kMutedColor)).padding({6, 8, 6, 8}));
  } else {
    ui::Flex list = ui::column({}).spacing(1);
    for (const client::BoardParticipant& p : participants) {
      // Stays null when the participant has no picture address or the picture is not in
      // state.avatars; the badge is built either way and also receives the name.
      std::shared_ptr<const ui::ImageData> picture;
      if (p.profile_picture_url) {
        if (auto it = state.avatars.find(*p.profile_picture_url); it != state.avatars.end()) picture = picture_of(it->second);
      }
      const std::string name = shown_name(p);
      // The wide part of the row summons that participant, while the small button added below it
      // handles following.
      ui::Flex row = ui::row({ui::button(ui::row({widgets::avatar_badge(std::move(picture), p.display_name, 28),
                                                  ui::text(name).size(14)})
                                             .spacing(10)
                                             .align_items(Alignment::Center))
                                  .width(Fill)
                                  .padding({5, 8, 5, 8})
                                  .style(widget_style_r6_ghost_222)
                                  .on_press(Message(Message::SummonToMyView{p.user_id}))})
                         .spacing(2)
                         .align_items(Alignment::Center);
      // One cannot follow oneself, so the own row goes without the button.
      if (p.user_id != me) {
        const bool followed = follow.followed_user && *follow.followed_user == p.user_id;
        row.push(ui::button(ui::text(followed ? "👁 ✓" : "👁").size(12).line_height(1.3f))
                     .padding({4, 8, 4, 8})
                     .style(widget_style_r6_tab(followed))
                     .on_press(followed ? Message(Message::StopFollowing{})
                                        : Message(Message::FollowParticipant{p.user_id})));
      }
      list.push(std::move(row));
    }
    column.push(std::move(list));
  }
  return ui::container(std::move(column)).width(Fixed(240)).padding(6).style(widget_style_r12_shadow);
}

// ---- timer card ----------------------------------------------------------------------------

bool timer_warning(const BoardTimer& timer, double now_ms) {
  const std::int64_t r = timer_remaining_secs(timer, now_ms);
  // True only for the last ten seconds of a running timer. At 0 it is false again, and a timer
  // paused at 5 seconds gives no warning.
  return timer.status == BoardTimerStatus::Running && r >= 1 && r <= 10;
}

// Formats seconds as minutes and seconds, each padded to two digits: 75 gives "01:15". Negative
// input is shown as "00:00". Minutes are not carried into hours, so 3725 gives "62:05", and from
// 6000 seconds on the minutes take three digits.
std::string timer_digits(std::int64_t r) {
  r = std::max<std::int64_t>(r, 0);
  std::string out;
  auto two = [&out](std::int64_t v) {
    if (v < 10) out.push_back('0');
    out += std::to_string(v);
  };
  two(r / 60);
  out.push_back(':');
  two(r % 60);
  return out;
}

ui::Element timer_round_button(ui::Element content, float size, Color background, Message message) {
  return ui::button(ui::container(std::move(content)).width(Fill).height(Fill).center())
      .width(Fixed(size))
      .height(Fixed(size))
      .padding(0)
      .style([background, size](const ui::Theme&, ui::ButtonStatus s) {
        ui::ButtonAppearance a;
        Color c = background;
        // Hovering replaces the alpha instead of scaling it, so even a fully transparent
        // background becomes visible under the pointer.
        if (s == ui::ButtonStatus::Hovered || s == ui::ButtonStatus::Pressed) c.a = 0.85f;
        a.background = c;
        // Half the side length turns the square button into a circle.
        a.border.radius = size / 2;
        return a;
      })
      .on_press(std::move(message));
}

ui::Element timer_chip(std::string label, Message message) {
  return ui::button(ui::text(std::move(label)).size(13).color(Color::rgb8(0x6D, 0x28, 0xD9)))
      .padding({4, 10, 4, 10})
      .style([](const ui::Theme&, ui::ButtonStatus s) {
        ui::ButtonAppearance a;
        const bool lit = s == ui::ButtonStatus::Hovered || s == ui::ButtonStatus::Pressed;
        a.background = lit ? Color::rgb8(0xE2, 0xE8, 0xF0) : Color::rgb8(0xED, 0xE9, 0xFE);
        // Far more than half the chip's height, to give fully rounded ends.
        a.border.radius = 999;
        return a;
      })
      .on_press(std::move(message));
}

ui::Element timer_rule(Color color) {
  return ui::container(ui::space(Fixed(1), Fixed(24)))
      .width(Fixed(1))
      .height(Fixed(24))
      .style([color](const ui::Theme&) {
        ui::ContainerAppearance a;
        a.background = color;
        return a;
      });
}

// Draws the timer controls over a bar that shows the share of time left. The buttons depend on the
// status: an idle timer offers adjustment and preset lengths, a paused one adjustment and reset, a
// running one extra time and reset. The start or pause button and the close button are there in
// each case.
ui::Element timer_card_layer(const AppState& state) {
  const BoardTimer& t = state.board_timer;
  // Read once and passed on, so the digits, the warning and the blink phase belong to the same
  // instant.
  const double now_ms = board::now_ms();
  const std::int64_t remaining = timer_remaining_secs(t, now_ms);
  const bool running = t.status == BoardTimerStatus::Running;
  const bool warning = timer_warning(t, now_ms);
  const Color violet = Color::rgb8(0x6D, 0x28, 0xD9);
  const Color pale = Color::rgb8(0xED, 0xE9, 0xFE);
  const Color line = Color::rgb8(0xE2, 0xE8, 0xF0);
  auto glyph = [](std::string g, float size, Color c) { return ui::text(std::move(g)).size(size).color(c); };
  // The fixed width keeps the buttons beside the digits from shifting as the numbers change.
  auto digits = [&] {
    return ui::container(ui::text(timer_digits(remaining))
                             .size(24)
                             .color(warning ? Color::rgb8(0xDC, 0x26, 0x26) : Color::rgb8(0x1E, 0x29, 0x3B)))
        .width(Fixed(74))
        .align_x(Alignment::Center);
  };
  auto reset = [] {
    return timer_round_button(widgets::icon_svg(kIconStopSquare, 18).tint(Color::rgb8(0x47, 0x55, 0x69)), 32,
                              Color::rgb8(0xF1, 0xF5, 0xF9), Message(Message::ResetTimer{}));
  };
  ui::Flex row = ui::row({}).spacing(6).align_items(Alignment::Center);
  if (!running) {
    // Amounts are in seconds, so these two buttons move the time by half a minute either way.
    row.push(timer_round_button(glyph("−", 18, violet), 28, pale, Message(Message::AddTimerTime{-30})));
    row.push(digits());
    row.push(timer_round_button(glyph("+", 18, violet), 28, pale, Message(Message::AddTimerTime{30})));
    row.push(timer_rule(line));
    if (t.status == BoardTimerStatus::Paused) {
      row.push(reset());
    } else {
      // Presets in seconds: 600, 300 and 180 match the 10, 5 and 3 minutes on the labels.
      row.push(timer_chip("10 мин", Message(Message::SetTimerDuration{600})));
      row.push(timer_chip("5 мин", Message(Message::SetTimerDuration{300})));
      row.push(timer_chip("3 мин", Message(Message::SetTimerDuration{180})));
    }
  } else {
    row.push(digits());
    row.push(timer_rule(line));
    row.push(timer_chip("+30с", Message(Message::AddTimerTime{30})));
    row.push(timer_chip("+1м", Message(Message::AddTimerTime{60})));
    row.push(timer_chip("+5м", Message(Message::AddTimerTime{300})));
    row.push(reset());
  }
  row.push(timer_round_button(widgets::icon_svg(running ? kIconPause : kIconPlay, 16).tint(Color::white()), 32,
                              Color::rgb8(0x7C, 0x3A, 0xED), Message(Message::ToggleTimer{})));
  // White with zero alpha rather than just any transparent colour: on hover timer_round_button
  // raises the alpha to 0.85, and the button then shows as white.
  Color clear = Color::white();
  clear.a = 0;
  row.push(timer_round_button(glyph("×", 16, Color::rgb8(0xCB, 0xD5, 0xE1)), 24, clear, Message(Message::StopTimer{})));

  // Share of time left in thousandths. It stays 0 for an idle timer or a duration of zero, which
  // also avoids dividing by zero.
  std::int64_t p = 0;
  if (t.status != BoardTimerStatus::Idle && t.duration_sec > 0) {
    // Capped at 1 in case the time left exceeds duration_sec. With 45 of 180 seconds left the
    // share is 0.25 and p becomes 250.
    const double share = std::min(double(remaining) / double(t.duration_sec), 1.0);
    p = std::clamp<std::int64_t>(std::int64_t(std::llround(share * 1000)), 0, 65535);
  }
  Color tint{0.93f, 0.91f, 1.00f, 0.80f};
  if (warning) {
    // The clock is cut into 600 ms slices and the tint alternates with their parity: at 1200 ms
    // the slice is 2, giving alpha 0.85, and at 1800 ms it is 3, giving 0.30. The blink therefore
    // shows only if the view is rebuilt often enough.
    const bool even = (std::int64_t(std::floor(now_ms / 600)) % 2) == 0;
    tint = Color{0.99f, 0.79f, 0.79f, even ? 0.85f : 0.30f};
  }
  // Both portions are kept at 1 or more. A p of 250 splits the bar 250 to 750; at 0 it is 1 to
  // 1000, and at 1000 it is 1000 to 1, so a thin sliver of the other part remains at either end.
  const auto filled = std::uint16_t(std::clamp<std::int64_t>(std::max<std::int64_t>(p, 1), 1, 65535));
  const auto empty = std::uint16_t(std::max<std::int64_t>(1000 - p, 1));
  ui::Element progress =
      ui::row({ui::container(ui::space(Fill, Fill)).width(FillPortion(filled)).height(Fill).style(widget_style_r8_left_tint(tint)),
               ui::space(FillPortion(empty), Fill)})
          .width(Fill)
          .height(Fill);
  ui::Element controls =
      ui::container(std::move(row)).height(Fixed(44)).padding({0, 8, 0, 8}).align_y(Alignment::Center);
  // The bar lies beneath the controls, so the tint acts as the card's background.
  ui::Element card = ui::container(ui::stack({std::move(progress), std::move(controls)})).style(widget_style_r8_popover);
  // The outer container fills the whole layer in order to place the card at the top centre, 12
  // away from the edge.
  return ui::container(std::move(card)).width(Fill).height(Fill).padding(12).align_x(Alignment::Center).align_y(Alignment::Start);
}

}  // namespace tarvel::desktop::view
