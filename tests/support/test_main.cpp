// The main of every test executable. Under the sanitizers the leak check runs as soon as the
// tests have: every thread of the process (the GPU driver's among them) is still waiting on its
// work, instead of at exit, while the runtime's exit handlers take the process apart.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  return result;
}
