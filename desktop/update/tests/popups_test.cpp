// The selection toolbar's popups and the task-card popups through `update`: the toggle, the
// card patches, and the statuses, tags and members of the board's project on the stand-in.
#include <gtest/gtest.h>

#include "board_ops.hpp"
#include "board_session_fixture.hpp"
#include "stand_in.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// The tests run without a board: an observer records the element patches that `update` sends,
// while the project's lists come over HTTP from a service that belongs to the fixture.
class Popups : public testing::UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    // With a proxy set in the environment, requests to the local service could be sent to the
    // proxy instead.
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(var);
    set_env("TARVEL_API", service.base_url());
    // The type and the ids arrive as views, so they are copied into `sent` to be read after the
    // call.
    set_element_props_observer([this](std::string_view type, std::span<const std::uint64_t> ids, const json& patch) {
      sent.push_back({std::string(type), {ids.begin(), ids.end()}, patch});
    });
    state.auth_token = "test-token";
    state.tabs.push_back(BoardTab{std::string("b1"), "Доска"});
    state.active_tab = 1;
  }
  void TearDown() override {
    // The observer holds `this`; it is removed before the fixture is destroyed so that no later
    // patch calls into a dead object.
    set_element_props_observer({});
    UpdateTest::TearDown();
  }

  // A selected task card with id 7, the id the patch checks expect. `ui` stands for the fields the
  // host would report for it.
  static SelectedElement card(json ui) {
    SelectedElement e;
    e.id = 7;
    e.entity_type = "task-card";
    e.ui = std::move(ui);
    return e;
  }

  // The board "b1" in project "p1" with one member and one status and tag.
  void seed_project() {
    // The board's record is the one link to the project: the client is not given "p1" and has to
    // learn it from here before it can ask for statuses and tags.
    service.command({{"cmd", "board"},
                     {"id", "b1"},
                     {"record", {{"id", "b1"}, {"project_id", "p1"}}},
                     {"members", {{{"user_id", "u1"}, {"username", "Анна"}, {"profile_picture_url", ""}}}}});
    service.command({{"cmd", "owned_project"},
                     {"id", "p1"},
                     {"owner", "u1"},
                     {"statuses", {{{"id", "s1"}, {"label", "Todo"}, {"color", "#111111"}}}},
                     {"tags", {{{"id", "t1"}, {"label", "Bug"}, {"color", "#222222"}}}}});
  }

  // Runs the task and hands every message it yields back to `update`, until nothing is left.
  void drive(AppTask task) {
    for (Message& m : run(std::move(task))) {
      // Ticks are dropped, so `update` gets only the results of the work under test.
      if (m.kind() == Message::Kind::Tick) continue;
      // The follow-up of one message runs to its end before the next message is handled.
      drive(update(state, std::move(m)));
    }
  }

  std::vector<std::string> request_lines() {
    std::vector<std::string> out;
    // Only project and board requests are kept, so other traffic does not disturb checks on the
    // order.
    for (const json& r : service.requests()) {
      const std::string target = r.at("target").get<std::string>();
      if (target.starts_with("/projects/") || target.starts_with("/boards/"))
        out.push_back(r.at("method").get<std::string>() + " " + target);
    }
    return out;
  }

  tarvel::test::ServiceStandIn service;
  AppState state;
  std::vector<testing::SentProps> sent;
};

TEST_F(Popups, OnePopupAtATime) {
  struct Case {
    const char* name;
    std::vector<std::string_view> presses;
    std::optional<std::string> open;
  };
  const std::vector<Case> cases = {
      {"open", {"fill"}, "fill"},
      {"same again closes", {"fill", "fill"}, std::nullopt},
      {"another switches", {"fill", "stroke"}, "stroke"},
      {"switch back", {"fill", "stroke", "fill"}, "fill"},
  };
  for (const Case& c : cases) {
    AppState s;
    for (std::string_view id : c.presses) {
      // Set again before each press, because a press that closes a popup has to clear both flags
      // just like one that opens it.
      s.link_popup_open = true;
      s.custom_color_picker_open = true;
      update(s, Message::TogglePopup{id});
      EXPECT_FALSE(s.link_popup_open) << c.name;
      EXPECT_FALSE(s.custom_color_picker_open) << c.name;
    }
    EXPECT_EQ(s.open_popup, c.open) << c.name;
  }
}

