#pragma once
// The support-report dialog ("Сообщить о проблеме") and the status pill shown after it closed.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// The report as the dialog shows it; the board screen's caller fills it.
struct SupportReportInputs {
  bool dialog_open = false;
  std::string steps, expected, actual;
  bool include_board_link = false;
  std::vector<std::string> attachments;  // file paths, in the order added
  bool sending = false;
  std::optional<std::string> status;
  std::optional<std::string> board_link;  // none when the active tab is not a board
};

inline constexpr std::size_t kMaxSupportAttachments = 5;

// True when any answer has a character that is not white space.
bool support_report_has_text(const SupportReportInputs& report);
// The last component of a path; "Файл" when there is none or it is not valid UTF-8.
std::string attachment_name(const std::string& path);

ui::Element support_form_field(std::string label, std::string placeholder, std::string value,
                               std::function<Message(std::string)> on_change);
// The backdrop with the dialog.
ui::Element support_dialog_layer(const SupportReportInputs& report);
// Call only with a status set.
ui::Element support_status_pill(const SupportReportInputs& report);

}  // namespace tarvel::desktop::view
