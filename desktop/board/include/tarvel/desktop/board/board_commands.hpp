#pragma once
// What the application does to the active board: property patches, the selection's
// link, table lines, mind-map node actions, sticker reactions, the voting setting, PDF pages and icons. Each works on the active
// board's session and does nothing without one; ids are stable ids, and ids that
// resolve to no live element are skipped. None may be called with the registry borrowed.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::desktop::board {

// Native text formatting of a text being edited, else the plugin's property patch.
void apply_element_props(std::string_view element_type, std::span<const std::uint64_t> ids, nlohmann::json patch);

// The colour a native "textColor" or "bgColor" value sets: a string as it is, an array of
// three or more channels as "#RRGGBB"; none (clearing the attribute) for anything else.
std::optional<std::string> native_format_color(const nlohmann::json& value);

// Sets the trimmed URL as the link of every selected element (with the favicon URL when the
// caller has one), or removes their links for a blank URL; one undoable change.
void set_selection_link(std::string_view url, const std::optional<std::string>& favicon_url);
// The commands of that change for the host's current selection.
std::vector<core::WorldCommand> selection_link_commands(renderer::CanvasHost& host, std::string_view url,
                                                        const std::optional<std::string>& favicon_url);

// Axis 0 is a column, 1 a row.
void add_table_line(std::uint64_t table_id, int axis, std::optional<std::uint64_t> position);
void select_table_line(std::uint64_t table_id, int axis, std::uint64_t index);
// Builds the insertion commands; the table plugin's own by default.
using TableLineSync = std::function<std::vector<core::WorldCommand>(core::World&, core::Entity, int,
                                                                    std::optional<std::uint64_t>)>;
void set_table_line_sync(TableLineSync sync);  // an empty function restores the plugin's

// A mind-map node's hover action ("child", "sibling", "branch" or "collapse", with a side name
// or none) as one undoable change, after which the maps are laid out again.
void apply_mindmap_action(std::uint64_t node_id, std::string_view verb, const std::optional<std::string>& side);

void toggle_sticker_reaction(std::uint64_t sticker_id, std::string_view emoji, const std::string& user_id,
                             const std::string& display_name);

// Hands the voting state to the host as its setting "voting".
void set_voting_setting(const nlohmann::json& value);

// Pages 2..n of a PDF whose first page is on the board.
struct PdfImportRequest {
  std::string doc_id;
  std::uint64_t page_count = 0;
  float width = 595.5f;
  float height = 842.25f;
  float x = 0.0f, y = 0.0f;
  float step_x = 0.0f, step_y = 0.0f;
  std::string url_template;
  std::string source_object_key;
  std::string source_name;
};
// The layout from a "pdf" command's properties: size, origin and the steps with the gap
// max(0.06 × height, 20).
PdfImportRequest pdf_import_request(const nlohmann::json& props);
// The template with every "{n}" replaced by the page index in decimal.
std::string pdf_page_url(std::string_view url_template, std::uint64_t index);
// The "pdf" tool's options for page `index` (rows of 10).
nlohmann::json pdf_page_options(const PdfImportRequest& request, std::uint64_t index);
void pdf_import_task(const PdfImportRequest& request);

// Icon and emoji insertion: the "svg" plugin preloads the atlas, then its tool is selected.
void preload_atlas_task(const std::string& atlas, const nlohmann::json& options);

}  // namespace tarvel::desktop::board
