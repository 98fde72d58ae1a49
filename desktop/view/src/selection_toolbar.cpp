/*
 * Builds the toolbar that floats beside the selection and the popups that hang below it. Each
 * section adds its buttons only when the selection suits it; the declared widths of the resulting
 * items then decide the toolbar's width, its position and where a popup attaches. Nothing is
 * measured, so a widget that is wider or narrower than its declared width puts the centring and
 * the popups off. Popup ids tie the parts together: a button toggles an id, its item carries the
 * same id, and selection_popup builds the card for it.
 */
#include "tarvel/desktop/view/selection_toolbar.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/state/board_chrome.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/desktop/widgets/spinner.hpp"
#include "toolbar_icons.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/picture.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fixed;
namespace ti = toolbar_icons;

namespace {

using Items = std::vector<ToolbarItem>;

bool open_is(const AppState& s, std::string_view id) { return s.open_popup && *s.open_popup == id; }

// The 32 is the button's width as used in the position arithmetic. An item without a popup id can
// never be the anchor of a popup.
void add_icon(Items& items, std::string_view icon, Message message, bool active = false) {
  items.push_back({widgets::tool_icon_button(icon, std::move(message), active), 32, std::nullopt});
}

// An icon whose press toggles its popup; the tooltip comes from the icon (none for most), and
// none while the popup is open: it would cover the popup's title.
void add_popup_icon(Items& items, const AppState& s, std::string_view icon, std::string_view popup) {
  const bool open = open_is(s, popup);
  items.push_back({widgets::tool_icon_button(icon, Message(Message::TogglePopup{popup}), open, !open), 32, popup});
}

// The id is given twice on purpose: the button gets it for its press, and the item gets it so that
// popup_anchors can find the swatch.
void add_popup_swatch(Items& items, const AppState& s, const std::string& color, std::string_view popup) {
  items.push_back({color_swatch_button(color, open_is(s, popup), popup), 30, popup});
}

// The lookup returns a raw pointer, but the image widget is built from the owning pointer, so the
// loop finds the owner by comparing addresses. When no frame is available, a short text takes the
// place of the picture.
ui::Element loading_indicator(std::uint32_t ms) {
  const widgets::SpinnerAnimation& animation = widgets::embedded_gif_frames();
  if (const ui::ImageData* frame = widgets::spinner_frame_at(animation, ms)) {
    for (const auto& f : animation.frames)
      if (f.get() == frame)
        return ui::container(ui::Image(f).width(Fixed(18)).height(Fixed(18))).width(Fixed(22)).center();
  }
  return ui::container(ui::text("загрузка…").size(11).color(kMutedColor)).padding({5, 4, 5, 4});
}

void media_section(Items& items, Selection sel, const ToolbarBoard& board) {
  if (sel.size() != 1 || (sel[0].entity_type != "audio" && sel[0].entity_type != "video")) return;
  const auto ids = collect_selected_ids(sel);
  if (ids.empty()) return;
  // The callback may be unset in a ToolbarBoard, so it is tested before the call; without it the
  // button shows as inactive.
  const bool shared = board.playback_shared && board.playback_shared(ids.front());
  add_icon(items, icons::broadcast, Message::ToggleSelectedMediaPlayback{ids.front()}, shared);
}

void layout_section(Items& items, const AppState& s, Selection sel) {
  if (!selection_is_single_layout(sel)) return;
  const LayoutSortProps p = selection_layout_props(sel);
  // Starts as the raw key, so a sort key that is missing from the available options still gets a
  // readable chip instead of an empty one.
  std::string label = p.key;
  for (const auto& [key, option] : p.available)
    if (key == p.key) {
      label = option;
      break;
    }
  items.push_back({dropdown_chip("Sort: " + label, 156, open_is(s, "layout-sort"), Message::TogglePopup{"layout-sort"}),
                   156, "layout-sort"});
  // A manual order has no direction, so its chip is left out. For any other key, every direction
  // except "desc" reads as "Asc".
  if (p.key != "manual") {
    items.push_back({dropdown_chip(std::string("Dir: ") + (p.direction == "desc" ? "Desc" : "Asc"), 92,
                                   open_is(s, "layout-dir"), Message::TogglePopup{"layout-dir"}),
                     92, "layout-dir"});
  }
}

// The button appears for two or more selected elements that are all table cells. When the range
// cannot be merged it stays in place, greyed and without a press message, so the toolbar does not
// change width as the range changes. Padding 7 + icon 18 + padding 7 gives the declared 32.
void merge_section(Items& items, Selection sel, const ToolbarBoard& board) {
  if (sel.size() < 2 || !std::ranges::all_of(sel, [](const SelectedElement& e) { return e.entity_type == "table-cell"; }))
    return;
  const bool enabled = board.cells_mergeable;
  Color tint = enabled ? kTextColor : Color{0.600f, 0.600f, 0.600f, 0.5f};
  ui::Button b = ui::button(widgets::icon_svg(icons::merge_cells, 18).tint(tint))
                     .padding(7)
                     .style(widget_style_r8_enabled_hover(tint, enabled));
  if (enabled) b.on_press(Message(Message::MergeTableCells{}));
  items.push_back({widgets::with_tooltip(std::move(b), "Объединить ячейки", widgets::TooltipSide::Below), 32, std::nullopt});
}

// Strokes other than lines get a single button whose popup id is the tool id, which is how
// selection_popup recognises it. A line gets three controls, for arrow, style and colour, each
// with its own id.
void stroke_section(Items& items, const AppState& s, Selection sel) {
  const auto kind = selection_stroke_kind(sel);
  if (!kind) return;
  if (kind->tool_id != "line") {
    add_popup_icon(items, s, icons::style, kind->tool_id);
    return;
  }
  const StrokeProps p = selection_stroke_props(sel, "line");
  const bool open = open_is(s, "line-arrow");
  const Color tint = open ? kAccentColor : kTextColor;
  // Any arrow value other than the three known ones reads as "None".
  const char* label = p.arrow == "both" ? "Both" : p.arrow == "end" ? "End" : p.arrow == "start" ? "Start" : "None";
  items.push_back({ui::button(ui::text(label).size(13).color(tint))
                       .padding({6, 10, 6, 10})
                       .style(widget_style_r6_select_tinted(tint, open))
                       .on_press(Message(Message::TogglePopup{"line-arrow"})),
                   52, "line-arrow"});
  add_popup_icon(items, s, icons::line_style, "line-style");
  add_popup_swatch(items, s, p.color, "line-color");
}

// Runs only when the whole selection is text. The controls show the common properties returned by
// selection_text_props, while the size field shows the text being typed, which is kept in the
// state until it is submitted.
void text_section(Items& items, const AppState& s, Selection sel, const ToolbarBoard& board) {
  if (!selection_is_all_text(sel)) return;
  const TextProps p = selection_text_props(sel);
  // A font id outside the toolbar's list is shown as roboto. The loading check below uses the same
  // substitute, so the chip and the indicator always speak of the same font.
  const bool known = std::ranges::find(kToolbarFonts, std::string_view(p.font_id)) != kToolbarFonts.end();
  const std::string_view font = known ? std::string_view(p.font_id) : std::string_view("roboto");
  items.push_back({dropdown_chip(std::string(font_display_name(font)), 116, open_is(s, "font"),
                                 Message::TogglePopup{"font"}),
                   116, "font"});
  if (board.font_loading && board.font_loading(font)) items.push_back({loading_indicator(board.spinner_ms), 22, std::nullopt});
  // Steps down by 2 but not below 4: size 5 would give 3 and is sent as 4. The plus button has no
  // upper limit here.
  items.push_back({widgets::glyph_button("−", Message::SetFontSize{std::max(p.font_size - 2, 4)}), 28, std::nullopt});
  items.push_back({ui::text_input("", s.font_size_input)
                       .size(13)
                       .width(Fixed(40))
                       .padding({5, 4, 5, 4})
                       .on_input([](std::string text) { return Message(Message::FontSizeInputChanged{std::move(text)}); })
                       .on_submit(Message(Message::SubmitFontSizeInput{})),
                   40, std::nullopt});
  items.push_back({widgets::glyph_button("+", Message::SetFontSize{p.font_size + 2}), 28, std::nullopt});
  items.push_back(toolbar_separator());
  add_popup_icon(items, s, icons::text_style, "text-deco");
  add_popup_icon(items, s, icons::align, "text-halign");
  add_popup_icon(items, s, icons::vertical_align, "text-valign");
  add_popup_icon(items, s, ti::text_rotation, "text-rotation");
  add_popup_icon(items, s, icons::line_height, "text-lh");
  items.push_back(toolbar_separator());
  add_popup_icon(items, s, icons::text_color, "text-color");
  add_popup_icon(items, s, icons::text_highlight, "text-bg");
  // The background fill is offered for one plain text element only, not for several or for other
  // elements that count as text.
  if (sel.size() == 1 && sel[0].entity_type == "text") add_popup_icon(items, s, icons::text_background, "text-fill");
  items.push_back(toolbar_separator());
  add_icon(items, icons::bullet_list, Message::ToggleListStyle{"bulletList"});
  add_icon(items, icons::numbered_list, Message::ToggleListStyle{"numberedList"});
}

// The is_frame flag adds the two title swatches; selection_popup handles their ids with the same
// single shape test as stroke and fill.
void shape_section(Items& items, const AppState& s, Selection sel, bool is_frame) {
  if (!selection_is_single_shape(sel)) return;
  const ShapeProps p = selection_shape_props(sel);
  add_popup_icon(items, s, icons::stroke, "stroke");
  add_popup_icon(items, s, icons::fill, "fill");
  if (is_frame) {
    add_popup_swatch(items, s, p.title_color, "title-color");
    add_popup_swatch(items, s, p.title_fill_color, "title-fill");
  }
}

// A note has no outline of its own: its colour is the one fill it offers.
void sticker_section(Items& items, const AppState& s, Selection sel) {
  if (selection_is_single_sticker(sel)) add_popup_icon(items, s, icons::fill, "fill");
}

void mind_map_section(Items& items, const AppState& s, Selection sel) {
  if (!selection_is_single_mind_map_node(sel)) return;
  const MindMapProps p = selection_mind_map_props(sel);
  add_popup_icon(items, s, ti::node_shape, "mm-shape");
  add_popup_swatch(items, s, p.branch_color, "mm-color");
  // Direction, automatic layout and connector style are offered on the root node only.
  if (!p.is_root) return;
  // These buttons send the value to switch to, not a toggle: a horizontal map sends "vertical".
  // The last argument lights the button from the current value.
  add_icon(items, ti::tree, Message::SetMindMapDirection{p.direction == "horizontal" ? "vertical" : "horizontal"},
           p.direction == "vertical");
  add_icon(items, ti::auto_layout, Message::SetMindMapAuto{!p.auto_layout}, p.auto_layout);
  const bool elbow = p.connector_style == "elbow";
  add_icon(items, elbow ? ti::elbow : ti::curve, Message::SetConnectorStyle{elbow ? "curved" : "elbow"}, elbow);
}

void task_card_section(Items& items, const AppState& s, Selection sel) {
  if (!selection_is_single_task_card(sel)) return;
  const TaskCardProps p = selection_task_card_props(sel);
  add_popup_swatch(items, s, p.color, "tc-color");
  add_popup_icon(items, s, ti::status, "tc-status");
  add_popup_icon(items, s, ti::calendar, "tc-date");
  add_popup_icon(items, s, ti::assignee, "tc-assignee");
  add_popup_icon(items, s, ti::tag, "tc-tags");
}

void flip_card_section(Items& items, Selection sel) {
  if (!selection_is_single_flip_card(sel)) return;
  const FlipCardModes m = selection_flip_card_modes(sel);
  // The icon shows the orientation a press leads to: a vertical card shows the horizontal icon.
  add_icon(items, m.orientation == "vertical" ? icons::card_horizontal : icons::card_vertical,
           Message::ToggleFlipCardOrientation{});
  add_icon(items, icons::replace_image, Message::ChooseFlipCardImage{});
  // The image mode and removal buttons make sense only once there is an image; choosing one is
  // possible at any time.
  if (m.has_image) {
    add_icon(items, icons::image_mode, Message::ToggleFlipCardImageMode{}, m.image_mode == "cover");
    add_icon(items, icons::remove_side_image, Message::RemoveFlipCardImage{});
  }
}

void file_section(Items& items, Selection sel) {
  const auto kind = selection_media_kind(sel);
  if (!kind) return;
  if (*kind == "pdf") {
    const SelectionFileInfo info = selection_file_info(sel, "pdf");
    add_icon(items, ti::chevron_left, Message::SetPdfPage{-1});
    // The page index counts from 0 and the label from 1, so index 0 of 5 pages reads "1 / 5". The
    // arrows on either side send a step of -1 or 1 without looking at the page limits.
    items.push_back({ui::container(ui::text(std::to_string(info.page_index + 1) + " / " + std::to_string(info.page_count)).size(12))
                         .width(Fixed(46))
                         .height(Fixed(28))
                         .center(),
                     46, std::nullopt});
    add_icon(items, ti::chevron_right, Message::SetPdfPage{1});
    if (info.page_count >= 2) add_icon(items, icons::spread_pages, Message::InsertPdfPages{});
  }
  // Saving is offered for every media kind, PDF included.
  add_icon(items, icons::download, Message::SaveSelectedFile{});
}

// The actions that do not depend on one element type. Reordering is left out for a single frame,
// aligning and grouping need two elements, and ungrouping needs a group in the selection.
void common_section(Items& items, const AppState& s, Selection sel, bool is_frame) {
  if (sel.size() == 1) {
    add_icon(items, icons::copy_link, Message::CopyElementLink{});
    const auto url = selection_link_url(sel);
    // No tooltip over the link popup's address field while it is open.
    items.push_back({widgets::tool_icon_button(icons::open_link, Message(Message::ToggleLinkPopup{}), url && !url->empty(),
                                               !s.link_popup_open),
                     32, "__link"});
  }
  add_icon(items, icons::trash, Message::DeleteSelection{});
  add_icon(items, icons::lock, Message::ToggleLockSelection{true});
  if (!is_frame) {
    add_icon(items, icons::send_back, Message::ReorderSelection{-1});
    add_icon(items, icons::bring_front, Message::ReorderSelection{1});
  }
  if (sel.size() >= 2) {
    add_popup_icon(items, s, ti::align_many, "align");
    add_icon(items, icons::group, Message::GroupSelection{});
  }
  if (selection_has_type(sel, "group")) add_icon(items, icons::ungroup, Message::UngroupSelection{});
}

}  // namespace

