#pragma once
// The share-board dialog: inviting users, the board's link, the public link's access, the
// embed code and the members with their roles. Non-owners see only the link row.

#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// The dialog card (432 × 560 content) with its close button.
ui::Element share_dialog_view(const AppState& state);

// The public link and the embed code (share_texts.hpp) with the process-wide asset base.
std::string board_share_link(const ShareDialog& share);
std::optional<std::string> embed_iframe_code(const ShareDialog& share);

ui::Element wide_text_button(std::string label, Message message);

}  // namespace tarvel::desktop::view
