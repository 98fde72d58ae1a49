#pragma once
// What the media insertion and the flip-card picture hand to the board session's uploads,
// under the shapes of the board's own starts (it picks the storage folder, the content type
// and the element the answer becomes).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media_files.hpp"
#include "tarvel/desktop/board/board.hpp"

namespace tarvel::desktop {

using UploadedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using PixelSize = std::pair<std::uint32_t, std::uint32_t>;

// (kind, local path, the file's bytes, a picture's pixel size) → started on the active board.
using MediaUploadStarter =
    std::function<bool(std::string_view kind, std::string_view local_path, UploadedBytes bytes, std::optional<PixelSize> size)>;
// (file name, bytes, the cards' stable ids, width, height, image mode) → started.
using FlipCardImageStarter = std::function<bool(std::string_view file_name, UploadedBytes bytes,
                                                std::vector<std::uint64_t> cards, std::uint32_t width,
                                                std::uint32_t height, std::string mode)>;
// The board session's upload starts are set here; tests set their own recorders.
void set_media_upload_starter(MediaUploadStarter starter);
void set_flip_card_image_starter(FlipCardImageStarter starter);

// The active board's REST connection; none without a board, session or connection.
std::optional<board::BoardRest> active_board_rest();

}  // namespace tarvel::desktop
