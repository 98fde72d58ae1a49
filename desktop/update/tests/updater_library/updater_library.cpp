// A stand-in of the updater library: records every call with its arguments.
#include <string>

#ifndef TEST_KEY_RESULT
// A build that defines its own value changes what the key setter returns; the call is recorded the
// same way.
#define TEST_KEY_RESULT 1
#endif

namespace {
// One text for the whole library, a line per call in call order. Nothing clears it, so it grows
// for as long as the library stays loaded.
std::string calls;

void record(const std::string& line) { calls += line + "\n"; }

// Keeps the low byte of each UTF-16 unit, so only ASCII comes through unchanged. The text must end
// in a zero unit and must not be null.
std::string narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}
}  // namespace

extern "C" {
// The pointer leads into the live string: copy the text before the next recorded call, which may
// move the buffer.
__attribute__((visibility("default"))) const char* test_updater_calls() { return calls.c_str(); }

#ifndef TEST_WITHOUT_INIT
// With TEST_WITHOUT_INIT defined this symbol is not exported, so looking it up by name fails.
__attribute__((visibility("default"))) void win_sparkle_init() { record("init"); }
#endif
__attribute__((visibility("default"))) void win_sparkle_cleanup() { record("cleanup"); }
__attribute__((visibility("default"))) void win_sparkle_set_appcast_url(const char* url) {
  record(std::string("appcast_url ") + url);
}
__attribute__((visibility("default"))) void win_sparkle_set_app_details(const char16_t* company,
                                                                       const char16_t* app,
                                                                       const char16_t* version) {
  record("app_details " + narrow(company) + " " + narrow(app) + " " + narrow(version));
}
__attribute__((visibility("default"))) int win_sparkle_set_eddsa_public_key(const char* key) {
  record(std::string("eddsa_public_key ") + key);
  return TEST_KEY_RESULT;
}
__attribute__((visibility("default"))) void win_sparkle_set_automatic_check_for_updates(int on) {
  record("automatic_check " + std::to_string(on));
}
__attribute__((visibility("default"))) void win_sparkle_set_update_check_interval(int seconds) {
  record("check_interval " + std::to_string(seconds));
}
__attribute__((visibility("default"))) void win_sparkle_set_can_shutdown_callback(int (*callback)()) {
  // Calls the callback during registration and records its answer, so the callback must be
  // non-null and ready by then.
  record("can_shutdown_callback answers " + std::to_string(callback()));
}
__attribute__((visibility("default"))) void win_sparkle_set_shutdown_request_callback(void (*callback)()) {
  // Records only whether a callback was given; it is neither kept nor called.
  record(callback != nullptr ? "shutdown_request_callback" : "shutdown_request_callback none");
}
__attribute__((visibility("default"))) void win_sparkle_check_update_with_ui() { record("check_with_ui"); }
}
