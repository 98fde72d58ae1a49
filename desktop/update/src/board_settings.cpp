// The board header's title, settings and objects drop-downs: renaming in place, the grid,
// background, sticker authors and privacy mode, the image export with its notice, and the
// objects panel.

#include <array>
#include <cctype>
#include <filesystem>
#include <utility>

#include "actions.hpp"
#include "families.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/privacy_filter.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/network/board_tasks.hpp"
#include "tarvel/desktop/network/delay_tasks.hpp"
#include "tarvel/desktop/network/export_tasks.hpp"
#include "tarvel/desktop/platform/file_dialogs.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/group_bounds.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/log.hpp"
#include "proposed_file_name.hpp"
#include "trim.hpp"
#include "active_host.hpp"

namespace tarvel::desktop {
namespace {

// Returns none when the active tab holds no board. That check has to come first, because
// active_tab then indexes the tabs without a bounds check.
std::optional<std::string> active_tab_title(const AppState& state) {
  if (!active_board_tab_id(state)) return std::nullopt;
  return state.tabs[state.active_tab].title;
}

// Editing ends before any check, so a blank, unchanged or boardless submit also closes the field
// and leaves the old title in place.
AppTask submit_title(AppState& state) {
  state.board_title_editing = false;
  const std::string title(trim_unicode_space(state.board_title_input));
  const auto board = active_board_tab_id(state);
  if (title.empty() || !board) return AppTask::none();
  BoardTab& tab = state.tabs[state.active_tab];
  if (tab.title == title) return AppTask::none();
  // The tab and the board take the new title at once. The old one travels with the task, so that
  // title_answered can put it back if the service refuses.
  std::string previous = std::exchange(tab.title, title);
  board::set_board_title(*board, title);
  // Without a token the rename stays local and no request is made.
  if (!state.auth_token) return AppTask::none();
  return board_title_task(shell::api_base(), state.auth_token, *board, title, std::move(previous));
}

// A title the service refused is put back, unless the tab shows another one by now.
void title_answered(AppState& state, Message::BoardRenamed& renamed) {
  if (renamed.result || !renamed.title_change) return;
  const BoardTitleChange& change = *renamed.title_change;
  for (BoardTab& tab : state.tabs) {
    // Both the id and the refused title must match. After renames from A to B and then to C, a
    // refusal of B finds the tab showing C and leaves it alone.
    if (tab.id != change.board_id || tab.title != change.title) continue;
    tab.title = change.previous_title;
    board::set_board_title(change.board_id, change.previous_title);
  }
}

// The backend clears to the colour, and every render plugin that draws over it is told.
void set_board_background(renderer::CanvasHost& host, const std::array<std::uint8_t, 3>& rgb) {
  // Bytes from 0 to 255 become fractions from 0 to 1, so 51 gives 0.2.
  const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
  renderer::set_background_color(host, r, g, b);
  renderer::request_redraw(host);
}

// Each notice raises the generation, which lets dismiss_notice tell a timer started for an earlier
// notice from one that belongs to the notice now shown.
void show_notice(AppState& state, std::string text, bool error) {
  state.board_notice = BoardNotice{std::move(text), error};
  ++state.board_notice_generation;
}

// Closes the drop-down before the dialog opens, then starts the export only if there is an active
// board and the user chose a path.
AppTask start_image_export(AppState& state, std::string_view format) {
  state.open_header_dropdown.reset();
  const auto board = active_board_tab_id(state);
  if (!board) return AppTask::none();
  // The extension serves the file name and the notice only. For "jpeg" the file ends in "jpg"
  // while the task still receives "jpeg"; an unlisted format gets "png".
  const std::string_view extension = format == "jpeg" ? "jpg" : format == "svg" ? "svg" : format == "pdf" ? "pdf" : "png";
  const std::string title = state.tabs[state.active_tab].title;
  const std::string name = proposed_file_name(title);
  // Trimming here only tests for a blank name, which becomes "board"; any other name is used
  // untrimmed.
  const std::string stem = trim_unicode_space(name).empty() ? std::string("board") : name;
  // Modal: the window waits until the user has chosen.
  const auto path = platform::file_dialogs().save({"Сохранить", stem + "." + std::string(extension), std::nullopt});
  if (!path) return AppTask::none();
  std::string upper(extension);
  // The cast to unsigned char is required, since toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // No delay task goes with this notice. It stays until image_exported replaces it or it is
  // dismissed.
  show_notice(state, "Генерация " + upper + "…", false);
  return export_board_image_task(shell::api_base(), state.auth_token, *board, std::string(format), path->string(),
                                 std::nullopt);
}

// Replaces the progress notice with the outcome. A failure stays on screen because no timer is
// started for it, while a success gets a delay task that dismisses it.
AppTask image_exported(AppState& state, Message::BoardImageExported& exported) {
  if (!exported.result) {
    utils::log(utils::LogLevel::Warn, "tarvel::update", "export failed: " + exported.result.error());
    show_notice(state, "Ошибка экспорта", true);
    return AppTask::none();
  }
  const std::filesystem::path path(*exported.result);
  // A path that ends in a separator has no file name, so the whole path is shown instead.
  const std::string name = path.has_filename() ? path.filename().string() : *exported.result;
  show_notice(state, "Сохранено: " + name, false);
  // Must follow show_notice, which raises the generation. If it was 4 before, the timer carries 5
  // and matches the notice just shown.
  return notice_delay_task(state.board_notice_generation);
}

void dismiss_notice(AppState& state, const Message::DismissNotice& dismiss) {
  // A timer started for an earlier notice leaves a later one alone; the close button removes any.
  if (dismiss.notice && *dismiss.notice != state.board_notice_generation) return;
  state.board_notice.reset();
}

// Builds the filter from the state as it is now, so the caller must flip privacy_mode first.
void set_privacy(const AppState& state) {
  on_active_host([&](renderer::CanvasHost& host) {
    // The user's own elements stay theirs: only other owners' content is hidden.
    const std::string owner = state.current_user ? state.current_user->id : std::string();
    renderer::insert_host_resource(host, core::PrivacyFilter{owner, state.privacy_mode});
    renderer::request_full_refresh(host);
    renderer::request_redraw(host);
  });
}

// Moves the camera to an element's own bounds or, when it has none, to the box around its group
// members. An id that resolves to no living entity changes nothing.
void zoom_to_object(std::uint64_t id) {
  on_active_host([&](renderer::CanvasHost& host) {
    const auto e = renderer::resolve_entity_id(host, id);
    if (!e || !host.world.alive(*e)) return;
    // Has to run before the bounds are read below, so that a group's bounds are there to be found.
    renderer::ensure_group_bounds(host, *e);
    auto bounds = core::element_world_bounds(host.behaviors(), host.world, *e);
    if (!bounds) {
      if (const auto* members = host.world.get<core::GroupMembers>(*e)) {
        for (core::Entity m : members->members) {
          if (!host.world.alive(m)) continue;
          const auto b = core::element_world_bounds(host.behaviors(), host.world, m);
          if (!b) continue;
          // The first member with bounds starts the box and later ones widen it: x ranges 0 to 10
          // and 5 to 30 give 0 to 30. Dead members and members without bounds are skipped.
          if (!bounds) bounds = *b;
          bounds->min_x = std::min(bounds->min_x, b->min_x);
          bounds->min_y = std::min(bounds->min_y, b->min_y);
          bounds->max_x = std::max(bounds->max_x, b->max_x);
          bounds->max_y = std::max(bounds->max_y, b->max_y);
        }
      }
    }
    // With no bounds from the entity or its members, the camera stays where it is.
    if (bounds) renderer::zoom_to_bounds(host, *bounds);
  });
}

}  // namespace


// Each case writes the application state before it passes the value to the active canvas, so the
// state holds the choice independently of the host call. Only the title submit and the export
// cases can return a task; the others fall through to the empty one at the end.
AppTask update_board_settings(AppState& state, Message& message) {
  using K = Message::Kind;
  switch (message.kind()) {
    case K::StartBoardTitleEdit:
      // Editing starts from the title shown on the tab, or from an empty field when no board is
      // active.
      state.board_title_input = active_tab_title(state).value_or(std::string());
      state.board_title_editing = true;
      state.open_header_dropdown.reset();
      break;
    case K::BoardTitleInputChanged:
      state.board_title_input = std::move(message.get<Message::BoardTitleInputChanged>().text);
      break;
    case K::SubmitBoardTitle: return submit_title(state);
    case K::SetGridType: {
      state.board_grid_type = message.get<Message::SetGridType>().grid;
      const nlohmann::json value{{"gridType", state.board_grid_type}};
      on_active_host([&](renderer::CanvasHost& host) { renderer::set_host_setting(host, "grid", value); });
      break;
    }
    case K::SetBackgroundColor: {
      const auto& c = message.get<Message::SetBackgroundColor>();
      state.board_background_color = {c.r, c.g, c.b};
      on_active_host([&](renderer::CanvasHost& host) { set_board_background(host, state.board_background_color); });
      break;
    }
    case K::ExportPng: return start_image_export(state, "png");
    case K::ExportJpeg: return start_image_export(state, "jpeg");
    case K::ExportSvg: return start_image_export(state, "svg");
    case K::ExportPdf: return start_image_export(state, "pdf");
    case K::BoardImageExported: return image_exported(state, message.get<Message::BoardImageExported>());
    case K::DismissNotice: dismiss_notice(state, message.get<Message::DismissNotice>()); break;
    case K::HoverMenuItem: {
      const std::string_view item = message.get<Message::HoverMenuItem>().item;
      // An empty item clears the hover instead of being stored as a name.
      if (item.empty()) state.hovered_menu_item.reset();
      else state.hovered_menu_item = std::string(item);
      break;
    }
    case K::ToggleStickerAuthors: {
      state.show_sticker_authors = !state.show_sticker_authors;
      const nlohmann::json value{{"showAuthors", state.show_sticker_authors}};
      on_active_host([&](renderer::CanvasHost& host) { renderer::set_host_setting(host, "sticker", value); });
      break;
    }
    case K::TogglePrivacyMode:
      // The flip comes first because set_privacy reads the new value from the state.
      state.privacy_mode = !state.privacy_mode;
      set_privacy(state);
      break;
    case K::HoverObject: {
      const std::uint64_t id = message.get<Message::HoverObject>().element_id;
      // The resolved id is passed on without a check, so an unknown element reaches select_entity
      // as no entity.
      on_active_host([&](renderer::CanvasHost& host) { renderer::select_entity(host, renderer::resolve_entity_id(host, id)); });
      break;
    }
    case K::ZoomToObject:
      zoom_to_object(message.get<Message::ZoomToObject>().element_id);
      state.open_header_dropdown.reset();
      break;
    case K::BoardRenamed: title_answered(state, message.get<Message::BoardRenamed>()); break;
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
