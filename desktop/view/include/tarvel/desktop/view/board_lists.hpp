#pragma once
// Boards as grid cards, compact cards and table rows, the small buttons they carry, the rules
// every dashboard page applies to its lists (search, project filter, the three sort orders,
// the owner label) and the blocks the pages are made of.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

enum class ListSortOrder : std::uint8_t { NewestFirst = 0, ByName = 1, OldestFirst = 2 };

// The sort order of a stored byte; an unknown byte sorts newest first.
ListSortOrder list_sort_order(std::uint8_t value);
std::string_view list_sort_label(ListSortOrder order);

// List rules. The filters keep the state's order and point into the state's lists.
std::vector<const BoardListItem*> search_boards(std::span<const BoardListItem> boards, std::string_view search);
std::vector<const ProjectListItem*> search_projects(std::span<const ProjectListItem> projects, std::string_view search);
std::vector<const BoardListItem*> filter_by_project(std::vector<const BoardListItem*> boards, std::string_view project_id);
// Stable: items that compare equal keep their order.
void sort_boards(std::vector<const BoardListItem*>& boards, ListSortOrder order);
void sort_projects(std::vector<const ProjectListItem*>& projects, ListSortOrder order);
// "You" for the signed-in user's boards, else the owner's name, else "—".
std::string owner_label(const BoardListItem& board, const std::optional<CurrentUser>& user);
// The name of the first loaded project with this id; empty when none.
std::string project_name_by_id(const std::optional<std::vector<ProjectListItem>>& projects, std::string_view id);

// The encoded preview pictures of boards, by board id.
using BoardPreviews = std::map<std::string, BoardPreview>;

// Page blocks.
ui::Element page_header(std::string title, std::string subtitle);
ui::Element section_card(std::string title, std::string subtitle, ui::Element content);
ui::Element labelled_field(std::string label, ui::Element control);
ui::Element icon_label_button(std::string_view icon, std::string label, Message message, bool primary);
ui::Element list_header_label(std::string text);

// Small buttons.
ui::Element more_button(Message message);
ui::Element board_more_button(const std::string& id, const std::string& title);
ui::Element project_more_button(const std::string& id, const std::string& name);
ui::Element favorite_star_icon(float size);
ui::Element view_mode_toggle(std::string_view mode, std::string_view current_mode, std::string_view icon, Message message);
ui::Element board_view_mode_toggle(std::string_view mode, std::string_view current_mode, std::string_view icon);

// Board forms.
ui::Element board_grid_card(const BoardListItem& board, const std::vector<std::uint8_t>* preview,
                            std::string project_line, std::string owner_line);
ui::Element board_compact_card(const BoardListItem& board, const std::vector<std::uint8_t>* preview);
ui::Element board_list_table(std::span<const BoardListItem* const> boards, const AppState& state);
// Rows of three cards, a short last row filled up with empty places.
ui::Element board_grid(std::span<const BoardListItem* const> boards, const AppState& state,
                       const std::function<std::string(const BoardListItem&)>& project_line_of);
// Cells of width Fill in rows of three, a short last row filled up with empty places.
ui::Element grid_of_three(std::vector<ui::Element> cells);
// Rows of one height: a list of more than `kRowsBuiltWhole` rows builds only those on screen (as
// tall as the first); a shorter one is laid out whole. The rows read the state the view was
// built from, which `update` changes only before the next view.
inline constexpr std::size_t kRowsBuiltWhole = 40;
ui::Element board_rows(std::size_t count, float spacing, std::function<ui::Element(std::size_t)> row);

// The preview of a board, if one was loaded.
const std::vector<std::uint8_t>* board_preview(const BoardPreviews& previews, const std::string& board_id);

}  // namespace tarvel::desktop::view
