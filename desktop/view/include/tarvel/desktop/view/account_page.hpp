#pragma once
// The account settings page: avatar, profile names and password.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

ui::Element account_page(const AppState& state);

// A masked text input under its label; every edit sends `on_input` of the new text.
ui::Element password_field(std::string label, std::string value, Message (*on_input)(std::string));
// Green for "Сохранено" and "Пароль изменён", red for anything else.
ui::Element form_notice_text(std::string text);

}  // namespace tarvel::desktop::view
