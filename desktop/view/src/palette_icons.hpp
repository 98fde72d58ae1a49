/*
 * Defines the icons as compile-time constants drawn on a shared grid of 24 by 24. Each is a view
 * of a string literal, so using one allocates nothing and the data lives as long as the program.
 * Because they are inline, the header can be included in many source files that then share one
 * definition. The helper macro is undefined at the end and does not reach the including files.
 */
#pragma once
// The palette's artwork: single-colour SVG icons the buttons tint.

#include <string_view>

namespace tarvel::desktop::view::palette_icons {

// Shapes inherit the root's missing fill and its round stroke of width 2, so they come out as
// outlines unless they set something else. The body must be a string literal, since the parts are
// joined at compile time.
#define TARVEL_PALETTE_ICON(body)                                                                            \
  "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#000' stroke-width='2' " \
  "stroke-linecap='round' stroke-linejoin='round'>" body "</svg>"

inline constexpr std::string_view select = TARVEL_PALETTE_ICON("<path d='M5 3l14 8-6 2-3 6z'/>");
inline constexpr std::string_view text = TARVEL_PALETTE_ICON("<path d='M5 5h14M12 5v14M9 19h6'/>");
inline constexpr std::string_view line =
    TARVEL_PALETTE_ICON("<path d='M5 18C9 18 9 6 19 6'/><circle cx='5' cy='18' r='1.6'/><circle cx='19' cy='6' r='1.6'/>");
inline constexpr std::string_view shape = TARVEL_PALETTE_ICON(
    "<path d='M7 3l4 7H3z'/><rect x='13' y='4' width='7' height='7'/><circle cx='12' cy='17' r='4'/>");
inline constexpr std::string_view frame =
    TARVEL_PALETTE_ICON("<path d='M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4'/>");
// The blocks stand 2 units apart, which is exactly one stroke width, so neighbouring outlines
// meet.
inline constexpr std::string_view layout = TARVEL_PALETTE_ICON(
    "<rect x='3' y='3' width='10' height='8'/><rect x='15' y='3' width='6' height='12'/>"
    "<rect x='3' y='13' width='10' height='8'/><rect x='15' y='17' width='6' height='4'/>");
inline constexpr std::string_view table = TARVEL_PALETTE_ICON(
    "<rect x='3' y='3' width='18' height='18' rx='3'/><path d='M3 9h18M3 15h18M9 3v18M15 3v18'/>");
// The eyes are strokes only 0.01 long; the round line caps turn them into dots 2 units wide.
inline constexpr std::string_view svg = TARVEL_PALETTE_ICON(
    "<circle cx='12' cy='12' r='9'/><path d='M8 14.5c1 1.5 2.3 2 4 2s3-.5 4-2'/><path d='M9 9.5h.01M15 9.5h.01'/>");
inline constexpr std::string_view media = TARVEL_PALETTE_ICON("<path d='M4 15v4h16v-4M12 3v12M7 8l5-5 5 5'/>");
inline constexpr std::string_view draw = TARVEL_PALETTE_ICON("<path d='M4 20l1-5L16 4l4 4L9 19z'/><path d='M13 7l4 4'/>");
// The corner marks repeat the path of frame as a separate copy, so a change there does not carry
// over.
inline constexpr std::string_view animation = TARVEL_PALETTE_ICON(
    "<path d='M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4'/><path d='M10 7l1 2 2 .3-1.5 1.4.4 2.1-1.9-1-1.9 1 .4-2.1L7 9.3 9 9z'/>"
    "<path d='M14 13v5l4-2.5z'/>");
inline constexpr std::string_view sticker = TARVEL_PALETTE_ICON("<path d='M4 4h16v11l-5 5H4z'/><path d='M15 20v-5h5'/>");
// Without a fill a complete rear card would show through the front one, so only its uncovered edge
// is drawn.
inline constexpr std::string_view cards =
    TARVEL_PALETTE_ICON("<rect x='3' y='7' width='14' height='12' rx='2'/><path d='M7 7V5h12a2 2 0 0 1 2 2v9h-4'/>");
// Has the same shapes as the "mindmap-node" icon in element_kinds.cpp, but as its own copy; change
// both to keep them alike.
inline constexpr std::string_view mindmap = TARVEL_PALETTE_ICON(
    "<rect x='2' y='9' width='7' height='6' rx='2'/><rect x='15' y='3' width='7' height='6' rx='2'/>"
    "<rect x='15' y='15' width='7' height='6' rx='2'/><path d='M9 12c3 0 3-6 6-6M9 12c3 0 3 6 6 6'/>");
// Shares the drawing of draw, so it has to come after it and changes along with it.
inline constexpr std::string_view pen = draw;
inline constexpr std::string_view highlighter =
    TARVEL_PALETTE_ICON("<path d='M9 14l-4 4v2h4l4-4'/><path d='M9 14l6-10 5 5-10 6z'/>");
inline constexpr std::string_view brush = TARVEL_PALETTE_ICON(
    "<path d='M14 4l6 6-7 7-6-6z'/><path d='M7 11c-2 0-3 1.5-3 3.5S3 19 3 20c2 0 6 0 7-3'/>");
inline constexpr std::string_view eraser =
    TARVEL_PALETTE_ICON("<path d='M8 20l-5-5L14 4l6 6-10 10zM7 11l6 6M10 20h10'/>");
// The strip on the left sets its own fill to override the root's; it is as black as the strokes,
// so the icon stays in one colour.
inline constexpr std::string_view task_card = TARVEL_PALETTE_ICON(
    "<rect x='3' y='5' width='18' height='14' rx='2'/><path d='M3 5h3v14H3z' fill='#000'/><path d='M10 10h7M10 14h5'/>");
inline constexpr std::string_view flip_card = TARVEL_PALETTE_ICON(
    "<rect x='6' y='3' width='12' height='18' rx='2'/><path d='M21 9a7 7 0 0 1-3 9M21 9l-2.5 1M21 9l.5 2.5'/>");

#undef TARVEL_PALETTE_ICON

}  // namespace tarvel::desktop::view::palette_icons
