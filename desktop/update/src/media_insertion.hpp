#pragma once
// The uploads the media insertion and the flip-card picture hand to the board.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media_upload_plan.hpp"
#include "tarvel/desktop/board/board.hpp"

namespace tarvel::desktop {

// One picked file for the board's upload task; x, y is the view's centre on the board.
struct MediaUploadRequest {
  board::BoardRest rest;
  MediaUploadPlan plan;
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  float x = 0.0f, y = 0.0f;
};
using MediaUploadStarter = std::function<void(MediaUploadRequest)>;
// The board session's upload task is set here; tests set their own recorder.
void set_media_upload_starter(MediaUploadStarter starter);

// A flip card's new picture for the board's upload task, which then sets the cards' "image".
struct FlipCardImageRequest {
  board::BoardRest rest;
  std::vector<std::uint64_t> cards;  // stable ids
  std::vector<std::uint8_t> bytes;
  std::string file_name;  // "image" when the path has no name
  std::string content_type;
  std::uint32_t width = 0, height = 0;
  std::string image_mode;  // the cards' current "cover" or "split"
};
using FlipCardImageStarter = std::function<void(FlipCardImageRequest)>;
void set_flip_card_image_starter(FlipCardImageStarter starter);

// The active board's REST connection; none without a board, session or connection.
std::optional<board::BoardRest> active_board_rest();

}  // namespace tarvel::desktop
