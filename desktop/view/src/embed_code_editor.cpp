/*
 * Builds the dialog in which the user pastes iframe code or a link. It keeps no state of its own:
 * the text comes from the caller's EditorContent, the error is passed in, and edits, submitting
 * and closing leave as messages.
 */
#include "tarvel/desktop/view/embed_code_editor.hpp"

#include "tarvel/desktop/state/message.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/state/editor_message.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/utils/text/whitespace.hpp"

namespace tarvel::desktop::view {

namespace {


}  // namespace

ui::Element embed_code_editor(const ui::EditorContent& content, const std::optional<std::string>& error) {
  ui::Element editor =
      ui::text_editor(content)
          .id("iframe-embed-editor")
          .placeholder("Вставьте iframe код для встраивания или ссылку")
          .height(ui::Fixed(118))
          .padding(12)
          .size(16)
          .style(styles::widget_style_r12_editor)
          .on_action([](ui::EditorAction action) { return Message(Message::IframeEmbedInputEdited{std::move(action)}); })
          .key_binding([](const ui::KeyPressed& key) -> std::optional<ui::KeyBinding> {
            // Enter alone breaks the line; Ctrl+Enter submits even while "Встроить" is disabled.
            if (key.key.named == ui::Named::Enter && key.modifiers.control)
              return ui::KeyBinding{std::any(Message(Message::SubmitIframeEmbed{}))};
            // Escape sends the same message as the cancel button and the dialog frame, so closing
            // takes one path.
            if (key.key.named == ui::Named::Escape)
              return ui::KeyBinding{std::any(Message(Message::CloseIframeEmbedEditor{}))};
            // Other keys get no binding of their own, which is how a plain Enter stays an ordinary
            // line break.
            return std::nullopt;
          });
  ui::Flex body = ui::column({std::move(editor)}).spacing(12);
  // The error line exists only while there is an error, and it sits between the editor and the
  // buttons.
  if (error) body.push(ui::text(*error).size(13).color(ui::Color::hex(0xC02B2B)));
  // The submit button is enabled only for text that is not blank. Ctrl+Enter does not pass this
  // check, so the code that handles SubmitIframeEmbed has to expect blank text.
  body.push(ui::row({widgets::labelled_button("Встроить", Message::SubmitIframeEmbed{}, true, !utils::is_blank(content.text())),
                     widgets::labelled_button("Отмена", Message::CloseIframeEmbedEditor{}, false, true)})
                .spacing(10));
  return widgets::modal_frame("Встроить iFrame код", "Добавьте ссылку или готовый iframe-код", std::move(body),
                              Message::CloseIframeEmbedEditor{});
}

}  // namespace tarvel::desktop::view
