#pragma once
// Which links are external, which point into the open board, and which favicon a link's badge
// shows.

#include <optional>
#include <string>
#include <string_view>

#include "tarvel/core/components/entity_link.hpp"

namespace tarvel::plugin_link {

// "http://" or "https://", byte for byte: an upper-case scheme or a site path is internal.
bool is_external_link(std::string_view url);

// An external URL of `origin` whose path is "board/<id>" or "boards/<id>" (leading slashes
// dropped) with <id> exactly `board_id`. False without both texts.
bool is_link_into_board(std::string_view url, std::string_view origin, std::string_view board_id);

// The stored "faviconUrl" of an external link that does not point into the open board.
std::optional<std::string> link_favicon_source(const core::EntityLink& link, const std::optional<std::string>& origin,
                                               const std::optional<std::string>& board_id);

}  // namespace tarvel::plugin_link
