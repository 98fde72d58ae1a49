// The web embed editor: the dialog's four messages; the input's parsing is iframe_embed's.
#include <chrono>
#include <cstdlib>
#include <utility>

#include "families.hpp"
#include "iframe_embed.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/controls.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/state/editor_message.hpp"
#include "tarvel/ui/widgets/text_editor.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {
namespace {

// Opening the dialog focuses the widget by this id, so the editor widget must carry the same one.
constexpr const char* kEditorId = "iframe-embed-editor";

std::string_view trim_space(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

EmbedContext embed_context() {
  EmbedContext context;
  context.api_base = shell::api_base();
  if (const char* base = std::getenv("TARVEL_SITE_SCREENSHOT_URL")) context.screenshot_base = base;
  // The preview nonce follows the wall clock of the board's clock hook.
  const double ms = board::now_ms();
  // A negative clock value leaves now_ns at its default. Milliseconds become nanoseconds: 1.5
  // gives 1500000.
  if (ms >= 0) context.now_ns = static_cast<std::int64_t>(ms * 1e6);
  return context;
}

// Puts a new content object in place instead of emptying the old one, so another holder of the
// shared pointer does not see its text vanish.
void clear_editor(AppState& state) {
  state.iframe_editor_content = std::make_shared<ui::EditorContent>();
  state.iframe_embed_error.reset();
}

// Blank input returns without an error. Rejected input keeps the dialog and its text and sets the
// error; only accepted input closes and clears the editor.
void submit(AppState& state) {
  const std::string text = state.iframe_editor_content ? state.iframe_editor_content->text() : std::string();
  // A view into text, which must stay alive until parsing is done.
  const std::string_view input = trim_space(text);
  if (input.empty()) return;
  auto spec = parse_embed_input(input, embed_context());
  if (!spec) {
    utils::log(utils::LogLevel::Debug, "tarvel::update", "iframe embed input rejected: " + spec.error());
    state.iframe_embed_error = "Не удалось распознать ссылку или iframe-код";
    return;
  }
  // The board receives the iframe tool directly, with options from the parsed input, while the
  // state's current tool goes to "select".
  board::set_board_tool("iframe", embed_tool_options(*spec));
  state.current_tool = "select";
  state.iframe_editor_open = false;
  clear_editor(state);
}

}  // namespace

AppTask update_embed_editor(AppState& state, Message& message) {
  switch (message.kind()) {
    case Message::Kind::OpenIframeEmbedEditor:
      state.open_tool_group.reset();
      state.iframe_editor_open = true;
      clear_editor(state);
      return AppTask::focus(kEditorId);
    case Message::Kind::CloseIframeEmbedEditor:
      state.iframe_editor_open = false;
      clear_editor(state);
      return AppTask::none();
    case Message::Kind::IframeEmbedInputEdited:
      // An edit can arrive before any content exists, so it is created here.
      if (!state.iframe_editor_content) state.iframe_editor_content = std::make_shared<ui::EditorContent>();
      state.iframe_editor_content->perform(message.get<Message::IframeEmbedInputEdited>().action);
      // The error described the text before this edit.
      state.iframe_embed_error.reset();
      return AppTask::none();
    case Message::Kind::SubmitIframeEmbed: submit(state); return AppTask::none();
    default: return AppTask::none();
  }
}

}  // namespace tarvel::desktop
