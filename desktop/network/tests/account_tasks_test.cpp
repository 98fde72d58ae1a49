// The account tasks against the stand-in: the profile and its reader, preferences, images,
// members' pictures, the profile save, the picture upload and the password change.
#include <gtest/gtest.h>

#include "network_fixture.hpp"
#include "tarvel/desktop/network/account_tasks.hpp"
#include "tarvel/desktop/network/member_tasks.hpp"

namespace tarvel::desktop {
namespace {

namespace fs = std::filesystem;
using AccountTasks = testing::NetworkTest;

// Covers the reader on its own first, then the whole task. An id that is a number and an answer
// that is an array are both rejected. An empty username is replaced by the e-mail, a null last
// name becomes empty text, and an empty picture address counts as no picture.
TEST_F(AccountTasks, TheProfileNeedsAStringIdAndFallsBackToTheEmail) {
  struct Case {
    const char* answer;
    std::optional<CurrentUser> user;
  };
  const Case cases[] = {
      {R"({"id":42,"username":"x"})", std::nullopt},
      {R"([{"id":"u"}])", std::nullopt},
      {R"({"id":"u","username":"","email":"a@x"})", CurrentUser{"u", "a@x", "a@x", "", "", std::nullopt}},
      {R"({"id":"u"})", CurrentUser{"u", "", "", "", "", std::nullopt}},
      {R"({"id":"u","username":"Аня","first_name":"Анна","last_name":null,"profile_picture_url":""})",
       CurrentUser{"u", "Аня", "", "Анна", "", std::nullopt}},
      {R"({"id":"u","profile_picture_url":"/a.png"})", CurrentUser{"u", "", "", "", "", "/a.png"}}};
  // Streaming the answer names the failing case, as the loop would otherwise not show which one it
  // was.
  for (const Case& c : cases) EXPECT_EQ(parse_user_profile(nlohmann::json::parse(c.answer)), c.user) << c.answer;

  const auto loaded = one<Message::UserProfileLoaded>(profile_task(api(), "test-token")).user;
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->id, "u1");
  EXPECT_EQ(loaded->email, "u1@example.test");
  // Two ways to fail: an error status, and a body that is not json. Both must give no user, not a
  // half-filled one.
  for (const nlohmann::json& knob : {nlohmann::json{{"status", 500}}, nlohmann::json{{"body", "x"}}}) {
    nlohmann::json k = knob;
    k["route"] = "GET /me";
    // The fault applies to one request only, so it is used up before the next round sets its own.
    k["times"] = 1;
    fault(k);
    EXPECT_FALSE(one<Message::UserProfileLoaded>(profile_task(api(), "test-token")).user) << knob.dump();
  }
  EXPECT_FALSE(one<Message::UserProfileLoaded>(profile_task(api(), "wrong")).user);
}

// The loaded flag is what tells "no colours saved" from "could not ask". A handler that looked at
// the lists alone would take a failure for empty preferences.
TEST_F(AccountTasks, APreferencesFailureIsNotTwoEmptyLists) {
  // The stored value is wrong on purpose: the number 5 must be dropped from the recent colours,
  // and a string where a list belongs reads as an empty list. Neither counts as a failure.
  service_.command({{"cmd", "preferences"}, {"user", "u1"}, {"value", {{"recent", {"#FF0000", 5}}, {"custom", "#00FF00"}}}});
  const auto prefs = one<Message::PrefsLoaded>(preferences_task(api(), "test-token"));
  EXPECT_TRUE(prefs.loaded);
  EXPECT_EQ(prefs.recent, (std::vector<std::string>{"#FF0000"}));
  EXPECT_TRUE(prefs.custom.empty());
  fault({{"route", "GET /users/current/preferences"}, {"status", 500}, {"times", 1}});
  const auto failed = one<Message::PrefsLoaded>(preferences_task(api(), "test-token"));
  EXPECT_FALSE(failed.loaded);
  EXPECT_TRUE(failed.recent.empty() && failed.custom.empty());
  // Nothing is expected to listen on this port, which covers failing to connect, as opposed to an
  // error status.
  EXPECT_FALSE(one<Message::PrefsLoaded>(preferences_task("http://127.0.0.1:1", "test-token")).loaded);
  EXPECT_TRUE(logs().empty());
}

// Image messages return the key they were asked under, so the receiver can place the bytes. A
// failed download has no error field to check, only empty bytes.
TEST_F(AccountTasks, ImagesComeBackUnderTheirKeysAndEmptyOnFailure) {
  service_.command({{"cmd", "asset"}, {"path", "/assets/p.png"}, {"body_b64", "iVBORw=="}});
  const auto preview = one<Message::BoardPreviewLoaded>(board_preview_task("b7", api() + "/assets/p.png"));
  EXPECT_EQ(preview.board_id, "b7");
  // Eight base64 characters with two of padding hold 8 / 4 * 3 - 2 = 4 bytes.
  EXPECT_EQ(preview.bytes.size(), 4u);  // "\x89PNG"
  const auto missing = one<Message::UserAvatarLoaded>(avatar_fetch_task(api() + "/assets/none.png", api() + "/assets/none.png"));
  EXPECT_EQ(missing.url, api() + "/assets/none.png");
  EXPECT_TRUE(missing.bytes.empty());
  EXPECT_EQ(one<Message::OwnAvatarLoaded>(own_avatar_task(api() + "/assets/p.png")).bytes.size(), 4u);
}

// Four entries leave one picture: u1 appears twice and the later address wins, u2 has an empty
// address, and the third has no user id to file it under.
TEST_F(AccountTasks, MemberPicturesKeepTheLastNonEmptyOne) {
  service_.command({{"cmd", "board"},
                    {"id", "b1"},
                    {"members",
                     {{{"user_id", "u1"}, {"profile_picture_url", "https://x/1.png"}},
                      {{"user_id", "u2"}, {"profile_picture_url", ""}},
                      {{"profile_picture_url", "https://x/none.png"}},
                      {{"user_id", "u1"}, {"profile_picture_url", "https://x/2.png"}}}}});
  const auto loaded = one<Message::BoardMembersLoaded>(board_members_task(api(), "test-token", "b1"));
  EXPECT_EQ(loaded.pictures, (std::map<std::string, std::string>{{"u1", "https://x/2.png"}}));
  // With a single key and value these braces build a json object, not a list holding one, so this
  // also covers a members field of the wrong kind.
  service_.command({{"cmd", "board"}, {"id", "b1"}, {"members", {{"user_id", "u1"}}}});
  EXPECT_TRUE(one<Message::BoardMembersLoaded>(board_members_task(api(), "test-token", "b1")).pictures.empty());
}

// The empty first name must be in the body too, so that a name can be cleared. The error texts
// have two forms: "failed: HTTP" with the status when the service refuses, and a plain prefix when
// no answer came.
TEST_F(AccountTasks, TheProfileSaveSendsAllThreeNamesAndOnlyForOneself) {
  EXPECT_TRUE(one<Message::ProfileSaved>(save_profile_task(api(), "test-token", "u1", "Аня", "", "Петрова")).result);
  // Compared as raw text. It works because nlohmann::json keeps object keys sorted, which puts
  // first_name before last_name and username.
  EXPECT_EQ(requests_to("/users/u1").back().at("body"), R"({"first_name":"","last_name":"Петрова","username":"Аня"})");
  const auto user = one<Message::UserProfileLoaded>(profile_task(api(), "test-token")).user;
  ASSERT_TRUE(user);
  EXPECT_EQ(user->display_name, "Аня");
  EXPECT_EQ(user->last_name, "Петрова");
  // The token belongs to u1, so saving u2 is refused.
  EXPECT_EQ(one<Message::ProfileSaved>(save_profile_task(api(), "test-token", "u2", "X", "", "")).result.error(),
            "profile patch failed: HTTP 403 Forbidden");
  // Only the prefix is checked, since the rest of the text comes from the failed connection.
  EXPECT_TRUE(one<Message::ProfileSaved>(save_profile_task("http://127.0.0.1:1", "test-token", "u1", "X", "", ""))
                  .result.error()
                  .starts_with("profile patch: "));
}

// Extensions match in any letter case, and an unknown or missing one is sent as image/png. The
// name, type and size are then read back from the service, which shows what really arrived.
TEST_F(AccountTasks, ThePictureIsStreamedWithTheTypeOfItsExtension) {
  struct Case {
    std::string name;
    std::string type;
  };
  const std::vector<Case> cases{{"me.JPG", "image/jpeg"}, {"me.jpeg", "image/jpeg"}, {"me.GIF", "image/gif"},
                                {"me.webp", "image/png"}, {"me", "image/png"}};
  // Makes 4 + 50,000 = 50,004 bytes. The pattern runs from 0 to 250 and so includes zero bytes,
  // which would cut the upload short if the data were handled as a C string.
  std::string bytes = "\x89PNG";
  for (int i = 0; i < 50'000; ++i) bytes.push_back(static_cast<char>(i % 251));
  for (const Case& c : cases) {
    EXPECT_EQ(avatar_content_type(c.name), c.type) << c.name;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // upload opens it.
    std::ofstream(dir() / c.name, std::ios::binary) << bytes;
    const auto uploaded = one<Message::AvatarUploaded>(upload_avatar_task(api(), "test-token", "u1", (dir() / c.name).string()));
    // The message part is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(uploaded.result.has_value()) << uploaded.result.error();
    // The result has two layers: the outer one says that the upload worked, the inner one whether
    // the answer named a picture address.
    ASSERT_TRUE(*uploaded.result);
    const auto stored = service_.command({{"cmd", "profile"}, {"user", "u1"}}).at("profile").at("upload");
    EXPECT_EQ(stored.at("name"), c.name);
    EXPECT_EQ(stored.at("type"), c.type);
    EXPECT_EQ(stored.at("size"), bytes.size());
  }
  // The new picture is the profile's, and downloads.
  const auto user = one<Message::UserProfileLoaded>(profile_task(api(), "test-token")).user;
  ASSERT_TRUE(user && user->picture_url);
  EXPECT_EQ(one<Message::OwnAvatarLoaded>(own_avatar_task(*user->picture_url)).bytes.size(), bytes.size());

  // Clears the uploads recorded above; otherwise the check that no request was sent for the
  // unreadable file would find them.
  service_.clear_requests();
  const auto unread = one<Message::AvatarUploaded>(upload_avatar_task(api(), "test-token", "u1", (dir() / "gone.png").string()));
  ASSERT_FALSE(unread.result.has_value());
  EXPECT_TRUE(unread.result.error().starts_with("read: ")) << unread.result.error();
  EXPECT_TRUE(requests_to("/users/u1/profile-picture").empty());

  // The service accepts the picture but answers with a body that is not json. That still counts as
  // success, only without an address.
  fault({{"route", "POST /users/u1/profile-picture"}, {"status", 201}, {"body", "not json"}, {"times", 1}});
  const auto no_url = one<Message::AvatarUploaded>(upload_avatar_task(api(), "test-token", "u1", (dir() / "me").string()));
  ASSERT_TRUE(no_url.result.has_value());
  EXPECT_EQ(*no_url.result, std::nullopt);
  EXPECT_EQ(one<Message::AvatarUploaded>(upload_avatar_task(api(), "test-token", "u2", (dir() / "me").string())).result.error(),
            "avatar upload failed: HTTP 403 Forbidden");
}

// Nothing is checked or trimmed before sending. An empty current password goes out and is refused
// by the service, and the blanks around the new one are stored as typed.
TEST_F(AccountTasks, ThePasswordChangeSendsBothAsTyped) {
  EXPECT_EQ(one<Message::PasswordChangeDone>(change_password_task(api(), "test-token", "", "new-password")).result.error(),
            "change password failed: HTTP 403 Forbidden");
  // Looks at the last recorded request, so this must run before the next password change.
  EXPECT_EQ(requests_to("/users/current/change-password").back().at("body"),
            R"({"current_password":"","new_password":"new-password"})");
  EXPECT_TRUE(one<Message::PasswordChangeDone>(change_password_task(api(), "test-token", "secret123", " new pass ")).result);
  EXPECT_EQ(service_.command({{"cmd", "profile"}, {"user", "u1"}}).at("password"), " new pass ");
  // As with the profile save, a failed connection gives the plain prefix without an HTTP status.
  EXPECT_TRUE(one<Message::PasswordChangeDone>(change_password_task("http://127.0.0.1:1", "t", "a", "b"))
                  .result.error()
                  .starts_with("change password: "));
}

}  // namespace
}  // namespace tarvel::desktop
