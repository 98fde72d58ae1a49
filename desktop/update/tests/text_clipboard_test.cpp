// The inline text clipboard: pasted lists rewritten line by line, and the clipboard tasks
// the messages return.
#include <gtest/gtest.h>

#include "text_clipboard.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

// The rewriting starts at two lines: a lone "- a" is left as typed. A marker counts only with a
// blank after it, and a number only if digits alone precede the parenthesis, so "12) c" becomes
// "12. c" while "1a) x" stays. Indentation is dropped from list lines and kept on plain ones.
TEST(TextClipboard, PastedListsBecomeBulletAndNumberedLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string pasted;
  };
  const std::vector<Case> cases = {
      {"four lines", "- a\n  * b\n12) c\nplain", "• a\n• b\n12. c\nplain"},
      {"one line stays", "- a", "- a"},
      {"a letter before the parenthesis", "1a) x\n2) y", "1a) x\n2. y"},
      {"no blank after the marker", "-a\n1)b", "-a\n1)b"},
      {"bullets of other kinds", "•\tx\n· y\n— z\n◦ w", "• x\n• y\n• z\n• w"},
      {"indented plain line kept with its space", "  plain\n- x", "  plain\n• x"},
      {"a carriage return stays in its line", "- a\r\n- b", "• a\r\n• b"},
      {"empty lines", "\n\n", "\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_pasted_lists(c.text), c.pasted) << c.name;
}

class TextClipboardMessages : public testing::UpdateTest {};

TEST_F(TextClipboardMessages, PasteReadsTheClipboardAndNothingHappensWithoutABoard) {
  AppState state;
  auto task = update(state, Message::NativeTextPasteRequested{});
  ASSERT_EQ(task.actions().size(), 1u);
  auto* read = std::get_if<AppTask::ReadClipboard>(&task.actions()[0]);
  ASSERT_TRUE(read);
  // The test plays the host here: it calls the task's continuation with the clipboard text and
  // checks the message that would be sent back to `update`.
  const Message answered = read->to_message(std::string("x"));
  ASSERT_EQ(answered.kind(), Message::Kind::NativeTextPasteRead);
  EXPECT_EQ(answered.get<Message::NativeTextPasteRead>().text, std::optional<std::string>("x"));

  // With no text being edited, both a list and an unreadable clipboard end without a further task.
  EXPECT_TRUE(update(state, Message::NativeTextPasteRead{std::string("- a\n- b")}).actions().empty());
  EXPECT_TRUE(update(state, Message::NativeTextPasteRead{std::nullopt}).actions().empty());
  // Nothing is being edited: nothing to copy or cut.
  EXPECT_TRUE(update(state, Message::NativeTextCopy{}).actions().empty());
  EXPECT_TRUE(update(state, Message::NativeTextCut{}).actions().empty());
  // None of the messages above may leave a board waiting to reload either.
  EXPECT_TRUE(board::take_reload_requests().empty());
}

}  // namespace
}  // namespace tarvel::desktop
