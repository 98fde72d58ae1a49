#pragma once
// The threads a test started, told apart from those alive before it by their kernel ids: a
// library thread of an earlier test (curl's resolver, say) may end at any moment, so comparing
// plain counts would take its end for the test's own threads ending. A thread stays listed for
// a moment after its join returned (the kernel wakes the joiner before it lets the thread go):
// a count that must fall is waited for, as a thread left running stays listed.

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

namespace tarvel::test {

inline std::set<long> live_thread_ids() {
  std::set<long> ids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ids.insert(std::strtol(e->d_name, nullptr, 10));
    ::closedir(dir);
  }
  return ids;
}

class ThreadCensus {
 public:
  ThreadCensus() : before_(live_thread_ids()) {}
  // Threads alive now that were not alive when the census was taken.
  std::size_t born() const {
    std::size_t n = 0;
    for (const long id : live_thread_ids()) n += !before_.contains(id);
    return n;
  }
  // Whether within `limit` no more than `n` threads born since the census are listed.
  bool settles_at(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (born() > n)
      if (std::chrono::steady_clock::now() > end) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }

 private:
  std::set<long> before_;
};

}  // namespace tarvel::test
