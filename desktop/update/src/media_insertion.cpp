// Inserting media from the palette's media options: the open dialog of the kind, the file
// read whole, and the upload handed to the board, which places the element in the middle
// of the view.
#include "media_insertion.hpp"

#include <utility>

#include "families.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {
namespace {

constexpr const char* kUploadLogTarget = "tarvel::board::upload";

MediaUploadStarter& upload_starter_slot() {
  thread_local MediaUploadStarter starter;
  return starter;
}

struct UploadContext {
  board::BoardRest rest;
  float x = 0.0f, y = 0.0f;
};

std::optional<UploadContext> active_upload_context() {
  std::optional<UploadContext> context;
  (void)board::with_active_board([&](board::BoardSession& session) {
    if (!session.rest) return false;
    context = UploadContext{*session.rest};
    if (session.scene) {
      context->x = session.scene->camera_controller.x;
      context->y = session.scene->camera_controller.y;
    }
    return true;
  });
  return context;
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
  const std::optional<UploadContext> context = active_upload_context();
  if (!context) {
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
  MediaUploadRequest request{context->rest, media_upload_plan(*kind, chosen.front(), *bytes), chosen.front(),
                             std::move(*bytes), context->x, context->y};
  if (const MediaUploadStarter& start = upload_starter_slot()) start(std::move(request));
  else utils::log(utils::LogLevel::Warn, kUploadLogTarget, "media upload skipped: no upload task in this build");
  back_to_select(state);
  return AppTask::none();
}

}  // namespace tarvel::desktop
