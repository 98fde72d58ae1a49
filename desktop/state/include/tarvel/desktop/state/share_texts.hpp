#pragma once
// The texts the share dialog shows and copies: the board's public link and the embed code.

#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/state/app_state.hpp"

namespace tarvel::desktop {

// "{base}/board/{id}" with every trailing "/" of the base removed.
std::string board_share_link(std::string_view asset_base, std::string_view board_id);
// The iframe snippet for the dialog's board, its id and token percent-encoded; none without a token.
std::optional<std::string> embed_iframe_code(std::string_view asset_base, const ShareDialog& share);

}  // namespace tarvel::desktop
