// The two upload tasks: a new element from a file, and a flip card's picture; and their
// start on the active board.
#include <filesystem>
#include <tuple>

#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/upload.hpp"
#include "tarvel/desktop/media/audio_playback.hpp"
#include "tarvel/desktop/media/video_playback.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/tasks/blocking.hpp"
#include "log_targets.hpp"

namespace tarvel::desktop::board {

namespace {

using nlohmann::json;

void log_upload(utils::LogLevel level, const std::string& message) { utils::log(level, kUploadLogTarget, message); }
void warn_upload(const std::string& message) { log_upload(utils::LogLevel::Warn, message); }

// The caller's count of one running upload, given back once whichever way the task ends;
// a parameter of the task, so it is given back even when the task is dropped unstarted.
class UploadTicket {
 public:
  // A ticket only ever subtracts. The matching add is made in the spawn functions before they
  // build a task, so whoever starts upload_media_task or upload_flip_card_image_task by another
  // route has to raise uploads_in_flight first.
  UploadTicket() = default;
  // Moving hands the count over: the source is disarmed, so the temporary that was moved into the
  // task's frame is destroyed without subtracting, and one upload gives back exactly one.
  UploadTicket(UploadTicket&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}
  // Assigning over an armed ticket would have to give back its count first; with assignment
  // deleted the case cannot arise.
  UploadTicket& operator=(UploadTicket&&) = delete;
  ~UploadTicket() {
    if (armed_) uploads_in_flight().fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  bool armed_ = true;
};

// Turns an absent value into an empty string, so the properties built from it carry the key in
// either case.
std::string upload_string_or_empty(const json& object, const char* key) {
  return utils::json_string_member(object, key).value_or(std::string());
}

// A job whose sender was never set still uploads its file; only the resulting operation is dropped
// here.
void queue_operation(const std::optional<utils::tasks::Sender<LocalOperation>>& queue, LocalOperation op) {
  if (queue) (void)queue->send(std::move(op));  // a board closed meanwhile: nothing is created
}

// The blocking upload on the pool of the task's runtime.
utils::tasks::Task<std::expected<json, std::string>> upload_off_thread(const client::ApiClient& api,
                                                                      const std::string& board_id,
                                                                      std::string_view segment,
                                                                      std::string_view field_name,
                                                                      const std::string& file_name,
                                                                      const std::string& content_type,
                                                                      UploadBytes bytes) {
  // The lambda captures by reference, which holds because this frame stays suspended until the
  // pool has finished. The reference and view parameters belong to the caller, so it must await
  // this task while they live, as both callers here do with their own job and client.
  co_return co_await utils::tasks::on_blocking_pool([&] {
    return upload_board_file(api, board_id, segment, field_name, file_name, content_type, bytes);
  });
}

// The defaults are what a video element gets when its clip cannot be probed: no picture, 320 × 180
// and a length of zero.
struct Poster {
  std::string url;
  std::string object_key;
  std::uint32_t width = 320;
  std::uint32_t height = 180;
  float duration = 0.0f;
};

// Blocking (on the pool): the clip's first frame as the poster, uploaded beside it.
Poster make_video_poster(const client::ApiClient& api, const MediaUploadJob& job) {
  // Neither failure below is passed on to the caller. Without a probe the defaults are returned,
  // and without an upload only the two picture fields stay empty, so the video element is created
  // in both cases.
  Poster poster;
  // The probe opens the clip by its path, not from job.bytes, so the file has to be still there
  // when the video's own upload is over.
  std::optional<media::VideoProbe> probe = media::video_probe(job.local_path);
  if (!probe) {
    warn_upload("video poster extraction failed");
    return poster;
  }
  // Only the picture is moved out of the probe; its width, height and duration are read again
  // further down.
  auto png = std::make_shared<const std::vector<std::uint8_t>>(std::move(probe->png));
  auto uploaded = upload_board_file(api, job.board_id, "images", "image", "poster.png", "image/png", png);
  if (uploaded) {
    poster.url = upload_answer_url(*uploaded).value_or(std::string());
    poster.object_key = upload_string_or_empty(*uploaded, "object_key");
  } else {
    warn_upload("video poster upload failed: " + uploaded.error());
  }
  // Set even if the poster's upload failed, since the size and length come from the clip itself.
  std::tie(poster.width, poster.height) = fit_within(probe->width, probe->height, 480);
  poster.duration = probe->duration;
  return poster;
}

// The first page of an uploaded PDF, or none (logged) when the answer lacks what it needs.
std::optional<json> pdf_first_page(const json& answer, const MediaUploadJob& job) {
  // Returns a bare nullopt, which converts to the function's optional, so each check can log and
  // leave in one statement.
  const auto unexpected = [&] {
    warn_upload("pdf: unexpected upload response: " + answer.dump());
    return std::nullopt;
  };
  if (!answer.is_object()) return unexpected();
  const auto doc_id = utils::json_string_member(answer, "docId");
  const auto count = answer.find("pageCount");
  // The order matters: the end test guards the dereference, and the type test guards get, which
  // throws on a non-number. A count of 0 or one written as 3.0 is refused.
  if (!doc_id || count == answer.end() || !count->is_number_integer() || count->get<std::int64_t>() < 1) {
    return unexpected();
  }
  // Page sizes are optional in the answer: a missing or non-numeric one takes the fallback instead
  // of rejecting the document.
  const auto number_or = [&](const char* key, double fallback) {
    auto it = answer.find(key);
    return it != answer.end() && it->is_number() ? it->get<double>() : fallback;
  };
  const double width = number_or("pageWidth", 595.5);
  const double height = number_or("pageHeight", 842.25);
  const auto raw_template = utils::json_string_member(answer, "pageSvgUrlTemplate");
  // An empty template would make every page the API base itself.
  if (!raw_template || raw_template->empty()) return unexpected();
  std::string url_template = *raw_template;
  // A template without a scheme is taken as relative to the API base. Slashes at the end of the
  // base are cut, so a base ending in "/api/" and the template "/docs" join as "/api/docs"; the
  // template has to bring its own leading slash.
  if (!url_template.starts_with("http://") && !url_template.starts_with("https://")) {
    std::string base = job.api_base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    url_template = base + url_template;
  }
  if (url_template.empty()) return unexpected();
  // The page address is the template filled in for index 0, and the template itself goes along
  // beside it. The job's x and y are written only here; the properties of the other kinds carry no
  // position.
  return json{{"docId", *doc_id},
              {"pageIndex", 0},
              {"pageCount", count->get<std::int64_t>()},
              {"width", width},
              {"height", height},
              {"svgUrl", pdf_page_url(url_template, 0)},
              {"urlTemplate", url_template},
              {"sourceObjectKey", upload_string_or_empty(answer, "sourceObjectKey")},
              {"sourceName", upload_string_or_empty(answer, "sourceName")},
              {"x", job.x},
              {"y", job.y},
              {"spawn", true}};
}

// The job is taken by value so that it lives in the coroutine's frame after the spawning call has
// returned. Each failed step leaves through co_return, and the ticket parameter gives the count
// back as the frame is destroyed. Of the failures, only that of the upload itself shows a notice;
// the rest are logged.
utils::tasks::Task<void> run_media_upload(MediaUploadJob job, UploadTicket) {
  // 1. An audio file's length, measured from its bytes.
  if (job.kind == "audio") job.duration = media::audio_has_positive_duration(job.bytes).value_or(0.0f);
  auto api = client::new_api_client(job.api_base, job.token);
  if (!api) {
    warn_upload("media client build failed: " + api.error());
    co_return;
  }
  // The percentage is one value shared by the uploads, so a starting task also sets back the
  // figure of one already running.
  upload_progress_percent().store(0, std::memory_order_relaxed);
  auto answer = co_await upload_off_thread(*api, job.board_id, job.upload_segment, job.field_name, job.file_name,
                                           job.content_type, job.bytes);
  if (!answer) {
    warn_upload("media upload failed: " + answer.error());
    show_notice(upload_failure_notice(job.kind, answer.error()));
    co_return;
  }
  // Handled before the address check because a PDF's answer is read by other keys, its document
  // id, page count and template.
  if (job.kind == "pdf") {
    if (auto page = pdf_first_page(*answer, job)) {
      queue_operation(job.local_events_tx, SelectToolOperation{"pdf", std::move(*page)});
    }
    co_return;
  }
  const std::optional<std::string> url = upload_answer_url(*answer);
  if (!url) {
    warn_upload("media upload returned no url");
    co_return;
  }
  const std::string object_key = upload_string_or_empty(*answer, "object_key");
  json props{{"url", *url}, {"object_key", object_key}};
  if (job.kind == "image") {
    // An image whose size could not be measured gets 400 × 300, so the element still has a size.
    const auto [w, h] = job.image_size_known ? fit_within(job.image_width, job.image_height, 800)
                                             : std::pair<std::uint32_t, std::uint32_t>{400, 300};
    props["filename"] = job.file_name;
    props["width"] = w;
    props["height"] = h;
  } else if (job.kind == "audio") {
    props["filename"] = job.file_name;
    props["duration"] = job.duration;
  } else if (job.kind == "video") {
    // A second trip to the pool, since probing and uploading the poster both block. It comes after
    // the video's own upload, so a failed video leaves no poster behind.
    const Poster poster = co_await utils::tasks::on_blocking_pool([&] { return make_video_poster(*api, job); });
    props["filename"] = job.file_name;
    props["poster_url"] = poster.url;
    props["poster_object_key"] = poster.object_key;
    props["width"] = poster.width;
    props["height"] = poster.height;
    props["duration"] = poster.duration;
  } else if (job.kind == "file") {
    // The key is spelled fileName for this kind and filename for the others; the receiver of the
    // operation gets them exactly so.
    props["fileName"] = job.file_name;
    props["sizeBytes"] = job.size;
  }
  props["spawn"] = true;
  // Only the length of the address is logged, not the address.
  log_upload(utils::LogLevel::Info,
             "media " + job.kind + " uploaded → spawning (url_len=" + std::to_string(url->size()) + ")");
  queue_operation(job.local_events_tx, SelectToolOperation{job.kind, std::move(props)});
}

// Differs from run_media_upload in that each failure shows a notice, and in that it changes
// existing elements instead of spawning one. The picture's width and height are passed on
// unscaled.
utils::tasks::Task<void> run_flip_card_image_upload(FlipCardImageJob job, UploadTicket) {
  auto api = client::new_api_client(job.api_base, job.token);
  if (!api) {
    warn_upload("flip-card image client build failed: " + api.error());
    show_notice("Не удалось загрузить изображение");
    co_return;
  }
  upload_progress_percent().store(0, std::memory_order_relaxed);
  auto answer =
      co_await upload_off_thread(*api, job.board_id, "images", "image", job.file_name, job.content_type, job.bytes);
  if (!answer) {
    warn_upload("flip-card image upload failed: " + answer.error());
    show_notice(upload_failure_notice("image", answer.error()));
    co_return;
  }
  const std::optional<std::string> url = upload_answer_url(*answer);
  if (!url) {
    warn_upload("flip-card image upload returned no url");
    show_notice("Не удалось загрузить изображение");
    co_return;
  }
  // Any mode other than exactly "cover" is sent as "split", the empty one included.
  json image{{"url", *url},
             {"objectKey", upload_string_or_empty(*answer, "object_key")},
             {"filename", job.file_name},
             {"width", job.image_width},
             {"height", job.image_height},
             {"mode", job.mode == "cover" ? "cover" : "split"}};
  // One command carries the whole id list, so a single upload serves each of those elements.
  queue_operation(job.local_events_tx,
                  PluginCommandOperation{"flip-card", std::move(job.entity_ids), json{{"image", std::move(image)}}});
}

// The process's runtime for uploads: off the main thread, and apart from the boards' own so
// that closing a board never waits for an upload. Never destroyed.
utils::tasks::Runtime& upload_runtime() {
  // The first call builds it once even if two threads arrive together, and since the static is
  // only a pointer, process exit runs no destructor on the runtime.
  static auto* runtime = new utils::tasks::Runtime(utils::tasks::RuntimeOptions{1, 2});
  return *runtime;
}

// "a/b.png" gives "b.png"; "a/" and an empty path have no last component and give "file".
std::string file_name_of(std::string_view path) {
  std::string name = std::filesystem::path(path).filename().string();
  return name.empty() ? std::string("file") : name;
}

}  // namespace

// A plain function, not a coroutine: the ticket is armed and moved into the inner task's frame
// before that task first runs.
utils::tasks::Task<void> upload_media_task(MediaUploadJob job) { return run_media_upload(std::move(job), UploadTicket{}); }

utils::tasks::Task<void> upload_flip_card_image_task(FlipCardImageJob job) {
  return run_flip_card_image_upload(std::move(job), UploadTicket{});
}

void spawn_media_upload(utils::tasks::Runtime& runtime, MediaUploadJob job) {
  // Raised before the task exists, because its ticket may subtract on another thread as soon as
  // the task is spawned; the other order could take the count below its start.
  uploads_in_flight().fetch_add(1, std::memory_order_relaxed);
  upload_progress_percent().store(0, std::memory_order_relaxed);
  runtime.spawn(upload_media_task(std::move(job)));
}

void spawn_flip_card_image_upload(utils::tasks::Runtime& runtime, FlipCardImageJob job) {
  uploads_in_flight().fetch_add(1, std::memory_order_relaxed);
  upload_progress_percent().store(0, std::memory_order_relaxed);
  runtime.spawn(upload_flip_card_image_task(std::move(job)));
}

// Copies what the upload needs out of the session, so the task never touches a board that may be
// closed meanwhile. Without a REST part the base, board id and token keep their defaults, which is
// why start_media_upload checks for it first.
MediaUploadJob media_upload_job(const BoardSession& session, std::string_view kind, std::string_view local_path,
                                UploadBytes bytes, std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size,
                                float x, float y) {
  MediaUploadJob job;
  job.local_events_tx = session.local_events_tx;
  job.kind = std::string(kind);
  // Read before the bytes are moved on the next line; absent bytes count as size 0.
  job.size = bytes ? bytes->size() : 0;
  job.bytes = std::move(bytes);
  if (session.rest) {
    job.api_base = session.rest->api_base;
    job.board_id = session.rest->board_id;
    job.token = session.rest->token;
  }
  job.file_name = file_name_of(local_path);
  job.local_path = std::string(local_path);
  if (const UploadKindSpec* spec = upload_kind_spec(kind)) {
    job.upload_segment = std::string(spec->segment);
    job.field_name = std::string(spec->field_name);
  }
  // Needs file_name set already, and so sees the "file" fallback where the path had no name.
  job.content_type = upload_content_type(kind, job.file_name);
  if (image_size) {
    job.image_size_known = true;
    std::tie(job.image_width, job.image_height) = *image_size;
  }
  job.x = x;
  job.y = y;
  return job;
}

// True means only that the task was handed to the runtime; success or failure shows later, as an
// operation on the board's queue or as a log line or notice.
bool start_media_upload(std::string_view kind, std::string_view local_path, UploadBytes bytes,
                        std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size) {
  if (!upload_kind_spec(kind)) return false;
  auto job = with_active_board([&](BoardSession& session) -> std::optional<MediaUploadJob> {
    if (!session.rest || !session.scene) return std::nullopt;
    const auto& camera = session.scene->camera_controller;
    return media_upload_job(session, kind, local_path, std::move(bytes), image_size, camera.x, camera.y);
  });
  // Two levels of empty: the inner one is the lambda's own refusal, the outer one comes from
  // with_active_board.
  if (!job || !*job) return false;
  spawn_media_upload(upload_runtime(), std::move(**job));
  return true;
}

bool start_flip_card_image_upload(std::string_view file_name, UploadBytes bytes, std::vector<std::uint64_t> entity_ids,
                                  std::uint32_t width, std::uint32_t height, std::string mode) {
  auto job = with_active_board([&](BoardSession& session) -> std::optional<FlipCardImageJob> {
    // No scene is needed here, unlike for a new element, because nothing has to be placed at the
    // camera.
    if (!session.rest) return std::nullopt;
    FlipCardImageJob out;
    out.local_events_tx = session.local_events_tx;
    out.api_base = session.rest->api_base;
    out.board_id = session.rest->board_id;
    out.token = session.rest->token;
    out.file_name = std::string(file_name);
    out.content_type = upload_content_type("image", file_name);
    out.bytes = std::move(bytes);
    out.entity_ids = std::move(entity_ids);
    out.image_width = width;
    out.image_height = height;
    out.mode = std::move(mode);
    return out;
  });
  if (!job || !*job) return false;
  spawn_flip_card_image_upload(upload_runtime(), std::move(**job));
  return true;
}

}  // namespace tarvel::desktop::board
