// The main of every test executable.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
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
