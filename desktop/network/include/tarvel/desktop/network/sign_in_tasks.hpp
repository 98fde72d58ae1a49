#pragma once
// The sign-in tasks other than Google's: the saved-token check, the e-mail and environment
// sign-ins, and the public settings that decide the provider buttons.

#include <optional>
#include <string>

#include "tarvel/desktop/network/app_task.hpp"

namespace tarvel::desktop {

// GET /me with the token: CurrentUserLoaded accepted (2xx), refused (401, 403) or unknown
// (any other answer, a transport failure, a client that cannot be built).
AppTask token_check_task(std::string api_base, std::optional<std::string> token);

// E-mail and password sign-in, both as given; LoginFinished with the token or the error.
AppTask email_login_task(std::string api_base, std::string email, std::string password);

// Sign-in with TARVEL_EMAIL and TARVEL_PASSWORD and the API base, all read by the task;
// LoginFinished ("no env email", "no env password" when one is missing).
AppTask env_login_task();

// PublicSettingsLoaded with the Google, Yandex ID and VK ID flags; on any failure the
// warning "could not load public login settings: {}" (target `tarvel`) and the flags
// (on, off, off).
AppTask public_settings_task(std::string api_base);

}  // namespace tarvel::desktop
