// The sign-in screen drawn headless: which provider buttons exist, the e-mail form and its
// messages.
#include <gtest/gtest.h>

#include "tarvel/desktop/view/sign_in_screen.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

// Controls are found by the size of their laid-out boxes, not by their labels, so a change to the
// button width or height in the view makes the lookups here come back short. The lookups read the
// layout of the last show(), which has to come first.
class SignInScreen : public testing::ViewTest {
 protected:
  int buttons_322() const { return int(wide_322().size()); }
  // Distinct button-high boxes 322 wide (a column of one button is as large as the button).
  std::vector<ui::Rect> wide_322() const {
    std::vector<ui::Rect> out;
    // A box is compared with the last one kept, not with the whole list, so a column and its
    // single button collapse into one entry when they come one after the other in boxes().
    for (const ui::Rect& b : boxes())
      if (b.width == 322 && b.height < 50 && (out.empty() || out.back() != b)) out.push_back(b);
    return out;
  }
};

TEST_F(SignInScreen, ProviderButtonsFollowTheServerFlags) {
  struct Case { bool google, yandex, vk; int buttons; const char* png; };
  // The expected count is the enabled providers plus one for the e-mail button: Google and VK give
  // 2 + 1 = 3, and no provider still leaves 1.
  const Case cases[] = {{true, false, true, 3, "sign_in_google_vk_email"},
                        {false, false, false, 1, "sign_in_email_only"},
                        {true, true, true, 4, "sign_in_all_providers"}};
  for (const Case& c : cases) {
    AppState f;
    f.google_login_enabled = c.google, f.yandex_login_enabled = c.yandex, f.vk_login_enabled = c.vk;
    show(sign_in_screen(f), {900, 640});
    draw(c.png);
    EXPECT_EQ(buttons_322(), c.buttons) << c.png;
  }
}

TEST_F(SignInScreen, ProviderButtonsSendTheirMessages) {
  AppState f;
  f.google_login_enabled = f.yandex_login_enabled = f.vk_login_enabled = true;
  show(sign_in_screen(f), {900, 640});
  const std::vector<ui::Rect> b = wide_322();
  ASSERT_EQ(b.size(), 4u);
  // EXPECT_EQ does not leave the lambda, and front() on an empty vector is undefined, so an
  // unanswered press yields a default Message instead.
  auto press = [&](const ui::Rect& r) {
    auto sent = click(r.center());
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? Message() : sent.front();
  };
  EXPECT_TRUE(press(b[0]).is<Message::GoogleLoginPressed>());
  // Yandex and VK share one message type and differ by the provider number, 0 and 1. The indices
  // into b rely on the layout order Google, Yandex, VK, e-mail.
  const Message yandex = press(b[1]), vk = press(b[2]);
  ASSERT_TRUE(yandex.is<Message::ProviderLoginPressed>());
  EXPECT_EQ(yandex.get<Message::ProviderLoginPressed>().provider, 0);
  ASSERT_TRUE(vk.is<Message::ProviderLoginPressed>());
  EXPECT_EQ(vk.get<Message::ProviderLoginPressed>().provider, 1);
  EXPECT_TRUE(press(b[3]).is<Message::ShowEmailLogin>());
}

TEST_F(SignInScreen, AutomaticSignInOffersNoControl) {
  AppState f;
  f.auth_status = AuthStatus::Checking;
  // One provider is switched on so that the zero buttons below come from the Checking status and
  // not from a missing flag.
  f.google_login_enabled = true;
  show(sign_in_screen(f), {900, 640});
  draw("sign_in_checking");
  EXPECT_EQ(buttons_322(), 0);
  EXPECT_TRUE(click({450, 330}).empty());
}

TEST_F(SignInScreen, EmailFormTypesAndSubmits) {
  AppState f;
  f.email_login_open = true;
  f.login_email = "anna@example.com";
  f.login_password = "secret";
  // Busy stays set for the whole test, so both the Enter key and the button are checked while a
  // login is under way.
  f.login_busy = true;
  f.login_error = "Неверный пароль";
  show(sign_in_screen(f), {900, 640});
  draw("sign_in_email_form");
  std::vector<ui::Rect> fields;
  // Inputs and the submit button share this size range, so they are told apart by order: the first
  // match is the e-mail field and the last is the button.
  for (const ui::Rect& b : boxes())
    if (b.width == 300 && b.height > 30 && b.height < 50) fields.push_back(b);
  ASSERT_GE(fields.size(), 3u);  // e-mail, password, the submit button
  // Typing into the e-mail field sends the whole new text; Enter submits.
  click(fields[0].center());
  // The key goes to the field focused by the click just before; without that click there would be
  // no target for the typing.
  auto typed = send({ui::KeyPressed{ui::Code::KeyX, {ui::Named::None, "x"}, {}, "x"}});
  ASSERT_EQ(typed.size(), 1u);
  ASSERT_TRUE(typed[0].is<Message::LoginEmailChanged>());
  // The message carries the new text while f keeps the old one: 16 bytes become 17. Comparing
  // sizes leaves the cursor position out of the check.
  EXPECT_EQ(typed[0].get<Message::LoginEmailChanged>().text.size(), f.login_email.size() + 1);
  auto entered = send({ui::KeyPressed{ui::Code::Enter, {ui::Named::Enter, ""}, {}, ""}});
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_TRUE(entered[0].is<Message::SubmitEmailLogin>());
  // The submit button answers while busy too.
  const ui::Rect submit = fields.back();
  auto pressed = click(submit.center());
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_TRUE(pressed[0].is<Message::SubmitEmailLogin>());
}

}  // namespace
}  // namespace tarvel::desktop::view
