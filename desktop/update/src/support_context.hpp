#pragma once
// The technical context a support report carries.

#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/state/app_state.hpp"

namespace tarvel::desktop {

// What the program runs on, as "os", "arch" and "family" name it: "linux", "x86_64", "unix".
struct RunningSystem {
  std::string os;
  std::string arch;
  std::string family;
};
RunningSystem running_system();

// {"source", "collectedAtUnix", "app", "runtime", "desktop", "apiBase"} (keys sorted when written).
nlohmann::json support_context(const AppState& state, const std::string& api_base, const RunningSystem& system);

}  // namespace tarvel::desktop
