/*
 * Checks Message as a value type: the numbers of sampled variants, the default, copying, moving
 * and reassigning, access by variant, and construction through message_of. A last test fixes the
 * values a default AppState starts with. Each test builds its own objects, so they share no state
 * and can run in any order.
 */
#include "tarvel/desktop/state/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"

namespace tarvel::desktop {
namespace {

TEST(Message, VariantsKeepTheirNumbers) {
  // Adding or removing a variant fails here until the number is updated along with it.
  EXPECT_EQ(Message::variant_count, 313u);
  struct Anchor {
    Message message;
    std::size_t index;
  };
  // These are samples, not the full list. A new variant numbered between 8 and 21 would push
  // GoToParticipant to 22, so its anchor and the later ones would fail.
  const std::vector<Anchor> anchors = {
      {Message::Tick{}, 0},
      {Message::ZoomIn{}, 1},
      {Message::ToggleParticipantsMenu{}, 8},
      {Message::GoToParticipant{"s"}, 21},
      {Message::SetDrawingToolColor{"#000"}, 25},
      {Message::PickReactionEmoji{"x"}, 37},
      {Message::CloseToolGroup{}, 52},
      {Message::SelectTab{1}, 54},
      {Message::OpenProjectMenu{}, 65},
      {Message::StartRenameProject{}, 67},
      {Message::FirstNameChanged{"a"}, 99},
      {Message::LastNameChanged{"b"}, 100},
      {Message::CursorMoved{1, 2}, 112},
      {Message::WindowResized{3, 4}, 144},
      {Message::OpenBoard{"id", "t"}, 150},
      {Message::SetLayoutSortKey{"k"}, 157},
      {Message::SetLayoutSortDirection{"asc"}, 158},
      {Message::ToggleCustomColorEditor{}, 167},
      {Message::SaveSelectedFile{}, 175},
      {Message::ToggleFlipCardImageMode{}, 178},
      {Message::EditTaskOption{"status:1"}, 193},
      {Message::NewTaskOptionColorChanged{"#fff"}, 201},
      {Message::SetMindMapAuto{true}, 208},
      {Message::SetFontFamily{"roboto"}, 223},
      {Message::CurrentUserLoaded{TokenCheck::Accepted}, 242},
      {Message::Logout{}, 254},
      {Message::AudioBytesLoaded{}, 255},
      {Message::VideoBytesLoaded{}, 256},
      {Message::ToggleVideoPause{}, 257},
      {Message::VotingResponse{}, 282},
      {Message::OpenSummonPicker{}, 307},
      {Message::RejoinPresentation{}, 312},
  };
  for (const Anchor& a : anchors) EXPECT_EQ(a.message.index(), a.index);
  // Ties the Kind enum to the variant list: the last enumerator is 312, and 312 + 1 must give the
  // count of 313.
  EXPECT_EQ(static_cast<std::size_t>(Message::Kind::RejoinPresentation) + 1, Message::variant_count);
}

TEST(Message, DefaultIsTheTick) {
  const Message m;
  EXPECT_TRUE(m.is<Message::Tick>());
}

// Small payloads live in the message, larger ones on the heap; both copy, move and
// reassign as values.
TEST(Message, PayloadsCopyMoveAndReassign) {
  // At 200 characters the string outgrows the small-string buffer of the usual standard libraries,
  // so each copy has to own a separate allocation.
  const std::string long_text(200, 'x');
  Message inline_one = Message::LoginEmailChanged{long_text};
  Message heap_one = Message::LoginFinished{std::expected<std::string, std::string>(long_text)};
  Message json_one = Message::VotingResponse{nlohmann::json{{"rev", 3}}};

  Message copy = inline_one;
  EXPECT_EQ(copy.get<Message::LoginEmailChanged>().text, long_text);
  // Only the target is read after a move; the moved-from message is not inspected.
  Message moved = std::move(copy);
  EXPECT_EQ(moved.get<Message::LoginEmailChanged>().text, long_text);

  Message heap_copy = heap_one;
  EXPECT_EQ(heap_copy.get<Message::LoginFinished>().result.value(), long_text);
  heap_copy = json_one;  // heap payload replaced by another heap payload
  ASSERT_TRUE(heap_copy.is<Message::VotingResponse>());
  EXPECT_EQ(heap_copy.get<Message::VotingResponse>().result.value()["rev"], 3);
  heap_copy = inline_one;  // and by an inline one
  EXPECT_EQ(heap_copy.get<Message::LoginEmailChanged>().text, long_text);
  heap_copy = Message::Logout{};
  EXPECT_TRUE(heap_copy.is<Message::Logout>());

  Message heap_moved = std::move(heap_one);
  EXPECT_EQ(heap_moved.get<Message::LoginFinished>().result.value(), long_text);
  // json_one was copied into heap_copy, which has been overwritten twice since. Its own payload
  // must still be there, which fails if the two shared or released one allocation.
  EXPECT_EQ(json_one.get<Message::VotingResponse>().result.value()["rev"], 3);
}

TEST(Message, GetIfAnswersOnlyItsVariant) {
  Message m = Message::SelectTab{4};
  ASSERT_NE(m.get_if<Message::SelectTab>(), nullptr);
  EXPECT_EQ(m.get_if<Message::SelectTab>()->index, 4u);
  // Asking for a variant other than the held one gives null, so callers can probe a message
  // without knowing its kind.
  EXPECT_EQ(m.get_if<Message::CloseTab>(), nullptr);
}

TEST(Message, ConstructorsAsCallbacks) {
  // message_of is usable as a stored callable that turns a widget's value into a message. The
  // spaces around "p w" show that the text passes through untrimmed.
  const auto on_input = message_of<Message::LoginPasswordChanged>;
  const Message m = on_input(std::string(" p w "));
  EXPECT_EQ(m.get<Message::LoginPasswordChanged>().text, " p w ");
  const Message slider = message_of<Message::SetPenThickness>(7);
  EXPECT_EQ(slider.get<Message::SetPenThickness>().value, 7);
}

// The boot starts from one home tab, the "select" tool and the sign-in flags' defaults.
TEST(AppState, StartsOnTheHomeTab) {
  const AppState state;
  ASSERT_EQ(state.tabs.size(), 1u);
  EXPECT_FALSE(state.tabs[0].id.has_value());
  EXPECT_EQ(state.active_tab, 0u);
  EXPECT_EQ(state.current_tool, "select");
  EXPECT_TRUE(state.google_login_enabled);
  // One check covers both flags: it fails as soon as either is true.
  EXPECT_FALSE(state.yandex_login_enabled || state.vk_login_enabled);
  EXPECT_EQ(state.voting.votes_per_participant, 3);
  EXPECT_EQ(state.share.invite_role, 1);
}

}  // namespace
}  // namespace tarvel::desktop
