/*
 * Sends a support report, with an optional board link and attached files, as one blocking task.
 * send_report gathers what it can and leaves out attachments that cannot be used, so a bad file
 * does not hold back the report. The resulting message carries an error text, or nothing when the
 * report was sent.
 */
#include "tarvel/desktop/network/support_tasks.hpp"

#include <algorithm>
#include <utility>

#include "blocking_task.hpp"
#include "file_names.hpp"
#include "tarvel/client/account_calls.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {
namespace {

// Text of blanks alone gives an empty string. For "  a b " first is 2 and last is 4, so 4 - 2 + 1
// = 3 characters remain and the inner blank is kept.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

// An empty optional means success; a string is the reason for failure.
std::optional<std::string> send_report(const std::string& api_base, const std::optional<std::string>& token,
                                       const SupportReportInput& input) {
  auto api = client::new_api_client(api_base, token);
  if (!api) return std::move(api.error());
  // The fields are filled by position, so this order must follow the declaration of SupportReport.
  client::SupportReport report{input.steps, input.expected, input.actual, input.include_board_link,
                               input.context_json, std::nullopt, {}};
  // Needs both the user's consent and a link. A link of blanks alone leaves board_url unset.
  if (input.include_board_link && input.board_link) {
    std::string link = trimmed(*input.board_link);
    if (!link.empty()) report.board_url = std::move(link);
  }
  // The limit counts paths looked at, not files attached: when an early one is skipped, no path
  // beyond the limit takes its place.
  const std::size_t looked_at = std::min(input.attachment_paths.size(), kSupportAttachmentLimit);
  for (std::size_t i = 0; i < looked_at; ++i) {
    const std::string& path = input.attachment_paths[i];
    std::optional<std::string> name = upload_file_name(path);
    // A path that yields no file name is passed over without a log line, unlike a file that fails
    // to open.
    if (!name) continue;
    // Each file is opened before sending and streamed as its part, never read whole.
    auto file = client::open_upload_file(path);
    if (!file) {
      utils::log(utils::LogLevel::Warn, "tarvel::network", "support attachment read failed: " + file.error());
      continue;
    }
    report.attachments.push_back({std::move(*name), std::move(*file)});
  }
  auto sent = client::send_support_report(*api, report);
  if (!sent) return std::move(sent.error());
  return std::nullopt;
}

}  // namespace

AppTask support_report_task(std::string api_base, std::optional<std::string> token, SupportReportInput report) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), report = std::move(report)] {
        return send_report(api_base, token, report);
      },
      [](std::optional<std::string> error) -> Message { return Message::SupportReportSent{std::move(error)}; });
}

}  // namespace tarvel::desktop
