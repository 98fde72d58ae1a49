#pragma once
// The sign-in screen: the provider buttons the server allows and the e-mail form.

#include <optional>
#include <string>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

struct SignInFields {
  AuthStatus phase = AuthStatus::SignedOut;  // Checking while the automatic sign-in runs
  bool email_login_shown = false;
  std::string email;
  std::string password;
  bool busy = false;
  std::optional<std::string> error;
  bool google_enabled = false;
  bool yandex_enabled = false;
  bool vk_enabled = false;

  static SignInFields of(const AppState& state);
};

ui::Element sign_in_screen(const SignInFields& fields);

}  // namespace tarvel::desktop::view
