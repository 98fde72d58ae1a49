// Inserting media from the palette's media options: the open dialog of the kind, the file
// read whole, and the upload handed to the board, which places the element in the middle
// of its view.
#include "media_insertion.hpp"

#include <memory>
#include <utility>

#include "families.hpp"
#include "media_files.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/upload.hpp"
#include "tarvel/ui/picture_ops.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {
namespace {

constexpr const char* kUploadLogTarget = "tarvel::board::upload";

void back_to_select(AppState& state) {
  state.current_tool = "select";
  sync_board_tool(state);
}

}  // namespace

std::optional<board::BoardRest> active_board_rest() {
  std::optional<board::BoardRest> rest;
  (void)board::with_active_board([&](board::BoardSession& session) {
    rest = session.rest;
    return true;
  });
  return rest;
}

AppTask update_media_insertion(AppState& state, Message& message) {
  if (message.kind() != Message::Kind::InsertMedia) return AppTask::none();
  state.open_tool_group.reset();
  if (!active_board_rest()) {
    utils::log(utils::LogLevel::Warn, kUploadLogTarget, "media upload skipped: no REST connection (open a server board)");
    back_to_select(state);
    return AppTask::none();
  }
  const std::string_view kind_name = message.get<Message::InsertMedia>().kind;
  const board::UploadKindSpec* kind = board::upload_kind_spec(kind_name);
  if (!kind) return AppTask::none();
  const std::vector<std::filesystem::path> chosen = platform::file_dialogs().open(media_open_request(*kind));
  if (chosen.empty()) return AppTask::none();
  auto bytes = read_whole_file(chosen.front());
  if (!bytes) {
    utils::log(utils::LogLevel::Warn, kUploadLogTarget, "media read failed: " + bytes.error());
    return AppTask::none();
  }
  // Pictures carry their pixel size when their header tells it; the board names the file,
  // types it and places the element at the centre of its view.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  if (kind->kind == "image") size = ui::picture_dimensions({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  if (!board::start_media_upload(kind->kind, chosen.front().string(), std::move(shared), size))
    utils::log(utils::LogLevel::Warn, kUploadLogTarget, "media upload skipped: the board is not ready");
  back_to_select(state);
  return AppTask::none();
}

}  // namespace tarvel::desktop