TEST_F(Popups, TheDatePopupTakesTheCardsDates) {
  state.start_date_input = "old";
  state.end_date_input = "old";
  // The card has a start date and no end date, so the old end text must be replaced by an empty
  // one, not kept.
  state.selection = std::vector{card({{"startDate", "2026-01-02"}})};
  update(state, Message::TogglePopup{"tc-date"});
  EXPECT_EQ(state.start_date_input, "2026-01-02");
  EXPECT_EQ(state.end_date_input, "");
  // Without a selection the inputs keep their text.
  update(state, Message::TogglePopup{"tc-date"});
  // The press above closed the popup, so the one below opens it again, and it is the opening that
  // copies the dates.
  state.selection.reset();
  state.start_date_input = "typed";
  update(state, Message::TogglePopup{"tc-date"});
  EXPECT_EQ(state.start_date_input, "typed");
}

// The messages carry only an id; label, name and colour are looked up in the lists set here and
// sent along with it, so the card can be drawn without the lists.
TEST_F(Popups, CardPatches) {
  state.task_statuses = {{"s1", "Todo", "#111111"}};
  state.task_tags = {{"t1", "Bug", "#222222"}, {"t2", "Idea", "#333333"}};
  state.assignee_candidates = {BoardMember{"u1", "Анна", "#FF0000", std::nullopt}};
  // The tags the card has at the start of each row: "t1" is on it, "t2" is not.
  const json tags = json::array({{{"id", "t1"}, {"label", "Bug"}, {"color", "#222222"}}});
  struct Case {
    const char* name;
    Message message;
    std::optional<json> patch;  // none: nothing sent
    bool closes;
  };
  std::vector<Case> cases;
  cases.push_back({"colour", Message::SetTaskCardColor{"#EF4444"}, json{{"color", "#EF4444"}}, false});
  cases.push_back({"status", Message::SelectTaskCardStatus{"s1"},
                   json{{"status", "s1"}, {"statusLabel", "Todo"}, {"statusColor", "#111111"}}, true});
  // A status missing from the list sends nothing but still closes the popup. An assignee who is
  // not a candidate, further down, is sent with an empty name and colour.
  cases.push_back({"unknown status", Message::SelectTaskCardStatus{"zz"}, std::nullopt, true});
  // Clearing sends empty strings for all three fields, not nulls and not a patch without them.
  cases.push_back({"status clear", Message::ClearTaskCardStatus{},
                   json{{"status", ""}, {"statusLabel", ""}, {"statusColor", ""}}, true});
  cases.push_back({"assignee", Message::SetTaskCardAssignee{"u1"},
                   json{{"assignee", "u1"}, {"assigneeName", "Анна"}, {"assigneeColor", "#FF0000"}}, true});
  cases.push_back({"assignee not a candidate", Message::SetTaskCardAssignee{"u9"},
                   json{{"assignee", "u9"}, {"assigneeName", ""}, {"assigneeColor", ""}}, true});
  cases.push_back({"assignee clear", Message::ClearTaskCardAssignee{},
                   json{{"assignee", ""}, {"assigneeName", ""}, {"assigneeColor", ""}}, true});
  // The text of the date inputs is not parsed or checked: "завтра" goes out as it was typed.
  cases.push_back({"dates as typed", Message::ApplyTaskCardDates{}, json{{"startDate", "завтра"}, {"endDate", "x"}}, false});
  cases.push_back({"dates clear", Message::ClearTaskCardDates{}, json{{"startDate", ""}, {"endDate", ""}}, false});
  // A toggle sends the card's whole new tag list, not a difference, so taking off its one tag
  // sends an empty array.
  cases.push_back({"tag off", Message::ToggleTaskCardTag{"t1"}, json{{"tags", json::array()}}, false});
  // The new tag goes after those already on the card, with the label and colour from `task_tags`.
  cases.push_back({"tag on", Message::ToggleTaskCardTag{"t2"},
                   json{{"tags", {tags[0], {{"id", "t2"}, {"label", "Idea"}, {"color", "#333333"}}}}}, false});
  cases.push_back({"unknown tag: the list unchanged", Message::ToggleTaskCardTag{"t9"}, json{{"tags", tags}}, false});
  for (Case& c : cases) {
    sent.clear();
    // Selection, popup and inputs are set anew for each row, as the row before may have closed the
    // popup or emptied the dates.
    state.selection = std::vector{card({{"tags", tags}})};
    state.open_popup = "tc-status";
    state.start_date_input = "завтра";
    state.end_date_input = "x";
    update(state, std::move(c.message));
    if (c.patch) {
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0].type, "task-card") << c.name;
      EXPECT_EQ(sent[0].ids, std::vector<std::uint64_t>{7}) << c.name;
      EXPECT_EQ(sent[0].patch, *c.patch) << c.name;
    } else {
      EXPECT_TRUE(sent.empty()) << c.name;
    }
    // The same popup is open in each row, so what is checked is whether the message closes an open
    // popup, whichever it is.
    EXPECT_EQ(state.open_popup.has_value(), !c.closes) << c.name;
    if (std::string_view(c.name) == "dates clear") {
      EXPECT_EQ(state.start_date_input + state.end_date_input, "");
    }
  }

  // Nothing selected: nothing sent, the tag toggle does nothing at all.
  sent.clear();
  state.selection.reset();
  update(state, Message::SetTaskCardColor{"#EF4444"});
  update(state, Message::ToggleTaskCardTag{"t1"});
  EXPECT_TRUE(sent.empty());
}

