// A stand-in for the updater library that exports two of its functions.

extern "C" {

__attribute__((visibility("default"))) int win_sparkle_init_calls = 0;

__attribute__((visibility("default"))) void win_sparkle_init() { ++win_sparkle_init_calls; }

__attribute__((visibility("default"))) void win_sparkle_cleanup() {}

}