// Collects the board's part of the toolbar's input, so that toolbar_items and the position
// arithmetic can work from plain values. The two callbacks are asked only when a section needs an
// answer, and without shared board data cells_mergeable keeps its default.
ToolbarBoard toolbar_board(const AppState& state) {
  ToolbarBoard board;
  board.viewport = board::board_viewport_size();
  // The loop starts when the animation is decoded; the count of milliseconds wraps.
  static const auto decoded = [] {
    widgets::embedded_gif_frames();
    return std::chrono::steady_clock::now();
  }();
  board.spinner_ms = std::uint32_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - decoded).count());
  board.bounds = state.selection_bounds;
  if (const auto shared = board::current_board_shared()) board.cells_mergeable = shared->table_range_mergeable;
  board.font_loading = [](std::string_view font) { return board::board_font_loading(std::string(font)); };
  board.playback_shared = [](std::uint64_t id) { return board::is_media_playback_shared(id); };
  return board;
}

std::vector<ToolbarItem> toolbar_items(const AppState& s, const ToolbarBoard& board) {
  Items items;
  const Selection sel = s.selection ? Selection(*s.selection) : Selection();
  // One locked element is enough to reduce the toolbar to the unlock button, so no editing action
  // is offered for a mixed selection.
  if (std::ranges::any_of(sel, [](const SelectedElement& e) { return e.locked; })) {
    add_icon(items, icons::unlock, Message::ToggleLockSelection{false});
    return items;
  }
  const bool is_frame =
      sel.size() == 1 && (sel[0].entity_type == "frame" || std::ranges::find(sel[0].capabilities, "frame") != sel[0].capabilities.end());
  // The order of these calls is the order of the buttons from left to right. Each section checks
  // the selection itself, so several may add items and most add none.
  media_section(items, sel, board);
  layout_section(items, s, sel);
  merge_section(items, sel, board);
  stroke_section(items, s, sel);
  text_section(items, s, sel, board);
  shape_section(items, s, sel, is_frame);
  sticker_section(items, s, sel);
  mind_map_section(items, s, sel);
  task_card_section(items, s, sel);
  flip_card_section(items, sel);
  file_section(items, sel);
  // The separator is added only after a section has put something in, so the toolbar never begins
  // with one.
  if (!items.empty()) items.push_back(toolbar_separator());
  common_section(items, s, sel, is_frame);
  return items;
}

