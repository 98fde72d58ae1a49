// The main of every test executable.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>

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

// On one CPU Mesa's software rasterizer starts no worker thread and shades inside the GL call
// that flushes, where no wait for the GPU can be sliced or given up. The tests run it as a user's
// machine of two or more cores does, with a worker, on whatever machine they are given; the
// programs they start inherit it.
static void shade_on_a_worker() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (std::getenv("LP_NUM_THREADS") == nullptr && sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) < 2) {
    setenv("LP_NUM_THREADS", "1", 0);
  }
}

int main(int argc, char** argv) {
  shade_on_a_worker();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
