#pragma once
// The threads a test started, told apart from those alive before it by their kernel ids: a
// library thread of an earlier test (curl's resolver, say) may end at any moment, so comparing
// plain counts would take its end for the test's own threads ending.

#include <dirent.h>

#include <cstdlib>
#include <set>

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

 private:
  std::set<long> before_;
};

}  // namespace tarvel::test
