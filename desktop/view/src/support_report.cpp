/*
 * Builds the problem report dialog, the pill that shows its status, and the small helpers behind
 * them. The dialog is drawn from the state: three text fields, the board link switch, the
 * attachment list and the buttons, with edits and presses sent out as messages. Submitting
 * requires some text in the form and no send already running. Attachment paths are cut to a
 * displayable name before they reach the screen, and the board link is rebuilt from the active
 * tab.
 */
#include "tarvel/desktop/view/support_report.hpp"

#include <algorithm>
#include <utility>

#include "tarvel/desktop/state/share_texts.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/share_dialog.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/text/whitespace.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fill;

namespace {


// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xD0 shifted right by 5 is 0x6, so two bytes. A
    // stray continuation byte or anything from 0xF8 up matches no pattern and yields 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Rejecting a sequence that runs past the end also keeps s[i + k] below within bounds.
    if (n == 0 || i + n > s.size()) return false;
    // Keeps the payload bits of the lead byte; each following byte adds six more. For D0 A4 that
    // is 0x10, then (0x10 << 6) | 0x24 = 0x424.
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Checked on the decoded value, because the byte patterns alone let these through: C0 AF
    // decodes to 0x2F, which needs just one byte, and F4 90 80 80 decodes to 0x110000.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

ui::Element bold13(std::string text) {
  return ui::text(std::move(text)).size(13).line_height(1.3f).bold().color(kTextColor);
}

}  // namespace

// One field with something other than whitespace is enough; this decides whether the send button
// can be enabled.
bool support_report_has_text(const AppState& state) {
  return !utils::is_blank(state.support.steps) || !utils::is_blank(state.support.expected) ||
         !utils::is_blank(state.support.actual);
}

// Empty when the active tab is not a board. It ignores include_board_link, so the dialog can
// preview the link even while attaching it is switched off.
std::optional<std::string> board_link_url(const AppState& state) {
  const auto board = active_board_tab_id(state);
  if (!board) return std::nullopt;
  return desktop::board_share_link(utils::net::asset_base().get().value_or(""), *board);
}

// Returns the part after the last slash, or the whole path if there is none: "/tmp/log.txt" gives
// "log.txt". A path ending in a slash leaves an empty name; that, the two dot names and invalid
// UTF-8 all become the generic label.
std::string attachment_name(const std::string& path) {
  std::string_view p = path;
  const auto slash = p.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !valid_utf8(name)) return "Файл";
  return std::string(name);
}

// on_change is moved into the input's own callback, since it has to stay callable for later edits,
// after this function has returned.
ui::Element support_form_field(std::string label, std::string placeholder, std::string value,
                               std::function<Message(std::string)> on_change) {
  return ui::column({bold13(std::move(label)),
                     ui::text_input(std::move(placeholder), std::move(value))
                         .size(14)
                         .padding({10, 12, 10, 12})
                         .width(Fill)
                         .on_input([on_change = std::move(on_change)](std::string text) { return on_change(std::move(text)); })})
      .spacing(6);
}

