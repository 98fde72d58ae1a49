/*
 * Holds the interface icons as SVG texts in constant string views, which icon_svg turns into
 * pictures. Nearly all share a 24 by 24 grid and get their opening tag from one of two macros, one
 * for outlines and one for solid shapes. The views point at literals, so address and content stay
 * the same for the whole run, which the cache in icon_svg profits from. The text also serves as
 * the key of icon_tooltip_label, so two icons with equal text would share the first label found.
 */
#include "tarvel/desktop/widgets/icons.hpp"

namespace tarvel::desktop::icons {

// The body must be a string literal, since the compiler joins it with the literals around it.
// Attributes inside the SVG use single quotes so that nothing needs escaping. The root's settings
// are inherited: closed shapes stay hollow unless an element sets its own fill.
#define TARVEL_STROKE_ICON(body)                                                                             \
  "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#000' stroke-width='2' " \
  "stroke-linecap='round' stroke-linejoin='round'>" body "</svg>"
// There is no stroke here, so only areas are painted; a plain line in the body would be invisible.
#define TARVEL_FILL_ICON(body) "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='#000'>" body "</svg>"

// The circles are unfilled yet look solid: a stroke of width 2 centred on radius 1 covers
// everything from radius 0 to 2.
const std::string_view objects = TARVEL_STROKE_ICON(
    "<circle cx='4' cy='6' r='1'/><circle cx='4' cy='12' r='1'/><circle cx='4' cy='18' r='1'/>"
    "<path d='M9 6h11M9 12h11M9 18h11'/>");
// The diagonal spokes match the straight ones in length. The outer end at 4.9 lies 7.1 from the
// centre on both axes, which is a distance of about 10, like the straight spoke starting at 2. The
// inner end at 7 is about 7 away, like the straight one ending at 5.
const std::string_view board_settings = TARVEL_STROKE_ICON(
    "<circle cx='12' cy='12' r='3'/><path d='M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1"
    "M4.9 19.1 7 17M17 7l2.1-2.1'/>");
// The ticks stop at 6 while the circle begins at 8, which leaves a gap between them.
const std::string_view summon = TARVEL_STROKE_ICON("<circle cx='12' cy='12' r='4'/><path d='M12 2v4M12 18v4M2 12h4M18 12h4'/>");
const std::string_view remote_cursors = TARVEL_STROKE_ICON("<path d='M5 3l14 8-6 2-3 6z'/>");
const std::string_view participants = TARVEL_STROKE_ICON(
    "<circle cx='9' cy='8' r='3'/><path d='M3 20c0-3.3 2.7-6 6-6s6 2.7 6 6'/><circle cx='17' cy='9' r='2.5'/>"
    "<path d='M16 14c3 0 5 2.5 5 5'/>");
// The dot of the question mark is a line only 0.01 long; the round caps turn it into a spot as
// wide as the stroke.
const std::string_view report_problem = TARVEL_STROKE_ICON(
    "<circle cx='12' cy='12' r='9'/><path d='M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6V14'/><path d='M12 17h.01'/>");
// The tail runs from 4,9 to 14,9, makes a half circle of radius 6 down to 14,21 and ends at 11,21.
const std::string_view undo = TARVEL_STROKE_ICON("<path d='M9 14 4 9l5-5'/><path d='M4 9h10a6 6 0 0 1 0 12h-3'/>");
// This is undo mirrored about x = 12, so 4 becomes 20 and 14 becomes 10. The arc's sweep flag
// changes from 1 to 0 as well, or the bend would turn the wrong way.
const std::string_view redo = TARVEL_STROKE_ICON("<path d='m15 14 5-5-5-5'/><path d='M20 9H10a6 6 0 0 0 0 12h3'/>");
const std::string_view trash = TARVEL_STROKE_ICON(
    "<path d='M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14'/><path d='M10 11v5M14 11v5'/>");
// The shackle goes up from 8,11, over an arc to 16,7 and back down to the body at 11.
const std::string_view lock = TARVEL_STROKE_ICON("<rect x='5' y='11' width='14' height='10' rx='2'/><path d='M8 11V7a4 4 0 0 1 8 0v4'/>");
// Same body as lock, but the arc ends at 15.8,6 and has no right leg, so the shackle hangs open.
const std::string_view unlock = TARVEL_STROKE_ICON("<rect x='5' y='11' width='14' height='10' rx='2'/><path d='M8 11V7a4 4 0 0 1 7.8-1'/>");
// The arcs of radius 5 and 9 are both centred close to 12,12. The path is split between literals
// right before a command letter, because the pieces are joined without a space and two numbers
// would run together.
const std::string_view broadcast = TARVEL_STROKE_ICON(
    "<circle cx='12' cy='12' r='1.5'/><path d='M8.5 8.5a5 5 0 0 0 0 7M15.5 8.5a5 5 0 0 1 0 7M5.6 5.6a9 9 0 0 0 0 12.8"
    "M18.4 5.6a9 9 0 0 1 0 12.8'/>");
// The squares span 3 to 14 and 10 to 21, so they overlap; in ungroup they span 3 to 12 and 12 to
// 21 and meet at one corner.
const std::string_view group = TARVEL_STROKE_ICON(
    "<rect x='3' y='3' width='11' height='11' rx='1'/><rect x='10' y='10' width='11' height='11' rx='1'/>"
    "<path d='M17 4h3v3'/>");
const std::string_view ungroup = TARVEL_STROKE_ICON(
    "<rect x='3' y='3' width='9' height='9' rx='1'/><rect x='12' y='12' width='9' height='9' rx='1'/><path d='M12 3l9 9'/>");
const std::string_view bring_front = TARVEL_STROKE_ICON("<path d='M12 20V4M6 10l6-6 6 6'/>");
// The arrow of bring_front flipped about y = 12: the tip moves from 4 to 20 and the barbs from 10
// to 14.
const std::string_view send_back = TARVEL_STROKE_ICON("<path d='M12 4v16M6 14l6 6 6-6'/>");
// The vertical line starts at the horizontal one, which leaves one wide cell above two narrow
// ones.
const std::string_view merge_cells = TARVEL_STROKE_ICON(
    "<rect x='3' y='4' width='18' height='16' rx='1'/><path d='M3 10h18M12 10v10'/>");
const std::string_view open_link = TARVEL_STROKE_ICON(
    "<path d='M18 13v6a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h6'/><path d='M15 3h6v6M10 14 21 3'/>");
// The second link is the first turned by half a circle about the centre: the start 10,13 becomes
// 14,11 and the relative steps change sign.
const std::string_view copy_link = TARVEL_STROKE_ICON(
    "<path d='M10 13a5 5 0 0 0 7.5.5l3-3a5 5 0 0 0-7-7l-1.7 1.7'/><path d='M14 11a5 5 0 0 0-7.5-.5l-3 3a5 5 0 0 0 7 7"
    "l1.7-1.7'/>");
const std::string_view download = TARVEL_STROKE_ICON("<path d='M12 3v12M7 10l5 5 5-5'/><path d='M4 17v3h16v-3'/>");
// The rear sheet shows only its left and bottom edges, since hollow shapes would not hide the rest
// of it.
const std::string_view spread_pages = TARVEL_STROKE_ICON(
    "<rect x='7' y='3' width='12' height='15' rx='1'/><path d='M5 7v13a1 1 0 0 0 1 1h10'/>");
// A lower-case m that opens a path counts as absolute, so the hill line runs from 21,16 to 16,11
// and on to 7,20.
const std::string_view replace_image = TARVEL_STROKE_ICON(
    "<rect x='3' y='4' width='18' height='16' rx='2'/><circle cx='8.5' cy='9.5' r='1.5'/><path d='m21 16-5-5-9 9'/>");
const std::string_view image_mode = TARVEL_STROKE_ICON(
    "<rect x='3' y='4' width='18' height='16' rx='2'/><path d='M12 4v16'/><path d='m14 16 2.5-3 2.5 3z'/>");
const std::string_view remove_side_image = TARVEL_STROKE_ICON(
    "<rect x='3' y='6' width='15' height='15' rx='2'/><path d='m14 18-4-4-5 5'/><path d='M17 3l4 4M21 3l-4 4'/>");
const std::string_view card_horizontal = TARVEL_STROKE_ICON("<rect x='2' y='7' width='20' height='10' rx='2'/>");
// Compared with card_horizontal, x and y are swapped together with width and height, which keeps
// the card centred on 12,12.
const std::string_view card_vertical = TARVEL_STROKE_ICON("<rect x='7' y='2' width='10' height='20' rx='2'/>");
const std::string_view stroke = TARVEL_STROKE_ICON("<circle cx='12' cy='12' r='8'/>");
// The same circle as in stroke; the macro alone makes it a disc instead of a ring.
const std::string_view fill = TARVEL_FILL_ICON("<circle cx='12' cy='12' r='8'/>");
// The lines must come before the circles: the white discs are painted over them and hide the part
// inside the knobs.
const std::string_view style = TARVEL_STROKE_ICON(
    "<path d='M4 8h16M4 16h16'/><circle cx='9' cy='8' r='2' fill='#fff'/><circle cx='15' cy='16' r='2' fill='#fff'/>");
const std::string_view line_style = TARVEL_STROKE_ICON("<path d='M3 12h18'/>");
const std::string_view text_style = TARVEL_STROKE_ICON("<path d='M6 16 12 3l6 13M8.5 11h7'/><path d='M4 21h16'/>");
const std::string_view align = TARVEL_STROKE_ICON("<path d='M4 6h16M4 12h10M4 18h13'/>");
const std::string_view vertical_align = TARVEL_STROKE_ICON(
    "<rect x='9' y='2' width='6' height='4'/><path d='M4 12h16'/><rect x='9' y='18' width='6' height='4'/>");
const std::string_view line_height = TARVEL_STROKE_ICON(
    "<path d='M5 4v16M2 7l3-3 3 3M2 17l3 3 3-3'/><path d='M11 6h10M11 12h10M11 18h10'/>");
// The bar sets its own fill because the root's is none. With its stroke it covers 3 to 21 across
// and 17 to 22 down.
const std::string_view text_color = TARVEL_STROKE_ICON(
    "<path d='M7 15 12 3l5 12M9 11h6'/><rect x='4' y='18' width='16' height='3' fill='#000'/>");
const std::string_view text_highlight = TARVEL_FILL_ICON("<rect x='3' y='15' width='18' height='5' rx='1'/>");
const std::string_view text_background = TARVEL_FILL_ICON("<rect x='4' y='4' width='16' height='16' rx='3'/>");
const std::string_view bullet_list = TARVEL_STROKE_ICON(
    "<circle cx='4' cy='6' r='1.5' fill='#000'/><circle cx='4' cy='12' r='1.5' fill='#000'/>"
    "<circle cx='4' cy='18' r='1.5' fill='#000'/><path d='M9 6h12M9 12h12M9 18h12'/>");
const std::string_view numbered_list = TARVEL_STROKE_ICON(
    "<path d='M3 4h2v6M3 10h4M3 14.5a2 2 0 0 1 4 .5c0 1.5-4 3-4 5h4'/><path d='M11 6h10M11 12h10M11 18h10'/>");

// None of the icons from here on has an entry in icon_tooltip_label, so tool_icon_button gives
// them no tooltip.
const std::string_view close = TARVEL_STROKE_ICON("<path d='M6 6l12 12M18 6 6 18'/>");
const std::string_view house = TARVEL_STROKE_ICON("<path d='M3 11 12 3l9 8'/><path d='M5 9.5V21h14V9.5'/>");
// The tiles end at 10 and start again at 14; half a stroke on either side narrows the visible gap
// to 2.
const std::string_view grid = TARVEL_STROKE_ICON(
    "<rect x='3' y='3' width='7' height='7' rx='2'/><rect x='14' y='3' width='7' height='7' rx='2'/>"
    "<rect x='3' y='14' width='7' height='7' rx='2'/><rect x='14' y='14' width='7' height='7' rx='2'/>");
const std::string_view list = TARVEL_STROKE_ICON(
    "<circle cx='4' cy='6' r='1' fill='#000'/><circle cx='4' cy='12' r='1' fill='#000'/>"
    "<circle cx='4' cy='18' r='1' fill='#000'/><path d='M8 6h13M8 12h13M8 18h13'/>");
const std::string_view folder = TARVEL_STROKE_ICON("<path d='M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z'/>");
// The handle ends at 16,16, which is just where the ring of radius 7 around 11,11 passes.
const std::string_view magnifier = TARVEL_STROKE_ICON("<circle cx='11' cy='11' r='7'/><path d='m21 21-5-5'/>");
const std::string_view person = TARVEL_STROKE_ICON("<circle cx='12' cy='8' r='4'/><path d='M4 21c0-4.4 3.6-8 8-8s8 3.6 8 8'/>");
const std::string_view exit = TARVEL_STROKE_ICON("<path d='M10 3H5v18h5'/><path d='M14 8l5 4-5 4M19 12H9'/>");
const std::string_view plus = TARVEL_STROKE_ICON("<path d='M12 5v14M5 12h14'/>");
const std::string_view upload = TARVEL_STROKE_ICON("<path d='M12 16V4M7 9l5-5 5 5'/><path d='M4 15v5h16v-5'/>");
const std::string_view more_dots = TARVEL_FILL_ICON(
    "<circle cx='12' cy='5' r='2'/><circle cx='12' cy='12' r='2'/><circle cx='12' cy='19' r='2'/>");
const std::string_view star = TARVEL_FILL_ICON(
    "<path d='M12 2.5l2.9 6 6.6.9-4.8 4.6 1.2 6.5L12 17.4l-5.9 3.1 1.2-6.5L2.5 9.4l6.6-.9z'/>");
const std::string_view arrow_left = TARVEL_STROKE_ICON("<path d='M19 12H5M11 6l-6 6 6 6'/>");
const std::string_view envelope = TARVEL_STROKE_ICON("<rect x='3' y='5' width='18' height='14' rx='2'/><path d='m3 7 9 6 9-6'/>");
// One path of four closed pieces, each running from its own M to a z.
const std::string_view google = TARVEL_FILL_ICON(
    "<path d='M21.6 12.2c0-.7-.1-1.4-.2-2H12v3.8h5.4a4.6 4.6 0 0 1-2 3v2.5h3.2c1.9-1.7 3-4.3 3-7.3z"
    "M12 22c2.7 0 5-.9 6.6-2.5l-3.2-2.5c-.9.6-2 1-3.4 1-2.6 0-4.8-1.8-5.6-4.1H3.1v2.6A10 10 0 0 0 12 22z"
    "M6.4 13.9a6 6 0 0 1 0-3.8V7.5H3.1a10 10 0 0 0 0 9z"
    "M12 6c1.5 0 2.8.5 3.8 1.5l2.9-2.9A10 10 0 0 0 3.1 7.5l3.3 2.6C7.2 7.8 9.4 6 12 6z'/>");
const std::string_view yandex = TARVEL_FILL_ICON(
    "<path d='M13.3 21h2.9V3h-4.2C7.8 3 5.6 5.2 5.6 8.4c0 2.6 1.2 4.1 3.5 5.7L5 21h3.1l4.4-7.3-1.5-1"
    "C9.2 11.4 8.3 10.4 8.3 8.4c0-1.8 1.3-3 3.7-3h1.3z'/>");
// The even-odd rule cuts the letters out: points inside both the rounded square and the inner
// outline are crossed twice and stay unpainted.
const std::string_view vk = TARVEL_FILL_ICON(
    "<path fill-rule='evenodd' d='M5 2h14a3 3 0 0 1 3 3v14a3 3 0 0 1-3 3H5a3 3 0 0 1-3-3V5a3 3 0 0 1 3-3z"
    "M12.6 16.5c-4.4 0-7-3-7.1-8h2.2c.1 3.7 1.7 5.2 3 5.5V8.5h2.1v3.2c1.3-.1 2.6-1.6 3.1-3.2h2"
    "c-.3 2-1.7 3.4-2.8 4 1.1.5 2.8 1.8 3.4 4h-2.3c-.5-1.5-1.7-2.7-3.4-2.9v2.9z'/>");
// Written without the macros, as it has its own 62 by 60 grid and its own colours. Painting order
// matters: two faint squares set lower act as a shadow under the gradient square, and the white
// bars cover a faint copy of themselves shifted down by 1. The fill url(#g) must keep matching the
// gradient's id.
const std::string_view logo =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 62 60'>"
    "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'><stop offset='0' stop-color='#7A5CF0'/>"
    "<stop offset='0.55' stop-color='#3B6BF0'/><stop offset='1' stop-color='#22C3E6'/></linearGradient></defs>"
    "<rect x='5' y='6' width='52' height='52' rx='14' fill='#1A1C20' fill-opacity='0.12'/>"
    "<rect x='5' y='4.5' width='52' height='52' rx='14' fill='#1A1C20' fill-opacity='0.08'/>"
    "<rect x='5' y='3' width='52' height='52' rx='14' fill='url(#g)'/>"
    "<g fill='#fff'><circle cx='19' cy='19' r='3'/><circle cx='31' cy='19' r='3'/><circle cx='43' cy='19' r='3'/>"
    "<circle cx='19' cy='31' r='3'/></g>"
    "<path d='M29 31h14M19 43h24' stroke='#1A1C20' stroke-opacity='0.15' stroke-width='4' stroke-linecap='round' "
    "transform='translate(0 1)'/>"
    "<path d='M29 31h14M19 43h24' stroke='#fff' stroke-width='4' stroke-linecap='round'/></svg>";


const std::string_view stopwatch = TARVEL_STROKE_ICON(
    "<circle cx='12' cy='14' r='7'/><path d='M12 14V10.5M12 14l2.5 1.5M10 3h4M12 3v4'/>");
const std::string_view check = TARVEL_STROKE_ICON("<path d='M4 12.5l5 5L20 6.5'/>");
// The links start and stop at the edges of the rings, not at their centres, because the rings are
// hollow and would show the line inside.
const std::string_view share = TARVEL_STROKE_ICON(
    "<circle cx='18' cy='5' r='2.5'/><circle cx='6' cy='12' r='2.5'/><circle cx='18' cy='19' r='2.5'/>"
    "<path d='M8.2 10.8l7.6-4.4M8.2 13.2l7.6 4.4'/>");

#undef TARVEL_STROKE_ICON
#undef TARVEL_FILL_ICON

}  // namespace tarvel::desktop::icons
