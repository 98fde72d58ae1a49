// The share dialog drawn headless for an owner and a non-owner, its link and embed snippet,
// and the members' roles and initials.
#include <gtest/gtest.h>

#include <set>

#include "tarvel/desktop/view/shell.hpp"
#include "tarvel/desktop/state/share_texts.hpp"
#include "tarvel/desktop/view/option_labels.hpp"
#include "tarvel/desktop/view/share_dialog.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using Rgba = ui::Pixels::Rgba;

// Sample data with one odd case in each list: a search result without an id, a member with an
// empty username and one without a role. The tests below rely on these ids, so changing them means
// changing the expected sets too.
ShareDialog owner_dialog() {
  ShareDialog d;
  d.open = true;
  d.board_id = "b-42";
  d.is_owner = true;
  d.query = "ann";
  d.search_results = {nlohmann::json{{"id", "u-7"}, {"username", "anna"}, {"email", "anna@example.org"}},
                      nlohmann::json{{"username", "no id"}}};
  d.members = {nlohmann::json{{"user_id", "u-1"}, {"username", "Павел"}, {"email", "p@example.org"}, {"role", "owner"}},
               nlohmann::json{{"user_id", "u-2"}, {"username", "olga"}, {"email", "o@example.org"}, {"role", "editor"}},
               nlohmann::json{{"user_id", "u-3"}, {"username", ""}, {"email", "a@example.org"}, {"role", "admin"}},
               nlohmann::json{{"user_id", "u-4"}, {"username", "ivan"}, {"email", "i@example.org"}}};
  return d;
}

// Lays out one view with `show`, then inspects its boxes, its pixels or the messages a click
// returns. The messages are never passed to an update, so the view stays as it was however often
// it is clicked.
class ShareDialogView : public testing::ViewTest {
 protected:
  void SetUp() override {
    testing::ViewTest::SetUp();
    // The base address is shared by the whole process, so TearDown sets it back to nothing for the
    // tests that follow.
    utils::net::asset_base().set("https://boards.example.org");
  }
  void TearDown() override { utils::net::asset_base().set(std::nullopt); }
  // The 432 × 560 content box among the laid-out nodes.
  bool has_content_box() const {
    // The comparison is exact, so a dialog that grows or shrinks with its content fails.
    for (const ui::Rect& b : boxes())
      if (b.width == 432 && b.height == 560) return true;
    return false;
  }
  // Counts pixels whose red value is below 150, leaving out the right and bottom edges x1 and y1.
  // Adjacent strips therefore never count a pixel twice.
  static int dark(const ui::Pixels& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += p.at(std::uint32_t(x), std::uint32_t(y)).r < 150;
    return n;
  }
};

TEST(OptionLabels, EachEnumerationPrintsItsLabel) {
  struct Case {
    std::string_view label, expected;
  };
  // The last three cases go from a role's name through its index to the label. "admin" has no
  // label of its own and reads the same as "editor".
  const std::vector<Case> cases{
      {board_role_label(0), "Просмотр"},   {board_role_label(1), "Редактор"},     {board_role_label(2), "Владелец"},
      {link_access_label(0), "Нет доступа"}, {link_access_label(1), "Просмотр"},  {link_access_label(2), "Редактор"},
      {visibility_label(false), "Приватная"}, {visibility_label(true), "Публичная"},
      {board_role_label(member_role_index("editor")), "Редактор"},
      {board_role_label(member_role_index("admin")), "Редактор"},
      {board_role_label(member_role_index("viewer")), "Просмотр"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].label, cases[i].expected) << i;
}

