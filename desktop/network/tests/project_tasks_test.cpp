// The project tasks and the task-card option tasks against the stand-in: list shapes, the
// owner's rights, the failure texts, and what is sent.
#include <gtest/gtest.h>

#include "network_fixture.hpp"
#include "tarvel/desktop/network/project_tasks.hpp"
#include "tarvel/desktop/network/task_option_tasks.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"

namespace tarvel::desktop {
namespace {

using ProjectTasks = testing::NetworkTest;

std::vector<std::string> ids_of(const std::vector<ProjectListItem>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) out.push_back(p.id);
  return out;
}

TEST_F(ProjectTasks, TheListTakesEveryShapeAndIsEmptyOnAnyFailure) {
  struct Case {
    // The part of the fault that varies; the loop adds the route and the number of uses.
    nlohmann::json knob;
    std::vector<std::string> ids;
  };
  // In the first list the numeric id and the missing id are skipped, and the two string ids stay
  // in order. A list may also stand under "projects", but not under "items", and an object in
  // place of the list counts as nothing. A 500, unreadable text and a dropped request give the
  // same empty list.
  const std::vector<Case> cases{
      {{{"body", R"([{"id":"p1","name":""},{"id":7},{"name":"x"},{"id":"p2","is_favorite":"true"}])"}}, {"p1", "p2"}},
      {{{"body", R"({"projects":[{"id":"p3","name":"Маркетинг"}]})"}}, {"p3"}},
      {{{"body", R"({"items":[{"id":"p4"}]})"}}, {}},
      {{{"body", R"({"projects":{"id":"p5"}})"}}, {}},
      {{{"status", 500}}, {}},
      {{{"body", "not json"}}, {}},
      {{{"drop", true}}, {}}};
  for (const Case& c : cases) {
    // A copy, because the case is const and its short form is what a failing expectation prints.
    nlohmann::json knob = c.knob;
    knob["route"] = "GET /projects";
    knob["times"] = 1;
    fault(knob);
    const auto projects = one<Message::ProjectsLoaded>(projects_task(api(), "test-token")).projects;
    EXPECT_EQ(ids_of(projects), c.ids) << c.knob.dump();
    // Only the first case starts with p1. Its empty name takes the untitled text, and the string
    // "true" of p2 does not make it a favourite.
    if (!projects.empty() && projects[0].id == "p1") {
      EXPECT_EQ(projects[0].name, "Без названия");
      EXPECT_FALSE(projects[1].favorite);
    }
  }
  // Nothing is expected to listen on port 1, so this takes the path of a request that cannot
  // connect.
  EXPECT_TRUE(one<Message::ProjectsLoaded>(projects_task("http://127.0.0.1:1", "test-token")).projects.empty());
  // The payload has no room for an error, and the failures above leave no log record either: the
  // caller sees just an empty list.
  EXPECT_TRUE(logs().empty());
}

TEST_F(ProjectTasks, CreatingRenamingFavouringAndDeletingAsTheOwner) {
  const auto created = one<Message::ProjectCreated>(create_project_task(api(), "test-token", "Маркетинг"));
  // error() may be read only when there is no value; the streamed text is evaluated only if the
  // assertion fails.
  ASSERT_TRUE(created.result.has_value()) << created.result.error();
  EXPECT_EQ(requests_to("/projects").back().at("body"), R"({"name":"Маркетинг"})");
  const std::string id = *created.result;
  EXPECT_TRUE(one<Message::ProjectActionDone>(rename_project_task(api(), "test-token", id, "Продажи")).result);
  EXPECT_TRUE(one<Message::ProjectActionDone>(project_favorite_task(api(), "test-token", id)).result);
  const auto favorite = requests_to("/projects/" + id + "/favorite");
  ASSERT_EQ(favorite.size(), 1u);
  // The request says nothing about the wanted state: path and method are all it carries. The list
  // below shows that the project has become a favourite.
  EXPECT_EQ(favorite[0].at("body"), "");
  const auto listed = one<Message::ProjectsLoaded>(projects_task(api(), "test-token")).projects;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Продажи");
  EXPECT_TRUE(listed[0].favorite);

  // Another user sees only what is theirs or shared with them, and may not change it.
  service_.command({{"cmd", "user"}, {"id", "u2"}, {"token", "tok-2"}});
  service_.command({{"cmd", "owned_project"}, {"id", "shared"}, {"owner", "u1"}, {"shared", {"u2"}}});
  // The project created above is missing here because it was not shared with u2.
  EXPECT_EQ(ids_of(one<Message::ProjectsLoaded>(projects_task(api(), "tok-2")).projects), (std::vector<std::string>{"shared"}));
  EXPECT_EQ(one<Message::ProjectActionDone>(rename_project_task(api(), "tok-2", "shared", "Моё")).result.error(),
            "rename project failed: HTTP 403 Forbidden");
  EXPECT_EQ(one<Message::ProjectActionDone>(delete_project_task(api(), "tok-2", "shared")).result.error(),
            "delete project failed: HTTP 403 Forbidden");
  // The status shows what u2 can see: changing the shared project is forbidden with 403, while a
  // project outside their list is answered as not found with 404. The task puts either status into
  // the same text.
  EXPECT_EQ(one<Message::ProjectActionDone>(delete_project_task(api(), "tok-2", id)).result.error(),
            "delete project failed: HTTP 404 Not Found");

  EXPECT_TRUE(one<Message::ProjectActionDone>(delete_project_task(api(), "test-token", id)).result);
  // The deleted project is gone, and what remains is the one added above with u1 as its owner.
  EXPECT_EQ(ids_of(one<Message::ProjectsLoaded>(projects_task(api(), "test-token")).projects),
            (std::vector<std::string>{"shared"}));
}

TEST_F(ProjectTasks, FailureTextsNameTheOperation) {
  struct Case {
    nlohmann::json knob;
    std::string error;
  };
  // The cases follow the ways a creation can fail: a success status with a body that does not
  // parse, a body without a string id, an error status, and no answer at all. The first and last
  // are prefixes, since the rest of the text comes from the parser or the connection.
  const std::vector<Case> creation{{{{"status", 201}, {"body", ""}}, "create project json: "},
                                   {{{"status", 201}, {"body", R"({"id":17})"}}, "create project: no id"},
                                   {{{"status", 201}, {"body", R"(["p"])"}}, "create project: no id"},
                                   {{{"status", 409}}, "create project failed: HTTP 409 Conflict"},
                                   {{{"drop", true}}, "create project: "}};
  for (const Case& c : creation) {
    nlohmann::json knob = c.knob;
    knob["route"] = "POST /projects";
    knob["times"] = 1;
    fault(knob);
    const auto created = one<Message::ProjectCreated>(create_project_task(api(), "test-token", "X"));
    // Stops the test here on an unexpected success, because the error() calls below need a failed
    // result.
    ASSERT_FALSE(created.result.has_value()) << c.knob.dump();
    EXPECT_TRUE(created.result.error().starts_with(c.error)) << created.result.error();
    EXPECT_FALSE(created.result.error().starts_with("create project request")) << created.result.error();
  }
  service_.command({{"cmd", "owned_project"}, {"id", "p1"}, {"owner", "u1"}});
  fault({{"route", "PATCH /projects/p1"}, {"status", 409}, {"times", 1}});
  EXPECT_EQ(one<Message::ProjectActionDone>(rename_project_task(api(), "test-token", "p1", "Y")).result.error(),
            "rename project failed: HTTP 409 Conflict");
  // A success status without a body is enough; the task does not need a record in the answer.
  fault({{"route", "POST /projects/p1/favorite"}, {"status", 204}, {"times", 1}});
  EXPECT_TRUE(one<Message::ProjectActionDone>(project_favorite_task(api(), "test-token", "p1")).result);
  // The wording tells the two kinds of failure apart: "failed: HTTP" follows an answer from the
  // service, a bare colon follows a request that got none.
  EXPECT_TRUE(one<Message::ProjectActionDone>(delete_project_task("http://127.0.0.1:1", "test-token", "p1"))
                  .result.error()
                  .starts_with("delete project: "));
  // The slash in the id must be escaped, or a/b would become two path segments and address another
  // route. The recorded target below shows it sent as %2F.
  EXPECT_EQ(one<Message::ProjectActionDone>(project_favorite_task(api(), "test-token", "a/b")).result.error(),
            "project favorite failed: HTTP 404 Not Found");
  EXPECT_EQ(service_.requests().back().at("target"), "/projects/a%2Fb/favorite");
}

using TaskOptionTasks = testing::NetworkTest;

TEST_F(TaskOptionTasks, MembersAndListsLoadForTheBoard) {
  // The options task starts from a board id alone, so it reads project_id from this record before
  // it can ask for the lists of p1. The member whose user_id is a number is there to be skipped.
  service_.command({{"cmd", "board"},
                    {"id", "b1"},
                    {"record", {{"id", "b1"}, {"project_id", "p1"}}},
                    {"members",
                     {{{"user_id", "u1"}, {"username", "Анна"}, {"profile_picture_url", ""}},
                      {{"user_id", 5}},
                      {{"user_id", "u2"}, {"profile_picture_url", "https://x/a.png"}}}}});
  // Status s2 has a number as its label and is dropped. Status s1 has no colour at all, while tag
  // t1 has an empty one; the two are treated differently below.
  service_.command({{"cmd", "owned_project"},
                    {"id", "p1"},
                    {"owner", "u1"},
                    {"statuses", {{{"id", "s1"}, {"label", "Todo"}}, {{"id", "s2"}, {"label", 3}}}},
                    {"tags", {{{"id", "t1"}, {"label", "Bug"}, {"color", ""}}}}});
  // The batch holds two futures whose messages may arrive in either order, so the loop branches on
  // the kind instead of the position.
  auto messages = run(AppTask::batch({task_card_members_task(api(), "test-token", "b1"),
                                            task_options_task(api(), "test-token", "b1")}));
  ASSERT_EQ(messages.size(), 2u);
  for (Message& m : messages) {
    if (m.kind() == Message::Kind::TaskCardMembersLoaded) {
      const auto& loaded = m.get<Message::TaskCardMembersLoaded>();
      EXPECT_EQ(loaded.board_id, "b1");
      ASSERT_EQ(loaded.members.size(), 2u);
      EXPECT_EQ(loaded.members[0].display_name, "Анна");
      // An empty picture address reads as no picture, whereas the missing username of u2 below
      // reads as an empty name.
      EXPECT_EQ(loaded.members[0].picture_url, std::nullopt);
      EXPECT_EQ(loaded.members[1].display_name, "");
    } else {
      const auto& loaded = m.get<Message::TaskOptionsLoaded>();
      EXPECT_EQ(loaded.board_id, "b1");
      ASSERT_TRUE(loaded.options);
      EXPECT_EQ(loaded.options->project_id, "p1");
      // The default colour replaces only a missing one; the empty colour of the tag on the next
      // line is kept as it is.
      EXPECT_EQ(loaded.options->statuses, (std::vector<client::TaskOption>{{"s1", "Todo", "#64748B"}}));
      EXPECT_EQ(loaded.options->tags, (std::vector<client::TaskOption>{{"t1", "Bug", ""}}));
    }
  }
  EXPECT_EQ(requests_to("/boards/b1").size(), 1u);
  EXPECT_EQ(requests_to("/boards/b1/members").size(), 1u);

  // Statuses refused while tags succeed; a board without a string project sends no list request.
  fault({{"route", "GET /projects/p1/statuses"}, {"status", 500}, {"times", 1}});
  // One list failing does not discard the other: the options are still present, with no statuses
  // and the one tag.
  const auto half = one<Message::TaskOptionsLoaded>(task_options_task(api(), "test-token", "b1"));
  ASSERT_TRUE(half.options);
  EXPECT_TRUE(half.options->statuses.empty());
  EXPECT_EQ(half.options->tags.size(), 1u);
  service_.command({{"cmd", "board"}, {"id", "b2"}, {"record", {{"id", "b2"}, {"project_id", 4}}}});
  // Forgets the earlier requests, so that the check below sees only what the task for b2 sends.
  service_.clear_requests();
  EXPECT_FALSE(one<Message::TaskOptionsLoaded>(task_options_task(api(), "test-token", "b2")).options);
  // This is the path that would be asked for if the number 4 were turned into a project id.
  EXPECT_TRUE(requests_to("/projects/4/statuses").empty());
  // An unreachable service looks the same to the caller as a board without members.
  EXPECT_TRUE(one<Message::TaskCardMembersLoaded>(task_card_members_task("http://127.0.0.1:1", "t", "b1")).members.empty());
}

TEST_F(TaskOptionTasks, CreatingChangingAndDeletingByKind) {
  service_.command({{"cmd", "owned_project"}, {"id", "p1"}, {"owner", "u1"}});
  // The kind selects the path, /tags for "tag" and /statuses for "status", and comes back in the
  // answer.
  const auto tag = one<Message::TaskOptionCreated>(create_task_option_task(api(), "test-token", "tag", "p1", "Bug", "#EF4444"));
  EXPECT_EQ(tag.kind, "tag");
  ASSERT_TRUE(tag.option);
  EXPECT_EQ(tag.option->label, "Bug");
  // The default nlohmann object keeps its keys sorted, so color comes before label whatever order
  // they were set in.
  EXPECT_EQ(requests_to("/projects/p1/tags").back().at("body"), R"({"color":"#EF4444","label":"Bug"})");
  const auto status =
      one<Message::TaskOptionCreated>(create_task_option_task(api(), "test-token", "status", "p1", "Done", "#22C55E"));
  ASSERT_TRUE(status.option);
  EXPECT_EQ(requests_to("/projects/p1/statuses").size(), 1u);

  // A field given as nullopt is left out of the body, so changing the colour does not touch the
  // label and the other way round. The payload is not looked at: one() itself fails the test if
  // another kind of message arrives.
  one<Message::TaskOptionChanged>(
      update_task_option_task(api(), "test-token", "status", "p1", status.option->id, std::nullopt, "#000000"));
  one<Message::TaskOptionChanged>(
      update_task_option_task(api(), "test-token", "tag", "p1", tag.option->id, "Ошибка", std::nullopt));
  EXPECT_EQ(requests_to("/projects/p1/statuses/" + status.option->id).back().at("body"), R"({"color":"#000000"})");
  EXPECT_EQ(requests_to("/projects/p1/tags/" + tag.option->id).back().at("body"), R"({"label":"Ошибка"})");
  const auto stored = service_.command({{"cmd", "project_state"}, {"id", "p1"}}).at("project");
  EXPECT_EQ(stored.at("statuses").at(0).at("color"), "#000000");
  EXPECT_EQ(stored.at("tags").at(0).at("label"), "Ошибка");

  // Whatever the answer, a change or deletion ends the same way.
  fault({{"route", "PATCH /projects/p1/tags/" + tag.option->id}, {"status", 204}, {"body", ""}, {"times", 1}});
  one<Message::TaskOptionChanged>(update_task_option_task(api(), "test-token", "tag", "p1", tag.option->id, "x", std::nullopt));
  // The id does not exist, yet the message is the same as for the real deletion on the next line.
  // A caller can't learn from it whether anything was removed.
  one<Message::TaskOptionChanged>(delete_task_option_task(api(), "test-token", "tag", "p1", "missing"));
  one<Message::TaskOptionChanged>(delete_task_option_task(api(), "test-token", "tag", "p1", tag.option->id));
  EXPECT_TRUE(service_.command({{"cmd", "project_state"}, {"id", "p1"}}).at("project").at("tags").empty());

  // A created record without an id can't be addressed later, so the option stays empty in spite of
  // status 201. The kind is still filled in.
  fault({{"route", "POST /projects/p1/tags"}, {"status", 201}, {"body", R"({"label":"no id"})"}, {"times", 1}});
  const auto refused = one<Message::TaskOptionCreated>(create_task_option_task(api(), "test-token", "tag", "p1", "Q", "#fff"));
  EXPECT_FALSE(refused.option);
  EXPECT_EQ(refused.kind, "tag");
  EXPECT_TRUE(logs().empty());
}

}  // namespace
}  // namespace tarvel::desktop
