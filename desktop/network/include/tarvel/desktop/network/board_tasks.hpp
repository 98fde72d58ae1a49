#pragma once
// The dashboard's board tasks: the list, creation, import of a backup, rename, the title of
// an open board, favourite, delete and the backup export. Each takes copies of its inputs,
// builds its own REST client and ends in one message.

#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/network/app_task.hpp"
#include "tarvel/desktop/state/app_state.hpp"

namespace tarvel::desktop {

using Token = std::optional<std::string>;

// BoardsLoaded: the list, empty on any failure.
AppTask boards_task(std::string api_base, Token token);
// The board list's reload for the state's session, on the current REST base.
AppTask update_request_with_api_base(const AppState& state);
// BoardCreated: (id, the title sent) or "client: {}" and the texts of create_board.
AppTask create_board_task(std::string api_base, Token token, std::string project_id, std::string title,
                          std::string visibility);
// BoardImported: (id, the title guessed from the file name) or "read backup: {}" (nothing
// sent), "client: {}" and the texts of import_board.
AppTask import_board_task(std::string api_base, Token token, std::string project_id, std::string path);

// The names an import sends and shows: the path's last component ("board.tarvel" without one)
// and that name less its last extension ("Импортированная доска" without one).
struct ImportNames {
  std::string file_name;
  std::string title;
};
ImportNames import_names(std::string_view path);

// BoardRenamed from the dashboard's rename editor.
AppTask rename_board_task(std::string api_base, Token token, std::string board_id, std::string title);
// BoardRenamed carrying the change, from an open board's title field: a refusal can then be
// undone in the tab.
AppTask board_title_task(std::string api_base, Token token, std::string board_id, std::string title,
                         std::string previous_title);
// BoardActionDone.
AppTask board_favorite_task(std::string api_base, std::string board_id, Token token);
AppTask delete_board_task(std::string api_base, std::string board_id, Token token);
// BoardExportReady with the backup's bytes (never empty) or the error, and the title given.
AppTask export_board_task(std::string api_base, std::string board_id, Token token, std::string title);

}  // namespace tarvel::desktop
