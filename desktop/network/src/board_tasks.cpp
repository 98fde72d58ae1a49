/*
 * Builds the background tasks behind the board list and the board actions. Each task moves its
 * arguments into a work closure for blocking_task and pairs it with a second closure that wraps
 * the outcome in a Message. The work closure creates its own API client, makes its request and
 * returns a std::expected whose error is plain text, so failures travel to the state as data.
 * Listing differs: it turns a failure into an empty list. Changes that need only success or an
 * error go through change_board, while create and import answer with a BoardRef.
 */
#include "tarvel/desktop/network/board_tasks.hpp"

#include <expected>
#include <filesystem>
#include <utility>

#include "blocking_task.hpp"
#include "file_names.hpp"
#include "tarvel/client/board_calls.hpp"
#include "tarvel/client/dashboard_calls.hpp"
#include "tarvel/desktop/network/board_items.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"

namespace tarvel::desktop {
namespace {

using Done = std::expected<void, std::string>;
using NewBoard = std::expected<BoardRef, std::string>;

// The answer of a change whose body is not read: success or the error text.
template <class Call>
Done change_board(const std::string& api_base, const Token& token, Call call) {
  // The build error is passed on without a prefix, while create and import put "client: " in front
  // of theirs.
  auto client = client::new_api_client(api_base, token);
  if (!client) return std::unexpected(std::move(client.error()));
  return call(*client);
}

}  // namespace

// Both names fall back together when the path has no usable last component, for example when it
// ends in a slash. "/tmp/plan.v2.tarvel" gives the file name "plan.v2.tarvel" and the title
// "plan.v2", because stem drops only the last extension.
ImportNames import_names(std::string_view path) {
  const std::optional<std::string> name = upload_file_name(path);
  if (!name) return {"board.tarvel", "Импортированная доска"};
  // stem keeps a leading-dot name without another dot whole, as it keeps a name without dots.
  return {*name, std::filesystem::path(*name).stem().string()};
}

// An empty BoardsLoaded stands for an account without boards as well as for a failed client or
// request; the error text is dropped here.
AppTask boards_task(std::string api_base, Token token) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token)] {
        auto client = client::new_api_client(api_base, token);
        if (!client) return std::vector<BoardListItem>{};
        const auto answer = client::list_boards(*client);
        return answer ? board_items_from_text(*answer) : std::vector<BoardListItem>{};
      },
      [](std::vector<BoardListItem> boards) -> Message { return Message::BoardsLoaded{std::move(boards)}; });
}

// The base URL and the token are taken when the task is built, so the work never reads AppState
// from another thread.
AppTask update_request_with_api_base(const AppState& state) { return boards_task(shell::api_base(), state.auth_token); }

AppTask create_board_task(std::string api_base, Token token, std::string project_id, std::string title,
                          std::string visibility) {
  // The return type is spelled out because the branches return std::unexpected and BoardRef, from
  // which a lambda cannot deduce one type.
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), project_id = std::move(project_id),
       title = std::move(title), visibility = std::move(visibility)]() -> NewBoard {
        auto client = client::new_api_client(api_base, token);
        if (!client) return std::unexpected("client: " + client.error());
        auto id = client::create_board(*client, project_id, title, visibility);
        if (!id) return std::unexpected(std::move(id.error()));
        // The request answers with the id alone, so the BoardRef carries the title that was sent.
        return BoardRef{std::move(*id), title};
      },
      [](NewBoard result) -> Message { return Message::BoardCreated{std::move(result)}; });
}

// Works like create_board_task but takes the title from the file name, as the caller supplies only
// a path.
AppTask import_board_task(std::string api_base, Token token, std::string project_id, std::string path) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), project_id = std::move(project_id),
       path = std::move(path)]() -> NewBoard {
        // Opened first: a file that cannot be read sends nothing.
        auto backup = client::open_upload_file(path);
        if (!backup) return std::unexpected("read backup: " + backup.error());
        ImportNames names = import_names(path);
        auto client = client::new_api_client(api_base, token);
        if (!client) return std::unexpected("client: " + client.error());
        // names.file_name is used here and names.title is moved out only after the request
        // succeeded.
        auto id = client::import_board(*client, project_id, *backup, names.file_name);
        if (!id) return std::unexpected(std::move(id.error()));
        return BoardRef{std::move(*id), std::move(names.title)};
      },
      [](NewBoard result) -> Message { return Message::BoardImported{std::move(result)}; });
}

// Sends no BoardTitleChange with the result; board_title_task is the variant for callers that need
// the old title back.
AppTask rename_board_task(std::string api_base, Token token, std::string board_id, std::string title) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id),
       title = std::move(title)] {
        return change_board(api_base, token,
                            [&](const client::ApiClient& c) { return client::patch_board(c, board_id, title); });
      },
      [](Done result) -> Message { return Message::BoardRenamed{std::move(result), std::nullopt}; });
}

AppTask board_title_task(std::string api_base, Token token, std::string board_id, std::string title,
                         std::string previous_title) {
  // Must be built before the captures below: it copies board_id and title, which are then moved
  // into the work closure. It travels in the message closure, so the receiver gets the board and
  // both titles on failure as well as on success.
  BoardTitleChange change{board_id, title, std::move(previous_title)};
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id),
       title = std::move(title)] {
        return change_board(api_base, token,
                            [&](const client::ApiClient& c) { return client::patch_board(c, board_id, title); });
      },
      [change = std::move(change)](Done result) -> Message { return Message::BoardRenamed{std::move(result), change}; });
}

// The board id comes before the token here and in the delete and export tasks, while the rename
// tasks take the token second. The request names only the board and no wanted value.
AppTask board_favorite_task(std::string api_base, std::string board_id, Token token) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id)] {
        return change_board(api_base, token,
                            [&](const client::ApiClient& c) { return client::toggle_board_favorite(c, board_id); });
      },
      [](Done result) -> Message { return Message::BoardActionDone{std::move(result)}; });
}

// Answers with the same BoardActionDone as the favorite task, and that message carries neither the
// board id nor the kind of action.
AppTask delete_board_task(std::string api_base, std::string board_id, Token token) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id)] {
        return change_board(api_base, token,
                            [&](const client::ApiClient& c) { return client::delete_board(c, board_id); });
      },
      [](Done result) -> Message { return Message::BoardActionDone{std::move(result)}; });
}

// The title plays no part in the request. It waits in the message closure and accompanies the
// backup bytes or the error to the receiver.
AppTask export_board_task(std::string api_base, std::string board_id, Token token, std::string title) {
  using Backup = std::expected<std::vector<std::uint8_t>, std::string>;
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id)]() -> Backup {
        auto client = client::new_api_client(api_base, token);
        if (!client) return std::unexpected(std::move(client.error()));
        return client::export_board(*client, board_id);
      },
      [title = std::move(title)](Backup result) -> Message {
        return Message::BoardExportReady{std::move(result), title};
      });
}

}  // namespace tarvel::desktop
