#pragma once
// Files from the service to the user's disk or to an open board's media players: the board
// rendered as an image, the file behind a file-like element, and the bytes of an audio or
// video element. Writes to the user's files replace them only once complete.

#include <cstdint>
#include <optional>
#include <string>

#include "tarvel/desktop/network/app_task.hpp"

namespace tarvel::desktop {

using Token = std::optional<std::string>;

// BoardImageExported with the written path or "client init failed: {}", "export failed: {}"
// (around the texts of export_board_image) or "write failed: {}".
AppTask export_board_image_task(std::string api_base, Token token, std::string board_id, std::string format,
                                std::string path, std::optional<std::uint32_t> max_px);

// Where an element's file is fetched from: a signed URL for its object key, else (no key, a
// client that cannot be built, a refused presign) its plain URL, which may be empty.
std::string resolve_media_url(const std::string& api_base, const Token& token, const std::string& board_id,
                              const std::string& object_key, const std::string& plain_url);

// Tick; failures are logged as "download fetch failed: {}" or "download write failed: {}"
// (target `tarvel::network`).
AppTask download_file_task(std::string api_base, Token token, std::string board_id, std::string object_key,
                           std::string url, std::string path);

// VideoBytesLoaded and AudioBytesLoaded: the media file's bytes (empty on any failure) with
// the element id and duration as given.
AppTask video_source_task(std::string api_base, Token token, std::string board_id, std::string object_key,
                          std::string url, std::uint64_t element_id, float duration);
AppTask audio_source_task(std::string api_base, Token token, std::string board_id, std::string object_key,
                          std::string url, std::uint64_t element_id, float duration);

}  // namespace tarvel::desktop
