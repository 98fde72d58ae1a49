/*
 * Compile-time SVG strings for toolbar and popup buttons, assembled by two macros that supply the
 * shared root element and stroke settings. Each constant is a view of a string literal, so it can
 * be passed around freely without ownership concerns. Icons offered as alternatives share a view
 * box and much of their geometry, so that switching between them changes just the part that
 * carries the meaning; edit such a group together.
 */
#pragma once
// Artwork of the selection toolbar and its popups that carries no tooltip: single-colour SVG
// the buttons tint.

#include <string_view>

namespace tarvel::desktop::view::toolbar_icons {

// Joins adjacent string literals, so both arguments must be literals and not variables. Single
// quotes inside the SVG avoid escaping. Shapes inherit the unfilled, round-capped stroke of width
// 2 unless they set their own attributes, as the solid arrow heads do with fill. Both macros are
// undefined at the end of the header to keep them from reaching its includers.
#define TARVEL_TB_ICON(box, body)                                                                                  \
  "<svg xmlns='http://www.w3.org/2000/svg' viewBox='" box "' fill='none' stroke='#000' stroke-width='2' "         \
  "stroke-linecap='round' stroke-linejoin='round'>" body "</svg>"
#define TARVEL_TB24(body) TARVEL_TB_ICON("0 0 24 24", body)

// Toolbar buttons.
inline constexpr std::string_view align_many =
    TARVEL_TB24("<path d='M4 3v18'/><rect x='7' y='6' width='12' height='4' rx='1'/><rect x='7' y='14' width='8' height='4' rx='1'/>");
inline constexpr std::string_view text_rotation = TARVEL_TB24("<path d='M7 17V7h5'/><path d='M17 20a8 8 0 0 0 0-16'/><path d='M17 4l-2.5 1.5M17 4l-1 2.7'/>");
inline constexpr std::string_view node_shape = TARVEL_TB24("<rect x='3' y='6' width='18' height='12' rx='4'/>");
// The connector is tied to the boxes: it leaves the parent's bottom edge at (12, 7), branches at y
// 12 and meets the tops of the children at x 6 and 18. Moving a box means moving the path too.
inline constexpr std::string_view tree = TARVEL_TB24(
    "<rect x='9' y='3' width='6' height='4' rx='1'/><rect x='3' y='17' width='6' height='4' rx='1'/>"
    "<rect x='15' y='17' width='6' height='4' rx='1'/><path d='M12 7v5M6 17v-5h12v5'/>");
inline constexpr std::string_view auto_layout = TARVEL_TB24("<path d='M13 3 5 14h6l-1 7 8-11h-6z'/>");
inline constexpr std::string_view elbow = TARVEL_TB24("<path d='M4 6h8v12h8'/>");
// Both control points lie level with their end points, so the line leaves and arrives
// horizontally.
inline constexpr std::string_view curve = TARVEL_TB24("<path d='M4 18C10 18 10 6 20 6'/>");
inline constexpr std::string_view status = TARVEL_TB24("<circle cx='12' cy='12' r='8'/><path d='M8.5 12.5l2.5 2.5 4.5-5'/>");
// The header line at y 10 spans the frame exactly, from x 4 to 20, and the two binding marks cross
// its top edge at y 5.
inline constexpr std::string_view calendar = TARVEL_TB24(
    "<rect x='4' y='5' width='16' height='15' rx='2'/><path d='M4 10h16M9 3v4M15 3v4'/>");
// The shoulders are a half circle of radius 8 built from two cubic curves; 4.4 is about 0.55 * 8,
// the usual control distance for a quarter circle.
inline constexpr std::string_view assignee = TARVEL_TB24("<circle cx='12' cy='8' r='4'/><path d='M4 21c0-4.4 3.6-8 8-8s8 3.6 8 8'/>");
inline constexpr std::string_view tag = TARVEL_TB24("<path d='M3 12V4h8l10 10-8 8z'/><circle cx='7.5' cy='8' r='1.2'/>");
inline constexpr std::string_view chevron_left = TARVEL_TB24("<path d='M15 5l-7 7 7 7'/>");
// Mirror image of chevron_left about x 12: the tip moves from 8 to 16.
inline constexpr std::string_view chevron_right = TARVEL_TB24("<path d='M9 5l7 7-7 7'/>");

// Text popups.
inline constexpr std::string_view halign_left = TARVEL_TB24("<path d='M4 6h16M4 12h10M4 18h13'/>");
// The three horizontal variants use line lengths 16, 10 and 13 and differ in where the shorter two
// sit: starting at x 4, centred on 12, or ending at 20.
inline constexpr std::string_view halign_center = TARVEL_TB24("<path d='M4 6h16M7 12h10M5.5 18h13'/>");
inline constexpr std::string_view halign_right = TARVEL_TB24("<path d='M4 6h16M10 12h10M7 18h13'/>");
// In the vertical variants the block stays at y 7 to 17 and the rule moves to 4, 12 or 20. The
// middle rule is split so that it does not run through the block.
inline constexpr std::string_view valign_top = TARVEL_TB24("<path d='M4 4h16'/><rect x='8' y='7' width='8' height='10' rx='1'/>");
inline constexpr std::string_view valign_middle = TARVEL_TB24("<path d='M4 12h3M17 12h3'/><rect x='8' y='7' width='8' height='10' rx='1'/>");
inline constexpr std::string_view valign_bottom = TARVEL_TB24("<path d='M4 20h16'/><rect x='8' y='7' width='8' height='10' rx='1'/>");
inline constexpr std::string_view rotate_none = TARVEL_TB24("<path d='M4 15V5h5'/><path d='M12 17h9M18 14l3 3-3 3'/>");
// The rotation icons share the corner mark at the upper left; the arrow alone shows the direction,
// here with its tip at (17, 9).
inline constexpr std::string_view rotate_up = TARVEL_TB24("<path d='M4 15V5h5'/><path d='M17 21V9M14 12l3-3 3 3'/>");
inline constexpr std::string_view rotate_down = TARVEL_TB24("<path d='M4 15V5h5'/><path d='M17 9v12M14 18l3 3 3-3'/>");

// Stroke and connector popups.
inline constexpr std::string_view stroke_solid = TARVEL_TB_ICON("0 0 28 10", "<path d='M2 5h24'/>");
// Round caps add 1 to both ends of a dash, so the pattern 6 4 shows as dashes of 8 with gaps of 2.
inline constexpr std::string_view stroke_dashed = TARVEL_TB_ICON("0 0 28 10", "<path d='M2 5h24' stroke-dasharray='6 4'/>");
// A dash of 0.1 is nearly all round cap and appears as a dot about 2 wide, repeated every 4.6.
inline constexpr std::string_view stroke_dotted = TARVEL_TB_ICON("0 0 28 10", "<path d='M2 5h24' stroke-dasharray='0.1 4.5'/>");
inline constexpr std::string_view arrow_start = TARVEL_TB_ICON("0 0 22 20", "<path d='M4 10h15'/><path d='M9 5 4 10l5 5'/>");
inline constexpr std::string_view arrow_end = TARVEL_TB_ICON("0 0 22 20", "<path d='M3 10h15'/><path d='M13 5l5 5-5 5'/>");
// The heads are 4 deep instead of the 5 used for single arrows, leaving more of the shaft visible
// between them.
inline constexpr std::string_view arrow_both = TARVEL_TB_ICON("0 0 22 20", "<path d='M4 10h14'/><path d='M8 6 4 10l4 4M14 6l4 4-4 4'/>");
// The shaft runs to x 12, one unit past the base of the filled head at 11, so no gap shows at the
// join. The thin triangle and the notched head overlap their shafts by the same amount.
inline constexpr std::string_view head_triangle = TARVEL_TB_ICON("0 0 22 20", "<path d='M2 10h10'/><path d='M11 4l9 6-9 6z' fill='#000'/>");
// An open head has no fill to hide the shaft, which therefore runs right up to the tip at x 19.
inline constexpr std::string_view head_angle = TARVEL_TB_ICON("0 0 22 20", "<path d='M2 10h17'/><path d='M12 4l7 6-7 6'/>");
inline constexpr std::string_view head_stealth = TARVEL_TB_ICON("0 0 22 20", "<path d='M2 10h12'/><path d='M10 4l10 6-10 6 3-6z' fill='#000'/>");
inline constexpr std::string_view head_diamond = TARVEL_TB_ICON("0 0 22 20", "<path d='M2 10h8'/><path d='M15 5l5 5-5 5-5-5z' fill='#000'/>");
inline constexpr std::string_view head_circle = TARVEL_TB_ICON("0 0 22 20", "<path d='M2 10h11'/><circle cx='16' cy='10' r='3.5' fill='#000'/>");
inline constexpr std::string_view head_triangle_thin = TARVEL_TB_ICON("0 0 22 20", "<path d='M2 10h11'/><path d='M12 7l8 3-8 3z' fill='#000'/>");
inline constexpr std::string_view type_straight = TARVEL_TB_ICON("0 0 30 20", "<path d='M4 16 26 4'/>");
// All three connector types run from (4, 16) to (26, 4), so they differ in route alone; this one
// turns at the midpoint, x 15.
inline constexpr std::string_view type_elbow = TARVEL_TB_ICON("0 0 30 20", "<path d='M4 16h11V4h11'/>");
inline constexpr std::string_view type_curved = TARVEL_TB_ICON("0 0 30 20", "<path d='M4 16C14 16 16 4 26 4'/>");
inline constexpr std::string_view pattern_solid = TARVEL_TB_ICON("0 0 30 10", "<path d='M2 5h26'/>");
// Over a length of 26 the pattern ends on a full dash: 0 to 6, 10 to 16 and 20 to 26.
inline constexpr std::string_view pattern_dashed = TARVEL_TB_ICON("0 0 30 10", "<path d='M2 5h26' stroke-dasharray='6 4'/>");
// Each t segment mirrors the previous control point, giving alternating half waves 6 wide. A curve
// reaches half the control offset of 4, so the line stays between y 3 and 7 and fits the box of 10
// with its stroke.
inline constexpr std::string_view pattern_wavy = TARVEL_TB_ICON("0 0 30 10", "<path d='M2 5q3-4 6 0t6 0 6 0 6 0'/>");
inline constexpr std::string_view pattern_dotted = TARVEL_TB_ICON("0 0 30 10", "<path d='M2 5h26' stroke-dasharray='0.1 4.5'/>");
// Overrides the inherited round join; without miter the corners would look slightly rounded, too
// close to the variant below.
inline constexpr std::string_view joint_sharp = TARVEL_TB_ICON("0 0 30 20", "<path d='M4 16h12V4h10' stroke-linejoin='miter'/>");
// Follows the route of joint_sharp with radius 5 corners: the line stops at x 11 and the arc
// reaches the vertical at 16.
inline constexpr std::string_view joint_rounded = TARVEL_TB_ICON("0 0 30 20", "<path d='M4 16h7a5 5 0 0 0 5-5V9a5 5 0 0 1 5-5h5'/>");

// Align popup.
inline constexpr std::string_view align_left = TARVEL_TB24("<path d='M4 3v18'/><rect x='7' y='6' width='12' height='4' rx='1'/><rect x='7' y='14' width='8' height='4' rx='1'/>");
// The guide is at x 12, and both bars, 6 to 18 and 8 to 16, are centred on it.
inline constexpr std::string_view align_center_h = TARVEL_TB24("<path d='M12 3v18'/><rect x='6' y='6' width='12' height='4' rx='1'/><rect x='8' y='14' width='8' height='4' rx='1'/>");
// The guide is at x 20 and both bars end at 17, the same gap of 3 that the left variant has on its
// side.
inline constexpr std::string_view align_right = TARVEL_TB24("<path d='M20 3v18'/><rect x='5' y='6' width='12' height='4' rx='1'/><rect x='9' y='14' width='8' height='4' rx='1'/>");
inline constexpr std::string_view align_top = TARVEL_TB24("<path d='M3 4h18'/><rect x='6' y='7' width='4' height='12' rx='1'/><rect x='14' y='7' width='4' height='8' rx='1'/>");
inline constexpr std::string_view align_center_v = TARVEL_TB24("<path d='M3 12h18'/><rect x='6' y='6' width='4' height='12' rx='1'/><rect x='14' y='8' width='4' height='8' rx='1'/>");
inline constexpr std::string_view align_bottom = TARVEL_TB24("<path d='M3 20h18'/><rect x='6' y='5' width='4' height='12' rx='1'/><rect x='14' y='9' width='4' height='8' rx='1'/>");
// The bars start at 3, 10 and 17 with a width of 4, so both gaps are 3; the equal gaps are the
// point of the picture. The vertical variant swaps the axes.
inline constexpr std::string_view distribute_h = TARVEL_TB24("<rect x='3' y='6' width='4' height='12' rx='1'/><rect x='10' y='6' width='4' height='12' rx='1'/><rect x='17' y='6' width='4' height='12' rx='1'/>");
inline constexpr std::string_view distribute_v = TARVEL_TB24("<rect x='6' y='3' width='12' height='4' rx='1'/><rect x='6' y='10' width='12' height='4' rx='1'/><rect x='6' y='17' width='12' height='4' rx='1'/>");

#undef TARVEL_TB24
#undef TARVEL_TB_ICON

}  // namespace tarvel::desktop::view::toolbar_icons
