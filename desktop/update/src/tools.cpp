// Tool choice and tool options: the palette, the options panel and the three tools that
// place an element at once.
#include <array>
#include <string_view>
#include <utility>

#include "actions.hpp"
#include "board_ops.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/desktop/board/controls.hpp"
#include "families.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Ids that open a popup in select_tool. An id outside the list, such as "text", closes whichever
// popup is open.
constexpr std::array<std::string_view, 11> kGroups = {"select", "draw",      "shape", "line",  "sticker", "frame",
                                                      "table",  "animation", "media", "svg",   "cards"};
// Entries whose tool is chosen inside their popup.
constexpr std::array<std::string_view, 7> kChosenInPopup = {"draw", "frame", "table", "animation", "media", "svg",
                                                            "cards"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view id) {
  for (std::string_view item : list)
    if (item == id) return true;
  return false;
}

// Turns the whole-number percentages held in the state into the fractions sent to the board: 35
// becomes 0.35. The value is not clamped here.
float percent(std::int32_t value) { return static_cast<float>(value) / 100.0f; }

// Choosing a group opens its popup and choosing it again closes it: the first "shape" sets
// open_tool_group to "shape", the second resets it, and current_tool is "shape" both times.
AppTask select_tool(AppState& state, std::string_view group) {
  // The user's choice is newer than any tool the canvas reported before it, popup groups too.
  (void)board::take_reported_tool();
  // Must be worked out before open_tool_group changes below; afterwards the popup would already
  // count as open and the icon manifest would not be requested.
  const bool opening_svg = group == "svg" && state.open_tool_group != "svg";
  if (one_of(kGroups, group) && state.open_tool_group != group) {
    state.open_tool_group = std::string(group);
  } else {
    // Reached for a second choice of the open group and also for ids that have no popup at all.
    state.open_tool_group.reset();
  }
  // Follows the popup state just set, so the native surface is suppressed exactly while a group is
  // open.
  set_native_surface_suppressed(state.open_tool_group.has_value());
  // "cards" only opens its popup and is not a tool of its own, so the previous tool stays current.
  if (group != "cards") state.current_tool = group;
  // For groups whose tool is chosen inside the popup the board is not told yet; it keeps its
  // present tool until a choice is made there.
  if (!one_of(kChosenInPopup, group)) sync_board_tool(state);
  // Picks the set that belongs to the tab in view. The manifest is loaded only when the svg popup
  // is opening and that set has no names yet.
  const PickerSet& shown = state.picker_tab == PickerTab::Emoji ? state.emoji_picker : state.icon_picker;
  if (opening_svg && !shown.names) return load_icon_manifest(shell::asset_base(), state.picker_tab == PickerTab::Emoji);
  return AppTask::none();
}

// Each drawing tool keeps its own colour. Any current tool other than highlighter or freedraw
// changes the pen's colour.
void set_drawing_color(AppState& state, std::string_view color) {
  if (state.current_tool == "highlighter") state.highlighter_color = color;
  else if (state.current_tool == "freedraw") state.freedraw_color = color;
  else state.pen_color = color;
}

// Taking the picker out of the state closes it and gives its sticker id in one step; with no
// picker open the emoji is ignored.
void pick_reaction_emoji(AppState& state, std::string_view emoji) {
  const auto picker = std::exchange(state.reaction_picker, std::nullopt);
  if (!picker) return;
  toggle_reaction_as_current_user(state, picker->sticker_id, emoji);
}

}  // namespace

// Builds the options object that goes with the current tool when it is sent to the board. Opacity,
// smoothing and thinning are converted from percentages, while thickness and size go as they are.
// A tool without options here, such as "text", gets an empty object rather than null.
json tool_options(const AppState& state) {
  const std::string_view tool = state.current_tool;
  if (tool == "select")
    return {{"authorDisplayName", ""}, {"authorUserId", ""}, {"selectionMode", state.select_mode}};
  if (tool == "pen") return {{"color", state.pen_color}, {"opacity", 1.0f}, {"thickness", state.pen_thickness}};
  if (tool == "highlighter")
    return {{"color", state.highlighter_color},
            {"opacity", percent(state.highlighter_opacity)},
            {"thickness", state.highlighter_thickness}};
  if (tool == "freedraw")
    return {{"color", state.freedraw_color},
            {"size", state.freedraw_size},
            {"smoothing", percent(state.freedraw_smoothing)},
            {"thinning", percent(state.freedraw_thinning)}};
  if (tool == "shape") return {{"shapeType", state.shape_kind}};
  if (tool == "line") return {{"arrow", state.line_arrow}, {"lineType", state.line_style}};
  if (tool == "sticker") return {{"authorDisplayName", ""}, {"authorUserId", ""}, {"color", state.sticker_color}};
  if (tool == "flip-card") return {{"orientation", "vertical"}};
  return json::object();
}

