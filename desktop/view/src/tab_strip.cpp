/*
 * Builds the row of board tabs from plain data: the tab list, the active index and the hovered
 * index. Nothing is kept here; clicks and pointer moves leave as messages that carry a tab's
 * position, and the strip is built again from whatever state follows. A position is valid just for
 * the list it was built from, so a message must be handled before the list is reordered.
 */
#include "tarvel/desktop/view/tab_strip.hpp"

#include "tarvel/desktop/state/message.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fixed;

namespace {

// The colour is captured by value because the returned style function runs after this call has
// ended.
ui::ContainerStyle plain_background(Color colour) {
  return [colour](const ui::Theme&) {
    ui::ContainerAppearance a;
    a.background = ui::Background{colour};
    return a;
  };
}

ui::Element tab_item(const BoardTab& tab, std::size_t index, bool active, bool hovered) {
  const Color ink = active ? kAccentColor : Color::hex(0x444444);
  const Color background = active ? Color::hex(0xEAF1FF) : hovered ? Color::hex(0xECECEC) : Color::hex(0xF5F5F5);
  ui::Container box = [&] {
    // A tab without an id shows the house icon and has no title or close button, so it can't be
    // closed from here.
    if (!tab.id) return ui::container(widgets::icon_svg(icons::house, 18).tint(ink)).padding({6, 12});
    // The close button gives way to a space of its size, so the tab keeps its width.
    ui::Element close = (active || hovered)
                            ? ui::Element(ui::button(ui::text("×").size(15).width(Fixed(16)).align_x(Alignment::Center).color(ink))
                                              .height(Fixed(20))
                                              .padding(0)
                                              .style(widget_style_r4_hover_blue(ink))
                                              .on_press(Message(Message::CloseTab{index})))
                            : ui::Element(ui::space(Fixed(16), Fixed(20)));
    return ui::container(ui::row({ui::text(tab.title).size(13).color(ink).wrap(false), std::move(close)})
                             .spacing(6)
                             .align_items(Alignment::Center))
        .padding({6, 10});
  }();
  return ui::mouse_area(box.height(Fixed(38)).align_y(Alignment::Center).clip(true).style(plain_background(background)))
      .on_press(Message(Message::SelectTab{index}))
      .on_enter(Message(Message::HoverTab{index}))
      .on_exit(Message(Message::HoverTab{std::nullopt}));
}

}  // namespace

ui::Element tab_strip(std::span<const BoardTab> tabs, std::size_t active, std::optional<std::size_t> hovered) {
  ui::Flex strip = ui::row({widgets::tab_divider()});
  // Dividers enclose the tabs on both sides: three tabs give four dividers, and an empty list
  // still gives one.
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    strip.push(tab_item(tabs[i], i, i == active, hovered == i));
    strip.push(widgets::tab_divider());
  }
  // The rest of the row is a filling area that reports presses as TitleBarPressed.
  strip.push(ui::mouse_area(ui::container(ui::space(ui::Fill, ui::Fill)).width(ui::Fill).height(ui::Fill))
                 .on_press(Message(Message::TitleBarPressed{})));
  return ui::container(std::move(strip))
      .width(ui::Fill)
      .height(Fixed(38))
      .padding({0, 0, 0, 8})
      .clip(true)
      .style(widget_style_r0_surface_f5);
}

}  // namespace tarvel::desktop::view
