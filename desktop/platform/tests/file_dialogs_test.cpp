// The file dialogs: zenity's arguments, how its answers are read (through stand-in programs
// that answer as zenity does), the scripted set, and one real zenity save dialog under Xvfb
// answered by xdotool's keyboard input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "tarvel/desktop/platform/file_dialogs.hpp"
#include "tarvel/utils/log.hpp"
#include "xvfb_fixture.hpp"

namespace tarvel::desktop::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own and collects the log texts in warnings_, so that a test can
// tell a logged failure from a silent cancel.
class FileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests running at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("tarvel-dialogs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The sink captures this fixture, so TearDown must put the previous one back before the
    // fixture is gone.
    previous_sink_ = utils::set_log_sink([this](utils::LogLevel, std::string_view, std::string_view text) {
      warnings_.emplace_back(text);
    });
  }
  void TearDown() override {
    utils::set_log_sink(previous_sink_);
    fs::remove_all(dir_);
  }

  // A stand-in for zenity: records its arguments one per line, prints `output`, exits.
  std::string fake_zenity(const std::string& output, int status) {
    const fs::path script = dir_ / ("zenity-" + std::to_string(scripts_++));
    // The output becomes the format string of the shell's printf inside single quotes: escapes
    // like \n and \037 are expanded there, and a quote or percent sign in it would break the
    // script.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "args").string()
                          << "'\nprintf '" << output << "'\nexit " << status << "\n";
    // Without the execute permission the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  std::vector<std::string> recorded_arguments() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "args");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
  int scripts_ = 0;
  std::vector<std::string> warnings_;
  utils::LogSink previous_sink_;
};

