// Inserting media from the palette's media options: the open dialog of the kind, the file
// read whole, and the upload handed to the board, which places the element in the middle
// of its view.
#include "media_insertion.hpp"

#include <utility>

#include "families.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/ui/picture_ops.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {
namespace {

constexpr const char* kUploadLogTarget = "tarvel::board::upload";

MediaUploadStarter& upload_starter_slot() {
  thread_local MediaUploadStarter starter;
  return starter;
}

void back_to_select(AppState& state) {
  state.current_tool = "select";
  sync_board_tool(state);
}

}  // namespace

void set_media_upload_starter(MediaUploadStarter starter) { upload_starter_slot() = std::move(starter); }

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
  // The board places the element at the centre of its view, from its own camera.
  if (!active_board_rest()) {
    utils::log(utils::LogLevel::Warn, kUploadLogTarget, "media upload skipped: no REST connection (open a server board)");
    back_to_select(state);
    return AppTask::none();
  }
  const std::optional<MediaKind> kind = media_kind(message.get<Message::InsertMedia>().kind);
  if (!kind) return AppTask::none();
  const std::vector<std::filesystem::path> chosen =
      platform::file_dialogs().open({std::string(kind->dialog_title), kind->filter, false});
  if (chosen.empty()) return AppTask::none();
  auto bytes = read_whole_file(chosen.front());
  if (!bytes) {
    utils::log(utils::LogLevel::Warn, kUploadLogTarget, "media read failed: " + bytes.error());
    return AppTask::none();
  }
  // Pictures carry their pixel size when their header tells it.
  std::optional<PixelSize> size;
  if (kind->kind == "image") size = ui::picture_dimensions({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (const MediaUploadStarter& start = upload_starter_slot())
    (void)start(kind->kind, chosen.front().string(), std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                size);
  else utils::log(utils::LogLevel::Warn, kUploadLogTarget, "media upload skipped: no upload task in this build");
  back_to_select(state);
  return AppTask::none();
}

}  // namespace tarvel::desktop
