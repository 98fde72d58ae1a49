#pragma once
// The support-report dialog ("Сообщить о проблеме") and the status pill shown after it closed.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

inline constexpr std::size_t kMaxSupportAttachments = 5;

// True when any answer has a character that is not white space.
bool support_report_has_text(const AppState& state);
// The web link of the active board; none on the home tab.
std::optional<std::string> board_link_url(const AppState& state);
// The last component of a path; "Файл" when there is none or it is not valid UTF-8.
std::string attachment_name(const std::string& path);

ui::Element support_form_field(std::string label, std::string placeholder, std::string value,
                               std::function<Message(std::string)> on_change);
// The backdrop with the dialog.
ui::Element support_dialog_layer(const AppState& state);
// Call only with `support.status` set.
ui::Element support_status_pill(const AppState& state);

}  // namespace tarvel::desktop::view