TEST_F(Popups, EditRowAndAddFormExcludeEachOther) {
  state.task_statuses = {{"s1", "Todo", "#111111"}};
  // The key is a kind and an id joined by a colon; they pick the option whose label fills the name
  // input.
  update(state, Message::EditTaskOption{"status:s1"});
  EXPECT_EQ(state.task_option_editing, "status:s1");
  EXPECT_EQ(state.task_option_name_input, "Todo");
  update(state, Message::StartAddTaskOption{"tag"});
  EXPECT_FALSE(state.task_option_editing);
  EXPECT_EQ(state.task_option_add_kind, "tag");
  EXPECT_EQ(state.new_task_option_color, "#94A3B8");
  // A key without a colon matches no option: the name input becomes empty, but the row still opens
  // and closes the add form. The same key again closes the row.
  update(state, Message::EditTaskOption{"nocolon"});
  EXPECT_EQ(state.task_option_name_input, "");
  EXPECT_FALSE(state.task_option_add_kind);
  update(state, Message::EditTaskOption{"nocolon"});
  EXPECT_FALSE(state.task_option_editing);
}

TEST_F(Popups, ListsLoadOncePerBoardAndLateAnswersAreDropped) {
  seed_project();
  // The task is held back here to show that the board id is stored as soon as the load is asked
  // for, before an answer comes. That stored id is what keeps a second opening from loading again.
  auto first = update(state, Message::TogglePopup{"tc-status"});
  EXPECT_EQ(state.task_options_board_id, "b1");
  drive(std::move(first));
  EXPECT_EQ(state.task_options_project_id, "p1");
  EXPECT_EQ(state.task_statuses, (std::vector<client::TaskOption>{{"s1", "Todo", "#111111"}}));
  EXPECT_EQ(state.task_tags, (std::vector<client::TaskOption>{{"t1", "Bug", "#222222"}}));
  ASSERT_EQ(state.assignee_candidates.size(), 1u);
  EXPECT_EQ(state.assignee_candidates[0].user_id, "u1");

  // The same board again: nothing loaded.
  update(state, Message::TogglePopup{"tc-status"});
  EXPECT_TRUE(update(state, Message::TogglePopup{"tc-tags"}).actions().empty());

  // Options and members for another board are dropped.
  update(state, Message::TaskOptionsLoaded{"b2", client::ProjectTaskOptions{"p2", {}, {}}});
  // Were this answer taken, its empty list would wipe the candidate already loaded for "b1".
  update(state, Message::TaskCardMembersLoaded{"b2", {}});
  EXPECT_EQ(state.task_options_project_id, "p1");
  EXPECT_EQ(state.assignee_candidates.size(), 1u);

  // The home tab loads nothing.
  AppState home;
  EXPECT_TRUE(update(home, Message::TogglePopup{"tc-tags"}).actions().empty());
  EXPECT_FALSE(home.task_options_board_id);
}

