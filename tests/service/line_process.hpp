#pragma once
// A child process whose standard input and output are line pipes, for the test tools that talk
// to a Node.js script a line at a time (the service stand-in, benchmark peers).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::test {

class LineProcess {
 public:
  // argv[0] is the program's path; started() tells whether it runs.
  explicit LineProcess(std::vector<std::string> argv);
  // Ends its input (the scripts exit when it ends), waits up to 2 s, then kills it.
  ~LineProcess();
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The line and its newline; false when the child's input is gone.
  bool write_line(std::string_view line);
  // The next line without its newline; none when the child ended or the time ran out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
};

}  // namespace tarvel::test
