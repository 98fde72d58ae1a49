#pragma once
// The first requests of a start: the saved token's check, the environment's sign-in and the
// public server settings. Each runs on the executor and answers with one message.

#include <string>

#include "tarvel/desktop/update/update.hpp"

namespace tarvel::desktop {

// GET {api_base}/me with the token; answers CurrentUserLoaded: accepted on 2xx, refused on
// 401 or 403, unknown on any other answer or a transport failure.
AppTask token_check_task(std::string api_base, std::string token);

// Sign-in from TARVEL_EMAIL and TARVEL_PASSWORD, read by the task itself; answers
// LoginFinished ("no env email", "no env password" when one is missing).
AppTask env_login_task(std::string api_base);

// GET {api_base}/server-settings/public without a token; answers PublicSettingsLoaded with
// the provider flags, or (after a warning) Google on, the others off when that fails.
AppTask public_settings_task(std::string api_base);

}  // namespace tarvel::desktop
