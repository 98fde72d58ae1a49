/*
 * Draws the screen shown before sign-in: a card with the logo, a tagline and one of three bodies,
 * centred on a full-window background. While auth_status is Checking there is just a progress
 * text; otherwise the state selects either the provider buttons or the email form. The builders
 * keep nothing themselves: field texts come from the state, and edits and presses leave as
 * messages.
 */
#include "tarvel/desktop/view/sign_in_screen.hpp"

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fixed;

namespace {

// Email has no flag and is added last, so the column is never empty even when all three providers
// are off.
ui::Element provider_buttons(const AppState& f) {
  ui::Flex buttons = ui::column().spacing(12).align_items(Alignment::Center);
  if (f.google_login_enabled)
    buttons.push(widgets::provider_button(icons::google, "Продолжить с Google", Message::GoogleLoginPressed{}));
  // Yandex and VK share one message and differ by its number, 0 and 1, so the handler must use the
  // same numbering. Google has a message of its own.
  if (f.yandex_login_enabled)
    buttons.push(
        widgets::provider_button(icons::yandex, "Продолжить с Яндекс ID", Message::ProviderLoginPressed{0}));
  if (f.vk_login_enabled)
    buttons.push(widgets::provider_button(icons::vk, "Продолжить с VK ID", Message::ProviderLoginPressed{1}));
  buttons.push(widgets::provider_button(icons::envelope, "Продолжить с email", Message::ShowEmailLogin{}));
  return buttons;
}

ui::Element email_form(const AppState& f) {
  // Both fields send the same message on submit as the button below, so the form can be sent from
  // either field without the mouse.
  auto field = [](std::string placeholder, std::string value) {
    return ui::text_input(std::move(placeholder), std::move(value))
        .width(Fixed(300))
        .padding(10)
        .on_submit(Message(Message::SubmitEmailLogin{}));
  };
  return ui::column(
             {field("Email", f.login_email).on_input(message_of<Message::LoginEmailChanged>),
              field("Пароль", f.login_password).secure(true).on_input(message_of<Message::LoginPasswordChanged>),
              ui::button(ui::text(f.login_busy ? "Вход…" : "Войти").size(14).width(ui::Fill).align_x(Alignment::Center))
                  .width(Fixed(300))
                  .padding({10, 0})
                  .style(widget_style_table_status)
                  .on_press(Message(Message::SubmitEmailLogin{})),
              ui::button(ui::text("← Назад").size(13))
                  .padding({6, 4})
                  .style(widget_style_plain)
                  .on_press(Message(Message::HideEmailLogin{}))})
      .spacing(10)
      .align_items(Alignment::Center);
}

}  // namespace

ui::Element sign_in_screen(const AppState& f) {
  ui::Flex body = ui::column({widgets::icon_svg(icons::logo, 64),
                              ui::text("Тут начинается то, чего ещё нет").size(15).line_height(1.3f).color(
                                  Color::hex(0x888888))})
                      .spacing(18)
                      .align_items(Alignment::Center);
  // Checking is tested before email_login_open, so an open form gives way to the progress text
  // during a check.
  if (f.auth_status == AuthStatus::Checking) body.push(ui::text("Вход…").size(14));
  else if (!f.email_login_open) body.push(provider_buttons(f));
  else body.push(email_form(f));
  // Independent of the branch above, so an error can appear beneath any of the three bodies.
  if (f.login_error) body.push(ui::text(*f.login_error).size(12).color(Color::hex(0xE03131)));
  return ui::container(ui::container(std::move(body)).padding(28).style(widget_style_r16_card))
      .width(ui::Fill)
      .height(ui::Fill)
      .center()
      .style(widget_style_signin_gradient);
}

}  // namespace tarvel::desktop::view
