// The dashboard's board tasks against the stand-in: list, create, import, rename, favourite,
// delete, the open board's title and the backup.
#include <gtest/gtest.h>

#include <algorithm>

#include "network_fixture.hpp"
#include "tarvel/desktop/network/board_tasks.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"

namespace tarvel::desktop {
namespace {

namespace fs = std::filesystem;
using BoardTasks = testing::NetworkTest;

std::string base64_of(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size() because size() is unsigned: size() - 2 would wrap round for inputs
  // shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts a byte from 0x80 up would be negative where char is signed, and its sign
    // bits would overwrite the other bytes of the group.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  // One or two bytes are left over; the missing low bits stay zero. A lone "x" (0x78) gives the
  // digits 30 and 0, so "eA==". With two bytes left the third digit is real and only one "="
  // follows.
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

TEST_F(BoardTasks, TheReloadUsesTheCurrentRestBaseAndTheSessionsToken) {
  // The request takes its base address from this variable, not from the state. The variable
  // belongs to the whole process, so it is removed again before the checks, or later tests would
  // see it.
  ASSERT_EQ(setenv("TARVEL_API", api().c_str(), 1), 0);
  AppState state;
  state.auth_token = "test-token";
  const auto listed = one<Message::BoardsLoaded>(update_request_with_api_base(state)).boards;
  // Only the token changes between the two calls, so the empty second list comes from its absence.
  state.auth_token.reset();
  const auto anonymous = one<Message::BoardsLoaded>(update_request_with_api_base(state)).boards;
  unsetenv("TARVEL_API");
  EXPECT_FALSE(listed.empty());
  EXPECT_TRUE(anonymous.empty()) << "no token, no list";
}

TEST_F(BoardTasks, TheListSkipsItemsWithoutAStringIdAndIsEmptyOnAnyFailure) {
  fault({{"route", "GET /boards/all"},
         {"body", R"({"boards":[{"id":"a","title":""},{"id":7},{"title":"no id"},{"id":"b","is_favorite":true}]})"},
         {"times", 1}});
  const auto listed = one<Message::BoardsLoaded>(boards_task(api(), "test-token")).boards;
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "a");
  EXPECT_EQ(listed[0].title, "Без названия");
  EXPECT_EQ(listed[1].id, "b");
  EXPECT_TRUE(listed[1].favorite);
  // An error status, a boards member of the wrong type, a body that is not JSON and a dropped
  // connection all end in the same empty message. Whoever receives it cannot tell a failure from a
  // user without boards, and the last check shows that the log stays silent as well.
  for (const nlohmann::json& knob : {nlohmann::json{{"status", 500}}, nlohmann::json{{"body", R"({"boards":{}})"}},
                                     nlohmann::json{{"body", "not json"}}, nlohmann::json{{"drop", true}}}) {
    // The list's elements are const, so the route and the count are added to a copy.
    nlohmann::json k = knob;
    k["route"] = "GET /boards/all";
    k["times"] = 1;
    fault(k);
    EXPECT_TRUE(one<Message::BoardsLoaded>(boards_task(api(), "test-token")).boards.empty()) << knob.dump();
  }
  EXPECT_TRUE(logs().empty());
}

TEST_F(BoardTasks, CreationSendsTheSortedBodyAndNeedsAStringId) {
  const auto created = one<Message::BoardCreated>(create_board_task(api(), "test-token", "p1", "Sprint", "private"));
  ASSERT_TRUE(created.result.has_value()) << created.result.error();
  EXPECT_EQ(created.result->title, "Sprint");
  const auto sent = requests_to("/boards");
  ASSERT_EQ(sent.size(), 1u);
  // The body is compared as text, so the order of the keys and the lack of spaces are part of the
  // check.
  EXPECT_EQ(sent[0].at("body"), R"({"project_id":"p1","title":"Sprint","visibility":"private"})");
  // The board is the creator's and in the list.
  const auto listed = one<Message::BoardsLoaded>(boards_task(api(), "test-token")).boards;
  EXPECT_EQ(listed.back().id, created.result->id);
  EXPECT_EQ(listed.back().project_id, "p1");

  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // A success status is not enough: 201 with a numeric id, or with an array in place of an object,
  // is reported as a missing id. A refusal reports its status line instead.
  const std::vector<Case> cases{{201, R"({"id":17})", "create board: response had no id"},
                                {201, R"(["b1"])", "create board: response had no id"},
                                {409, "", "create board failed: HTTP 409 Conflict"}};
  for (const Case& c : cases) {
    fault({{"route", "POST /boards"}, {"status", c.status}, {"body", c.body}, {"times", 1}});
    const auto refused = one<Message::BoardCreated>(create_board_task(api(), "test-token", "p1", "Sprint", "public"));
    EXPECT_EQ(refused.result.error(), c.error);
  }
}

TEST_F(BoardTasks, ImportTitlesComeFromTheFileName) {
  struct Case {
    std::string path;
    std::string file_name;
    std::string title;
  };
  // Only the last extension is cut, so archive.tar.gz keeps ".tar" in its title. A name that is
  // nothing but a leading dot and letters has no extension and stays whole. A path without a
  // usable file name, or a name that is not valid UTF-8 (0xFF never is), gets the fixed file name
  // and title.
  const std::vector<Case> cases{{"/backups/Sprint 12.tarvel", "Sprint 12.tarvel", "Sprint 12"},
                                {"archive.tar.gz", "archive.tar.gz", "archive.tar"},
                                {"/x/.tarvel", ".tarvel", ".tarvel"},
                                {"/x/plain", "plain", "plain"},
                                {"/x/..", "board.tarvel", "Импортированная доска"},
                                {std::string("/x/bad\xff.tarvel"), "board.tarvel", "Импортированная доска"}};
  for (const Case& c : cases) {
    const ImportNames names = import_names(c.path);
    EXPECT_EQ(names.file_name, c.file_name) << c.path;
    EXPECT_EQ(names.title, c.title) << c.path;
  }
}

TEST_F(BoardTasks, AnImportStreamsTheFileAndExportGivesTheSameBytesBack) {
  std::string bytes = "TARVEL";
  // As 31 is odd, i * 31 % 256 runs through all 256 byte values before repeating, so NUL, line
  // ends and bytes above 0x7F all travel through the upload. With the six letters in front the
  // file has 70006 bytes, which leaves one over for the base64 tail.
  for (int i = 0; i < 70'000; ++i) bytes.push_back(static_cast<char>(i * 31 % 256));
  const fs::path path = dir() / "Sprint 12.tarvel";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the task opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  const auto imported =
      one<Message::BoardImported>(import_board_task(api(), "test-token", "p1", path.string()));
  ASSERT_TRUE(imported.result.has_value()) << imported.result.error();
  EXPECT_EQ(imported.result->title, "Sprint 12");
  const auto upload = service_.command({{"cmd", "upload"}, {"board", imported.result->id}});
  EXPECT_EQ(upload.at("upload").at("file_name"), "Sprint 12.tarvel");
  EXPECT_EQ(upload.at("backup_b64"), base64_of(bytes));
  // The text part comes first; the file part has no content type of its own.
  const std::string body = requests_to("/boards/import").at(0).at("body");
  const auto file_part = body.find("name=\"file\"; filename=\"Sprint 12.tarvel\"");
  // Must stop the test here, because substr below throws when the position is npos.
  ASSERT_NE(file_part, std::string::npos);
  EXPECT_LT(body.find("name=\"project_id\""), file_part);
  // The search covers only the text from the part's name to the blank line that ends its headers,
  // so nothing in the file's own bytes can match.
  EXPECT_EQ(body.substr(file_part, body.find("\r\n\r\n", file_part) - file_part).find("Content-Type"), std::string::npos);

  const auto exported =
      one<Message::BoardExportReady>(export_board_task(api(), imported.result->id, "test-token", "  Plan  "));
  ASSERT_TRUE(exported.result.has_value()) << exported.result.error();
  EXPECT_EQ(std::string(exported.result->begin(), exported.result->end()), bytes);
  // The title comes back untouched, spaces included; the task does not trim it.
  EXPECT_EQ(exported.title, "  Plan  ");
}

TEST_F(BoardTasks, AnImportThatCannotReadItsFileSendsNothing) {
  // A missing file and a directory fail at different points of reading, yet both give the same
  // prefix. Only the prefix is compared, as the rest depends on the path and the system's wording.
  for (const fs::path& path : {dir() / "missing.tarvel", dir()}) {
    const auto imported = one<Message::BoardImported>(import_board_task(api(), "test-token", "p1", path.string()));
    ASSERT_FALSE(imported.result.has_value());
    EXPECT_TRUE(imported.result.error().starts_with("read backup: ")) << imported.result.error();
  }
  EXPECT_TRUE(requests_to("/boards/import").empty());
  std::ofstream(dir() / "b.tarvel") << "x";
  // Here the file is readable and the request goes out, so the error comes from reading the answer
  // and has its own prefix.
  fault({{"route", "POST /boards/import"}, {"body", "not json"}, {"times", 1}});
  const auto refused =
      one<Message::BoardImported>(import_board_task(api(), "test-token", "p1", (dir() / "b.tarvel").string()));
  EXPECT_TRUE(refused.result.error().starts_with("import json: ")) << refused.result.error();
}

TEST_F(BoardTasks, ChangesAndTheirFailureTexts) {
  service_.command({{"cmd", "user"}, {"id", "u2"}, {"token", "tok-2"}});
  // The test token acts for u1, the owner, and tok-2 for u2, a viewer. The same calls then succeed
  // or fail by role alone.
  service_.command({{"cmd", "board"}, {"id", "shared"}, {"roles", {{"u1", "owner"}, {"u2", "viewer"}}}});
  EXPECT_TRUE(one<Message::BoardRenamed>(rename_board_task(api(), "test-token", "shared", "Новое")).result);
  EXPECT_EQ(one<Message::BoardRenamed>(rename_board_task(api(), "tok-2", "shared", "Моё")).result.error(),
            "board patch failed: HTTP 403 Forbidden");
  EXPECT_EQ(one<Message::BoardActionDone>(delete_board_task(api(), "shared", "tok-2")).result.error(),
            "delete failed: HTTP 403 Forbidden");

  // A viewer may not rename or delete the board but may mark it, since the mark belongs to the
  // user and not to the board. The request has an empty body: nothing in it says whether the mark
  // is set or cleared.
  EXPECT_TRUE(one<Message::BoardActionDone>(board_favorite_task(api(), "shared", "tok-2")).result);
  const auto favorite = requests_to("/boards/shared/favorite");
  ASSERT_EQ(favorite.size(), 1u);
  EXPECT_EQ(favorite[0].at("method"), "POST");
  EXPECT_EQ(favorite[0].at("body"), "");
  // u2 sees the board it has a role on (and b1, which names nobody), its own favourite mark.
  auto listed = one<Message::BoardsLoaded>(boards_task(api(), "tok-2")).boards;
  const auto shared = std::find_if(listed.begin(), listed.end(), [](const auto& b) { return b.id == "shared"; });
  ASSERT_NE(shared, listed.end());
  EXPECT_TRUE(shared->favorite);
  EXPECT_EQ(shared->title, "Новое") << "the viewer's rename did not land";
  // The owner lists the same board and must not see the viewer's mark.
  const auto own = one<Message::BoardsLoaded>(boards_task(api(), "test-token")).boards;
  EXPECT_FALSE(std::find_if(own.begin(), own.end(), [](const auto& b) { return b.id == "shared"; })->favorite);

  EXPECT_TRUE(one<Message::BoardActionDone>(delete_board_task(api(), "shared", "test-token")).result);
  // The board is already gone, so a repeated delete is reported as an error and not passed over as
  // done.
  EXPECT_EQ(one<Message::BoardActionDone>(delete_board_task(api(), "shared", "test-token")).result.error(),
            "delete failed: HTTP 404 Not Found");
  // With the connection dropped there is no status to report, so the text starts with the action's
  // name and goes on with the transport's own words.
  fault({{"route", "POST /boards/b1/favorite"}, {"drop", true}, {"times", 1}});
  EXPECT_TRUE(one<Message::BoardActionDone>(board_favorite_task(api(), "b1", "test-token"))
                  .result.error()
                  .starts_with("favorite: "));
}

TEST_F(BoardTasks, TheOpenBoardsTitleReportsARefusalWithWhatToPutBack) {
  service_.command({{"cmd", "user"}, {"id", "u2"}, {"token", "tok-2"}});
  service_.command({{"cmd", "board"}, {"id", "shared"}, {"roles", {{"u1", "owner"}, {"u2", "viewer"}}}});
  const auto refused = one<Message::BoardRenamed>(board_title_task(api(), "tok-2", "shared", "Моё", "Доска"));
  EXPECT_EQ(refused.result.error(), "board patch failed: HTTP 403 Forbidden");
  // The board's id, the title that was tried and the one before it. The receiver needs the last of
  // them to undo a title already shown.
  EXPECT_EQ(refused.title_change, (BoardTitleChange{"shared", "Моё", "Доска"}));
  const auto saved = one<Message::BoardRenamed>(board_title_task(api(), "test-token", "shared", "План", "Доска"));
  EXPECT_TRUE(saved.result.has_value());
  // The change is attached on success too, so its presence does not mean a refusal; only the
  // result tells.
  EXPECT_TRUE(saved.title_change.has_value());
}

TEST_F(BoardTasks, IdsStayOnePathSegment) {
  service_.command({{"cmd", "board"}, {"id", "a/b?c"}});
  EXPECT_TRUE(one<Message::BoardRenamed>(rename_board_task(api(), "test-token", "a/b?c", "X")).result);
  // Unescaped, the slash would add a path segment and the question mark would start a query, and
  // the request would name another target.
  EXPECT_EQ(service_.requests().back().at("target"), "/boards/a%2Fb%3Fc");
}

TEST_F(BoardTasks, ABackupMustHaveBytes) {
  struct Case {
    nlohmann::json knob;
    std::string error;
  };
  // An empty body with a good status is an error, or the user would save an empty backup. The last
  // answer breaks off before its ten bytes are through and must fail too, not pass as a short
  // file.
  const std::vector<Case> cases{{{{"body", ""}}, "export bytes: empty body"},
                                {{{"status", 500}}, "export failed: HTTP 500 Internal Server Error"},
                                {{{"truncate", 3}, {"body", "0123456789"}}, "export bytes: "}};
  for (const Case& c : cases) {
    nlohmann::json k = c.knob;
    k["route"] = "GET /boards/b1/export";
    k["times"] = 1;
    fault(k);
    const auto exported = one<Message::BoardExportReady>(export_board_task(api(), "b1", "test-token", "Plan"));
    ASSERT_FALSE(exported.result.has_value()) << c.knob.dump();
    EXPECT_TRUE(exported.result.error().starts_with(c.error)) << exported.result.error();
    // The title is carried on failure as well.
    EXPECT_EQ(exported.title, "Plan");
  }
}

}  // namespace
}  // namespace tarvel::desktop
