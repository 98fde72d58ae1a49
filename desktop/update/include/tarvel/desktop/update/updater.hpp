#pragma once
// The update checker: the WinSparkle library, loaded at run time and driven through the ten
// functions it exports. Tried at most once per process; without the library the program runs
// without updates. Other systems update the program with their packages: there it loads
// nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::desktop {

enum class UpdaterState : std::uint8_t { NotTried = 0, Running = 1, Disabled = 2 };

UpdaterState updater_state();

// The updater library of this system: WinSparkle's on Windows, none elsewhere.
#ifdef _WIN32
inline constexpr std::optional<std::string_view> kSystemUpdaterLibrary = "WinSparkle.dll";
#else
inline constexpr std::optional<std::string_view> kSystemUpdaterLibrary = std::nullopt;
#endif

// The tick's step: only in the state NotTried, resolves the appcast URL and the signing key
// (settings with built-in defaults), loads the library and starts it. Failures are logged
// once and leave the state Disabled. Without a library it says once, at info level, that
// updates come from the system's packages, and leaves the state Disabled.
void start_updater_once(std::optional<std::string_view> library = kSystemUpdaterLibrary);

// Loads the library, configures and starts it; the error text on failure (the library
// unloaded again).
std::expected<void, std::string> start_updater(std::string_view library, const std::string& appcast_url,
                                               const std::string& eddsa_key);

// Back to NotTried with the slot emptied, for tests.
void reset_updater_for_tests();

}  // namespace tarvel::desktop
