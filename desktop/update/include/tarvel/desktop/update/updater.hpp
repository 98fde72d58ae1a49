#pragma once
// The update checker: the WinSparkle library, loaded at run time and driven through the ten
// functions it exports. Tried at most once per process; without the library (always so on
// Linux) the program runs without updates.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarvel::desktop {

enum class UpdaterState : std::uint8_t { NotTried = 0, Running = 1, Disabled = 2 };

UpdaterState updater_state();

// The tick's step: only in the state NotTried, resolves the appcast URL and the signing key
// (settings with built-in defaults), loads the library and starts it. Failures are logged
// once and leave the state Disabled.
void start_updater_once(std::string_view library = "WinSparkle.dll");

// Loads the library, configures and starts it; the error text on failure (the library
// unloaded again).
std::expected<void, std::string> start_updater(std::string_view library, const std::string& appcast_url,
                                               const std::string& eddsa_key);

// Back to NotTried with the slot emptied, for tests.
void reset_updater_for_tests();

}  // namespace tarvel::desktop