// Compares whole argument lists, so order counts as well as content. An absent filter or an empty
// proposed name must leave its argument out, not pass an empty one.
TEST_F(FileDialogsTest, ZenityArgumentsCarryTitleFilterAndProposedName) {
  const FileFilter images{"Изображения", {"png", "jpg"}};
  EXPECT_EQ(zenity_open_arguments({"Выберите изображение", images, false}),
            (std::vector<std::string>{"--file-selection", "--title=Выберите изображение",
                                      "--file-filter=Изображения | *.png *.jpg"}));
  // Several files come back joined by the byte 0x1f, which unlike a space or a bar hardly occurs
  // in file names.
  EXPECT_EQ(zenity_open_arguments({"Приложить", std::nullopt, true}),
            (std::vector<std::string>{"--file-selection", "--title=Приложить", "--multiple", "--separator=\x1f"}));
  EXPECT_EQ(zenity_save_arguments({"Сохранить", "план.tarvel", std::nullopt}),
            (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--title=Сохранить",
                                      "--filename=план.tarvel"}));
  EXPECT_EQ(zenity_save_arguments({"Сохранить", "", std::nullopt}),
            (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--title=Сохранить"}));
}

TEST_F(FileDialogsTest, ZenityAnswersBecomePathsCancelsAndLoggedFailures) {
  // One row per answer: what the program prints and its exit status, then the expected paths and
  // whether a warning is expected.
  struct Case {
    const char* what;
    std::string output;
    int status;
    bool multiple;
    std::vector<fs::path> paths;
    bool warned;
  };
  // Status 1 is a cancel and must stay silent, while status 5 must be logged; both give no paths.
  // In the output \\037 reaches printf as \037, the octal form of the 0x1f separator.
  const std::vector<Case> cases{
      {"one file", "/home/u/a b.png\\n", 0, false, {"/home/u/a b.png"}, false},
      {"several files", "/x/1.png\\037/x/2;rm -rf.png\\037/x/3.png\\n", 0, true, {"/x/1.png", "/x/2;rm -rf.png", "/x/3.png"},
       false},
      {"several files for a single choice keep the first", "/x/1.png\\037/x/2.png\\n", 0, false, {"/x/1.png"}, false},
      {"cancelled", "", 1, false, {}, false},
      {"an error status", "", 5, false, {}, true},
  };
  for (const Case& c : cases) {
    // Warnings pile up in the fixture, so an earlier row's failure would otherwise count against
    // this one.
    warnings_.clear();
    auto dialogs = zenity_file_dialogs(fake_zenity(c.output, c.status));
    EXPECT_EQ(dialogs->open({"T", std::nullopt, c.multiple}), c.paths) << c.what;
    EXPECT_EQ(!warnings_.empty(), c.warned) << c.what;
  }
  // A title that looks like a shell command stays one argument.
  auto dialogs = zenity_file_dialogs(fake_zenity("/saved/it.tarvel\\n", 0));
  EXPECT_EQ(dialogs->save({"$(touch pwned); `id`", "a.tarvel", std::nullopt}), fs::path("/saved/it.tarvel"));
  // Index 3 is the title, after --file-selection, --save and --confirm-overwrite.
  EXPECT_EQ(recorded_arguments()[3], "--title=$(touch pwned); `id`");
  // A shell that expanded the title would have created this file in the working folder.
  EXPECT_FALSE(fs::exists("pwned"));

  warnings_.clear();
  // A program that cannot be started gives the same empty answer as a cancel, but logs exactly one
  // warning.
  auto missing = zenity_file_dialogs((dir_ / "no-such-program").string());
  EXPECT_EQ(missing->save({"T", "a", std::nullopt}), std::nullopt);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_TRUE(warnings_[0].starts_with("file dialog: cannot start ")) << warnings_[0];
}

TEST_F(FileDialogsTest, TheScriptedSetAnswersInOrderAndThenCancels) {
  auto scripted = std::make_shared<ScriptedFileDialogs>();
  // Two answers for three calls: the third open must come back empty, as a cancelled dialog does.
  // The single save answer runs out on the second save in the same way.
  scripted->open_answers = {{"/a"}, {"/b", "/c"}};
  scripted->save_answers = {fs::path("/s")};
  // The set is global to the program, so the earlier one is kept and put back at the end for the
  // tests that follow.
  auto previous = set_file_dialogs(scripted);
  FileDialogs& dialogs = file_dialogs();
  EXPECT_EQ(dialogs.open({"1", std::nullopt, false}), (std::vector<fs::path>{"/a"}));
  EXPECT_EQ(dialogs.open({"2", std::nullopt, true}), (std::vector<fs::path>{"/b", "/c"}));
  EXPECT_TRUE(dialogs.open({"3", std::nullopt, false}).empty());
  EXPECT_EQ(dialogs.save({"s", "n", std::nullopt}), fs::path("/s"));
  EXPECT_EQ(dialogs.save({"s", "n", std::nullopt}), std::nullopt);
  // The call that found no answer left is recorded as well.
  EXPECT_EQ(scripted->open_requests.size(), 3u);
  EXPECT_EQ(scripted->save_requests[1].file_name, "n");
  set_file_dialogs(previous);
}

// The real dialog on a virtual display: the proposed name is replaced by what xdotool types,
// and the choice is the working folder's file of that name.
TEST_F(FileDialogsTest, ARealZenitySaveDialogAnswersWithTheTypedName) {
  // A non-zero status means that one of the two programs was not found; the test is then skipped,
  // not failed.
  if (std::system("command -v zenity >/dev/null && command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "zenity or xdotool not installed";
  (void)ui::testing::xvfb();  // the display the dialog opens on
  ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to wait for
  // The proposed name is relative, so the dialog resolves it against the working folder it
  // inherits. The change must come before the dialog starts, and it holds for the whole process.
  const fs::path previous_dir = fs::current_path();
  fs::current_path(dir_);
  auto dialogs = zenity_file_dialogs();
  // save blocks until the dialog is answered, so it runs on another thread while this one does the
  // typing.
  auto chosen = std::async(std::launch::async, [&] {
    return dialogs->save({"Tarvel save test", "proposed.txt", FileFilter{"Text", {"txt"}}});
  });
  // search --sync waits for the window to appear, and timeout ends the wait after 60 seconds if it
  // never does. Ctrl+A selects the proposed name so that the typed text replaces it.
  const int typed = std::system(
      "timeout 60 xdotool search --sync --onlyvisible --name 'Tarvel save test' windowfocus --sync "
      "key --clearmodifiers ctrl+a type --delay 20 chosen.txt");
  // A command of its own, because xdotool's type takes all the remaining arguments as text to
  // enter.
  const int confirmed = std::system("timeout 20 xdotool key Return");
  EXPECT_EQ(typed, 0);
  EXPECT_EQ(confirmed, 0);
  // Checked before get, which would otherwise block without limit on a dialog that was never
  // answered.
  ASSERT_EQ(chosen.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::optional<fs::path> path = chosen.get();
  fs::current_path(previous_dir);
  ASSERT_TRUE(path.has_value());
  // The chosen file was never written, and weakly_canonical accepts a missing last part. It also
  // resolves links, in case the temporary folder is reached through one.
  EXPECT_EQ(fs::weakly_canonical(*path), fs::weakly_canonical(dir_ / "chosen.txt"));
}

}  // namespace
}  // namespace tarvel::desktop::platform
