#include "tarvel/desktop/update/updater.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "tarvel/desktop/update/service_base.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {
namespace {

constexpr std::string_view kTarget = "tarvel::winsparkle";
// Deployment values: the release feed and the key its updates are signed with.
constexpr const char* kDefaultAppcastUrl = "https://tarvel.app/releases/windows/appcast.xml";
constexpr const char* kDefaultEddsaKey = "8ZqgkX1M0sQn5vJdC3aTfYbW7hLpR2uE6oKiNx9yAjU=";
constexpr const char16_t* kCompany = u"Tarvel";
constexpr const char16_t* kApplication = u"Tarvel";
constexpr const char16_t* kVersion = u"0.1.13";
constexpr int kCheckIntervalSeconds = 86400;

using VoidFn = void (*)();
using TextFn = void (*)(const char*);
using DetailsFn = void (*)(const char16_t*, const char16_t*, const char16_t*);
using KeyFn = int (*)(const char*);
using IntFn = void (*)(int);
using CanShutdownFn = int (*)();
using SetCanShutdownFn = void (*)(CanShutdownFn);
using SetShutdownRequestFn = void (*)(VoidFn);

struct UpdaterSlot {
  void* library = nullptr;
  VoidFn check_update_with_ui = nullptr;
  VoidFn cleanup = nullptr;
};

std::atomic<std::uint8_t> g_state{0};
std::mutex g_slot_mutex;
std::optional<UpdaterSlot> g_slot;

class Library {
 public:
  explicit Library(void* handle) : handle_(handle) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* release() { return std::exchange(handle_, nullptr); }

  template <class F>
  std::expected<F, std::string> symbol(const char* name) const {
    dlerror();
    void* found = dlsym(handle_, name);
    if (found == nullptr) {
      const char* error = dlerror();
      return std::unexpected("missing " + std::string(name) + ": " + (error != nullptr ? error : "not found"));
    }
    return reinterpret_cast<F>(found);
  }

 private:
  void* handle_;
};

int can_shutdown() { return 1; }
void shutdown_now() { std::_Exit(0); }

void store_slot(UpdaterSlot slot) {
  std::lock_guard lock(g_slot_mutex);
  if (g_slot && g_slot->library != nullptr) dlclose(g_slot->library);
  g_slot = slot;
}

}  // namespace

UpdaterState updater_state() { return static_cast<UpdaterState>(g_state.load()); }

std::expected<void, std::string> start_updater(std::string_view library_name, const std::string& appcast_url,
                                               const std::string& eddsa_key) {
  const std::string name(library_name);
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    return std::unexpected("load " + name + ": " + (error != nullptr ? error : "unknown error"));
  }
  Library library(handle);
  auto init = library.symbol<VoidFn>("win_sparkle_init");
  auto cleanup = library.symbol<VoidFn>("win_sparkle_cleanup");
  auto set_appcast_url = library.symbol<TextFn>("win_sparkle_set_appcast_url");
  auto set_app_details = library.symbol<DetailsFn>("win_sparkle_set_app_details");
  auto set_key = library.symbol<KeyFn>("win_sparkle_set_eddsa_public_key");
  auto set_automatic = library.symbol<IntFn>("win_sparkle_set_automatic_check_for_updates");
  auto set_interval = library.symbol<IntFn>("win_sparkle_set_update_check_interval");
  auto set_can_shutdown = library.symbol<SetCanShutdownFn>("win_sparkle_set_can_shutdown_callback");
  auto set_shutdown_request = library.symbol<SetShutdownRequestFn>("win_sparkle_set_shutdown_request_callback");
  auto check_with_ui = library.symbol<VoidFn>("win_sparkle_check_update_with_ui");
  for (const std::string* error :
       {init ? nullptr : &init.error(), cleanup ? nullptr : &cleanup.error(),
        set_appcast_url ? nullptr : &set_appcast_url.error(), set_app_details ? nullptr : &set_app_details.error(),
        set_key ? nullptr : &set_key.error(), set_automatic ? nullptr : &set_automatic.error(),
        set_interval ? nullptr : &set_interval.error(), set_can_shutdown ? nullptr : &set_can_shutdown.error(),
        set_shutdown_request ? nullptr : &set_shutdown_request.error(),
        check_with_ui ? nullptr : &check_with_ui.error()})
    if (error != nullptr) return std::unexpected(*error);

  if (appcast_url.find('\0') != std::string::npos) return std::unexpected(std::string("appcast URL contains NUL"));
  if (eddsa_key.find('\0') != std::string::npos) return std::unexpected(std::string("EdDSA public key contains NUL"));

  (*set_app_details)(kCompany, kApplication, kVersion);
  (*set_appcast_url)(appcast_url.c_str());
  if ((*set_key)(eddsa_key.c_str()) != 1) return std::unexpected(std::string("invalid EdDSA public key"));
  (*set_automatic)(1);
  (*set_interval)(kCheckIntervalSeconds);
  (*set_can_shutdown)(can_shutdown);
  (*set_shutdown_request)(shutdown_now);
  (*init)();

  store_slot(UpdaterSlot{library.release(), *check_with_ui, *cleanup});
  return {};
}

void start_updater_once(std::string_view library) {
  if (g_state.load() != 0) return;
  const auto url = env_or_default("TARVEL_WINSPARKLE_APPCAST_URL", std::string(kDefaultAppcastUrl));
  if (!url) {
    utils::log(utils::LogLevel::Info, kTarget, "WinSparkle disabled: TARVEL_WINSPARKLE_APPCAST_URL is not set");
    g_state = 2;
    return;
  }
  const auto key = env_or_default("TARVEL_WINSPARKLE_EDDSA_PUBLIC_KEY", std::string(kDefaultEddsaKey));
  if (!key) {
    utils::log(utils::LogLevel::Info, kTarget, "WinSparkle disabled: TARVEL_WINSPARKLE_EDDSA_PUBLIC_KEY is not set");
    g_state = 2;
    return;
  }
  if (auto started = start_updater(library, *url, *key); !started) {
    utils::log(utils::LogLevel::Warn, kTarget, "WinSparkle unavailable: " + started.error());
    g_state = 2;
    return;
  }
  g_state = 1;
  utils::log(utils::LogLevel::Info, kTarget, "WinSparkle updater started");
}

void reset_updater_for_tests() {
  std::lock_guard lock(g_slot_mutex);
  if (g_slot && g_slot->library != nullptr) dlclose(g_slot->library);
  g_slot.reset();
  g_state = 0;
}

}  // namespace tarvel::desktop
