// The board header's title, settings and export through `update`: the export against the
// stand-in with its notices, a refused title put back, privacy mode on a real board, and the
// objects panel.
#include <gtest/gtest.h>

#include "board_session_fixture.hpp"
#include "tarvel/desktop/platform/file_dialogs.hpp"
#include "tarvel/core/privacy_filter.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/core/tools/host_settings.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/selection.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

class BoardSettings : public testing::BoardSessionTest {
 protected:
  void SetUp() override {
    BoardSessionTest::SetUp();
    set_env("TARVEL_API", service.base_url());
    previous_dialogs = platform::set_file_dialogs(dialogs);
    state.auth_token = "test-token";
    state.tabs.push_back(BoardTab{std::string("b1"), "   "});
    state.active_tab = 1;
  }
  void TearDown() override {
    platform::set_file_dialogs(previous_dialogs);
    BoardSessionTest::TearDown();
  }
  static const AppTask::Delay* delay_of(AppTask& task) {
    return task.actions().size() == 1 ? std::get_if<AppTask::Delay>(&task.actions()[0]) : nullptr;
  }

  // The dialog's next answer: that file in the test's folder.
  void answer(const char* name) { dialogs->save_answers.push_back(dir() / name); }
  std::vector<std::pair<std::string, std::string>> asked() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : dialogs->save_requests) out.emplace_back(r.title, r.file_name);
    return out;
  }

  AppState state;
  std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  std::shared_ptr<platform::FileDialogs> previous_dialogs;
};

TEST_F(BoardSettings, ExportNoticesAndTheirDismissal) {
  service.command({{"cmd", "board"}, {"id", "b1"}});
  // A title of spaces proposes "board"; JPEG asks for "jpeg" and names the file ".jpg".
  state.open_header_dropdown = "settings";
  answer("report.png");
  auto jpeg = update(state, Message::ExportJpeg{});
  EXPECT_FALSE(state.open_header_dropdown);
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0], (std::pair<std::string, std::string>{"Сохранить", "board.jpg"}));
  EXPECT_EQ(state.board_notice, (BoardNotice{"Генерация JPG…", false}));
  const auto exported = run(std::move(jpeg));
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(service.requests().back().at("target"), "/boards/b1/export/image?format=jpeg");

  // A saved file's name is shown, and its timer removes that notice only.
  auto timer = update(state, Message(exported[0]));
  EXPECT_EQ(state.board_notice, (BoardNotice{"Сохранено: report.png", false}));
  const auto* delay = delay_of(timer);
  ASSERT_TRUE(delay);
  EXPECT_EQ(delay->after, std::chrono::milliseconds(4000));
  const Message dismiss_first = delay->message;

  // A second export fails before the first timer ends: its error stays.
  service.command({{"cmd", "fault"}, {"route", "GET /boards/b1/export/image"}, {"status", 500}, {"times", 1}});
  answer("report.png");
  auto failed = run(update(state, Message::ExportPng{}));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(update(state, std::move(failed[0])).actions().empty());
  EXPECT_EQ(state.board_notice, (BoardNotice{"Ошибка экспорта", true}));
  update(state, Message(dismiss_first));
  EXPECT_EQ(state.board_notice, (BoardNotice{"Ошибка экспорта", true}));
  update(state, Message::DismissNotice{std::nullopt});  // the banner's "×"
  EXPECT_FALSE(state.board_notice);

  // A cancelled dialog starts nothing; the home tab asks nothing.
  EXPECT_TRUE(update(state, Message::ExportSvg{}).actions().empty());
  EXPECT_FALSE(state.board_notice);
  state.active_tab = 0;
  EXPECT_TRUE(update(state, Message::ExportPdf{}).actions().empty());
  EXPECT_EQ(asked().size(), 3u);
  // A title other participants chose names no other folder and carries no control characters.
  state.active_tab = 1;
  state.tabs[1].title = "../../etc/\x01plan\\x";
  EXPECT_TRUE(update(state, Message::ExportSvg{}).actions().empty());
  EXPECT_EQ(asked().back().second, "....etcplanx.svg");
}

TEST_F(BoardSettings, ARefusedTitleIsPutBack) {
  service.command({{"cmd", "user"}, {"id", "u2"}, {"token", "tok-2"}});
  service.command({{"cmd", "board"}, {"id", "b1"}, {"roles", {{"u1", "owner"}, {"u2", "viewer"}}}});
  state.tabs[1].title = "Доска";
  state.auth_token = "tok-2";
  update(state, Message::StartBoardTitleEdit{});
  EXPECT_EQ(state.board_title_input, "Доска");
  EXPECT_TRUE(state.board_title_editing);
  update(state, Message::BoardTitleInputChanged{"  Моё "});
  auto sent = run(update(state, Message::SubmitBoardTitle{}));
  EXPECT_FALSE(state.board_title_editing);
  EXPECT_EQ(state.tabs[1].title, "Моё");
  ASSERT_EQ(sent.size(), 1u);
  update(state, std::move(sent[0]));
  EXPECT_EQ(state.tabs[1].title, "Доска");

  // An unchanged or blank title sends nothing.
  for (const char* text : {"Доска", "   "}) {
    update(state, Message::BoardTitleInputChanged{text});
    EXPECT_TRUE(update(state, Message::SubmitBoardTitle{}).actions().empty()) << text;
  }
  // A refusal that arrives after another rename leaves the newer title.
  state.tabs[1].title = "Новее";
  update(state, Message::BoardRenamed{std::unexpected(std::string("no")), BoardTitleChange{"b1", "Моё", "Доска"}});
  EXPECT_EQ(state.tabs[1].title, "Новее");
}