TEST_F(ShareDialogView, TheLinkAndTheSnippetDropTrailingSlashesAndEncodeTheirParts) {
  EXPECT_EQ(desktop::board_share_link("https://h.example", "b-1"), "https://h.example/board/b-1");
  // Two slashes at the end show that the whole run is dropped, not just one.
  EXPECT_EQ(desktop::board_share_link("https://h.example//", "b-1"), "https://h.example/board/b-1");
  ShareDialog d;
  d.board_id = "b-1";
  // Without an embed token there is no snippet at all, rather than one with an empty parameter.
  EXPECT_FALSE(desktop::embed_iframe_code("https://h.example", d).has_value());
  // Letters, digits and the marks _ - . ~ need no escaping in a URL, so this token has to come
  // through unchanged.
  d.embed_token = "tok_1-2.3~";
  EXPECT_EQ(*desktop::embed_iframe_code("https://h.example/", d),
            "<iframe src=\"https://h.example/embed/b-1?embed_token=tok_1-2.3~\" width=\"800\" height=\"600\" "
            "style=\"border:0;border-radius:8px\" allowfullscreen></iframe>");
  // Here escaping matters: a bare & would start another parameter and a bare / would split the
  // board id into two path parts. They become %26 and %2F, and = becomes %3D.
  d.embed_token = "a&b=c";
  d.board_id = "x/y";
  EXPECT_EQ(*desktop::embed_iframe_code("https://h.example", d),
            "<iframe src=\"https://h.example/embed/x%2Fy?embed_token=a%26b%3Dc\" width=\"800\" height=\"600\" "
            "style=\"border:0;border-radius:8px\" allowfullscreen></iframe>");
}

TEST_F(ShareDialogView, ANonOwnerSeesOnlyTheLinkRowInTheSameSize) {
  AppState s;
  s.share.open = true;
  s.share.board_id = "b-42";
  show(share_dialog_view(s), {520, 700});
  EXPECT_TRUE(has_content_box());
  const ui::Pixels p = draw("share_dialog_viewer");
  int rows_with_ink = 0;
  // Cuts the area from y 120 to 640 into 26 strips of 20 pixels and counts those with any dark
  // pixel. One row may lie across two strips, hence the limit of two.
  for (int y = 120; y < 640; y += 20) rows_with_ink += dark(p, 60, y, 460, y + 20) > 0;
  EXPECT_LE(rows_with_ink, 2) << "only the link row";
}

TEST_F(ShareDialogView, TheOwnerSeesInviteAccessEmbedAndMembers) {
  AppState s;
  s.share = owner_dialog();
  s.share.embed_expanded = true;
  s.share.embed_token = "tok";
  show(share_dialog_view(s), {520, 900});
  EXPECT_TRUE(has_content_box());
  draw("share_dialog_owner");
  // A click on each y of the content: the one result with an id invites, and the member rows
  // remove everyone but the owner.
  std::vector<std::string> invited, removed;
  // Steps of 3 hit the same row several times, so an id can be collected repeatedly. The sets
  // below remove the repeats.
  for (float y = 60; y < 880; y += 3) {
    for (const Message& m : click({130, y}))
      if (m.is<Message::InviteMember>()) invited.push_back(m.get<Message::InviteMember>().user_id);
  }
  // The result without an id must send no invitation, or a second entry would show up here.
  EXPECT_EQ(std::set<std::string>(invited.begin(), invited.end()), std::set<std::string>{"u-7"});
  AppState members_only;
  members_only.share = owner_dialog();
  // Without search results the sweep meets no result rows, which leaves the members to be clicked.
  members_only.share.search_results.clear();
  show(share_dialog_view(members_only), {520, 900});
  // The remove buttons sit towards the right edge, so x is swept from 380 to 476 as well as y.
  for (float y = 60; y < 880; y += 3)
    for (float x = 380; x < 480; x += 8)
      for (const Message& m : click({x, y}))
        if (m.is<Message::RemoveMember>()) removed.push_back(m.get<Message::RemoveMember>().user_id);
  // The owner "u-1" is missing because that row offers no removal, while "u-4", which has no role,
  // can still be removed.
  EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), (std::set<std::string>{"u-2", "u-3", "u-4"}));
}

TEST_F(ShareDialogView, TheShellShowsTheDialogOverTheWindow) {
  AppState s;
  s.auth_status = AuthStatus::SignedIn;
  s.share = owner_dialog();
  show(shell_view(s), {960, 760});
  EXPECT_TRUE(has_content_box());
  draw("share_dialog_in_shell");
  bool closed = false;
  // The point lies near the lower left corner of the 960 × 760 window, outside the content box.
  // One close message among those returned is enough.
  for (const Message& m : click({10, 700})) closed |= m.is<Message::CloseShareDialog>();
  EXPECT_TRUE(closed) << "a press on the backdrop closes it";
}

}  // namespace
}  // namespace tarvel::desktop::view
