#pragma once
// The program's icon artwork as SVG source text. Icons are single-colour and tinted by the
// widget that draws them; the tooltip table recognises an icon by its whole source text.

#include <string_view>

namespace tarvel::desktop::icons {

// Board screen and toolbar icons that carry a tooltip.
extern const std::string_view objects, board_settings, summon, remote_cursors, participants, report_problem, undo,
    redo, trash, lock, unlock, broadcast, group, ungroup, bring_front, send_back, merge_cells, open_link, copy_link,
    download, spread_pages, replace_image, image_mode, remove_side_image, card_horizontal, card_vertical, stroke, fill,
    style, line_style, text_style, align, vertical_align, line_height, text_color, text_highlight, text_background,
    bullet_list, numbered_list;

// Icons without a tooltip.
extern const std::string_view close, house, grid, list, folder, magnifier, person, exit, plus, upload, more_dots,
    star, arrow_left, envelope, google, yandex, vk, logo, stopwatch, check, share;

}  // namespace tarvel::desktop::icons
