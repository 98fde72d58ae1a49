/*
 * Loads the WinSparkle library at run time, configures it and starts its automatic update checks.
 * start_updater_once makes a single attempt and records the outcome in an atomic state that
 * updater_state reports; start_updater does the loading and the calls and returns an error text on
 * failure. After a successful start the library and two of its functions are kept in a slot
 * guarded by a mutex. A failure is logged and leaves the program running without an updater.
 */
#include "tarvel/desktop/update/updater.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "tarvel/desktop/shell/env.hpp"
#include "tarvel/desktop/shell/winsparkle.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {
namespace {

constexpr std::string_view kTarget = "tarvel::winsparkle";
// Deployment values: the release feed and the key its updates are signed with.
constexpr const char* kDefaultAppcastUrl = "https://tarvel.app/releases/windows/appcast.xml";
constexpr const char* kDefaultEddsaKey = "8ZqgkX1M0sQn5vJdC3aTfYbW7hLpR2uE6oKiNx9yAjU=";
constexpr std::string_view kCompany = "Tarvel";
constexpr std::string_view kApplication = "Tarvel";
constexpr std::string_view kVersion = "0.1.13";
// One day: 24 * 60 * 60 seconds.
constexpr int kCheckIntervalSeconds = 86400;

using VoidFn = void (*)();
using TextFn = void (*)(const char*);
using DetailsFn = void (*)(const char16_t*, const char16_t*, const char16_t*);
using KeyFn = int (*)(const char*);
using IntFn = void (*)(int);
using CanShutdownFn = int (*)();
using SetCanShutdownFn = void (*)(CanShutdownFn);
using SetShutdownRequestFn = void (*)(VoidFn);

// The function pointers lead into the loaded library, so they are stored beside its handle and are
// valid only while it stays loaded.
struct UpdaterSlot {
  shell::SharedLibrary library;
  VoidFn check_update_with_ui = nullptr;
  VoidFn cleanup = nullptr;
};

// 0 until an attempt is made, 1 once the updater has started, 2 when there is none or it failed.
// updater_state casts the number straight to UpdaterState, so the values must agree with that
// enum.
std::atomic<std::uint8_t> g_state{0};
std::mutex g_slot_mutex;
std::optional<UpdaterSlot> g_slot;

// Looks a function up by name and gives it the type F. The cast is unchecked, so F has to match
// the library's own C signature; a failed lookup passes its error on.
template <class F>
std::expected<F, std::string> symbol(const shell::SharedLibrary& library, std::string_view name) {
  auto found = shell::winsparkle_symbol(library, name);
  if (!found) return std::unexpected(std::move(found.error()));
  return reinterpret_cast<F>(*found);
}

// Tells WinSparkle that the application may always be closed for an update; nothing here holds it
// back.
int can_shutdown() { return 1; }

void store_slot(UpdaterSlot slot) {
  std::lock_guard lock(g_slot_mutex);
  g_slot = std::move(slot);
}

}  // namespace

UpdaterState updater_state() { return static_cast<UpdaterState>(g_state.load()); }