// The 12 is the side padding of 6 twice, and each gap between items is 6, as in selection_toolbar.
// Items of 32, 32 and 30 give 12 + 94 + 2 * 6 = 118.
float toolbar_width(std::span<const ToolbarItem> items) {
  float w = 12;
  for (const ToolbarItem& i : items) w += i.width;
  if (!items.empty()) w += 6 * float(items.size() - 1);
  return w;
}

// Centres the toolbar on the selection, then keeps it within the usable span. With x from 100 to
// 300 and a width of 160, the wanted left edge is 200 - 80 = 120.
ui::Point toolbar_position(float width, const std::array<float, 4>& bounds, const std::array<float, 2>& viewport) {
  const auto [vw, vh] = viewport;
  const auto [x0, y0, x1, y1] = bounds;
  // The span of one axis the toolbar may use: between the chrome's insets when it fits there.
  const auto span = [](float size, float lead, float trail, float extent) {
    // The insets count only if the toolbar and a margin of 8 on both sides fit between them;
    // otherwise the whole viewport less those margins is used.
    return size - lead - trail >= extent + 16 ? std::pair{lead + 8, size - trail - 8} : std::pair{8.0f, size - 8};
  };
  const auto [left, right] = span(vw, kBoardChromeInsets.left, kBoardChromeInsets.right, width);
  const auto [top, bottom] = span(vh, kBoardChromeInsets.top, kBoardChromeInsets.bottom, 40);
  // The inner max keeps the upper limit from falling below the lower one, which std::clamp does
  // not allow; a toolbar that is too wide then starts at the left limit.
  const float x = std::clamp((x0 + x1) / 2 - width / 2, left, std::max(right - width, left));
  // The toolbar is taken as 40 high, so 62 above leaves a gap of 22, the same as below.
  const float above = y0 - 62, below = y1 + 22;
  // Above is preferred, then below. If neither fits, the clamp moves the upper position to the top
  // limit, where it may cover the selection.
  float y = above >= top ? above : below + 40 <= bottom ? below : above;
  y = std::clamp(y, top, std::max(bottom - 40, top));
  return {x, y};
}

