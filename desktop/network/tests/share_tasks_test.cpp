// The share dialog's tasks against the stand-in with two users: members, settings, the search
// and its encoding, member changes by the owner only, the link access and the embed code.
#include <gtest/gtest.h>

#include "network_fixture.hpp"
#include "tarvel/desktop/network/delay_tasks.hpp"
#include "tarvel/desktop/network/share_tasks.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"

namespace tarvel::desktop {
namespace {

class ShareTasks : public testing::NetworkTest {
 protected:
  void SetUp() override {
    // An override replaces the base version, so without this call the base fixture's own
    // preparation would be skipped.
    NetworkTest::SetUp();
    service_.command({{"cmd", "user"}, {"id", "u2"}, {"username", "Anna M"}, {"email", "anna@example.test"}, {"token", "tok-2"}});
    // The non-ASCII name lets a search for "ä" match this user and not "Anna M".
    service_.command({{"cmd", "user"}, {"id", "u3"}, {"username", "Jürgen ä"}, {"token", "tok-3"}});
    // The board starts with the owner as its sole member, so one invitation must bring the member
    // list to two entries.
    service_.command({{"cmd", "board"},
                      {"id", "s1"},
                      {"roles", {{"u1", "owner"}}},
                      {"members", {{{"user_id", "u1"}, {"username", "user"}, {"role", "owner"}}}}});
  }
};

TEST_F(ShareTasks, TheSearchEncodesItsTextAndCarriesItsGeneration) {
  struct Case {
    std::string text;
    std::string target;
  };
  // A space must become %20, an & must become %26 or it would end `q` and start another parameter,
  // and "ä" is two bytes in UTF-8, C3 A4, each escaped on its own.
  const std::vector<Case> cases{{"Anna M", "/users/search?q=Anna%20M&limit=10"},
                                {"a&b", "/users/search?q=a%26b&limit=10"},
                                {"ä", "/users/search?q=%C3%A4&limit=10"}};
  for (const Case& c : cases) {
    (void)one<Message::ShareSearchResults>(user_search_task(api(), "test-token", c.text, 1));
    // The latest request belongs to this case, because the task above has already finished when
    // its message is returned.
    EXPECT_EQ(requests_to("/users/search").back().at("target"), c.target) << c.text;
  }
  const auto found = one<Message::ShareSearchResults>(user_search_task(api(), "test-token", "anna", 7));
  // The number given to the task comes back unchanged in the message, which ties an answer to the
  // query that asked for it.
  EXPECT_EQ(found.generation, 7u);
  ASSERT_TRUE(found.result.has_value()) << found.result.error();
  ASSERT_EQ(found.result->size(), 1u);
  EXPECT_EQ(found.result->at(0).at("id"), "u2");
  // Finding u3 shows that the escaped bytes arrive at the service as the same letter.
  EXPECT_EQ(one<Message::ShareSearchResults>(user_search_task(api(), "test-token", "ä", 2)).result->at(0).at("id"), "u3");

  // A fault with `times` 1 covers a single answer, so each one is set right before the call it is
  // meant for. An empty user list is a success, not an error.
  fault({{"route", "GET /users/search"}, {"body", R"({"users":[]})"}, {"times", 1}});
  EXPECT_TRUE(one<Message::ShareSearchResults>(user_search_task(api(), "test-token", "x", 3)).result->empty());
  fault({{"route", "GET /users/search"}, {"status", 500}, {"times", 1}});
  EXPECT_EQ(one<Message::ShareSearchResults>(user_search_task(api(), "test-token", "x", 4)).result.error(),
            "user search failed: HTTP 500 Internal Server Error");
  // Only the prefix is compared, as the rest of the text comes from the JSON parser.
  fault({{"route", "GET /users/search"}, {"body", "{"}, {"times", 1}});
  EXPECT_TRUE(one<Message::ShareSearchResults>(user_search_task(api(), "test-token", "x", 5))
                  .result.error()
                  .starts_with("user search json: "));
}

TEST_F(ShareTasks, TheOwnerInvitesChangesRolesAndRemoves) {
  // The two functions turn an index into the word the service expects. Below, role index 0 is sent
  // as "viewer".
  EXPECT_EQ(share_role_text(2), "owner");
  EXPECT_EQ(link_access_text(0), "none");
  EXPECT_FALSE(one<Message::ShareActionDone>(add_member_task(api(), "test-token", "s1", "u2", std::string(share_role_text(0)))).error);
  // The body is compared as text. nlohmann::json sorts object keys by default, so "role" comes
  // before "user_id".
  EXPECT_EQ(requests_to("/boards/s1/members").back().at("body"), R"({"role":"viewer","user_id":"u2"})");
  // The invited viewer now sees the board and its members, but may not change them.
  const auto members = one<Message::ShareMembersLoaded>(share_members_task(api(), "tok-2", "s1"));
  ASSERT_TRUE(members.result.has_value()) << members.result.error();
  EXPECT_EQ(members.result->size(), 2u);
  const auto settings = one<Message::ShareSettingsLoaded>(share_settings_task(api(), "tok-2", "s1"));
  ASSERT_TRUE(settings.result.has_value());
  // `user_role` is the role of whoever asks: u2's token gives "viewer" although the board belongs
  // to u1.
  EXPECT_EQ(settings.result->at("user_role"), "viewer");
  EXPECT_EQ(settings.result->at("link_access"), "none");
  EXPECT_EQ(one<Message::ShareActionDone>(add_member_task(api(), "tok-2", "s1", "u3", "editor")).error,
            "add member failed: HTTP 403 Forbidden");
  EXPECT_EQ(one<Message::ShareActionDone>(remove_member_task(api(), "tok-2", "s1", "u1")).error,
            "remove member failed: HTTP 403 Forbidden");

  // A role change is the same POST; the member list shows one entry per user.
  EXPECT_FALSE(one<Message::ShareActionDone>(add_member_task(api(), "test-token", "s1", "u2", "editor")).error);
  auto sharing = service_.command({{"cmd", "sharing"}, {"board", "s1"}});
  EXPECT_EQ(sharing.at("members").size(), 2u);
  EXPECT_EQ(sharing.at("roles").at("u2"), "editor");

  fault({{"route", "DELETE /boards/s1/members"}, {"status", 204}, {"times", 1}});
  EXPECT_FALSE(one<Message::ShareActionDone>(remove_member_task(api(), "test-token", "s1", "u9")).error);
  EXPECT_FALSE(one<Message::ShareActionDone>(remove_member_task(api(), "test-token", "s1", "u2")).error);
  // The user to remove is named in the body and not in the path, so this DELETE needs a JSON
  // content type.
  const auto removal = requests_to("/boards/s1/members").back();
  EXPECT_EQ(removal.at("method"), "DELETE");
  EXPECT_EQ(removal.at("body"), R"({"user_id":"u2"})");
  EXPECT_EQ(removal.at("headers").at("content-type"), "application/json");
  // Once removed, u2 gets 404 and no longer 403: the board now looks absent to someone with no
  // access at all.
  EXPECT_EQ(one<Message::ShareMembersLoaded>(share_members_task(api(), "tok-2", "s1")).result.error(),
            "members failed: HTTP 404 Not Found");
}

TEST_F(ShareTasks, LinkAccessLetsOthersInAndOnlyTheOwnerSetsIt) {
  EXPECT_FALSE(one<Message::ShareActionDone>(link_access_task(api(), "test-token", "s1", std::string(link_access_text(1)))).error);
  EXPECT_EQ(requests_to("/boards/s1").back().at("body"), R"({"link_access":"viewer"})");
  // u3 was never invited, so the viewer role comes from the link access alone.
  const auto settings = one<Message::ShareSettingsLoaded>(share_settings_task(api(), "tok-3", "s1"));
  ASSERT_TRUE(settings.result.has_value());
  EXPECT_EQ(settings.result->at("user_role"), "viewer");
  // A link viewer can see the board, so the answer is 403. After the owner closes the link below,
  // the same user gets 404.
  EXPECT_EQ(one<Message::ShareActionDone>(link_access_task(api(), "tok-3", "s1", "editor")).error,
            "link access failed: HTTP 403 Forbidden");
  EXPECT_FALSE(one<Message::ShareActionDone>(link_access_task(api(), "test-token", "s1", "none")).error);
  EXPECT_EQ(one<Message::ShareSettingsLoaded>(share_settings_task(api(), "tok-3", "s1")).result.error(),
            "board failed: HTTP 404 Not Found");
  // With nothing listening at this address there is no HTTP status, and the text says "request: "
  // in place of "failed: HTTP".
  EXPECT_TRUE(one<Message::ShareActionDone>(link_access_task("http://127.0.0.1:1", "test-token", "s1", "none"))
                  .error->starts_with("link access request: "));
}

TEST_F(ShareTasks, TheEmbedCodeIsCreatedReadAndRevoked) {
  // The result has two layers: the outer one tells whether the request worked, the inner optional
  // whether the board has an embed code. No code yet is a success holding nullopt.
  const auto none = one<Message::ShareEmbedLoaded>(embed_get_task(api(), "test-token", "s1"));
  ASSERT_TRUE(none.result.has_value());
  EXPECT_EQ(*none.result, std::nullopt);
  const auto created = one<Message::ShareEmbedLoaded>(embed_create_task(api(), "test-token", "s1"));
  ASSERT_TRUE(created.result.has_value()) << created.result.error();
  ASSERT_TRUE(*created.result);
  EXPECT_EQ(requests_to("/boards/s1/embed").back().at("body"), "");
  // Reading returns the token that creation gave, so a read doesn't issue a new one.
  EXPECT_EQ(*one<Message::ShareEmbedLoaded>(embed_get_task(api(), "test-token", "s1")).result, *created.result);
  EXPECT_FALSE(one<Message::ShareActionDone>(embed_delete_task(api(), "test-token", "s1")).error);
  EXPECT_EQ(*one<Message::ShareEmbedLoaded>(embed_get_task(api(), "test-token", "s1")).result, std::nullopt);

  struct Case {
    std::string route;
    // Holds only what differs between cases; the loop adds the route and the single use.
    nlohmann::json knob;
    bool create;
    std::string error;
  };
  // A body that parses but has a number as its token gives the fixed text "no token", while one
  // that doesn't parse gives the "json: " prefix. A 404 on reading is an error and isn't taken as
  // "no code".
  const std::vector<Case> cases{{"POST /boards/s1/embed", {{"status", 201}, {"body", R"({"token":5})"}}, true, "embed create: no token"},
                                {"POST /boards/s1/embed", {{"status", 201}, {"body", "x"}}, true, "embed create json: "},
                                {"GET /boards/s1/embed", {{"status", 404}}, false, "embed get failed: HTTP 404 Not Found"},
                                {"GET /boards/s1/embed", {{"body", "x"}}, false, "embed json: "}};
  for (const Case& c : cases) {
    nlohmann::json knob = c.knob;
    knob["route"] = c.route;
    knob["times"] = 1;
    fault(knob);
    const auto loaded = one<Message::ShareEmbedLoaded>(c.create ? embed_create_task(api(), "test-token", "s1")
                                                                : embed_get_task(api(), "test-token", "s1"));
    ASSERT_FALSE(loaded.result.has_value()) << c.error;
    EXPECT_TRUE(loaded.result.error().starts_with(c.error)) << loaded.result.error();
  }
  // On a read, a null token means that the board has no code, so this is a success, unlike the
  // unusable token in the creation case above.
  fault({{"route", "GET /boards/s1/embed"}, {"body", R"({"token":null})"}, {"times", 1}});
  EXPECT_EQ(*one<Message::ShareEmbedLoaded>(embed_get_task(api(), "test-token", "s1")).result, std::nullopt);
  // u2 was not invited in this test, so the board itself is not found for that token.
  EXPECT_EQ(one<Message::ShareActionDone>(embed_delete_task(api(), "tok-2", "s1")).error,
            "embed delete failed: HTTP 404 Not Found");
}

}  // namespace
}  // namespace tarvel::desktop
