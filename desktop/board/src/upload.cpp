// The shared core of uploads: the chunked body with its progress, and the one POST.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "tarvel/desktop/board/upload.hpp"

namespace tarvel::desktop::board {

namespace {

// Extensions are written in lower case and without the dot. The table below only views these
// arrays, so they must live as long as it does.
constexpr std::array<std::string_view, 4> kImageExtensions{"png", "jpg", "jpeg", "gif"};
constexpr std::array<std::string_view, 5> kAudioExtensions{"mp3", "wav", "ogg", "m4a", "aac"};
constexpr std::array<std::string_view, 4> kVideoExtensions{"mp4", "mov", "webm", "m4v"};
constexpr std::array<std::string_view, 1> kPdfExtensions{"pdf"};

// The first column is the key upload_kind_spec searches by, so it must stay unique: the first
// match wins.
constexpr std::array<UploadKindSpec, 5> kUploadKinds{{
    {"image", "images", "image", "Выберите изображение", "Изображения", kImageExtensions},
    {"audio", "audio", "audio", "Выберите аудио", "Аудио", kAudioExtensions},
    {"video", "video", "video", "Выберите видео", "Видео", kVideoExtensions},
    {"pdf", "pdf", "pdf", "Выберите PDF", "PDF", kPdfExtensions},
    {"file", "files", "file", "Выберите файл", "", {}},
}};

// The mutex keeps a listener from being replaced while a transfer on another thread is calling it.
struct ProgressListener {
  std::mutex mutex;
  std::function<void(std::uint32_t)> listener;
};
ProgressListener& progress_listener() {
  static ProgressListener slot;
  return slot;
}

// The value is stored before the listener is told, so a listener that reads
// upload_progress_percent does not find the previous one. It runs on the reading thread with the
// mutex held: it should be quick and must not call set_upload_progress_listener, which would lock
// the same mutex again.
void store_upload_progress(std::uint32_t percent) {
  upload_progress_percent().store(percent, std::memory_order_relaxed);
  ProgressListener& slot = progress_listener();
  std::lock_guard lock(slot.mutex);
  if (slot.listener) slot.listener(percent);
}

// The characters pass through as unsigned char because std::tolower is undefined for negative
// values, which bytes of a UTF-8 name can be in a signed char.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// RFC 7230 token characters, which both halves of a MIME type are made of.
bool is_mime_token(std::string_view text) {
  // Refuses an empty half, as in "image/" or "/png".
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// "type/subtype", optionally followed by parameters after ";".
bool is_mime_type(std::string_view text) {
  // Without a ";" find gives npos and substr keeps the whole text. For "text/plain; charset=utf-8"
  // the essence is "text/plain".
  const std::string_view essence = text.substr(0, text.find(';'));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  return is_mime_token(essence.substr(0, slash)) && is_mime_token(essence.substr(slash + 1));
}

// The service's own words about a refusal: a JSON body's non-empty "error", else the text.
std::string refusal_message(const std::string& body) {
  // With exceptions turned off a body that is not JSON gives a discarded value, which is no
  // object, so the raw text is returned. {"error":"too large"} gives "too large", while an empty
  // "error" gives the whole body.
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_object()) {
    if (auto it = value.find("error"); it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return body;
}

// The HTTP client streams a file part from a stdio stream; this one reads the body in
// memory, chunk by chunk, without a copy of the file. Its buffer is one chunk long, so each
// refill takes the next whole chunk: a stream without a buffer reads a cookie byte by byte.
struct UploadStreamCookie {
  // A copy of the body shares its bytes and its sent counter with the original; only the offset
  // belongs to this stream.
  UploadBody body;
  std::uint64_t offset = 0;
};

// A result of 0 tells stdio that the end is reached; UploadBody::read gives it once the offset is
// at the body's size.
ssize_t read_upload_stream(void* cookie, char* buffer, std::size_t size) {
  auto* c = static_cast<UploadStreamCookie*>(cookie);
  const std::size_t n = c->body.read(c->offset, std::span<char>(buffer, size));
  c->offset += n;
  return static_cast<ssize_t>(n);
}

// Turns the three origins into one absolute position; SEEK_SET needs no addition. The end itself
// is allowed, but anything beyond it or below 0 fails and leaves the offset as it was. The new
// position is written back through `offset`, as fopencookie demands.
int seek_upload_stream(void* cookie, off64_t* offset, int whence) {
  auto* c = static_cast<UploadStreamCookie*>(cookie);
  const auto size = static_cast<off64_t>(c->body.size());
  off64_t next = *offset;
  if (whence == SEEK_CUR) next += static_cast<off64_t>(c->offset);
  if (whence == SEEK_END) next += size;
  if (next < 0 || next > size) return -1;
  c->offset = static_cast<std::uint64_t>(next);
  *offset = next;
  return 0;
}

int close_upload_stream(void* cookie) {
  delete static_cast<UploadStreamCookie*>(cookie);
  return 0;
}

// Once fopencookie succeeds the stream owns the cookie, and closing it frees the cookie through
// close_upload_stream. Before that it has to be deleted by hand. Null means that the stream could
// not be set up.
std::shared_ptr<std::FILE> open_upload_stream(const UploadBody& body) {
  auto* cookie = new UploadStreamCookie{body, 0};
  const cookie_io_functions_t functions{&read_upload_stream, nullptr, &seek_upload_stream, &close_upload_stream};
  std::FILE* file = ::fopencookie(cookie, "r", functions);
  if (!file) {
    delete cookie;
    return nullptr;
  }
  // Freed only once the stream is closed.
  std::shared_ptr<char[]> buffer = std::make_shared_for_overwrite<char[]>(UploadBody::kChunkSize);
  // The buffer has to be set before the first read or seek on the stream.
  if (std::setvbuf(file, buffer.get(), _IOFBF, UploadBody::kChunkSize) != 0) {
    std::fclose(file);
    return nullptr;
  }
  // The deleter holds the buffer, so it outlives the fclose call that may still use it.
  return std::shared_ptr<std::FILE>(file, [buffer = std::move(buffer)](std::FILE* f) { std::fclose(f); });
}

}  // namespace

// Null for an unknown kind. The match is exact, case included, and the result points into a
// constant table, so it stays valid for the whole run.
const UploadKindSpec* upload_kind_spec(std::string_view kind) {
  for (const UploadKindSpec& spec : kUploadKinds)
    if (spec.kind == kind) return &spec;
  return nullptr;
}

// Only images look at the file name: "photo.JPG" gives "image/jpeg", while a name without a dot or
// with another extension falls back to PNG.
std::string upload_content_type(std::string_view kind, std::string_view file_name) {
  if (kind == "image") {
    const auto dot = file_name.rfind('.');
    const std::string extension = dot == std::string_view::npos ? std::string() : lower_ascii(file_name.substr(dot + 1));
    if (extension == "gif") return "image/gif";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    return "image/png";
  }
  if (kind == "audio") return "audio/mpeg";
  if (kind == "video") return "video/mp4";
  if (kind == "pdf") return "application/pdf";
  return "application/octet-stream";
}

// Callers keep this count themselves: upload_board_file does not change it. build_board_snapshot
// publishes the percentage only while it is above 0.
std::atomic<std::uint64_t>& uploads_in_flight() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

std::atomic<std::uint32_t>& upload_progress_percent() {
  static std::atomic<std::uint32_t> percent{0};
  return percent;
}

// Replaces the earlier listener; an empty function turns reports off. The lock waits for a running
// call, so the old listener is no longer being called once this returns.
void set_upload_progress_listener(std::function<void(std::uint32_t)> listener) {
  ProgressListener& slot = progress_listener();
  std::lock_guard lock(slot.mutex);
  slot.listener = std::move(listener);
}

// ---- the body ----------------------------------------------------------------------------------

UploadBody::UploadBody(UploadBytes bytes)
    : bytes_(bytes ? std::move(bytes) : std::make_shared<const std::vector<std::uint8_t>>()),
      sent_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

// `bytes_` is never null here, because the constructor puts an empty vector in place of a null
// one.
std::uint64_t UploadBody::size() const { return bytes_->size(); }

// Copies at most up to the end of the current chunk, and counts a chunk when its first byte is
// read. If chunks were 100 bytes, a body of 250 read from 0, 100 and 200 would report 40, 80 and
// 100 percent. An empty body returns at once, which also keeps the division below from meeting a
// total of 0.
std::size_t UploadBody::read(std::uint64_t offset, std::span<char> into) const {
  const std::uint64_t total = bytes_->size();
  if (offset >= total || into.empty()) return 0;
  const std::uint64_t chunk_start = offset - offset % kChunkSize;
  const std::uint64_t chunk_end = std::min<std::uint64_t>(chunk_start + kChunkSize, total);
  if (offset == chunk_start) {
    // The client takes the next chunk: its whole length counts as sent.
    const std::uint64_t sent = sent_->fetch_add(chunk_end - chunk_start, std::memory_order_relaxed) + (chunk_end - chunk_start);
    // Reading a chunk again after a seek adds it again, so the sum is capped at the total and the
    // percentage at 100.
    store_upload_progress(static_cast<std::uint32_t>(std::min(sent, total) * 100 / total));
  }
  // Stopping at the chunk's end makes the next read start exactly on a boundary; a read across it
  // would leave the next chunk uncounted.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), chunk_end - offset));
  std::memcpy(into.data(), bytes_->data() + offset, n);
  return n;
}

// ---- the request -------------------------------------------------------------------------------

std::expected<nlohmann::json, std::string> upload_board_file(const client::ApiClient& client, std::string_view board_id,
                                                             std::string_view segment, std::string_view field_name,
                                                             std::string_view file_name, std::string_view content_type,
                                                             UploadBytes bytes) {
  if (!is_mime_type(content_type)) {
    return std::unexpected("multipart part: invalid content type \"" + std::string(content_type) + "\"");
  }
  UploadBody body(std::move(bytes));
  auto stream = open_upload_stream(body);
  if (!stream) return std::unexpected(std::string("multipart part: the body stream could not be opened"));
  utils::net::FormPart part;
  part.name = std::string(field_name);
  part.file_name = std::string(file_name);
  part.file = std::move(stream);
  part.file_size = body.size();
  part.content_type = std::string(content_type);

  // Both path parts are percent-encoded, so a "/" within an id cannot split it into two segments.
  client::HttpRequest request = client.request(
      "POST", "boards/" + client::percent_encode_component(board_id) + "/" + client::percent_encode_component(segment));
  request.form.push_back(std::move(part));
  // The text of a refusal is needed below for refusal_message.
  request.read_error_body = true;
  auto sent = client.send(client::with_bearer_auth(std::move(request), client));
  if (!sent) return std::unexpected("upload request: " + sent.error());
  const long status = sent->response.status;
  if (status >= 200 && status <= 299) {
    // A success whose body broke off is still a failure, as the answer cannot be relied on to be
    // complete.
    if (sent->body_error) return std::unexpected("upload request: " + *sent->body_error);
    nlohmann::json value = nlohmann::json::parse(sent->response.body, nullptr, false);
    if (value.is_discarded()) return std::unexpected(std::string("upload json: the answer is not JSON"));
    return value;
  }
  // An unreadable error body is replaced by empty text, so the status is reported in either case.
  const std::string text = sent->body_error ? std::string() : sent->response.body;
  return std::unexpected("HTTP " + std::to_string(status) + ": " + refusal_message(text));
}

// A "presigned_url" that is a string goes before "url"; one of another type is passed over as if
// absent. An empty URL counts as none.
std::optional<std::string> upload_answer_url(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  std::string url;
  if (auto it = answer.find("presigned_url"); it != answer.end() && it->is_string()) {
    url = it->get<std::string>();
  } else if (auto plain = answer.find("url"); plain != answer.end() && plain->is_string()) {
    url = plain->get<std::string>();
  }
  if (url.empty()) return std::nullopt;
  return url;
}

}  // namespace tarvel::desktop::board
