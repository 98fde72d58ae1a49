// The main of every test executable.
#include <gtest/gtest.h>

// GCC names AddressSanitizer by a macro, clang (the CI's tree) only by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define TARVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEL_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(TARVEL_ADDRESS_SANITIZER)
// LeakSanitizer's own record of dynamic TLS blocks misreads this glibc's for the GPU driver's
// modules: it then scans a block at a bogus address and dies ("Tracer caught signal 11"), now and
// then, by how the process was started. Without that record it still scans every stack, the
// static TLS and the heap.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
