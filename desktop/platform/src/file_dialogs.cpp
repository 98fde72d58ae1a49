// The file dialogs: zenity as a child process (its standard output carries the choice, its
// exit status whether there was one), the scripted set, and the main thread's slot.
#include "tarvel/desktop/platform/file_dialogs.hpp"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "tarvel/utils/log.hpp"

// POSIX leaves it to the program to declare this variable. run_child passes it on, so the child
// gets the same environment as this process.
extern char** environ;

namespace tarvel::desktop::platform {
namespace {

constexpr const char* kDialogLogTarget = "tarvel::platform";
// Between the chosen files of a multiple choice: a control character no file chooser puts
// in a name it returns.
constexpr char kZenitySeparator = '\x1f';

// The name comes first, then a bar, then one glob per extension: a filter "Images" with png and
// jpg becomes "--file-filter=Images | *.png *.jpg". Extensions are therefore given without their
// dot.
std::string zenity_filter_argument(const FileFilter& filter) {
  std::string out = "--file-filter=" + filter.name + " |";
  for (const std::string& extension : filter.extensions) out += " *." + extension;
  return out;
}

struct ChildOutput {
  int exit_status = -1;  // -1: did not run or did not exit normally
  std::string output;
};

// Runs the program with the arguments, its standard output read whole, its error output
// and input on /dev/null; waits for it.
std::optional<ChildOutput> run_child(const std::string& program, const std::vector<std::string>& arguments) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the started program. The copy made on descriptor 1
  // below does not inherit the flag, so that one survives as its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    utils::log(utils::LogLevel::Warn, kDialogLogTarget, std::string("file dialog: pipe: ") + std::strerror(errno));
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The spawn call wants non-const pointers but does not write through them. They borrow from the
  // caller's strings, which outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The program is looked up on PATH. A failure comes back as the return value, not through errno,
  // hence strerror(spawned) below.
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write end has to be closed before the read loop. While it is open the pipe never
  // reports end of file, and the loop would wait forever after the child has gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    utils::log(utils::LogLevel::Warn, kDialogLogTarget,
               "file dialog: cannot start " + program + ": " + std::strerror(spawned));
    return std::nullopt;
  }
  ChildOutput result;
  char chunk[4096];
  while (true) {
    // The output is drained before waitpid, because a child blocked on a full pipe would never
    // exit. An interrupted read is retried; other errors end the loop with what has arrived.
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n > 0) result.output.append(chunk, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal keeps -1, which zenity_choice logs as a failure and does not
  // mistake for a cancel.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

// The paths of a successful run; nothing for a cancel (status 1) or a failure (logged).
std::vector<std::filesystem::path> zenity_choice(const std::string& program, const std::vector<std::string>& arguments) {
  const std::optional<ChildOutput> run = run_child(program, arguments);
  if (!run) return {};
  if (run->exit_status != 0) {
    if (run->exit_status != 1)
      utils::log(utils::LogLevel::Warn, kDialogLogTarget,
                 "file dialog: " + program + " ended with status " + std::to_string(run->exit_status));
    return {};
  }
  // Only newlines at the very end are dropped; one inside a file name stays part of the path.
  std::string text = run->output;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::filesystem::path> paths;
  std::size_t start = 0;
  while (start <= text.size()) {
    // With no separator left, the minimum turns npos into the text's end. For "/a", separator,
    // "/b" (5 characters) the ends are 2 and 5, then start becomes 6 and the loop stops. Empty
    // pieces are skipped, so empty output yields no path.
    const std::size_t end = std::min(text.find(kZenitySeparator, start), text.size());
    if (end > start) paths.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

class ZenityFileDialogs final : public FileDialogs {
 public:
  explicit ZenityFileDialogs(std::string program) : program_(std::move(program)) {}
  std::vector<std::filesystem::path> open(const OpenFileRequest& request) override {
    std::vector<std::filesystem::path> paths = zenity_choice(program_, zenity_open_arguments(request));
    if (!request.multiple && paths.size() > 1) paths.resize(1);
    return paths;
  }
  std::optional<std::filesystem::path> save(const SaveFileRequest& request) override {
    std::vector<std::filesystem::path> paths = zenity_choice(program_, zenity_save_arguments(request));
    if (paths.empty()) return std::nullopt;
    return std::move(paths.front());
  }

 private:
  std::string program_;
};

// Each thread has its own slot, empty until file_dialogs() or set_file_dialogs() fills it.
std::shared_ptr<FileDialogs>& file_dialogs_slot() {
  thread_local std::shared_ptr<FileDialogs> dialogs;
  return dialogs;
}

}  // namespace

std::vector<std::string> zenity_open_arguments(const OpenFileRequest& request) {
  std::vector<std::string> args{"--file-selection", "--title=" + request.title};
  if (request.multiple) {
    args.emplace_back("--multiple");
    args.emplace_back(std::string("--separator=") + kZenitySeparator);
  }
  if (request.filter) args.push_back(zenity_filter_argument(*request.filter));
  return args;
}

std::vector<std::string> zenity_save_arguments(const SaveFileRequest& request) {
  std::vector<std::string> args{"--file-selection", "--save", "--confirm-overwrite", "--title=" + request.title};
  if (!request.file_name.empty()) args.push_back("--filename=" + request.file_name);
  if (request.filter) args.push_back(zenity_filter_argument(*request.filter));
  return args;
}

std::unique_ptr<FileDialogs> zenity_file_dialogs(std::string program) {
  return std::make_unique<ZenityFileDialogs>(std::move(program));
}

// The request is recorded even when no answer is queued, and an empty queue acts like a cancelled
// dialog. Answers are used up in the order they were added.
std::vector<std::filesystem::path> ScriptedFileDialogs::open(const OpenFileRequest& request) {
  open_requests.push_back(request);
  if (open_answers.empty()) return {};
  std::vector<std::filesystem::path> answer = std::move(open_answers.front());
  open_answers.pop_front();
  return answer;
}

std::optional<std::filesystem::path> ScriptedFileDialogs::save(const SaveFileRequest& request) {
  save_requests.push_back(request);
  if (save_answers.empty()) return std::nullopt;
  std::optional<std::filesystem::path> answer = std::move(save_answers.front());
  save_answers.pop_front();
  return answer;
}

// The reference is into the object the slot owns, so it must not be kept across set_file_dialogs,
// which may drop the last owner.
FileDialogs& file_dialogs() {
  std::shared_ptr<FileDialogs>& slot = file_dialogs_slot();
  if (!slot) slot = zenity_file_dialogs();
  return *slot;
}

// The previous set is handed back so that a caller can restore it. Passing null makes the next
// file_dialogs() call build the zenity one again.
std::shared_ptr<FileDialogs> set_file_dialogs(std::shared_ptr<FileDialogs> dialogs) {
  return std::exchange(file_dialogs_slot(), std::move(dialogs));
}

}  // namespace tarvel::desktop::platform