TEST_F(BoardSettings, SettingsReachTheShownBoard) {
  ASSERT_TRUE(open("b1"));
  state.current_user = CurrentUser{"u1", "Анна", "", "", "", {}};
  update(state, Message::TogglePrivacyMode{});
  const auto* filter = host().world.resources().get<core::PrivacyFilter>();
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->enabled);
  EXPECT_EQ(filter->owner_id, "u1");  // the user's own elements are not hidden

  // The backend clears to the colour as four floats.
  const auto clear_color = [&] { return std::any_cast<renderer::GpuBackend*>(host().backend()->as_any())->clear_color(); };
  update(state, Message::SetBackgroundColor{51, 102, 0});
  EXPECT_EQ(clear_color().g, 0.4);
  update(state, Message::SetBackgroundColor{255, 255, 255});
  const gpu::Color white = clear_color();
  EXPECT_EQ(std::vector({white.r, white.g, white.b, white.a}), std::vector({1.0, 1.0, 1.0, 1.0}));
  EXPECT_EQ(state.board_background_color, (std::array<std::uint8_t, 3>{255, 255, 255}));

  update(state, Message::SetGridType{"dots"});
  update(state, Message::ToggleStickerAuthors{});
  const auto* settings = host().world.resources().get<core::HostSettings>();
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings->get("grid"), (json{{"gridType", "dots"}}));
  EXPECT_EQ(*settings->get("sticker"), (json{{"showAuthors", true}}));

  // Without a board only the state changes.
  board::active_board_id_tls().clear();
  update(state, Message::SetGridType{"none"});
  EXPECT_EQ(state.board_grid_type, "none");
  update(state, Message::HoverMenuItem{"grid"});
  EXPECT_EQ(state.hovered_menu_item, "grid");
  update(state, Message::HoverMenuItem{""});
  EXPECT_FALSE(state.hovered_menu_item);
}

// The objects panel: a row under the pointer selects its element, and pressing it flies the
// camera onto it; a group that has no box gets one from its members first.
TEST_F(BoardSettings, TheObjectsPanelSelectsAndZoomsOntoAnElement) {
  ASSERT_TRUE(open("objects", 2));
  renderer::resize_viewport(host(), 1000, 800, 1.0f, 1000, 800);
  const auto ids = seeded_ids(2);
  std::vector<renderer::Entity> members;
  for (std::uint64_t id : ids) members.push_back(*host().world.resolve_entity(id));
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto t = *host().world.get<core::Transform>(members[i]);
    t.x = 100.0f + 200.0f * static_cast<float>(i);
    t.y = 50.0f;
    (void)host().world.insert(members[i], t);
  }
  update(state, Message::HoverObject{ids[1]});
  EXPECT_EQ(renderer::selected_entities(host()), std::vector{members[1]});
  update(state, Message::HoverObject{12345});  // no such element: nothing stays selected
  EXPECT_TRUE(renderer::selected_entities(host()).empty());

  const renderer::Entity group = core::spawn_client_entity(host().client_ids, host().world);
  (void)host().world.insert(group, core::Group{});
  (void)host().world.insert(group, core::Transform{0, 0, 1, 1, 0});
  (void)host().world.insert(group, core::GroupMembers{members});
  for (renderer::Entity m : members) (void)host().world.insert(m, core::GroupMember{group});
  ASSERT_FALSE(host().world.has<core::BoundingBox>(group));
  state.open_header_dropdown = "objects";
  update(state, Message::ZoomToObject{core::stable_id_or_entity_bits(host().world, group)});
  EXPECT_FALSE(state.open_header_dropdown);
  ASSERT_TRUE(host().world.has<core::BoundingBox>(group));
  EXPECT_TRUE(host().camera_controller.flying());
  const auto first = core::element_world_bounds(host().behaviors(), host().world, members[0]);
  const auto last = core::element_world_bounds(host().behaviors(), host().world, members[1]);
  ASSERT_TRUE(first && last);
  EXPECT_FLOAT_EQ(host().camera_controller.to_x, (first->min_x + last->max_x) / 2);
  EXPECT_FLOAT_EQ(host().camera_controller.to_y, (first->min_y + first->max_y) / 2);

  // An element that is gone changes nothing but the drop-down.
  const core::CameraController before = host().camera_controller;
  state.open_header_dropdown = "objects";
  update(state, Message::ZoomToObject{12345});
  EXPECT_FALSE(state.open_header_dropdown);
  EXPECT_FLOAT_EQ(host().camera_controller.to_x, before.to_x);
}

}  // namespace
}  // namespace tarvel::desktop