// Does not touch g_state; that is left to start_updater_once. On every early return the local
// library handle goes out of scope and nothing is stored in the slot.
std::expected<void, std::string> start_updater(std::string_view library_name, const std::string& appcast_url,
                                               const std::string& eddsa_key) {
  auto opened = shell::SharedLibrary::open(library_name);
  if (!opened) return std::unexpected("load " + std::string(library_name) + ": " + opened.error());
  shell::SharedLibrary library = std::move(*opened);
  // All the functions are looked up before any is called, so a library lacking one of them is
  // turned away unconfigured. The first error in the list below is the one returned.
  auto init = symbol<VoidFn>(library, "win_sparkle_init");
  auto cleanup = symbol<VoidFn>(library, "win_sparkle_cleanup");
  auto set_appcast_url = symbol<TextFn>(library, "win_sparkle_set_appcast_url");
  auto set_app_details = symbol<DetailsFn>(library, "win_sparkle_set_app_details");
  auto set_key = symbol<KeyFn>(library, "win_sparkle_set_eddsa_public_key");
  auto set_automatic = symbol<IntFn>(library, "win_sparkle_set_automatic_check_for_updates");
  auto set_interval = symbol<IntFn>(library, "win_sparkle_set_update_check_interval");
  auto set_can_shutdown = symbol<SetCanShutdownFn>(library, "win_sparkle_set_can_shutdown_callback");
  auto set_shutdown_request = symbol<SetShutdownRequestFn>(library, "win_sparkle_set_shutdown_request_callback");
  auto check_with_ui = symbol<VoidFn>(library, "win_sparkle_check_update_with_ui");
  for (const std::string* error :
       {init ? nullptr : &init.error(), cleanup ? nullptr : &cleanup.error(),
        set_appcast_url ? nullptr : &set_appcast_url.error(), set_app_details ? nullptr : &set_app_details.error(),
        set_key ? nullptr : &set_key.error(), set_automatic ? nullptr : &set_automatic.error(),
        set_interval ? nullptr : &set_interval.error(), set_can_shutdown ? nullptr : &set_can_shutdown.error(),
        set_shutdown_request ? nullptr : &set_shutdown_request.error(),
        check_with_ui ? nullptr : &check_with_ui.error()})
    if (error != nullptr) return std::unexpected(*error);

  // The library takes C strings, so a NUL inside the text would silently cut it short; both values
  // are checked before the first call.
  if (appcast_url.find('\0') != std::string::npos) return std::unexpected(std::string("appcast URL contains NUL"));
  if (eddsa_key.find('\0') != std::string::npos) return std::unexpected(std::string("EdDSA public key contains NUL"));

  // The details are passed as UTF-16, and the named strings keep the buffers alive during the
  // call.
  const std::u16string company = shell::utf16_from_text6(kCompany);
  const std::u16string application = shell::utf16_from_text6(kApplication);
  const std::u16string version = shell::utf16_from_text6(kVersion);
  (*set_app_details)(company.c_str(), application.c_str(), version.c_str());
  (*set_appcast_url)(appcast_url.c_str());
  // This call reports success as 1. All the settings come before init, which starts WinSparkle and
  // its checks.
  if ((*set_key)(eddsa_key.c_str()) != 1) return std::unexpected(std::string("invalid EdDSA public key"));
  (*set_automatic)(1);
  (*set_interval)(kCheckIntervalSeconds);
  (*set_can_shutdown)(can_shutdown);
  (*set_shutdown_request)(shell::updater_shutdown_exit);
  (*init)();

  // Moves the handle into the slot so that the library outlives this function, as WinSparkle goes
  // on working in the background.
  store_slot(UpdaterSlot{std::move(library), *check_with_ui, *cleanup});
  return {};
}

// Called on every tick, so the state check makes all calls after the first attempt cheap. State 2
// also counts as an attempt: a failed start is not tried again in the same run.
void start_updater_once(std::optional<std::string_view> library) {
  if (g_state.load() != 0) return;
  if (!library) {
    utils::log(utils::LogLevel::Info, kTarget, "no updater on this system: updates come from the system's packages");
    g_state = 2;
    return;
  }
  // Both defaults are non-blank, so a value is always there.
  const std::string url = shell::env_or_default("TARVEL_WINSPARKLE_APPCAST_URL", kDefaultAppcastUrl).value_or("");
  const std::string key = shell::env_or_default("TARVEL_WINSPARKLE_EDDSA_PUBLIC_KEY", kDefaultEddsaKey).value_or("");
  // The state becomes 1 only after start_updater has returned without an error, by which time the
  // slot is filled.
  if (auto started = start_updater(*library, url, key); !started) {
    utils::log(utils::LogLevel::Warn, kTarget, "WinSparkle unavailable: " + started.error());
    g_state = 2;
    return;
  }
  g_state = 1;
  utils::log(utils::LogLevel::Info, kTarget, "WinSparkle updater started");
}

// Empties the slot and sets the state back to 0, so that the next start_updater_once makes a new
// attempt.
void reset_updater_for_tests() {
  std::lock_guard lock(g_slot_mutex);
  g_slot.reset();
  g_state = 0;
}

}  // namespace tarvel::desktop
