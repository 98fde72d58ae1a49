/*
 * Builds the small ready-made pieces of the interface, such as buttons, the dialog card, tooltips,
 * the avatar and thin rules. The functions take content and messages by value and move them into
 * the element they return, so nothing acts on a press here: the press only yields the given
 * message. Icon texts become pictures in icon_svg, and tool buttons find their tooltip by looking
 * up that same icon text. What stays between calls is the per-thread icon cache and the decoded
 * wordmark, beside a constant table of labels.
 */
#include "tarvel/desktop/widgets/builders.hpp"

#include <unordered_map>

#include "embedded_assets.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/desktop/widgets/text_case.hpp"
#include "tarvel/ui/picture_ops.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/overlay_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"

namespace tarvel::desktop::widgets {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fill;
using ui::Fixed;

// The cache is keyed by the address of the text, so a hit costs one pointer lookup and one
// comparison of bytes, with no new string. Being thread_local, it needs no lock, and each thread
// fills its own copy.
ui::Svg icon_svg(std::string_view icon, float size) {
  // Views rebuild on every message; icons are few and their texts are constants.
  thread_local std::unordered_map<const char*, ui::PictureSource> sources;
  // This must run before try_emplace, because clearing the map afterwards would leave the iterator
  // used below dangling.
  if (sources.size() > 1024) sources.clear();  // texts that are not constants must not pile up
  // A fresh entry holds a default PictureSource, so the check below tests fresh first and reads
  // the stored bytes only for an entry filled earlier.
  auto [at, fresh] = sources.try_emplace(icon.data());
  // A text that is not a constant may reuse an address: the bytes must still match.
  if (fresh || *at->second.bytes != icon) at->second = ui::PictureSource::from(std::string(icon));
  return ui::svg(at->second).width(Fixed(size)).height(Fixed(size));
}

// Stacks the heading and the content in a card of fixed width. The close message goes to the cross
// button alone; the caller's content must bring its own messages for anything else.
ui::Element modal_frame(std::string title, std::optional<std::string> subtitle, ui::Element content, Message close) {
  ui::Element close_button = ui::button(icon_svg(icons::close, 16).style(widget_style_color_muted))
                                 .padding(4)
                                 .style(widget_style_r6_ghost_black)
                                 .on_press(std::move(close));
  // The stretching space between title and button pushes the cross to the far end of the row.
  ui::Flex heading =
      ui::column({ui::row({ui::text(std::move(title)).size(20).line_height(1.3f).bold(), ui::horizontal_space(),
                           std::move(close_button)})
                      .align_items(Alignment::Center)})
          .spacing(4);
  // Without a subtitle the column has one child, so its spacing of 4 adds no gap under the title.
  if (subtitle) heading.push(ui::text(std::move(*subtitle)).size(13).color(kMutedColor));
  ui::Element card = ui::container(ui::column({std::move(heading), std::move(content)}).spacing(18))
                         .width(Fixed(480))
                         .padding(24)
                         .style(widget_style_r16_dialog);
  // A press on the card itself yields Tick instead of the close message, so clicking inside the
  // dialog does not ask to close it.
  return ui::mouse_area(std::move(card)).on_press(Message(Message::Tick{}));
}

// The enabled flag works twice: it goes to the style for the looks, and it decides whether the
// button gets a message at all.
ui::Element labelled_button(std::string label, Message message, bool primary, bool enabled) {
  const Color colour = primary ? Color::white() : kTextColor;
  ui::Button b = ui::button(ui::text(std::move(label)).size(14).line_height(1.3f).color(colour))
                     .padding({9, 18})
                     .style(widget_style_r10_primary(colour, primary, enabled));
  // A disabled button is left without a press handler, and its message is dropped with the
  // parameter.
  if (enabled) b.on_press(std::move(message));
  return b;
}

// The fixed 28 by 28 text box with zero padding gives narrow and wide glyphs the same button size.
ui::Element glyph_button(std::string glyph, Message message) {
  return ui::button(ui::text(std::move(glyph))
                        .size(16)
                        .width(Fixed(28))
                        .height(Fixed(28))
                        .align_x(Alignment::Center)
                        .align_y(Alignment::Center))
      .padding(0)
      .style(widget_style_r4_ghost_333)
      .on_press(std::move(message));
}

// The button fills the width it is given, so entries of one menu line up and can be pressed beside
// their text as well.
ui::Element menu_item_button(std::string label, Message message) {
  return ui::button(ui::text(std::move(label)).size(13))
      .padding({7, 8})
      .width(Fill)
      .style(widget_style_r6_status)
      .on_press(std::move(message));
}

// The active flag picks the tint and is passed on to the style, so icon and background change
// together.
ui::Element tool_icon_button(std::string_view icon, Message message, bool active, bool tooltip) {
  const Color colour = active ? kAccentColor : kTextColor;
  ui::Element b = ui::button(icon_svg(icon, 18).tint(colour))
                      .padding(7)
                      .style(widget_style_r8_select_tinted(colour, active))
                      .on_press(std::move(message));
  if (!tooltip) return b;
  // The label depends on the icon text alone. An icon missing from the table gives an empty label,
  // and with_tooltip then returns the plain button.
  return with_tooltip(std::move(b), std::string(icon_tooltip_label(icon)), TooltipSide::Below);
}

ui::Element with_tooltip(ui::Element element, std::string label, TooltipSide side) {
  if (label.empty()) return element;
  ui::Element tip = ui::container(ui::text(std::move(label)).size(12)).padding({4, 8}).style(widget_style_tooltip_dark);
  // Any side other than Below places the tip to the right.
  return ui::tooltip(std::move(element), std::move(tip),
                     side == TooltipSide::Below ? ui::Tooltip::Position::Bottom : ui::Tooltip::Position::Right)
      .gap(6)
      .padding(5);
}

// Searches by the characters of the icon, not by its address, so a copy of an icon text finds its
// label too. The returned view points at a string literal and stays valid for the whole run.
std::string_view icon_tooltip_label(std::string_view icon) {
  struct Entry {
    // A pointer to the icon constant, which lives in another source file; the view behind it is
    // read during the search, not when the table is set up.
    const std::string_view* icon;
    std::string_view label;
  };
  using namespace icons;
  static const Entry table[] = {
      {&objects, "Объекты"},
      {&board_settings, "Настройки доски"},
      {&summon, "Призвать к моему виду"},
      {&remote_cursors, "Курсоры участников"},
      {&participants, "Участники"},
      {&report_problem, "Сообщить о проблеме"},
      {&undo, "Отменить"},
      {&redo, "Повторить"},
      {&trash, "Удалить"},
      {&lock, "Заблокировать"},
      {&unlock, "Разблокировать"},
      {&broadcast, "Транслировать воспроизведение всем"},
      {&group, "Сгруппировать"},
      {&ungroup, "Разгруппировать"},
      {&bring_front, "На передний план"},
      {&send_back, "На задний план"},
      {&merge_cells, "Объединить ячейки"},
      {&open_link, "Ссылка"},
      {&copy_link, "Копировать ссылку на объект"},
      {&download, "Скачать"},
      {&spread_pages, "Разложить страницы"},
      {&replace_image, "Добавить или заменить изображение"},
      {&image_mode, "Переключить режим изображения"},
      {&remove_side_image, "Удалить изображение стороны"},
      {&card_horizontal, "Сделать карточку горизонтальной"},
      {&card_vertical, "Сделать карточку вертикальной"},
      {&stroke, "Обводка"},
      {&fill, "Заливка"},
      {&style, "Стиль"},
      {&line_style, "Стиль линии"},
      {&text_style, "Начертание"},
      {&align, "Выравнивание"},
      {&vertical_align, "Верт. выравнивание"},
      {&line_height, "Межстрочный интервал"},
      {&text_color, "Цвет текста"},
      {&text_highlight, "Выделение текста"},
      {&text_background, "Фон текста"},
      {&bullet_list, "Маркированный список"},
      {&numbered_list, "Нумерованный список"},
  };
  for (const Entry& e : table)
    if (*e.icon == icon) return e.label;
  // An empty view means that no label is known; callers must accept it.
  return {};
}

ui::Element provider_button(std::string_view icon, std::string label, Message message) {
  ui::Element content = ui::row({icon_svg(icon, 18).tint(Color::hex(0x222222)),
                                 ui::text(std::move(label)).size(14).line_height(1.3f).bold()})
                            .spacing(10)
                            .align_items(Alignment::Center);
  // The inner container has a fixed width, so buttons with labels of different length come out
  // equally wide with their content centred.
  return ui::button(ui::container(std::move(content)).width(Fixed(300)).align_x(Alignment::Center))
      .padding(11)
      .style(widget_style_r10_table)
      .on_press(std::move(message));
}

// Without a picture the badge shows the first character of the name in upper case. Text and corner
// radius scale with the size: 40 gives text of 18.4 and a radius of 20, which is half the side and
// so a circle.
ui::Element avatar_badge(std::shared_ptr<const ui::ImageData> picture, std::string_view name, float size) {
  if (picture) return ui::image(std::move(picture)).width(Fixed(size)).height(Fixed(size));
  return ui::container(ui::text(upper_case_text(first_character(name))).size(0.46f * size).color(Color::white()))
      .width(Fixed(size))
      .height(Fixed(size))
      .center()
      .style(widget_style_accent_shaped(ui::Radius(0.5f * size)));
}

// Places content by padding a container that fills its parent: left and top are distances from the
// parent's top left corner, not from the window.
ui::Element anchored_overlay(ui::Element content, float left, float top) {
  return ui::container(std::move(content)).width(Fill).height(Fill).padding({top, 0, 0, left});
}

ui::Element menu_rule() {
  return ui::container(ui::space(Fill, Fixed(1))).width(Fill).height(Fixed(1)).style(widget_style_r0_rule_ec);
}

ui::Element tab_divider() {
  return ui::container(ui::space(Fixed(1), Fixed(38))).width(Fixed(1)).height(Fixed(38)).style(widget_style_r0_rule_d8);
}

// The static is initialised once even when threads race for it. A failed decode is remembered as
// null and not tried again.
ui::Element wordmark_picture() {
  // Decoded on first use, shared by every later call.
  static const std::shared_ptr<const ui::ImageData> wordmark = [] {
    std::optional<ui::ImageData> decoded = ui::decode_picture(embedded_wordmark_png());
    return decoded ? std::make_shared<const ui::ImageData>(std::move(*decoded)) : nullptr;
  }();
  // The blank has the same size as the picture, so the layout around it does not move when
  // decoding failed.
  if (!wordmark) return ui::space(Fixed(120), Fixed(34));
  return ui::image(wordmark).width(Fixed(120)).height(Fixed(34));
}

}  // namespace tarvel::desktop::widgets
