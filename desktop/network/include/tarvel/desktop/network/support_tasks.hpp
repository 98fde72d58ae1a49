#pragma once
// Sending a support report with its attachments and diagnostic context.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/desktop/network/app_task.hpp"

namespace tarvel::desktop {

inline constexpr std::size_t kSupportAttachmentLimit = 5;

struct SupportReportInput {
  std::string steps;
  std::string expected;
  std::string actual;
  bool include_board_link = false;
  std::optional<std::string> board_link;  // the active board tab's web link
  std::string context_json;
  std::vector<std::string> attachment_paths;
};

// SupportReportSent. Only the first five paths are looked at; one without a usable file name
// is left out, one that cannot be opened too, with the warning "support attachment read
// failed: {}" (target tarvel::network).
AppTask support_report_task(std::string api_base, std::optional<std::string> token, SupportReportInput report);

}  // namespace tarvel::desktop
