// The support dialog "Сообщить о проблеме": its texts and attachments, the technical context
// the application collects itself, and sending it all.
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "families.hpp"
#include "support_context.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/network/support_tasks.hpp"
#include "tarvel/desktop/platform/file_dialogs.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/state/share_texts.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "trim.hpp"

namespace tarvel::desktop {
namespace {

// Paths compared component by component: "a//b" and "a/./b" name what "a/b" names.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  // Iterating a path already merges repeated separators. A "." is dropped except in first place,
  // so "./a" and "a" still count as different, and ".." is kept; the disk is not consulted.
  for (const std::filesystem::path& part : path)
    if (out.empty() || part != ".") out.push_back(part);
  while (out.size() > 1 && out.back().empty()) out.pop_back();  // a trailing separator
  return out;
}

void attach_files(SupportReport& support) {
  const std::vector<std::filesystem::path> chosen =
      platform::file_dialogs().open({"Приложить скриншот или видео", std::nullopt, true});
  for (const std::filesystem::path& path : chosen) {
    // Checked for each file, so a large choice fills the remaining places in the order given and
    // the rest is dropped.
    if (support.attachments.size() >= kSupportAttachmentLimit) break;
    const auto parts = path_components(path);
    // Compared with the growing list, so a file chosen twice in one go is also added once.
    const bool known = std::ranges::any_of(support.attachments,
                                           [&](const std::string& a) { return path_components(a) == parts; });
    if (!known) support.attachments.push_back(path.string());
  }
}

// One filled field of the three is enough; a field holding only white space counts as empty.
bool support_report_has_text(const SupportReport& support) {
  return !trim_unicode_space(support.steps).empty() || !trim_unicode_space(support.expected).empty() ||
         !trim_unicode_space(support.actual).empty();
}

AppTask submit_report(AppState& state) {
  SupportReport& support = state.support;
  // A second press while a report is under way is ignored, which keeps one report from going out
  // twice.
  if (support.sending || !support_report_has_text(support)) return AppTask::none();
  support.sending = true;
  support.status.reset();
  const std::optional<std::string> board_id = active_board_tab_id(state);
  SupportReportInput input;
  // The input gets trimmed copies and the dialog keeps its own texts, so a failed send leaves them
  // there for another try.
  input.steps = std::string(trim_unicode_space(support.steps));
  input.expected = std::string(trim_unicode_space(support.expected));
  input.actual = std::string(trim_unicode_space(support.actual));
  input.include_board_link = support.include_board_link;
  // The link is filled in whenever a board tab is active; the user's choice travels separately in
  // include_board_link.
  if (board_id) input.board_link = board_share_link(utils::net::asset_base().get().value_or(""), *board_id);
  input.context_json = support_context(state, shell::api_base(), running_system()).dump();
  input.attachment_paths = support.attachments;
  return support_report_task(shell::api_base(), state.auth_token, std::move(input));
}

void report_sent(SupportReport& support, const Message::SupportReportSent& sent) {
  // Cleared on both outcomes, since submit_report refuses to start while it is set.
  support.sending = false;
  // A failure shows the reason and returns early, keeping the texts and attachments.
  if (sent.error) {
    support.status = "Не удалось отправить обращение: " + *sent.error;
    return;
  }
  support.open = false;
  // Set although the dialog closes: the status outlives it until it is dismissed or the dialog is
  // opened or closed again.
  support.status = "Обращение отправлено. Мы получили описание проблемы и технический контекст.";
  support.steps.clear();
  support.expected.clear();
  support.actual.clear();
  support.attachments.clear();
}

// Keeps the key in the report with a null when there is no value, instead of leaving it out.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

RunningSystem running_system() {
  RunningSystem system;
#ifdef _WIN32
  system.family = "windows";
#else
  // The family is settled at compile time, while the other two fields come from uname and stay
  // empty if that call fails.
  system.family = "unix";
#endif
  struct utsname name {};
  if (::uname(&name) == 0) {
    system.os = name.sysname;
    // "Linux" becomes "linux". The parameter is unsigned char because std::tolower is undefined
    // for negative values other than EOF.
    std::ranges::transform(system.os, system.os.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    system.arch = name.machine;
  }
  return system;
}

nlohmann::json support_context(const AppState& state, const std::string& api_base, const RunningSystem& system) {
  const double now_ms = board::now_ms();
  const std::optional<std::string> board_id = active_board_tab_id(state);
  std::optional<std::string> board_title;
  // active_tab is used as an index only once a board id is known; otherwise the title stays null
  // along with the id.
  if (board_id) board_title = state.tabs[state.active_tab].title;
  const CurrentUser* user = state.current_user ? &*state.current_user : nullptr;
  // Missing values become null, and so do an empty email or display name. Without a board the zoom
  // is reported as 100.
  nlohmann::json runtime{
      {"boardId", text_or_null(board_id)},
      {"boardTitle", text_or_null(board_title)},
      {"userId", user ? nlohmann::json(user->id) : nlohmann::json(nullptr)},
      {"email", user && !user->email.empty() ? nlohmann::json(user->email) : nlohmann::json(nullptr)},
      {"displayName", user && !user->display_name.empty() ? nlohmann::json(user->display_name) : nlohmann::json(nullptr)},
      {"zoom", board_id ? board::current_zoom_percent() : 100u},
  };
  // Milliseconds are cut down to whole seconds, so 1999 gives 1. A clock at or below zero gives 0,
  // because converting a negative double to an unsigned integer is undefined.
  return nlohmann::json{
      {"source", "desktop"},
      {"collectedAtUnix", now_ms > 0 ? static_cast<std::uint64_t>(now_ms / 1000) : std::uint64_t{0}},
      {"app", {{"name", "Tarvel"}, {"version", "0.1.13"}}},
      {"runtime", std::move(runtime)},
      {"desktop", {{"os", system.os}, {"arch", system.arch}, {"family", system.family}}},
      {"apiBase", api_base},
  };
}

AppTask update_support_report(AppState& state, Message& message) {
  using K = Message::Kind;
  SupportReport& support = state.support;
  switch (message.kind()) {
    case K::OpenSupportReport:
      // Texts and attachments left from an earlier opening are kept; only the old status is
      // removed.
      support.open = true;
      support.status.reset();
      state.participants_panel_open = false;
      break;
    case K::CloseSupportReport:
      support.open = false;
      support.sending = false;
      support.status.reset();
      break;
    case K::SupportStepsChanged: support.steps = std::move(message.get<Message::SupportStepsChanged>().text); break;
    case K::SupportExpectedChanged: support.expected = std::move(message.get<Message::SupportExpectedChanged>().text); break;
    case K::SupportActualChanged: support.actual = std::move(message.get<Message::SupportActualChanged>().text); break;
    case K::ToggleSupportBoardLink: support.include_board_link = !support.include_board_link; break;
    case K::AttachSupportFile: attach_files(support); break;
    case K::RemoveSupportAttachment: {
      const std::size_t index = message.get<Message::RemoveSupportAttachment>().index;
      // An index past the end, for example from a row that is already gone, is ignored.
      if (index < support.attachments.size()) support.attachments.erase(support.attachments.begin() + std::ptrdiff_t(index));
      break;
    }
    // The one case that can hand back a task with work in it; the others change the state and fall
    // through to the empty task.
    case K::SubmitSupportReport: return submit_report(state);
    case K::SupportReportSent: report_sent(support, message.get<Message::SupportReportSent>()); break;
    case K::DismissSupportStatus: support.status.reset(); break;
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
