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

SignInFields SignInFields::of(const AppState& state) {
  return {state.auth_status,  state.email_login_open,     state.login_email,        state.login_password,
          state.login_busy,   state.login_error,          state.google_login_enabled, state.yandex_login_enabled,
          state.vk_login_enabled};
}

namespace {

ui::Element provider_buttons(const SignInFields& f) {
  ui::Flex buttons = ui::column().spacing(12).align_items(Alignment::Center);
  if (f.google_enabled)
    buttons.push(widgets::provider_button(icons::google, "Продолжить с Google", Message::GoogleLoginPressed{}));
  if (f.yandex_enabled)
    buttons.push(
        widgets::provider_button(icons::yandex, "Продолжить с Яндекс ID", Message::ProviderLoginPressed{0}));
  if (f.vk_enabled)
    buttons.push(widgets::provider_button(icons::vk, "Продолжить с VK ID", Message::ProviderLoginPressed{1}));
  buttons.push(widgets::provider_button(icons::envelope, "Продолжить с email", Message::ShowEmailLogin{}));
  return buttons;
}

ui::Element email_form(const SignInFields& f) {
  auto field = [](std::string placeholder, std::string value) {
    return ui::text_input(std::move(placeholder), std::move(value))
        .width(Fixed(300))
        .padding(10)
        .on_submit(Message(Message::SubmitEmailLogin{}));
  };
  return ui::column(
             {field("Email", f.email).on_input(message_of<Message::LoginEmailChanged>),
              field("Пароль", f.password).secure(true).on_input(message_of<Message::LoginPasswordChanged>),
              ui::button(ui::text(f.busy ? "Вход…" : "Войти").size(14).width(ui::Fill).align_x(Alignment::Center))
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

ui::Element sign_in_screen(const SignInFields& f) {
  ui::Flex body = ui::column({widgets::icon_svg(icons::logo, 64),
                              ui::text("Тут начинается то, чего ещё нет").size(15).line_height(1.3f).color(
                                  Color::hex(0x888888))})
                      .spacing(18)
                      .align_items(Alignment::Center);
  if (f.phase == AuthStatus::Checking) body.push(ui::text("Вход…").size(14));
  else if (!f.email_login_shown) body.push(provider_buttons(f));
  else body.push(email_form(f));
  if (f.error) body.push(ui::text(*f.error).size(12).color(Color::hex(0xE03131)));
  return ui::container(ui::container(std::move(body)).padding(28).style(widget_style_r16_card))
      .width(ui::Fill)
      .height(ui::Fill)
      .center()
      .style(widget_style_signin_gradient);
}

}  // namespace tarvel::desktop::view
