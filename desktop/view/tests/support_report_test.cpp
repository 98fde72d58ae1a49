// The support-report dialog and its status pill drawn headless: what enables "Добавить файл"
// and "Отправить", the attachment names, and the pill after the dialog closed.
#include <gtest/gtest.h>

#include <set>

#include "tarvel/desktop/view/support_report.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

// A control counts as enabled when some press on the grid sends its message, so the tests need no
// button positions. Messages are collected but not applied: a press that asks to close the dialog
// leaves it in place for the rest of the scan.
class SupportReport : public testing::ViewTest {
 protected:
  // Every message a press anywhere on a grid over the window sends.
  std::set<Message::Kind> pressable() {
    std::set<Message::Kind> kinds;
    // The grid is 100 rows by 39 columns, 3900 presses. A control under 8 high or 12 wide can fall
    // between the points, and one outside x 220 to 680 or y 100 to 900 is missed.
    for (float y = 100; y < 900; y += 8)
      for (float x = 220; x < 680; x += 12)
        for (const Message& m : click({x, y})) kinds.insert(m.kind());
    return kinds;
  }
};

TEST_F(SupportReport, AttachmentNamesAreTheirLastComponent) {
  EXPECT_EQ(attachment_name("/home/u/shot.png"), "shot.png");
  EXPECT_EQ(attachment_name("отчёт.txt"), "отчёт.txt");
  // A trailing slash leaves an empty last component, which gets the same fallback name as an empty
  // path.
  EXPECT_EQ(attachment_name("/tmp/"), "Файл");
  EXPECT_EQ(attachment_name(""), "Файл");
  // The bytes FF and FE cannot occur in UTF-8, and the readable ".bin" after them does not save
  // the name.
  EXPECT_EQ(attachment_name("/tmp/\xFF\xFE.bin"), "Файл");
  // Decoded leniently, C0 AF would give 0x2F, a slash; strict UTF-8 rejects it because that
  // character fits in one byte.
  EXPECT_EQ(attachment_name("/tmp/\xC0\xAF"), "Файл") << "an overlong form";
}

TEST_F(SupportReport, FiveAttachmentsOrASendingReportDisableAddingFiles) {
  AppState r;
  r.support.open = true;
  EXPECT_FALSE(support_report_has_text(r));
  // Spaces and a tab do not count as an answer, so submitting has to stay disabled in the first
  // scan.
  r.support.actual = " \t ";
  EXPECT_FALSE(support_report_has_text(r));
  r.support.attachments = {"/a/1.png", "/a/2.png", "/a/3.png", "/a/4.png", "/a/"};
  show(support_dialog_layer(r), {900, 1000});
  draw("support_dialog_full");
  auto kinds = pressable();
  EXPECT_FALSE(kinds.contains(Message::Kind::AttachSupportFile)) << "5 attached";
  EXPECT_FALSE(kinds.contains(Message::Kind::SubmitSupportReport)) << "blank answers";
  EXPECT_TRUE(kinds.contains(Message::Kind::RemoveSupportAttachment));
  EXPECT_TRUE(kinds.contains(Message::Kind::ToggleSupportBoardLink)) << "also without a board link";
  EXPECT_TRUE(kinds.contains(Message::Kind::CloseSupportReport));

  // Dropping to four files and filling one answer lifts both blocks together. The other answer is
  // still blank, which shows that a single filled field is enough to submit.
  r.support.attachments.pop_back();
  r.support.steps = "x";
  show(support_dialog_layer(r), {900, 1000});
  kinds = pressable();
  EXPECT_TRUE(kinds.contains(Message::Kind::AttachSupportFile));
  EXPECT_TRUE(kinds.contains(Message::Kind::SubmitSupportReport));

  // The four files and the filled answer stay as they were, so sending alone accounts for both
  // controls going dead.
  r.support.sending = true;
  r.support.status = "Отправляем отчёт";
  show(support_dialog_layer(r), {900, 1000});
  draw("support_dialog_sending");
  kinds = pressable();
  EXPECT_FALSE(kinds.contains(Message::Kind::AttachSupportFile));
  EXPECT_FALSE(kinds.contains(Message::Kind::SubmitSupportReport));
}

TEST_F(SupportReport, TheStatusPillIsGreenWithItsOwnClose) {
  AppState r;
  // The dialog is not opened here: the status text by itself is enough for the pill to appear.
  r.support.status = "Обращение отправлено";
  show(support_status_pill(r), {900, 300});
  const ui::Pixels p = draw("support_status_pill");
  EXPECT_TRUE(testing::near(p.at(450, 78), {0xEC, 0xFD, 0xF5, 255}, 6));
  std::set<Message::Kind> kinds;
  // One line of presses, 3 apart, crosses the pill at y 94. Comparing the whole set fails both
  // when nothing answers and when some other message turns up.
  for (float x = 300; x < 600; x += 3)
    for (const Message& m : click({x, 94})) kinds.insert(m.kind());
  EXPECT_EQ(kinds, std::set<Message::Kind>{Message::Kind::DismissSupportStatus});
}

}  // namespace
}  // namespace tarvel::desktop::view