TEST_F(Popups, ACreatedStatusIsOnTheSelectedCardAtOnceThenTheListsReload) {
  seed_project();
  // The lists are loaded first because the create request needs the project id that comes with
  // them.
  drive(update(state, Message::TogglePopup{"tc-status"}));
  state.selection = std::vector{card(json::object())};
  // The requests of that load are forgotten, so the first one listed later is the create.
  service.clear_requests();
  update(state, Message::StartAddTaskOption{"status"});
  // The spaces around the name are there to be trimmed: the card's label must come out as
  // "Готово".
  update(state, Message::NewTaskOptionNameChanged{"  Готово "});
  // The form closes and its text is cleared on submit, without waiting for the service to answer.
  auto create = update(state, Message::SubmitNewTaskOption{"status"});
  EXPECT_FALSE(state.task_option_add_kind);
  EXPECT_EQ(state.new_task_option_name, "");
  // Only the create request is run here, not `drive`, so the state between its answer and the
  // reload can be looked at.
  auto created = run(std::move(create));
  ASSERT_EQ(created.size(), 1u);
  sent.clear();
  // Handling the answer patches the card and adds the status to the local list, making two, and
  // returns the reload as a task that has not run yet.
  auto reload = update(state, std::move(created[0]));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].patch.at("statusLabel"), "Готово");
  EXPECT_EQ(sent[0].patch.at("statusColor"), "#94A3B8");
  ASSERT_EQ(state.task_statuses.size(), 2u);
  drive(std::move(reload));
  const auto lines = request_lines();
  // Also guards the `begin() + 1` below. The search starts after the POST and accepts the GET at
  // any later place, since the reload makes other requests too.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "POST /projects/p1/statuses");
  EXPECT_NE(std::find(lines.begin() + 1, lines.end(), "GET /projects/p1/statuses"), lines.end());
  EXPECT_EQ(state.task_statuses.size(), 2u);  // now the service's lists
}

TEST_F(Popups, RenameAndRecolourOfAnOption) {
  seed_project();
  drive(update(state, Message::TogglePopup{"tc-tags"}));
  // The card carries the tag that is edited, so changes to the option have to show in the card's
  // own copy of its label and colour.
  state.selection = std::vector{card({{"tags", {{{"id", "t1"}, {"label", "Bug"}, {"color", "#222222"}}}}})};
  update(state, Message::EditTaskOption{"tag:t1"});
  service.clear_requests();

  // A name of spaces alone is not a name: no request is made and the label stays.
  update(state, Message::TaskOptionNameChanged{"   "});
  EXPECT_TRUE(update(state, Message::SubmitTaskOptionName{}).actions().empty());
  EXPECT_EQ(state.task_tags[0].label, "Bug");

  sent.clear();
  // The card gets its whole tag list with the new colour, while the request to the service holds
  // just the changed field, so the label is not written again.
  drive(update(state, Message::SetTaskOptionColor{"#EC4899"}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].patch, (json{{"tags", {{{"id", "t1"}, {"label", "Bug"}, {"color", "#EC4899"}}}}}));
  std::vector<std::string> bodies;
  for (const json& r : service.requests())
    if (r.at("method") == "PATCH") bodies.push_back(r.at("body"));
  EXPECT_EQ(bodies, std::vector<std::string>{R"({"color":"#EC4899"})"});
  EXPECT_EQ(state.task_option_editing, "tag:t1");  // the row stays open

  // Deleting the tag takes it off the card and out of the list.
  sent.clear();
  // The row opened above still names "tag:t1", and that is what the delete acts on.
  drive(update(state, Message::DeleteTaskOption{}));
  EXPECT_FALSE(state.task_option_editing);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].patch, (json{{"tags", json::array()}}));
  EXPECT_TRUE(state.task_tags.empty());

  // Without a project id nothing is sent and the add form stays open.
  state.task_options_project_id.reset();
  update(state, Message::StartAddTaskOption{"tag"});
  update(state, Message::NewTaskOptionNameChanged{"x"});
  EXPECT_TRUE(update(state, Message::SubmitNewTaskOption{"tag"}).actions().empty());
  EXPECT_EQ(state.task_option_add_kind, "tag");
}

