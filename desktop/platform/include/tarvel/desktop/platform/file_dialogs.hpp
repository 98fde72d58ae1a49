#pragma once
// Native open and save file dialogs. They run synchronously on the main thread: the window
// waits until the user has chosen. The program uses the desktop's dialogs (zenity on Linux);
// tests install a scripted set that answers from a list and records what was asked.

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::desktop::platform {

// One filter: its name and the extensions it offers, without the dot.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

struct OpenFileRequest {
  std::string title;
  std::optional<FileFilter> filter;  // none: every file
  bool multiple = false;
  friend bool operator==(const OpenFileRequest&, const OpenFileRequest&) = default;
};

struct SaveFileRequest {
  std::string title;
  std::string file_name;  // proposed; a bare name, never a path
  std::optional<FileFilter> filter;
  friend bool operator==(const SaveFileRequest&, const SaveFileRequest&) = default;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen files in the dialog's order; empty when cancelled or when no dialog could be
  // shown (logged).
  virtual std::vector<std::filesystem::path> open(const OpenFileRequest& request) = 0;
  // None when cancelled or failed.
  virtual std::optional<std::filesystem::path> save(const SaveFileRequest& request) = 0;
};

// The desktop's dialogs through the `zenity` program (no shell: titles and names travel as
// plain arguments). `program` is looked up on PATH.
std::unique_ptr<FileDialogs> zenity_file_dialogs(std::string program = "zenity");

// The zenity arguments after the program name.
std::vector<std::string> zenity_open_arguments(const OpenFileRequest& request);
std::vector<std::string> zenity_save_arguments(const SaveFileRequest& request);

// Answers from a list, first in first out; an empty list answers "cancelled".
class ScriptedFileDialogs final : public FileDialogs {
 public:
  std::deque<std::vector<std::filesystem::path>> open_answers;
  std::deque<std::optional<std::filesystem::path>> save_answers;
  std::vector<OpenFileRequest> open_requests;
  std::vector<SaveFileRequest> save_requests;

  std::vector<std::filesystem::path> open(const OpenFileRequest& request) override;
  std::optional<std::filesystem::path> save(const SaveFileRequest& request) override;
};

// The main thread's dialogs: the one installed, else zenity's on first use.
FileDialogs& file_dialogs();
// Installs a set (none: back to zenity's); returns the one it replaces.
std::shared_ptr<FileDialogs> set_file_dialogs(std::shared_ptr<FileDialogs> dialogs);

}  // namespace tarvel::desktop::platform
