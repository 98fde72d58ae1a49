// The home dashboard through `update` against the stand-in: lists and previews, projects,
// creating and importing boards (a repeated confirm sends one request), the password checks,
// deleting a board with its tab, renaming with the tab open, the own avatar.
#include <gtest/gtest.h>

#include <fstream>

#include "tarvel/client/base64.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/shell/paths.hpp"
#include "tarvel/desktop/shell/prefs_file.hpp"
#include "tarvel/desktop/shell/session_file.hpp"
#include "tarvel/ui/render/offscreen.hpp"
#include "service_fixture.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Tests either run a task with `drive`, to see where the whole chain of messages ends, or hold it
// back unrun, to check the state while a request is still under way.
class Dashboard : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    state.auth_token = "test-token";
  }

  // Runs the task and hands what it yields back to `update`, until nothing is left.
  void drive(AppTask task) {
    // Kept as a stack, so the follow-up of the latest message runs before older tasks. The loop
    // ends once no task yields a message that leads to more work.
    std::vector<AppTask> pending;
    pending.push_back(std::move(task));
    while (!pending.empty()) {
      AppTask next = std::move(pending.back());
      pending.pop_back();
      for (Message& m : run(std::move(next))) {
        // These two are recorded but not handed back to `update`, so a test can count the boards
        // that would open without opening one.
        if (m.kind() == Message::Kind::Tick || m.kind() == Message::Kind::OpenBoard) {
          yielded.push_back(m.kind());
          continue;
        }
        // The kind is recorded first, because the next line moves the message away.
        yielded.push_back(m.kind());
        pending.push_back(update(state, std::move(m)));
      }
    }
  }

  AppState state;
  // Kinds of all messages seen by `drive`, in the order they came, across every call in the test.
  std::vector<Message::Kind> yielded;
};

BoardListItem listed(std::string id, std::optional<std::string> preview) {
  BoardListItem item;
  item.id = std::move(id);
  item.title = "Доска " + item.id;
  item.preview_url = std::move(preview);
  return item;
}

TEST_F(Dashboard, ASecondBoardListFetchesOnlyTheMissingPreviews) {
  service.command({{"cmd", "asset"}, {"path", "/assets/p1.png"}, {"body_b64", "iVBORw0K"}});
  const std::string base = service.base_url();
  AppTask first = update(state, Message::BoardsLoaded{{listed("b1", base + "/assets/p1.png"), listed("b2", base + "/assets/p2.png"),
                                                       listed("b3", std::nullopt)}});
  // Three boards give two downloads, since b3 has no preview address.
  EXPECT_EQ(first.actions().size(), 2u);
  EXPECT_EQ(state.board_list->size(), 3u);
  // b1's preview arrives, b2's download failed (empty bytes are dropped).
  for (Message& m : run(std::move(first))) update(state, std::move(m));
  EXPECT_TRUE(state.board_previews.contains("b1"));
  EXPECT_FALSE(state.board_previews.contains("b2"));
  // Forgetting the first round's requests makes the counts below cover the second list only.
  service.clear_requests();
  drive(update(state, Message::BoardsLoaded{{listed("b1", base + "/assets/p1.png"), listed("b2", base + "/assets/p2.png")}}));
  EXPECT_EQ(requests_to("GET", "/assets/p1.png"), 0u);
  EXPECT_EQ(requests_to("GET", "/assets/p2.png"), 1u);
  EXPECT_EQ(state.board_list->size(), 2u);
}

