#pragma once
// Every default the toolkit chooses where its callers leave one open, in one
// place. Values follow what desktop users expect of a modern toolkit.

#include <cstdint>

#include "tarvel/ui/geometry.hpp"

namespace tarvel::ui::defaults {

// Text: 16 px at 1.3 × the size per line, the common desktop body text.
inline constexpr float kTextSize = 16.0f;
inline constexpr float kLineHeight = 1.3f;
// Text drawn on a canvas sits in lines of this height.
inline constexpr float kCanvasLineHeight = 1.2f;
// Outside pictures larger than this are refused before they are decoded.
inline constexpr std::uint64_t kMaxPicturePixels = 40'000'000;
// Text wraps at word boundaries when its width is bounded.
inline constexpr bool kTextWraps = true;

// A button around its content: 5 above and below, 10 left and right.
inline constexpr Padding kButtonPadding{5.0f, 10.0f};

// A fixed size under smaller limits is clamped to the limits: a parent's
// bounds win, as in flex layouts.

// Vertical scrollbar: 10 wide, drawn over the content's right edge, with a
// 4 px thumb; one wheel line scrolls 60 px.
inline constexpr float kScrollbarWidth = 10.0f;
inline constexpr float kScrollerWidth = 4.0f;
inline constexpr float kWheelLinePixels = 60.0f;

// Tooltip: the bubble sits 4 px from its target and has 6 px padding inside.
inline constexpr float kTooltipGap = 4.0f;
inline constexpr float kTooltipPadding = 6.0f;

// Text input and editor: padding 5 around the text; the caret is 1 px wide
// and blinks every 500 ms.
inline constexpr Padding kInputPadding{5.0f};
inline constexpr float kCaretWidth = 1.0f;
inline constexpr int kCaretBlinkMs = 500;

// Pick list: as wide as its widest option plus the handle (Shrink), padding
// 5/10, menu rows of the field's text size with 4/10 padding.
inline constexpr Padding kPickListPadding{5.0f, 10.0f};
inline constexpr Padding kMenuItemPadding{4.0f, 10.0f};
inline constexpr float kPickListHandleWidth = 16.0f;

// Slider: 16 high with a 4 px rail and a 14 px round handle.
inline constexpr float kSliderHeight = 16.0f;
inline constexpr float kSliderRailHeight = 4.0f;
inline constexpr float kSliderHandleSize = 14.0f;

// Svg and Image without a set size: the picture's own size (Shrink).

} // namespace tarvel::ui::defaults
