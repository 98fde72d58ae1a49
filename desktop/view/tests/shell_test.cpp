// The shell drawn headless: the tab strip, the modals over it and their backdrops.
#include <gtest/gtest.h>

#include "tarvel/desktop/state/editor_message.hpp"
#include "tarvel/desktop/view/shell.hpp"
#include "tarvel/desktop/view/tab_strip.hpp"
#include "tarvel/ui/widgets/text_editor.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

AppState signed_in() {
  AppState s;
  s.auth_status = AuthStatus::SignedIn;
  s.tabs = {BoardTab{}, BoardTab{"b1", "Планирование"}, BoardTab{"b2", "Ретро"}};
  s.active_tab = 0;
  return s;
}

class Shell : public testing::ViewTest {
 protected:
  // The widths of the strip's children: dividers, tabs and the drag area.
  std::vector<float> strip_widths(const std::vector<BoardTab>& tabs, std::size_t active, std::optional<std::size_t> hovered) {
    show(tab_strip(tabs, active, hovered), {800, 38});
    std::vector<float> out;
    const ui::LayoutNode& row = interface.layout().children.at(0);
    for (const ui::LayoutNode& c : row.children) out.push_back(c.bounds.width);
    return out;
  }
};

TEST_F(Shell, UnhoveredBoardTabIsAsWideAsAHoveredOne) {
  const AppState s = signed_in();
  const std::vector<float> idle = strip_widths(s.tabs, 0, std::nullopt);
  draw("tab_strip_idle");
  const std::vector<float> hovered = strip_widths(s.tabs, 0, 2);
  draw("tab_strip_hovered");
  ASSERT_EQ(idle.size(), 8u);  // divider, 3 × (tab, divider), drag area
  EXPECT_EQ(idle, hovered);
  EXPECT_GT(idle[5], 30);
  // A stale hovered index highlights nothing.
  EXPECT_EQ(strip_widths(s.tabs, 0, 9), idle);
}

TEST_F(Shell, HomeTabAloneHasNoCloseButton) {
  const std::vector<float> w = strip_widths({BoardTab{}}, 0, 0);
  ASSERT_EQ(w.size(), 4u);  // divider, home tab, divider, drag area
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[1], 18 + 24);
  EXPECT_EQ(w[2], 1);
  EXPECT_EQ(w[3], 800 - 8 - 1 - 42 - 1);
  const auto sent = click({20, 19});
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_TRUE(sent[0].is<Message::HoverTab>());
  EXPECT_EQ(sent[0].get<Message::HoverTab>().index, 0u);
  ASSERT_TRUE(sent[1].is<Message::SelectTab>());
  EXPECT_EQ(sent[1].get<Message::SelectTab>().index, 0u);
}

TEST_F(Shell, TabStripSendsSelectCloseAndTitleBarPresses) {
  const AppState s = signed_in();
  const std::vector<float> w = strip_widths(s.tabs, 1, std::nullopt);
  const float tab1_left = 8 + w[0] + w[1] + w[2];
  const auto select = click({tab1_left + 12, 19});
  ASSERT_FALSE(select.empty());
  EXPECT_TRUE(select.back().is<Message::SelectTab>());
  // "×" sits at the right end of the active tab: it closes and does not select.
  const auto close = click({tab1_left + w[3] - 10 - 8, 19});
  ASSERT_FALSE(close.empty());
  EXPECT_TRUE(close.back().is<Message::CloseTab>());
  EXPECT_EQ(close.back().get<Message::CloseTab>().index, 1u);
  for (const Message& m : close) EXPECT_FALSE(m.is<Message::SelectTab>());
  const auto drag = click({780, 19});
  ASSERT_FALSE(drag.empty());
  EXPECT_TRUE(drag.back().is<Message::TitleBarPressed>());
}

TEST_F(Shell, SignedInHomeShowsTheDashboard) {
  AppState s = signed_in();
  show(shell_view(s), {1100, 700});
  draw("shell_home");
  s.auth_status = AuthStatus::SignedOut;
  show(shell_view(s), {1100, 700});
  draw("shell_signed_out");
}

TEST_F(Shell, EmbedEditorCardBackdropAndDisabledSubmit) {
  AppState s = signed_in();
  s.iframe_editor_open = true;
  s.iframe_editor_content = std::make_shared<ui::EditorContent>(std::string(" \n  \n"));
  s.iframe_embed_error = "Не удалось распознать ссылку";
  show(shell_view(s), {1100, 700});
  draw("shell_embed_editor");
  ui::Rect card{};
  for (const ui::Rect& b : boxes())
    if (b.width == 480) card = b;
  ASSERT_GT(card.height, 0);
  const auto on_card = click({card.x + 200, card.y + 10});
  ASSERT_EQ(on_card.size(), 1u);
  EXPECT_TRUE(on_card[0].is<Message::Tick>());
  const auto backdrop = click({30, 600});
  ASSERT_EQ(backdrop.size(), 1u);
  EXPECT_TRUE(backdrop[0].is<Message::CloseIframeEmbedEditor>());
  // "Встроить" is the first button of the last row: disabled for a blank text, so the press
  // only reaches the card.
  const auto embed = click({card.x + 24 + 40, card.bottom() - 24 - 18});
  ASSERT_EQ(embed.size(), 1u);
  EXPECT_TRUE(embed[0].is<Message::Tick>());
  const auto cancel = click({card.x + 24 + 130, card.bottom() - 24 - 18});
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_TRUE(cancel[0].is<Message::CloseIframeEmbedEditor>());
}

TEST_F(Shell, EmbedEditorKeysAndEnabledSubmit) {
  AppState s = signed_in();
  s.iframe_editor_open = true;
  s.iframe_editor_content = std::make_shared<ui::EditorContent>(std::string("https://example.com"));
  show(shell_view(s), {1100, 700});
  ui::Rect card{};
  for (const ui::Rect& b : boxes())
    if (b.width == 480) card = b;
  const auto embed = click({card.x + 24 + 40, card.bottom() - 24 - 18});
  ASSERT_EQ(embed.size(), 1u);
  EXPECT_TRUE(embed[0].is<Message::SubmitIframeEmbed>());
  // Into the text area: a typed letter is an edit action, Escape closes.
  click({card.center().x, card.y + 120});
  auto typed = send({ui::KeyPressed{ui::Code::KeyA, {ui::Named::None, "a"}, {}, "a"}});
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_TRUE(typed[0].is<Message::IframeEmbedInputEdited>());
  auto escape = send({ui::KeyPressed{ui::Code::Escape, {ui::Named::Escape, ""}, {}, ""}});
  ASSERT_EQ(escape.size(), 1u);
  EXPECT_TRUE(escape[0].is<Message::CloseIframeEmbedEditor>());
}

TEST_F(Shell, ShareDialogWinsOverTheEmbedEditor) {
  AppState s = signed_in();
  s.iframe_editor_open = true;
  s.share.open = true;
  show(shell_view(s), {1100, 700});
  // The embed editor's 118-high code area is absent; the share dialog's 432 × 560 content shows.
  bool share_content = false;
  for (const ui::Rect& b : boxes()) {
    EXPECT_NE(b.height, 118);
    share_content |= b.width == 432 && b.height == 560;
  }
  EXPECT_TRUE(share_content);
  const auto backdrop = click({30, 600});
  ASSERT_EQ(backdrop.size(), 1u);
  EXPECT_TRUE(backdrop[0].is<Message::CloseShareDialog>());
}

}  // namespace
}  // namespace tarvel::desktop::view