// The card patches on a real board: the task-card record takes them, and the next selection
// the host reports carries them in its `ui`.
class PopupsOnBoard : public testing::BoardSessionTest {};

TEST_F(PopupsOnBoard, CardPatchesShowInTheNextSelection) {
  ASSERT_TRUE(open("cards"));
  renderer::CanvasHost& h = host();
  const renderer::Entity card = core::spawn_client_entity(h.client_ids, h.world);
  const auto* factory = h.component_registry->lookup("task-card");
  ASSERT_TRUE(factory);
  // The factory fills the entity from JSON, after which the card can be selected and patched like
  // one from the board.
  ASSERT_TRUE(factory->insert_from_json(h.world, card, json{{"type", "task-card"}, {"title", "Отчёт"}, {"x", 10}, {"y", 20}}));
  renderer::select_entities(h, std::vector{card});
  // Takes the host's selection at the moment of the call. A selection stored in the state is a
  // copy and does not follow later patches.
  const auto reported = [&] { return selected_elements_from_event(*renderer::selection_snapshot(h)); };

  AppState state;
  state.tabs.push_back(BoardTab{std::string("cards"), "Доска"});
  state.active_tab = 1;
  state.task_statuses = {{"s1", "Todo", "#111111"}};
  state.task_tags = {{"t1", "Bug", "#222222"}};
  state.selection = reported();
  ASSERT_EQ(state.selection->size(), 1u);
  EXPECT_EQ((*state.selection)[0].entity_type, "task-card");

  update(state, Message::SetTaskCardColor{"#EF4444"});
  update(state, Message::SelectTaskCardStatus{"s1"});
  // The tag toggle builds its list from the card as the state's selection shows it, so the
  // selection is refreshed before it and again after it to read the result.
  state.selection = reported();
  update(state, Message::ToggleTaskCardTag{"t1"});
  state.selection = reported();
  const json& ui = (*state.selection)[0].ui;
  EXPECT_EQ(ui.at("color"), "#EF4444") << ui.dump();
  EXPECT_EQ(ui.at("status"), "s1");
  EXPECT_EQ(ui.at("statusLabel"), "Todo");
  EXPECT_EQ(ui.at("tags"), json::array({{{"id", "t1"}, {"label", "Bug"}, {"color", "#222222"}}}));
  // The messages send `tags` alone; the ids reported here come from the card's record.
  EXPECT_EQ(ui.at("tagIds"), json::array({"t1"}));
  const TaskCardProps props = selection_task_card_props(*state.selection);
  EXPECT_EQ(props.status, "s1");
  EXPECT_EQ(props.color, "#EF4444");

  update(state, Message::ClearTaskCardStatus{});
  // The clear sends an empty string, but the card reports a status that is not set as null, so
  // readers of `ui` have to accept both.
  EXPECT_TRUE(reported()[0].ui.at("status").is_null());
}

}  // namespace
}  // namespace tarvel::desktop