// Sends the tool and its options together, so state changes have to be made before this call to be
// part of it.
void sync_board_tool(const AppState& state) { board::set_board_tool(std::string(state.current_tool), tool_options(state)); }

// The cases end in two ways: those that break reach the common sync at the bottom and resend the
// current tool with its new options, while those that return skip it because they tell the board
// themselves or have nothing to send. A new option setter should break.
AppTask update_tools(AppState& state, Message& message) {
  switch (message.kind()) {
    case Message::Kind::SelectTool: return select_tool(state, message.get<Message::SelectTool>().id);
    case Message::Kind::SelectDrawingTool:
      // Set before the sync, which reads it. The draw popup is left open, or opened, so the
      // surface is suppressed as well.
      state.current_tool = message.get<Message::SelectDrawingTool>().id;
      sync_board_tool(state);
      state.open_tool_group = "draw";
      set_native_surface_suppressed(true);
      return AppTask::none();
    case Message::Kind::SetDrawingColor: set_drawing_color(state, message.get<Message::SetDrawingColor>().color); break;
    case Message::Kind::SetPenThickness: state.pen_thickness = message.get<Message::SetPenThickness>().value; break;
    case Message::Kind::SetHighlighterThickness:
      state.highlighter_thickness = message.get<Message::SetHighlighterThickness>().value;
      break;
    case Message::Kind::SetHighlighterOpacity:
      state.highlighter_opacity = message.get<Message::SetHighlighterOpacity>().value;
      break;
    case Message::Kind::SetFreedrawSize: state.freedraw_size = message.get<Message::SetFreedrawSize>().value; break;
    case Message::Kind::SetFreedrawThinning:
      state.freedraw_thinning = message.get<Message::SetFreedrawThinning>().value;
      break;
    case Message::Kind::SetFreedrawSmoothing:
      state.freedraw_smoothing = message.get<Message::SetFreedrawSmoothing>().value;
      break;
    case Message::Kind::SetShapeToolKind: state.shape_kind = message.get<Message::SetShapeToolKind>().kind; break;
    // Style and arrow arrive in one message and are stored together, so the board gets one update
    // holding both.
    case Message::Kind::SetLineToolStyle: {
      const auto& style = message.get<Message::SetLineToolStyle>();
      state.line_style = style.style;
      state.line_arrow = style.arrow;
      break;
    }
    case Message::Kind::SetSelectToolMode: state.select_mode = message.get<Message::SetSelectToolMode>().mode; break;
    case Message::Kind::SetStickerColor:
      // Picking a colour picks a note of that colour: the stack is turned on again after it.
      state.sticker_color = message.get<Message::SetStickerColor>().color;
      state.sticker_stack = false;
      // Takes the place of the common sync for both sticker messages; the flag has to be settled
      // before the call.
      apply_sticker_tool_options(state);
      return AppTask::none();
    case Message::Kind::ToggleStickerStack:
      state.sticker_stack = !state.sticker_stack;
      apply_sticker_tool_options(state);
      return AppTask::none();
    case Message::Kind::PickReactionEmoji:
      pick_reaction_emoji(state, message.get<Message::PickReactionEmoji>().emoji);
      return AppTask::none();
    case Message::Kind::SpawnFramePreset: {
      const std::string_view preset = message.get<Message::SpawnFramePreset>().preset;
      state.frame_preset = preset;
      // Calls the board directly because tool_options has no entry for "frame" and would send an
      // empty object. The state's current_tool is not changed by this or by the table and
      // animation cases.
      board::set_board_tool("frame", json{{"focus", true}, {"size", preset}, {"spawn", true}});
      state.open_tool_group.reset();
      return AppTask::none();
    }
    case Message::Kind::SpawnTable: {
      const auto& size = message.get<Message::SpawnTable>();
      state.table_size = {size.rows, size.columns};
      board::set_board_tool("table", json{{"cols", size.columns}, {"rows", size.rows}, {"spawn", true}});
      state.open_tool_group.reset();
      return AppTask::none();
    }
    // Only records the size under the pointer as rows, then columns; nothing is placed or sent to
    // the board until SpawnTable arrives.
    case Message::Kind::HoverTableSize: {
      const auto& size = message.get<Message::HoverTableSize>();
      state.table_size = {size.rows, size.columns};
      return AppTask::none();
    }
    case Message::Kind::SpawnAnimation:
      // The path is moved out of the message, so the message must not be read for it afterwards.
      board::set_board_tool("animation", json{{"filePath", std::move(message.get<Message::SpawnAnimation>().path)}});
      state.open_tool_group.reset();
      return AppTask::none();
    default: return AppTask::none();
  }
  // The option setters all end here.
  sync_board_tool(state);
  return AppTask::none();
}

}  // namespace tarvel::desktop
