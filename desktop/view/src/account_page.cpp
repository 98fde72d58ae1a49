/*
 * Builds the account page as a column of three cards: avatar, profile and password. Nothing is
 * kept here: a field shows the value held in AppState and sends a message when edited, so a
 * keystroke shows up once the state has taken it and the view is built again. Whether the two
 * submit buttons can be pressed is worked out on each build. Their outcome returns as a notice in
 * the state, and its exact wording picks its colour.
 */
#include "tarvel/desktop/view/account_page.hpp"

#include <algorithm>

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/board_lists.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "view_helpers.hpp"
#include "tarvel/utils/text/whitespace.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Fill;

namespace {


// Counts code points, not bytes: a UTF-8 continuation byte has the bits 10xxxxxx, so masking with
// 0xC0 gives 0x80 and it is skipped. "Пароль" takes 12 bytes and counts as 6.
std::size_t characters(std::string_view text) {
  return std::size_t(std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

ui::TextInput plain_input(std::string value) {
  return ui::text_input("", std::move(value)).size(14).width(Fill).padding({9, 12});
}

// The notice is pushed only when set, so without one the row holds just the button.
ui::Element button_row(ui::Element button, const std::optional<std::string>& notice) {
  ui::Flex r = ui::row({std::move(button)}).spacing(12).align_items(Alignment::Center);
  if (notice) r.push(form_notice_text(*notice));
  return r;
}

}  // namespace

// `on_input` is a plain function pointer, so a lambda passed here must capture nothing.
ui::Element password_field(std::string label, std::string value, Message (*on_input)(std::string)) {
  return labelled_field(std::move(label), plain_input(std::move(value)).secure(true).on_input(on_input));
}

ui::Element form_notice_text(std::string text) {
  // Success is recognised by exact text: these two strings turn green and anything else red. Code
  // that sets a notice must use the same wording, or a success shows in the error colour. The test
  // also has to come before `text` is moved into the widget.
  const bool success = text == "Сохранено" || text == "Пароль изменён";
  const ui::Color colour = ui::Color::hex(success ? 0x1A8A3A : 0xD03333);
  return ui::text(std::move(text)).size(13).color(colour);
}

ui::Element account_page(const AppState& state) {
  ui::Element avatar =
      section_card("Аватар", "Нажмите на аватар, чтобы загрузить новое фото.",
                   ui::row({ui::button(widgets::avatar_badge(picture_of(state.own_avatar), state.profile_display_name, 64))
                                .padding(0)
                                .style(widget_style_r0_bare)
                                .on_press(Message(Message::ChooseAvatar{})),
                            ui::text("JPG, PNG или GIF. Макс. 5MB.").size(13).color(kMutedColor)})
                       .spacing(16)
                       .align_items(Alignment::Center));
  // A display name of white space alone keeps the button off; the first and last names do not
  // count here.
  const bool can_save = !state.profile_busy && !utils::is_blank(state.profile_display_name);
  ui::Element profile = section_card(
      "Профиль", "Обновите личную информацию.",
      ui::column({labelled_field("Отображаемое имя", plain_input(state.profile_display_name)
                                                          .on_input(message_of<Message::DisplayNameChanged>)),
                  ui::row({labelled_field("Имя", plain_input(state.profile_first_name).on_input(message_of<Message::FirstNameChanged>)),
                           labelled_field("Фамилия", plain_input(state.profile_last_name).on_input(message_of<Message::LastNameChanged>))})
                      .spacing(12),
                  button_row(widgets::labelled_button(state.profile_busy ? "Сохранение…" : "Сохранить",
                                                      Message::SaveProfile{}, true, can_save),
                             state.profile_notice)})
          .spacing(12));
  // The limit is eight code points: four Cyrillic letters fill 8 bytes but count as 4, so the
  // button stays off. The current and the repeated password have no part in this condition.
  const bool can_change = !state.password_busy && characters(state.new_password) >= 8;
  ui::Element password = section_card(
      "Пароль", "Смените пароль.",
      ui::column({password_field("Текущий пароль", state.current_password,
                                 [](std::string v) { return Message(Message::CurrentPasswordChanged{std::move(v)}); }),
                  password_field("Новый пароль", state.new_password,
                                 [](std::string v) { return Message(Message::NewPasswordChanged{std::move(v)}); }),
                  password_field("Повторите новый пароль", state.confirm_password,
                                 [](std::string v) { return Message(Message::ConfirmPasswordChanged{std::move(v)}); }),
                  button_row(widgets::labelled_button(state.password_busy ? "Изменение…" : "Изменить пароль",
                                                      Message::SubmitPasswordChange{}, true, can_change),
                             state.password_notice)})
          .spacing(12));
  return ui::container(ui::column({page_header("Аккаунт", "Управление профилем и настройками безопасности."),
                                   std::move(avatar), std::move(profile), std::move(password)})
                           .spacing(16))
      .width(ui::Fixed(680));
}

}  // namespace tarvel::desktop::view
