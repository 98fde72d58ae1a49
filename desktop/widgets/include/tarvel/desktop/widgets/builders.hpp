#pragma once
// Element builders that several screens share, so dialogs, buttons, menu items, avatars and
// icon buttons look and behave the same everywhere. Each is a pure function of its arguments;
// a builder that takes a message sends it when the control is pressed.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/widget.hpp"
#include "tarvel/ui/widgets/picture.hpp"

namespace tarvel::desktop::widgets {

// The dialog card: title, optional subtitle, content and a close icon; a press anywhere on
// the card sends `Message::Tick`, so it never reaches a backdrop behind it.
ui::Element modal_frame(std::string title, std::optional<std::string> subtitle, ui::Element content, Message close);

// A text button; a disabled one sends nothing (a primary one is then grey).
ui::Element labelled_button(std::string label, Message message, bool primary, bool enabled);
// A 28 × 28 button showing a short glyph.
ui::Element glyph_button(std::string glyph, Message message);
// A full-width menu entry.
ui::Element menu_item_button(std::string label, Message message);
// An 18 px icon in a 32 × 32 button, with the tooltip the icon table gives it.
// `tooltip` false: none, as for a button whose popup is open below it.
ui::Element tool_icon_button(std::string_view icon, Message message, bool active, bool tooltip = true);

enum class TooltipSide : std::uint8_t { Below, Right };
// `element` with a dark tooltip on `side`; `element` itself when the label is empty.
ui::Element with_tooltip(ui::Element element, std::string label, TooltipSide side);
// The tooltip of an icon, recognised by its whole SVG source; empty for an unknown icon.
std::string_view icon_tooltip_label(std::string_view icon);

// A sign-in provider button, 322 wide.
ui::Element provider_button(std::string_view icon, std::string label, Message message);

// The user's picture at size × size, or the upper-cased first character of `name` in white on
// a blue circle.
ui::Element avatar_badge(std::shared_ptr<const ui::ImageData> picture, std::string_view name, float size);

// A layer that fills its parent and shows `content` with its top-left corner at (left, top).
ui::Element anchored_overlay(ui::Element content, float left, float top);
// A horizontal hairline across a menu.
ui::Element menu_rule();
// The vertical divider between the tabs of the tab strip.
ui::Element tab_divider();
// The wordmark, 120 × 34.
ui::Element wordmark_picture();

// The SVG `icon` drawn size × size (its source's hash is computed once per icon).
ui::Svg icon_svg(std::string_view icon, float size);

}  // namespace tarvel::desktop::widgets