ui::Element support_dialog_layer(const AppState& state) {
  const std::vector<std::string>& attached = state.support.attachments;
  const bool sending = state.support.sending;
  ui::Flex attachments =
      ui::column({ui::row({ui::text("Вложения: " + std::to_string(attached.size()) + " / " + std::to_string(kMaxSupportAttachments))
                               .size(13)
                               .bold()
                               .color(kTextColor),
                           ui::horizontal_space(),
                           widgets::labelled_button("Добавить файл", Message(Message::AttachSupportFile{}), false,
                                                    !sending && attached.size() < kMaxSupportAttachments)})
                      .spacing(10)
                      .align_items(Alignment::Center)})
          .spacing(8);
  // Files are identified by position, so two with the same name can be told apart. The index is
  // fixed when the row is built: after removing 1 from 0, 1, 2, the old 2 becomes 1, so the rows
  // must be rebuilt from the new list before another removal.
  for (std::size_t i = 0; i < attached.size(); ++i) {
    attachments.push(ui::row({ui::text(attachment_name(attached[i])).size(12).color(kMutedColor),
                              ui::button(ui::text("×").size(14).color(kMutedColor))
                                  .padding({2, 6, 2, 6})
                                  .style(widget_style_r6_ghost_black)
                                  .on_press(Message(Message::RemoveSupportAttachment{i}))})
                         .spacing(8)
                         .align_items(Alignment::Center));
  }
  ui::Flex content =
      ui::column(
          {support_form_field("Что вы делали перед проблемой?", "Например: перенёс стикер в layout и обновил доску", state.support.steps,
                              [](std::string t) { return Message(Message::SupportStepsChanged{std::move(t)}); }),
           support_form_field("Что ожидали получить?", "Как должно было работать?", state.support.expected,
                              [](std::string t) { return Message(Message::SupportExpectedChanged{std::move(t)}); }),
           support_form_field("Что получили?", "Что пошло не так?", state.support.actual,
                              [](std::string t) { return Message(Message::SupportActualChanged{std::move(t)}); }),
           ui::button(ui::column({bold13(state.support.include_board_link ? "Ссылка на доску: приложить" : "Ссылка на доску: не прикладывать"),
                                  ui::text(board_link_url(state).value_or("Текущая вкладка не является доской")).size(12).color(kMutedColor)})
                          .spacing(4))
               .width(Fill)
               .padding(12)
               .style(widget_style_r10_status)
               .on_press(Message(Message::ToggleSupportBoardLink{})),
           ui::container(std::move(attachments)).width(Fill).padding(12).style(widget_style_r12_panel),
           ui::container(ui::text("Автоматически приложим: Desktop, ОС, архитектуру, версию приложения, текущую доску, "
                                  "пользователя и масштаб.")
                             .size(12)
                             .line_height(1.3f)
                             .color(kMutedColor))
               .width(Fill)
               .padding(12)
               .style(widget_style_r12_soft)})
          .spacing(14);
  if (state.support.status) {
    content.push(ui::container(ui::text(*state.support.status).size(13).color(kTextColor)).padding(10).style(widget_style_r10_slate));
  }
  // Cancel stays enabled during sending. Submit also needs text, so an attachment alone is not
  // enough.
  content.push(ui::row({ui::horizontal_space(),
                        widgets::labelled_button("Отмена", Message(Message::CloseSupportReport{}), false, true),
                        widgets::labelled_button(sending ? "Отправляем…" : "Отправить", Message(Message::SubmitSupportReport{}),
                                                 true, support_report_has_text(state) && !sending)})
                   .spacing(10));
  ui::Element card = widgets::modal_frame(
      "Сообщить о проблеме", "Опишите ситуацию. Мы приложим технический контекст и отправим обращение в поддержку.",
      std::move(content), Message(Message::CloseSupportReport{}));
  // A press on the backdrop sends the same message as the cancel button and the one given to the
  // frame, so there is a single way of closing to handle.
  return ui::mouse_area(ui::container(std::move(card)).width(Fill).height(Fill).center().style(widget_style_r0_scrim45))
      .on_press(Message(Message::CloseSupportReport{}));
}

// Does not check whether a status exists: with none set the pill is drawn without text, so the
// caller decides when to show it. Unlike the dialog, it has no surrounding mouse area, and only
// the × button sends a message.
ui::Element support_status_pill(const AppState& state) {
  const Color green = Color::rgb8(0x06, 0x4E, 0x3B);
  ui::Element pill = ui::container(ui::row({ui::text(state.support.status.value_or("")).size(14).color(green),
                                            ui::button(ui::text("×").size(16).color(green))
                                                .padding({2, 8, 2, 8})
                                                .style(widget_style_pill_green_hover)
                                                .on_press(Message(Message::DismissSupportStatus{}))})
                                       .spacing(10)
                                       .align_items(Alignment::Center))
                         .padding({10, 14, 10, 14})
                         .style(widget_style_r14_success_card);
  return ui::container(std::move(pill)).width(Fill).height(Fill).padding({72, 0, 0, 0}).align_x(Alignment::Center);
}

}  // namespace tarvel::desktop::view
