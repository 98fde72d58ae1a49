/*
 * Saves board images and attachments to disk and loads the bytes of video and audio elements, all
 * as blocking tasks. Attachments and media first go through resolve_media_url, which prefers a
 * signed address and falls back to the plain one, and are then fetched uncached under a size cap.
 * Failures surface in different ways: an image export returns error text, a file download only
 * logs, and a media load yields empty bytes.
 */
#include "tarvel/desktop/network/export_tasks.hpp"

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "blocking_task.hpp"
#include "tarvel/client/board_calls.hpp"
#include "tarvel/client/form_url.hpp"
#include "tarvel/utils/atomic_file.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/fetch.hpp"

namespace tarvel::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Views the bytes as characters without copying them; the view is valid only during the call,
// while the caller still holds the vector.
std::expected<void, std::string> write_user_file(const std::string& path, const Bytes& bytes) {
  return utils::replace_user_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Nothing is written until the image bytes have arrived, so a failed request leaves the target
// path alone. The prefix of each error tells which of the three steps failed.
std::expected<std::string, std::string> export_image(const std::string& api_base, const Token& token,
                                                     const std::string& board_id, const std::string& format,
                                                     const std::string& path, std::optional<std::uint32_t> max_px) {
  auto client = client::new_api_client(api_base, token);
  if (!client) return std::unexpected("client init failed: " + client.error());
  auto bytes = client::export_board_image(*client, board_id, format, max_px);
  if (!bytes) return std::unexpected("export failed: " + bytes.error());
  if (auto written = write_user_file(path, *bytes); !written) return std::unexpected("write failed: " + written.error());
  // The file was written under the path exactly as given; only the text returned for the message
  // is converted.
  return client::utf8_lossy(path);
}

// The media file's bytes, empty when there is no URL or the download fails.
Bytes media_bytes(const std::string& api_base, const Token& token, const std::string& board_id,
                  const std::string& object_key, const std::string& plain_url) {
  // The empty string is the sign that neither a signed nor a plain address exists, so it is tested
  // before the fetch.
  const std::string url = resolve_media_url(api_base, token, board_id, object_key, plain_url);
  if (url.empty()) return {};
  auto bytes = utils::net::fetch_bytes_uncached(url, utils::net::kMediaCap);
  // The error text is dropped, so the receiver sees empty bytes for a failed download just as for
  // a missing address.
  return bytes ? std::move(*bytes) : Bytes{};
}

}  // namespace

// Falls back instead of failing: without an object key plain_url is returned and no client is
// built, and a failed client or signing also gives plain_url. The result can be empty when
// plain_url is, so callers have to test it. The tasks here call it inside their blocking work
// because signing goes through the API client.
std::string resolve_media_url(const std::string& api_base, const Token& token, const std::string& board_id,
                              const std::string& object_key, const std::string& plain_url) {
  if (object_key.empty()) return plain_url;
  auto client = client::new_api_client(api_base, token);
  if (!client) return plain_url;
  auto signed_url = client::presign_file(*client, board_id, object_key);
  return signed_url ? std::move(*signed_url) : plain_url;
}

AppTask export_board_image_task(std::string api_base, Token token, std::string board_id, std::string format,
                                std::string path, std::optional<std::uint32_t> max_px) {
  // The chosen path goes into the work closure, which also writes the file; the message brings
  // back only the path text or the error.
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id),
       format = std::move(format), path = std::move(path), max_px] {
        return export_image(api_base, token, board_id, format, path, max_px);
      },
      [](std::expected<std::string, std::string> result) -> Message {
        return Message::BoardImageExported{std::move(result)};
      });
}

// Ends in the same Tick whether the file was saved or not, so the log is the only place where a
// failed fetch or write shows.
AppTask download_file_task(std::string api_base, Token token, std::string board_id, std::string object_key,
                           std::string url, std::string path) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id),
       object_key = std::move(object_key), url = std::move(url), path = std::move(path)] {
        const std::string source = resolve_media_url(api_base, token, board_id, object_key, url);
        // No address at all ends the work without even a log line.
        if (source.empty()) return;
        auto bytes = utils::net::fetch_bytes_uncached(source, utils::net::kAttachmentCap);
        if (!bytes) {
          utils::log(utils::LogLevel::Warn, "tarvel::network", "download fetch failed: " + bytes.error());
          return;
        }
        if (auto written = write_user_file(path, *bytes); !written)
          utils::log(utils::LogLevel::Warn, "tarvel::network", "download write failed: " + written.error());
      },
      []() -> Message { return Message::Tick{}; });
}

// The element id and the duration bypass the work and sit in the message closure, so the receiver
// can match the bytes to their element.
AppTask video_source_task(std::string api_base, Token token, std::string board_id, std::string object_key,
                          std::string url, std::uint64_t element_id, float duration) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id),
       object_key = std::move(object_key), url = std::move(url)] {
        return media_bytes(api_base, token, board_id, object_key, url);
      },
      [element_id, duration](Bytes bytes) -> Message {
        return Message::VideoBytesLoaded{std::move(bytes), element_id, duration};
      });
}

// Takes the same route through media_bytes as the video task and differs only in the message, so a
// change to loading there affects both.
AppTask audio_source_task(std::string api_base, Token token, std::string board_id, std::string object_key,
                          std::string url, std::uint64_t element_id, float duration) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id),
       object_key = std::move(object_key), url = std::move(url)] {
        return media_bytes(api_base, token, board_id, object_key, url);
      },
      [element_id, duration](Bytes bytes) -> Message {
        return Message::AudioBytesLoaded{std::move(bytes), element_id, duration};
      });
}

}  // namespace tarvel::desktop
