#pragma once
// Putting a local file on the board: the file is streamed to the service as a multipart
// POST into the board's storage, and the answer becomes a host operation on the board's
// local queue (the element's tool with the upload's properties, or the flip card's picture).
// The tasks run on an async runtime, never on the main thread; the counter and percentage
// below drive the board's upload indicator.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/api_client.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/utils/tasks/channel.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::desktop::board {

using UploadBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// How the caller prepares an upload of one kind, and what its file dialog shows.
struct UploadKindSpec {
  std::string_view kind;  // "image", "audio", "video", "pdf", "file"
  std::string_view segment;
  std::string_view field_name;
  std::string_view dialog_title;
  std::string_view filter_name;  // empty: no filter, every file offered
  std::span<const std::string_view> extensions;
};
// None for a kind not in the table.
const UploadKindSpec* upload_kind_spec(std::string_view kind);
// The part's MIME type: an image's from its extension (lower-cased), the kind's otherwise.
std::string upload_content_type(std::string_view kind, std::string_view file_name);

struct MediaUploadJob {
  std::optional<utils::tasks::Sender<LocalOperation>> local_events_tx;
  std::string kind;
  UploadBytes bytes;
  std::string api_base;
  std::string board_id;
  std::string file_name;  // from the path; "file" when it has none
  std::string local_path;
  std::optional<std::string> token;
  std::string upload_segment;
  std::string field_name;
  std::string content_type;
  std::uint64_t size = 0;
  bool image_size_known = false;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  float x = 0.0f;  // world position, where a PDF's first page goes
  float y = 0.0f;
  float duration = 0.0f;  // seconds; the task measures it
};

struct FlipCardImageJob {
  std::optional<utils::tasks::Sender<LocalOperation>> local_events_tx;
  std::string api_base;
  std::string board_id;
  std::optional<std::string> token;
  std::string file_name;
  UploadBytes bytes;
  std::string content_type;
  std::vector<std::uint64_t> entity_ids;  // the flip cards, stable ids
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  std::string mode;  // "cover", anything else counts as "split"
};

// Process-wide: the running upload tasks (the caller adds one, the task takes it back on
// every way out) and the progress of the upload that took a chunk last, 0 to 100.
std::atomic<std::uint64_t>& uploads_in_flight();
std::atomic<std::uint32_t>& upload_progress_percent();
// Also told every progress value as it is stored (none: nobody is); any thread.
void set_upload_progress_listener(std::function<void(std::uint32_t)> listener);

// The file as the body of its multipart part, handed out in chunks of 64 KiB; each chunk
// taken adds its length to the sent count and stores the progress. Reading it again from 0
// (a resend) counts again, capped at 100 %.
class UploadBody {
 public:
  static constexpr std::size_t kChunkSize = 65536;
  explicit UploadBody(UploadBytes bytes);
  std::uint64_t size() const;
  // At most to the end of the chunk that `offset` lies in.
  std::size_t read(std::uint64_t offset, std::span<char> into) const;

 private:
  UploadBytes bytes_;
  std::shared_ptr<std::atomic<std::uint64_t>> sent_;
};

// Blocking (run it on a blocking pool): POST "{base}/boards/{id}/{segment}" with the file as
// the one part of a form. The answer's JSON, or "multipart part: {}", "upload request: {}",
// "upload json: {}", "HTTP {status}: {message}".
std::expected<nlohmann::json, std::string> upload_board_file(const client::ApiClient& client, std::string_view board_id,
                                                             std::string_view segment, std::string_view field_name,
                                                             std::string_view file_name, std::string_view content_type,
                                                             UploadBytes bytes);

// What the answer's fields give a new element: "presigned_url", else "url"; none when empty.
std::optional<std::string> upload_answer_url(const nlohmann::json& answer);

utils::tasks::Task<void> upload_media_task(MediaUploadJob job);
utils::tasks::Task<void> upload_flip_card_image_task(FlipCardImageJob job);

// The caller's side of a start: one more upload in flight, the progress back at 0, the task
// spawned on the runtime (which drops it, counted out, when it is dropped first).
void spawn_media_upload(utils::tasks::Runtime& runtime, MediaUploadJob job);
void spawn_flip_card_image_upload(utils::tasks::Runtime& runtime, FlipCardImageJob job);

// A job for the session's board from the table above: the file name from the path, the
// size from the bytes, the board's REST context and local queue.
MediaUploadJob media_upload_job(const BoardSession& session, std::string_view kind, std::string_view local_path,
                                UploadBytes bytes, std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size,
                                float x, float y);
// Uploads a file that the application has read onto the active board, on that board's
// runtime, the PDF's first page at the centre of the view. False without an active board
// with a REST context, or for an unknown kind.
bool start_media_upload(std::string_view kind, std::string_view local_path, UploadBytes bytes,
                        std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size);
// The picture of the active board's flip cards from a file the application has read.
bool start_flip_card_image_upload(std::string_view file_name, UploadBytes bytes, std::vector<std::uint64_t> entity_ids,
                                  std::uint32_t width, std::uint32_t height, std::string mode);

}  // namespace tarvel::desktop::board
