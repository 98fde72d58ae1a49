/*
 * Checks the session, preferences, window and token files, both as text and on disk. The parsers
 * are fed broken and borderline text, which must give defaults and not errors. The save functions
 * are then paired with their readers in a temporary directory, and each must accept having no path
 * at all.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tarvel/utils/json.hpp"
#include <optional>
#include <vector>

#include "tarvel/desktop/shell/prefs_file.hpp"
#include "tarvel/desktop/shell/session_file.hpp"
#include "tarvel/desktop/shell/token_file.hpp"
#include "tarvel/desktop/shell/window_file.hpp"
#include "temp_dir.hpp"

namespace tarvel::desktop::shell {
namespace {

namespace fs = std::filesystem;

// The first tab has no id, so it stands for home and its title is not stored. The Cyrillic title
// shows that text is written as UTF-8 and not escaped.
const std::vector<BoardTab> kHomeAB{{std::nullopt, "Главная"}, {"A", "Доска A"}, {"B", "B"}};

TEST(SessionFile, TheTextIsCompactWithSortedKeys) {
  EXPECT_EQ(session_text(kHomeAB, 2),
            R"({"active":2,"boards":[{"id":"A","title":"Доска A"},{"id":"B","title":"B"}]})");
  EXPECT_EQ(session_text(std::vector<BoardTab>{{}}, 0), R"({"active":0,"boards":[]})");
  // The home tab is gone after the round trip, but the index stays 2, counted with home in front.
  EXPECT_EQ(parse_session(session_text(kHomeAB, 2)), (StoredSession{{kHomeAB[1], kHomeAB[2]}, 2}));
}

// Unfit boards are dropped one by one, and an index of 5 is kept although one board remains. When
// boards is an object, the active index is still read. A negative, fractional or text index gives
// 0.
TEST(SessionFile, ReadingSkipsWhatDoesNotFit) {
  const std::string untitled(kUntitledBoard);
  const std::pair<const char*, StoredSession> cases[] = {
      {R"({"boards":[{"title":"x"},{"id":"b","title":"B"}],"active":5})", {{{"b", "B"}}, 5}},
      {R"({"boards":[7,{"id":3},{"id":"b"},{"id":"c","title":null}]})", {{{"b", untitled}, {"c", untitled}}, 0}},
      {R"({"boards":{"id":"b"},"active":1})", {{}, 1}},
      {R"({"boards":[],"active":-1})", {}},
      {R"({"boards":[],"active":1.5})", {}},
      {R"({"boards":[],"active":"1"})", {}},
      {R"([{"id":"b"}])", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const auto& [text, session] : cases) EXPECT_EQ(parse_session(text), session) << text;
}

// An empty title is a real title and is kept, while a missing or numeric one becomes
// kUntitledBoard. The last case is a bare JSON string, which has no members.
TEST(SessionFile, ATabNeedsAStringIdAndKeepsAnEmptyTitle) {
  using nlohmann::json;
  struct Case {
    json item;
    std::optional<BoardTab> tab;
  };
  const std::vector<Case> cases{
      {{{"title", "x"}}, std::nullopt},
      {{{"id", 7}}, std::nullopt},
      {{{"id", "b"}, {"title", ""}}, BoardTab{"b", ""}},
      {{{"id", "b"}}, BoardTab{"b", std::string(kUntitledBoard)}},
      {{{"id", "b"}, {"title", 3}}, BoardTab{"b", std::string(kUntitledBoard)}},
      {json("b"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_session_tab(c.item), c.tab) << c.item.dump();
  // Compares JSON values, so key order does not matter here; the exact text is checked in the
  // first test.
  EXPECT_EQ(session_tab_to_json(kHomeAB), json::parse(R"([{"id":"A","title":"Доска A"},{"id":"B","title":"B"}])"))
      << "the home tab has no board id and is left out";
}

class UserFiles : public TempDirTest {};

TEST_F(UserFiles, SessionRoundTripsAndCreatesTheDirectory) {
  // None of these directories exist yet, so the save has to create them all.
  const fs::path file = dir_ / "cfg" / "tarvel" / "session.json";
  save_session(file, kHomeAB, 2);
  EXPECT_EQ(text_of(file), session_text(kHomeAB, 2));
  EXPECT_EQ(read_session(file), (StoredSession{{kHomeAB[1], kHomeAB[2]}, 2}));
  // No temporary file of this name may remain beside the finished one.
  EXPECT_FALSE(fs::exists(dir_ / "cfg" / "tarvel" / "session.tmp"));
}

// Saving and deleting must do nothing quietly, and each reader must give its default.
TEST_F(UserFiles, WithoutAPathNothingIsReadOrWritten) {
  save_session(std::nullopt, kHomeAB, 1);
  save_board_view(std::nullopt, "list");
  save_window_size(std::nullopt, {1280, 720});
  save_auth_token(std::nullopt, "t");
  delete_auth_token(std::nullopt);
  EXPECT_EQ(read_session(std::nullopt), StoredSession{});
  EXPECT_EQ(read_board_view(std::nullopt), "grid");
  EXPECT_EQ(read_window_size(std::nullopt), kDefaultWindowSize);
  EXPECT_EQ(read_auth_token(std::nullopt), std::nullopt);
  // A path to a missing file reads the same as no path.
  EXPECT_EQ(read_session(dir_ / "missing.json"), StoredSession{});
}

// Capitals, a number, a missing member and broken JSON all fall back to grid.
TEST_F(UserFiles, BoardViewIsListOnlyForExactlyList) {
  const std::pair<const char*, std::string_view> cases[] = {
      {R"({"boardView":"list"})", "list"}, {R"({"boardView":"grid"})", "grid"}, {R"({"boardView":"LIST"})", "grid"},
      {R"({"boardView":1})", "grid"},      {R"({})", "grid"},                   {"[", "grid"},
  };
  for (const auto& [text, mode] : cases) EXPECT_EQ(parse_board_view(text), mode) << text;

  const fs::path file = dir_ / "prefs.json";
  save_board_view(file, "list");
  EXPECT_EQ(text_of(file), R"({"boardView":"list"})");
  EXPECT_EQ(read_board_view(file), "list");
}

// The lower limit is exclusive and the upper one inclusive: 200 fails and 200.5 passes, 16384
// passes and 16384.5 fails. One unusable side discards the other as well, so 1280 by 200 gives the
// whole default size.
TEST(WindowFile, ASavedSizeIsUsedOnlyWhenBothSidesAreUsable) {
  const std::pair<const char*, WindowSize> cases[] = {
      {R"({"width":1280,"height":720})", {1280, 720}},
      {R"({"width":1280,"height":200})", kDefaultWindowSize},
      {R"({"width":"1280","height":720})", kDefaultWindowSize},
      {R"({"width":200.5,"height":300})", {200.5f, 300}},
      {R"({"width":1e9,"height":1e9})", kDefaultWindowSize},
      {R"({"width":16384,"height":16384.5})", kDefaultWindowSize},
      {R"({"width":16384,"height":201})", {16384, 201}},
      {R"({"width":1e300,"height":720})", kDefaultWindowSize},  // infinite in single precision
      {R"({"width":1280})", kDefaultWindowSize},
      {R"([1280,720])", kDefaultWindowSize},
      {"", kDefaultWindowSize},
  };
  for (const auto& [text, size] : cases) EXPECT_EQ(parse_window_size(text), size) << text;
}

// Whole numbers get .0 and height comes before width, since the keys are sorted.
TEST(WindowFile, TheTextHoldsSinglePrecisionNumbersWithADecimalPoint) {
  EXPECT_EQ(window_size_text({1280, 720}), R"({"height":720.0,"width":1280.0})");
  EXPECT_EQ(window_size_text({1000.3f, 200.5f}), R"({"height":200.5,"width":1000.3})");
  // The written digits are enough to get exactly the same floats back, so plain equality is right
  // here.
  EXPECT_EQ(parse_window_size(window_size_text({1000.3f, 777.7f})), (WindowSize{1000.3f, 777.7f}));
}

TEST_F(UserFiles, WindowSizeRoundTrips) {
  const fs::path file = dir_ / "window.json";
  // 800 is stored as 800.0 and must still compare equal after reading.
  save_window_size(file, {1300.5f, 800});
  EXPECT_EQ(read_window_size(file), (WindowSize{1300.5f, 800}));
}

TEST_F(UserFiles, TheTokenIsTrimmedAndOnlyTheUserMayReadIt) {
  const fs::path file = dir_ / "tarvel" / "auth.token";
  save_auth_token(file, "tok.en");
  EXPECT_EQ(text_of(file), "tok.en");
  // The struct keyword is needed because stat is also the name of a function.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits; 0600 is read and write for the owner and nothing for
  // others.
  EXPECT_EQ(st.st_mode & 0777u, 0600u);
  EXPECT_EQ(read_auth_token(file), "tok.en");

  // Saving writes the token as given, so the surrounding blanks are put in by hand to test the
  // trimming on reading.
  write(file, "  \n tok \r\n");
  EXPECT_EQ(read_auth_token(file), "tok");
  write(file, " \n\t ");
  // A file with nothing but blanks gives no token, not an empty one.
  EXPECT_EQ(read_auth_token(file), std::nullopt);

  delete_auth_token(file);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read_auth_token(file), std::nullopt);
  delete_auth_token(file);  // already gone: silent
}

}  // namespace
}  // namespace tarvel::desktop::shell
