// The system clipboard inside an inline text edit: copy, cut through the board's canonical
// text path, and plain-text paste that turns pasted lists into bullet and numbered lines.
#include "text_clipboard.hpp"

#include <string>
#include <utility>

#include "families.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/desktop/board/controls.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

constexpr std::string_view kLogTarget = "tarvel::board::controls";

// Strips spaces, tabs, form feeds and vertical tabs only; a carriage return is not in the set. A
// line of nothing but these gives an empty view, and the npos check has to come first because
// substr(npos) would throw.
std::string_view without_leading_space(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\f\v");
  return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

// Tries the bullets first, then a number followed by ") ". A match drops the line's indentation,
// so "  - milk" becomes "• milk"; a line without a marker is returned whole, indentation included.
std::string rewrite_line(std::string_view line) {
  // Each marker carries the space or tab that must follow it, so "-5" and "*bold*" are not taken
  // for list items.
  static constexpr std::string_view kBullets[] = {"- ",  "* ",  "+ ",  "•\t", "• ", "· ",
                                                  "‣ ", "◦ ", "▪ ", "– ", "— "};
  const std::string_view body = without_leading_space(line);
  for (std::string_view bullet : kBullets)
    if (body.starts_with(bullet)) return "• " + std::string(body.substr(bullet.size()));
  std::size_t digits = 0;
  while (digits < body.size() && body[digits] >= '0' && body[digits] <= '9') ++digits;
  // Only the "1) " form is rewritten. For "12) eggs" digits is 2, the two characters ") " are
  // skipped and the result is "12. eggs"; a line that already reads "12. eggs" falls through
  // unchanged.
  if (digits > 0 && body.substr(digits).starts_with(") "))
    return std::string(body.substr(0, digits)) + ". " + std::string(body.substr(digits + 2));
  return std::string(line);
}

// Used when the canonical path reports an error: the message is logged and a reload of the board
// is requested, with no second attempt to apply the text.
void log_and_reload(std::string_view prefix, const std::string& error, const std::string& board_id) {
  utils::log(utils::LogLevel::Error, kLogTarget, std::string(prefix) + error);
  board::request_board_reload(board_id);
}

void cut_selected_text() {
  const auto board_id = board::active_board_id();
  if (!board_id) return;
  (void)board::with_active_board([&](board::BoardSession& session) {
    // Applying an empty text stands for deleting the selection. The canonical path is asked first;
    // the renderer's own edit command runs only on not_handled, so the deletion is not applied
    // twice.
    const auto outcome = board::canonical_apply_local_text(session, "");
    if (!outcome) {
      log_and_reload("canonical native text insert failed: ", outcome.error(), *board_id);
    } else if (*outcome == board::LocalTextOutcome::not_handled && session.scene) {
      renderer::apply_text_editing_command(*session.scene, "");
    }
    return true;
  });
}

// Begins editing the one selected element when the document is the authority and nothing is
// being edited yet, so the canonical path can take the paste.
void begin_edit_of_single_selection(board::BoardSession& session, renderer::CanvasHost& host) {
  // An edit that is already open is left alone, so its selection still decides where the text
  // goes.
  if (!board::canonical_authority_active(session) || renderer::active_text_edit_state(host)) return;
  const auto snapshot = renderer::selection_snapshot(host);
  if (!snapshot) return;
  const auto list = snapshot->find("selection");
  if (list == snapshot->end() || !list->is_array() || list->size() != 1) return;
  // The snapshot is loosely typed JSON, and value() throws on anything but an object, so a
  // non-object entry becomes a null id and is turned away by the next check.
  const json& id = (*list)[0].is_object() ? (*list)[0].value("id", json()) : json();
  // Accepts both integer forms the JSON library can hold, but no negative number, which would turn
  // into a huge id when read as unsigned.
  if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<std::int64_t>() >= 0)) return;
  if (const auto e = host.world.resolve_entity(id.get<std::uint64_t>())) renderer::begin_inline_text_edit(host, *e, "");
}

void paste_text(const std::string& text) {
  if (text.empty()) return;
  const auto board_id = board::active_board_id();
  if (!board_id) return;
  (void)board::with_active_board([&](board::BoardSession& session) {
    if (!session.scene) return false;
    renderer::CanvasHost& host = *session.scene;
    // Has to come before the canonical call, which could otherwise find no open edit to paste
    // into.
    begin_edit_of_single_selection(session, host);
    const auto outcome = board::canonical_apply_local_text(session, text);
    if (!outcome) {
      log_and_reload("canonical native paste failed: ", outcome.error(), *board_id);
      return true;
    }
    if (*outcome == board::LocalTextOutcome::handled) return true;
    // Lists are rewritten only on this fallback; the canonical path above was given the text
    // exactly as it was read.
    const std::string plain = rewrite_pasted_lists(text);
    if (renderer::active_text_edit_state(host)) {
      renderer::apply_text_editing_command(host, plain);
      return true;
    }
    const auto selected = renderer::selected_entities(host);
    // With no edit open, exactly one selected element is opened for editing and receives the text.
    // With none or several selected, or when the edit cannot begin, nothing is pasted.
    if (selected.size() == 1 && renderer::begin_inline_text_edit(host, selected[0], ""))
      renderer::apply_text_editing_command(host, plain);
    return true;
  });
}

}  // namespace

std::string rewrite_pasted_lists(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return std::string(text);
  std::string out;
  // Only a hint to save reallocations: "- " takes two bytes and "• " four, so each such line grows
  // by two, and the string can still grow past the 16 spare bytes.
  out.reserve(text.size() + 16);
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    // Each newline is put back as it was found. For "- a\n" the last pass handles an empty rest,
    // so the result is "• a\n" with its final newline kept.
    out += rewrite_line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

AppTask update_text_clipboard(AppState&, Message& message) {
  using K = Message::Kind;
  switch (message.kind()) {
    case K::NativeTextCopy:
      if (auto text = board::board_selected_text()) return AppTask::write_clipboard(std::move(*text));
      break;
    case K::NativeTextCut:
      // The text is taken before the cut, as afterwards there is no selection to read. Without
      // selected text neither the board nor the clipboard is touched.
      if (auto text = board::board_selected_text()) {
        cut_selected_text();
        return AppTask::write_clipboard(std::move(*text));
      }
      break;
    case K::NativeTextPasteRequested:
      // Paste takes two messages: this one starts the clipboard read, and its result comes back as
      // NativeTextPasteRead, handled below. An empty optional ends there without a paste.
      return AppTask::read_clipboard([](std::optional<std::string> text) { return Message(Message::NativeTextPasteRead{std::move(text)}); });
    case K::NativeTextPasteRead:
      if (const auto& text = message.get<Message::NativeTextPasteRead>().text) paste_text(*text);
      break;
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