// Walks the items with the same padding and gaps as toolbar_width, so r is the left edge of each
// item inside the toolbar. Widths 32, 32 and 30 start at 6, 44 and 82. The popup anchor stays
// unset when no item carries the open id.
PopupAnchors popup_anchors(std::span<const ToolbarItem> items, const std::optional<std::string>& open_popup) {
  PopupAnchors anchors;
  float r = 6;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& popup = items[i].popup;
    if (popup && open_popup && *popup == *open_popup) anchors.popup = r;
    if (popup && *popup == "__link") anchors.link = r;
    r += items[i].width + (i + 1 < items.size() ? 6 : 0);
  }
  return anchors;
}

// Needs an open board tab and a selection; otherwise there is no toolbar at all. The result is a
// stack that fills the view, with the toolbar first and the popups above it.
std::optional<ui::Element> selection_toolbar(const AppState& state, const ToolbarBoard& board) {
  const auto board_id = active_board_tab_id(state);
  if (!board_id || !board::is_board_open(*board_id) || !state.selection) return std::nullopt;
  std::vector<ToolbarItem> items = toolbar_items(state, board);
  const float width = toolbar_width(items);
  const ui::Point at = toolbar_position(width, board.bounds, board.viewport);
  const PopupAnchors anchors = popup_anchors(items, state.open_popup);
  ui::Flex row = ui::row().spacing(6).align_items(Alignment::Center);
  for (ToolbarItem& item : items) row.push(std::move(item.widget));
  std::vector<ui::Element> layers;
  layers.push_back(widgets::anchored_overlay(
      ui::container(std::move(row)).padding({4, 6, 4, 6}).style(widget_style_r12_shadow), at.x, at.y));
  // The anchor is set only when open_popup holds a value, so the dereference below is valid. A
  // popup needs both its button among the items and a card from selection_popup.
  if (anchors.popup) {
    if (auto popup = selection_popup(state, *state.open_popup, board.font_loading)) {
      // The popup sits 44 below the toolbar's top, which is its height of 40 plus a gap of 4.
      layers.push_back(widgets::anchored_overlay(
          std::move(*popup), popup_left(board.viewport[0], board.viewport[1], at.x + *anchors.popup), at.y + 44));
    }
  }
  // The link popup has its own flag and anchor, apart from open_popup, and applies to a single
  // element only.
  if (state.selection->size() == 1 && state.link_popup_open) {
    layers.push_back(widgets::anchored_overlay(link_popup(state, *state.selection),
                                               popup_left(board.viewport[0], board.viewport[1], at.x + anchors.link),
                                               at.y + 44));
  }
  return ui::stack(std::move(layers)).width(ui::Fill).height(ui::Fill);
}

std::optional<ui::Element> selection_toolbar(const AppState& state) {
  return selection_toolbar(state, toolbar_board(state));
}

}  // namespace tarvel::desktop::view