TEST_F(Dashboard, APreviewUnderANewAddressIsFetchedAgainAndAStaleAnswerIsDropped) {
  // The two addresses return different bytes, 1 2 3 and 4 5 6, so the stored bytes tell which
  // download was kept.
  service.command({{"cmd", "asset"}, {"path", "/assets/p1.png"}, {"body_b64", "AQID"}});
  service.command({{"cmd", "asset"}, {"path", "/assets/p2.png"}, {"body_b64", "BAUG"}});
  const std::string base = service.base_url();
  drive(update(state, Message::BoardsLoaded{{listed("b1", base + "/assets/p1.png")}}));
  ASSERT_TRUE(state.board_previews.contains("b1"));
  EXPECT_EQ(state.board_previews["b1"].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // The board changed: the list names a new address. The old picture shows until the new one is in.
  AppTask refetch = update(state, Message::BoardsLoaded{{listed("b1", base + "/assets/p2.png")}});
  // The task is counted but not run yet, which leaves room to check the old picture and deliver a
  // late answer before the new one arrives.
  EXPECT_EQ(refetch.actions().size(), 1u);
  EXPECT_EQ(state.board_previews["b1"].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // A late answer for the first address changes nothing.
  update(state, Message::BoardPreviewLoaded{"b1", {9, 9}, base + "/assets/p1.png"});
  EXPECT_EQ(state.board_previews["b1"].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // Only now does the answer for the address the list currently names come in, and it replaces the
  // old bytes.
  for (Message& m : run(std::move(refetch))) update(state, std::move(m));
  EXPECT_EQ(state.board_previews["b1"].bytes, (std::vector<std::uint8_t>{4, 5, 6}));
  // The same address again fetches nothing.
  EXPECT_TRUE(update(state, Message::BoardsLoaded{{listed("b1", base + "/assets/p2.png")}}).actions().empty());
}

TEST_F(Dashboard, BackOnTheHomeTabTheBoardListIsReadAgain) {
  // Tab 0 is the home tab and carries no board id; the board tab is active, so selecting tab 0 is
  // a real change.
  state.tabs = {BoardTab{}, BoardTab{"b1", "Доска"}};
  state.active_tab = 1;
  service.clear_requests();
  drive(update(state, Message::SelectTab{0}));
  EXPECT_EQ(requests_to("GET", "/boards/all"), 1u);
  ASSERT_TRUE(state.board_list);
}

TEST_F(Dashboard, ProjectsCreateOnceRenameAndDelete) {
  // A name of spaces creates nothing; a double confirm sends one request.
  update(state, Message::OpenCreateProject{});
  update(state, Message::NewProjectNameChanged{"   "});
  EXPECT_TRUE(update(state, Message::SubmitCreateProject{}).actions().empty());
  update(state, Message::NewProjectNameChanged{" Маркетинг "});
  // Held back unrun, so the second confirm arrives while the first is unanswered. The guard
  // therefore has to be set by `update` itself and not by the service's answer.
  AppTask create = update(state, Message::SubmitCreateProject{});
  EXPECT_TRUE(update(state, Message::SubmitCreateProject{}).actions().empty());
  drive(std::move(create));
  EXPECT_EQ(requests_to("POST", "/projects"), 1u);
  EXPECT_FALSE(state.create_project_open);
  ASSERT_TRUE(state.projects);
  ASSERT_EQ(state.projects->size(), 1u);
  const ProjectListItem project = state.projects->front();
  // The spaces around the typed name are trimmed before it is sent.
  EXPECT_EQ(project.name, "Маркетинг");

  // The menu opens where the pointer was when it was asked for.
  update(state, Message::CursorMoved{40, 70});
  update(state, Message::OpenProjectMenu{{project.id, project.name}});
  update(state, Message::CursorMoved{300, 300});
  // The anchor is fixed when the menu opens, so the later move to (300, 300) does not drag it
  // along.
  EXPECT_EQ(state.project_menu_anchor, (WindowPoint{40, 70}));
  update(state, Message::StartRenameProject{});
  EXPECT_TRUE(state.rename_open);
  EXPECT_EQ(state.rename_kind, "project");
  EXPECT_EQ(state.rename_text, "Маркетинг");
  update(state, Message::RenameTextChanged{"Продажи"});
  // Projects and boards share this submit message; `rename_kind`, set to "project" above, decides
  // which of them is renamed.
  drive(update(state, Message::SubmitRenameBoard{}));
  EXPECT_FALSE(state.rename_open);
  EXPECT_EQ(state.projects->front().name, "Продажи");

  // Deleting the project whose page is open closes the page; another one leaves it.
  state.open_project = ProjectRef{project.id, "Продажи"};
  // An id that is not the open project's must leave the page alone, so the page closes only on a
  // match and not on every delete.
  drive(update(state, Message::DeleteProject{"other"}));
  EXPECT_TRUE(state.open_project);
  drive(update(state, Message::DeleteProject{project.id}));
  EXPECT_FALSE(state.open_project);
  EXPECT_TRUE(state.projects->empty());
}

TEST_F(Dashboard, ADoubleConfirmCreatesOneBoardAndOpensIt) {
  // Without a title or a project nothing happens.
  update(state, Message::OpenCreateBoard{});
  // No projects are loaded yet, so there is nothing to choose in advance.
  EXPECT_FALSE(state.new_board_project);
  update(state, Message::NewBoardTitleChanged{"План"});
  EXPECT_TRUE(update(state, Message::SubmitCreateBoard{}).actions().empty());
  // With projects present, opening the form picks the first one as the default, here p1, as long
  // as none has been chosen.
  state.projects = std::vector<ProjectListItem>{{"p1", "Один", "", "", false}, {"p2", "Два", "", "", false}};
  update(state, Message::CloseCreateBoard{});
  update(state, Message::OpenCreateBoard{});
  EXPECT_EQ(state.new_board_project, (ProjectRef{"p1", "Один"}));
  update(state, Message::SelectNewBoardProject{{"p2", "Два"}});
  update(state, Message::CloseCreateBoard{});
  update(state, Message::OpenCreateBoard{});
  EXPECT_EQ(state.new_board_project, (ProjectRef{"p2", "Два"}));  // kept once chosen
  EXPECT_TRUE(update(state, Message::SubmitCreateBoard{}).actions().empty());  // the title was emptied
  update(state, Message::NewBoardTitleChanged{"План"});
  update(state, Message::SetNewBoardVisibility{true});
  // As with projects, the first request is still unsent when the second confirm comes, so only the
  // busy state in `state` can stop it.
  AppTask create = update(state, Message::SubmitCreateBoard{});
  EXPECT_TRUE(update(state, Message::SubmitCreateBoard{}).actions().empty());  // the second Enter
  drive(std::move(create));
  ASSERT_EQ(requests_to("POST", "/boards"), 1u);
  for (const json& r : service.requests())
    if (r.at("method") == "POST" && r.at("target") == "/boards") {
      // The body carries the chosen p2 and not the default p1, and the visibility switch is sent
      // as the word "public".
      EXPECT_EQ(json::parse(r.at("body").get<std::string>()),
                (json{{"project_id", "p2"}, {"title", "План"}, {"visibility", "public"}}));
    }
  EXPECT_FALSE(state.create_board_open);
  EXPECT_FALSE(state.create_board_busy);
  EXPECT_EQ(std::ranges::count(yielded, Message::Kind::OpenBoard), 1);
  // A created board makes the dashboard read its list again, once.
  EXPECT_EQ(requests_to("GET", "/boards/all"), 1u);
}

TEST_F(Dashboard, ImportAsksForTheFileAndSendsOnce) {
  const auto backup = dir() / "Бэкап.tarvel";
  std::ofstream(backup, std::ios::binary) << "backup bytes";
  state.projects = std::vector<ProjectListItem>{{"p1", "Один", "", "", false}};
  update(state, Message::OpenImportBoard{});
  EXPECT_EQ(state.import_project, (ProjectRef{"p1", "Один"}));
  // The scripted dialog uses up one answer for each request, so this one serves the next choice
  // only.
  dialogs->open_answers.push_back({backup});
  update(state, Message::ChooseImportFile{});
  ASSERT_EQ(dialogs->open_requests.size(), 1u);
  EXPECT_EQ(dialogs->open_requests[0],
            (platform::OpenFileRequest{"Выберите файл доски", platform::FileFilter{"Резервная копия Tarvel", {"tarvel", "zip"}}, false}));
  EXPECT_EQ(state.import_file, backup.string());
  // Cancelling forgets the file chosen before.
  update(state, Message::ChooseImportFile{});
  EXPECT_FALSE(state.import_file);
  EXPECT_TRUE(update(state, Message::SubmitImportBoard{}).actions().empty());
  dialogs->open_answers.push_back({backup});
  update(state, Message::ChooseImportFile{});
  // The import is held back in the same way: the second submit has to be refused before any answer
  // has arrived.
  AppTask import = update(state, Message::SubmitImportBoard{});
  EXPECT_TRUE(update(state, Message::SubmitImportBoard{}).actions().empty());
  drive(std::move(import));
  EXPECT_EQ(requests_to("POST", "/boards/import"), 1u);
  EXPECT_FALSE(state.import_open);
  // Success also forgets the file, so the next import starts without one.
  EXPECT_FALSE(state.import_file);
  EXPECT_EQ(std::ranges::count(yielded, Message::Kind::OpenBoard), 1);
}

TEST_F(Dashboard, PasswordChecksLengthFirstThenEquality) {
  struct Case {
    const char* new_password;
    const char* confirm;
    std::optional<std::string> notice;  // none: sent
  };
  // The second case has both faults and reports the length, which fixes the order of the checks.
  // Length counts letters and not bytes: the eight-letter password is 16 bytes and passes, and the
  // seven-letter one is refused.
  const std::vector<Case> cases{
      {"1234567", "1234567", "Пароль не короче 8 символов"},
      {"1234567", "other", "Пароль не короче 8 символов"},
      {"абвгдежз", "абвгдежи", "Пароли не совпадают"},
      {"абвгдеж", "абвгдеж", "Пароль не короче 8 символов"},  // 7 letters, 14 bytes
      {"абвгдежз", "абвгдежз", std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh state for each case keeps the notice and busy flag of one case out of the next.
    AppState s;
    update(s, Message::NewPasswordChanged{c.new_password});
    update(s, Message::ConfirmPasswordChanged{c.confirm});
    AppTask task = update(s, Message::SubmitPasswordChange{});
    EXPECT_EQ(s.password_notice, c.notice) << c.new_password;
    // A notice and a request exclude each other: a password refused locally sends nothing and
    // leaves the form free.
    EXPECT_EQ(task.actions().empty(), c.notice.has_value()) << c.new_password;
    EXPECT_EQ(s.password_busy, !c.notice) << c.new_password;
  }
  // The service judges the current password; success empties the fields.
  update(state, Message::CurrentPasswordChanged{"wrong"});
  update(state, Message::NewPasswordChanged{"абвгдежз"});
  update(state, Message::ConfirmPasswordChanged{"абвгдежз"});
  drive(update(state, Message::SubmitPasswordChange{}));
  ASSERT_TRUE(state.password_notice);
  EXPECT_NE(*state.password_notice, "Пароль изменён");
  // A refusal keeps the typed new password, so the retry below changes only the current one.
  EXPECT_EQ(state.new_password, "абвгдежз");
  update(state, Message::CurrentPasswordChanged{"secret123"});
  drive(update(state, Message::SubmitPasswordChange{}));
  EXPECT_EQ(state.password_notice, "Пароль изменён");
  EXPECT_TRUE(state.current_password.empty() && state.new_password.empty() && state.confirm_password.empty());
}

TEST_F(Dashboard, DeletingABoardClosesItsTabAndTheActiveBoardFollows) {
  struct Case {
    const char* what;
    std::vector<std::string> boards;  // the board tabs after the home tab
    std::size_t active;
    std::string deleted;
    std::size_t active_after;
    std::optional<std::string> active_board;
  };
  // `active` is an index into the tabs with home at 0. In the second case the tabs are home, a, b,
  // c with 3 active; removing a leaves home, b, c, so the index drops to 2 and still means c.
  const std::vector<Case> cases{
      {"the active third tab activates the second", {"a", "b", "c"}, 3, "c", 2, "b"},
      {"a tab before the active one shifts it", {"a", "b", "c"}, 3, "a", 2, "c"},
      {"a tab after the active one", {"a", "b", "c"}, 1, "c", 1, "a"},
      {"the only board tab leaves the home tab", {"a"}, 1, "a", 0, std::nullopt},
      {"on the home tab", {"a", "b"}, 0, "b", 0, std::nullopt},
      {"a board without a tab", {"a", "b"}, 2, "zzz", 2, "b"},
  };
  for (const Case& c : cases) {
    AppState s;
    s.auth_token = "test-token";
    for (const std::string& id : c.boards) s.tabs.push_back(BoardTab{id, id});
    const std::size_t tabs_before = s.tabs.size();
    s.active_tab = c.active;
    // The active board is kept outside `AppState`, so it has to be set to match each case's tab;
    // the home tab has no id and leaves no board active.
    board::set_active_board(s.tabs[c.active].id);
    s.delete_confirm_target = BoardRef{c.deleted, "?"};
    AppTask task = update(s, Message::ConfirmDeleteBoard{c.deleted});
    // The request goes out in every case, even for a board without a tab, because closing the tab
    // is only a side effect of the delete.
    EXPECT_EQ(task.actions().size(), 1u) << c.what;  // the delete itself
    EXPECT_FALSE(s.delete_confirm_target) << c.what;
    const bool had_tab = std::ranges::find(c.boards, c.deleted) != c.boards.end();
    EXPECT_EQ(s.tabs.size(), tabs_before - (had_tab ? 1 : 0)) << c.what;
    EXPECT_EQ(s.active_tab, c.active_after) << c.what;
    EXPECT_EQ(board::active_board_id(), c.active_board) << c.what;
    if (had_tab) {
      // The saved index must match the one in memory after a tab is closed, or a restart would
      // select a different tab.
      EXPECT_EQ(shell::read_session(shell::session_file_path()).active, s.active_tab) << c.what;
    }
  }
}

TEST_F(Dashboard, ARenameShowsAtOnceAndARefusalPutsTheTitleBack) {
  // The second user is only a viewer of b1, so switching the token is enough to make the service
  // refuse the rename.
  service.command({{"cmd", "user"}, {"id", "u2"}, {"token", "tok-2"}});
  service.command({{"cmd", "board"}, {"id", "b1"}, {"record", {{"id", "b1"}, {"title", "Старое"}}},
                   {"roles", {{"u1", "owner"}, {"u2", "viewer"}}}});
  state.tabs.push_back(BoardTab{"b1", "Старое"});
  // Filled by hand, without a request, so the new title seen later can only come from the rename
  // and not from a reload.
  state.board_list = std::vector<BoardListItem>{listed("b1", std::nullopt)};
  state.board_list->front().title = "Старое";
  update(state, Message::OpenBoardMenu{{"b1", "Старое"}});
  update(state, Message::StartRenameBoard{});
  EXPECT_FALSE(state.board_menu_target);
  update(state, Message::RenameTextChanged{" Новое "});
  // A viewer may not rename: the tab shows the name until the refusal arrives.
  state.auth_token = "tok-2";
  // Held back so the new title can be seen in the tab and the list before the service has
  // answered.
  AppTask refused = update(state, Message::SubmitRenameBoard{});
  EXPECT_EQ(state.tabs[1].title, "Новое");
  EXPECT_EQ(state.board_list->front().title, "Новое");
  EXPECT_TRUE(update(state, Message::SubmitRenameBoard{}).actions().empty());  // one at a time
  drive(std::move(refused));
  EXPECT_EQ(state.tabs[1].title, "Старое");
  EXPECT_EQ(state.board_list->front().title, "Старое");
  // The dialog stays open with its text and is no longer busy, so the owner's attempt below can
  // submit again without typing.
  EXPECT_TRUE(state.rename_open);
  EXPECT_FALSE(state.rename_busy);
  const auto warned = logs();
  EXPECT_TRUE(std::ranges::any_of(warned, [](const testing::LogRecord& r) { return r.message.starts_with("rename failed: "); }));
  // The owner's rename goes through and reloads the list.
  state.auth_token = "test-token";
  drive(update(state, Message::SubmitRenameBoard{}));
  EXPECT_FALSE(state.rename_open);
  EXPECT_EQ(state.tabs[1].title, "Новое");
  ASSERT_TRUE(state.board_list);
  // The list was read again from the service after the rename, so this title is the stored one and
  // not just the early local change.
  EXPECT_EQ(state.board_list->front().title, "Новое");
}

// Writes a picture of one uniform colour and returns the file's encoded bytes, not its pixels.
// Width is widened before the product, so w * h * 4 is computed as `std::size_t`; 300 by 200 gives
// 240000 bytes.
std::vector<std::uint8_t> png_file_bytes(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h) {
  ui::Pixels p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 200)};
  EXPECT_TRUE(ui::write_png(p, path.string()).has_value());
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Dashboard, TheProfileSetsTheLocalUserAndItsPictureIsDecodedTo72) {
  // Neither square nor 72 on either side, so the 72 by 72 result shows that both dimensions were
  // changed.
  const auto picture = png_file_bytes(dir() / "me.png", 300, 200);
  service.command({{"cmd", "asset"}, {"path", "/assets/me.png"},
                   {"body_b64", client::base64_encode({picture.data(), picture.size()})}});
  CurrentUser me{"u1", "Анна", "u1@example.test", "Анна", "М", service.base_url() + "/assets/me.png"};
  drive(update(state, Message::UserProfileLoaded{me}));
  // The profile also sets the user id and display name that the board code reads, which are kept
  // outside `state`.
  EXPECT_EQ(board::local_user_id(), "u1");
  EXPECT_EQ(board::current_user_display_name(), "Анна");
  ASSERT_TRUE(state.own_avatar);
  EXPECT_EQ(state.own_avatar->width, 72u);
  EXPECT_EQ(state.own_avatar->height, 72u);
  // Bytes that are no picture keep the previous avatar; so does a user without a picture.
  update(state, Message::OwnAvatarLoaded{{1, 2, 3}});
  EXPECT_TRUE(state.own_avatar);
  me.picture_url.reset();
  // Without a picture address there is nothing to download, so the task is empty.
  EXPECT_TRUE(update(state, Message::UserProfileLoaded{me}).actions().empty());
  EXPECT_TRUE(state.own_avatar);
  update(state, Message::OpenAccountSettings{});
  EXPECT_EQ(state.dashboard_section, "settings");
  EXPECT_EQ(state.profile_first_name, "Анна");
  // No user clears it.
  update(state, Message::UserProfileLoaded{std::nullopt});
  EXPECT_FALSE(state.current_user);
  // The id is not part of `state` and outlives it, so it is cleared by hand and u1 does not carry
  // over into other tests.
  board::set_local_user_id("");
}

TEST_F(Dashboard, TheBoardViewModeIsSavedToPrefs) {
  update(state, Message::SetBoardViewMode{"list"});
  EXPECT_EQ(state.board_view_mode, "list");
  // Read back from the preferences file, since the value in `state` alone would not show that it
  // was saved.
  EXPECT_EQ(shell::read_board_view(shell::prefs_path()), "list");
}

}  // namespace
}  // namespace tarvel::desktop
