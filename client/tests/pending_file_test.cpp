/*
 * Checks how commits not yet acknowledged are kept in a file: saved as one JSON array, read back
 * in order, and the file removed when the list is empty. A save writes a temporary file beside the
 * target and renames it, so a save that is refused or fails must leave the previous file as it
 * was. Loading reports no errors; a damaged file gives a shorter or empty list. The fixture gives
 * each test its own directory, and most tests save, look at the raw text or the directory, then
 * load.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "tarvel/client/pending_file.hpp"

namespace tarvel::client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Neither dir_ nor its "pending" directory is made here, so the first save of a test has to create
// both itself.
class PendingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    // The process id keeps parallel runs apart and the counter keeps tests within one process
    // apart.
    dir_ = fs::temp_directory_path() / ("tarvel-pending-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    path_ = dir_ / "pending" / "b1.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The number goes into the payload, the id and the envelope, so commits that were swapped or
  // lost show up when lists are compared.
  static PendingCommit commit(int i) {
    return {"world_commit", json{{"n", i}}, "ce-" + std::to_string(i),
            ClientYrsEnvelope{"yrs-v1", 1, 2, 3, i, 77, "AAEC"}};
  }
  static std::vector<PendingCommit> commits(int n) {
    std::vector<PendingCommit> out;
    for (int i = 0; i < n; ++i) out.push_back(commit(i));
    return out;
  }
  std::string file_text() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Goes around save_pending_commits, so a test can put text in place that a save would not write.
  void write_file(const std::string& text) const {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(PendingFile, RoundTripsInOrderAndCreatesItsDirectories) {
  auto list = commits(3);
  list.push_back({"board_commit", nullptr, std::nullopt, std::nullopt});
  ASSERT_TRUE(save_pending_commits(path_, list));
  EXPECT_EQ(load_pending_commits(path_), list);
  EXPECT_FALSE(fs::exists(dir_ / "pending" / "b1.tmp"));
  const std::string text = file_text();
  // The keys come out in alphabetical order, as nlohmann's default object keeps them.
  EXPECT_TRUE(text.starts_with(R"([{"client_event_id":"ce-0","event_type":"world_commit","payload":{"n":0},"yrs":{)"));
  EXPECT_TRUE(text.ends_with(R"({"client_event_id":null,"event_type":"board_commit","payload":null,"yrs":null}])"));
}

TEST_F(PendingFile, TheFileIsTheCompactJsonOfTheRecords) {
  auto list = commits(2);
  list[0].event_type = "quote\" and \\ and \n";
  list[0].client_event_id = "ü";
  // Neither saving nor loading checks that the update is base64; the text has to come back
  // unchanged.
  list[1].yrs->update_b64 = "not base64 \t";
  list[1].payload = nlohmann::json::parse(R"({"z": [1.5, -0.0, "x"], "a": {"b": null}})");
  list.push_back({"board_commit", nullptr, std::nullopt, std::nullopt});
  ASSERT_TRUE(save_pending_commits(path_, list));
  json expected = json::array();
  for (const auto& c : list) expected.push_back(pending_commit_to_json(c));
  // Compares whole texts, so escapes, number formats and the absence of spaces have to agree with
  // dump(), not just the parsed values.
  EXPECT_EQ(file_text(), expected.dump());
  EXPECT_EQ(load_pending_commits(path_), list);

  list[1].event_type = "\xFF";  // not UTF-8: saved with U+FFFD in its place, nothing thrown
  ASSERT_TRUE(save_pending_commits(path_, list));
  // The one bad byte turns into the three UTF-8 bytes of U+FFFD.
  expected[1]["event_type"] = "\xEF\xBF\xBD";
  EXPECT_EQ(file_text(), expected.dump());
}

TEST_F(PendingFile, AnEmptyListIsNoFile) {
  EXPECT_TRUE(save_pending_commits(path_, {}));  // nothing to delete: still true
  ASSERT_TRUE(save_pending_commits(path_, commits(1)));
  EXPECT_TRUE(save_pending_commits(path_, {}));
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_TRUE(load_pending_commits(path_).empty());
}

TEST_F(PendingFile, WithoutAPathOnlyAnEmptyListIsKept) {
  EXPECT_TRUE(save_pending_commits(std::nullopt, {}));
  EXPECT_FALSE(save_pending_commits(std::nullopt, commits(1)));
}

TEST_F(PendingFile, AThousandAreSavedAndOneMoreLeavesTheOldFile) {
  // The limit itself is allowed: 1000 commits pass, 1001 are refused before the good file is
  // touched.
  ASSERT_TRUE(save_pending_commits(path_, commits(1000)));
  EXPECT_EQ(load_pending_commits(path_).size(), 1000u);
  const std::string before = file_text();
  EXPECT_FALSE(save_pending_commits(path_, commits(1001)));
  EXPECT_EQ(file_text(), before);
}

TEST_F(PendingFile, TooLargeAListLeavesTheOldFile) {
  ASSERT_TRUE(save_pending_commits(path_, commits(2)));
  const std::string before = file_text();
  std::vector<PendingCommit> big(2, commit(0));
  // Two halves fill the limit exactly, and the JSON around them takes the text over it. With only
  // two commits the count limit plays no part.
  big[0].payload = std::string(kMaxPendingFileBytes / 2, 'x');
  big[1].payload = std::string(kMaxPendingFileBytes / 2, 'y');
  EXPECT_FALSE(save_pending_commits(path_, big));
  EXPECT_EQ(file_text(), before);
}

TEST_F(PendingFile, AStaleTemporaryFileNeverReplacesTheGoodOne) {
  // A crash between writing the temporary file and the rename leaves both behind.
  ASSERT_TRUE(save_pending_commits(path_, commits(2)));
  // Loading reads only the real name, so the cut-off text is ignored; the next save writes over it
  // and renames it away.
  std::ofstream(dir_ / "pending" / "b1.tmp", std::ios::binary) << R"([{"event_type":"half)";
  EXPECT_EQ(load_pending_commits(path_).size(), 2u);
  ASSERT_TRUE(save_pending_commits(path_, commits(3)));
  EXPECT_EQ(load_pending_commits(path_).size(), 3u);
  EXPECT_FALSE(fs::exists(dir_ / "pending" / "b1.tmp"));
}

TEST_F(PendingFile, AFailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(save_pending_commits(path_, commits(2)));
  fs::create_directories(dir_ / "pending" / "b1.tmp");  // the temporary name cannot be written
  EXPECT_FALSE(save_pending_commits(path_, commits(5)));
  EXPECT_EQ(load_pending_commits(path_).size(), 2u);
  fs::remove(dir_ / "pending" / "b1.tmp");

  fs::create_directories(dir_ / "blocked");
  // A regular file stands where a parent directory would be needed, so creating the directory must
  // fail.
  std::ofstream(dir_ / "blocked" / "file") << "x";
  EXPECT_FALSE(save_pending_commits(dir_ / "blocked" / "file" / "b1.json", commits(1)));  // no directory
}

TEST_F(PendingFile, EveryFailureNamesTheFileAndTheError) {
  // Directories that are not empty stand at the temporary name and at a target name: the first
  // cannot be opened for writing, the second cannot be removed.
  fs::create_directories(dir_ / "pending" / "b1.tmp" / "x");
  fs::create_directories(dir_ / "blocked");
  std::ofstream(dir_ / "blocked" / "file") << "x";
  fs::create_directories(dir_ / "full" / "b1.json" / "x");
  const auto in = [&](const fs::path& p) { return p.string(); };
  // The saves run while this array is being built, so the obstacles above have to exist first.
  const std::pair<std::expected<void, std::string>, std::string> cases[] = {
      {save_pending_commits(path_, commits(1)), "cannot write " + in(dir_ / "pending" / "b1.tmp") + ": "},
      {save_pending_commits(dir_ / "blocked" / "file" / "b1.json", commits(1)),
       "cannot create " + in(dir_ / "blocked" / "file") + ": "},
      {save_pending_commits(dir_ / "full" / "b1.json", {}), "cannot remove " + in(dir_ / "full" / "b1.json") + ": "},
      {save_pending_commits(path_, commits(1001)), in(path_) + ": more than 1000 commits"},
      {save_pending_commits(std::nullopt, commits(2)), "no pending-commit file for 2 commits"},
  };
  for (const auto& [result, prefix] : cases) {
    ASSERT_FALSE(result.has_value()) << prefix;
    EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
    // A prefix that ends in ": " promises the system's reason after it, so the message must be
    // longer than the prefix.
    if (prefix.ends_with(": ")) {
      EXPECT_GT(result.error().size(), prefix.size()) << "no error text: " << result.error();
    }
  }
}

TEST_F(PendingFile, TextThatIsNotUtf8IsSavedWithReplacementCharacters) {
  // 0xFF and 0xFE occur nowhere in UTF-8, and 0xC3 begins a two-byte character whose second byte
  // is missing. Each becomes one U+FFFD.
  const PendingCommit bad{"world\xff", json{{"text", "a\xc3"}}, "ce-\xfe", std::nullopt};
  ASSERT_TRUE(save_pending_commits(path_, std::vector{bad}));
  const auto loaded = load_pending_commits(path_);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].event_type, "world\xEF\xBF\xBD");
  EXPECT_EQ(loaded[0].payload, (json{{"text", "a\xEF\xBF\xBD"}}));
  EXPECT_EQ(loaded[0].client_event_id, "ce-\xEF\xBF\xBD");
}

TEST_F(PendingFile, DamagedFilesGiveEmptyOrPartialLists) {
  // A wrong root, trailing text or too much nesting loses the whole list, while a bad record loses
  // only itself: "b" has no payload, so "a" and "c" remain and the count is 2. In the last case
  // the array, 126 more arrays and the object make 128 levels, one too many.
  const std::pair<std::string, std::size_t> files[] = {
      {R"({"event_type": "world_commit", "payload": 1})", 0},
      {R"([{"event_type": "world_commit", "payload": 1}] x)", 0},
      {"not json", 0},
      {"", 0},
      {R"( [{"event_type":"a","payload":1},{"event_type":"b"},{"event_type":"c","payload":2}] )", 2},
      {R"([{"event_type":"a","payload":1,"payload":2}])", 1},
      {std::string(127, '[') + std::string(127, ']'), 0},
      {"[" + std::string(126, '[') + R"({"event_type":"a","payload":1})" + std::string(126, ']') + "]", 0},
  };
  for (const auto& [text, count] : files) {
    write_file(text);
    EXPECT_EQ(load_pending_commits(path_).size(), count) << text.substr(0, 60);
  }
  write_file(R"([{"event_type":"a","payload":1,"payload":2}])");
  EXPECT_EQ(load_pending_commits(path_)[0].payload, 2);  // the last of a repeated key
  write_file(std::string(128, '[') + std::string(128, ']'));
  EXPECT_TRUE(load_pending_commits(path_).empty());
  // Nesting that deep holds no commit and gives an empty list whether accepted or not. The commit
  // beside it tells the two apart: 1 + 126 levels parse, so it survives.
  write_file("[" + std::string(126, '[') + std::string(126, ']') + R"(,{"event_type":"a","payload":1}])");
  EXPECT_EQ(load_pending_commits(path_).size(), 1u);  // 127 levels are accepted
  EXPECT_TRUE(load_pending_commits(dir_ / "missing.json").empty());
}

}  // namespace
}  // namespace tarvel::client
