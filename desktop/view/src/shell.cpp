/*
 * Chooses what fills the window for the current AppState. Anyone not signed in sees the sign-in
 * screen alone; otherwise the tab strip sits above either the home dashboard or the active board,
 * and at most one modal is stacked over them. It only reads the state, and a press outside a modal
 * is reported as a message.
 */
#include "tarvel/desktop/view/shell.hpp"

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/board_canvas.hpp"
#include "tarvel/desktop/view/embed_code_editor.hpp"
#include "tarvel/desktop/view/home_dashboard.hpp"
#include "tarvel/desktop/view/share_dialog.hpp"
#include "tarvel/desktop/view/sign_in_screen.hpp"
#include "tarvel/desktop/view/tab_strip.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text_editor.hpp"

namespace tarvel::desktop::view {

using ui::Fill;

namespace {

// A full-window backdrop that centres `content`; a press outside the content sends `close`.
ui::Element modal_layer(ui::Element content, Message close) {
  return ui::mouse_area(
             ui::container(std::move(content)).width(Fill).height(Fill).center().style(styles::widget_style_r0_scrim45))
      .on_press(std::move(close));
}

}  // namespace

ui::Element shell_view(const AppState& state) {
  if (state.auth_status != AuthStatus::SignedIn) return sign_in_screen(state);

  // The bounds test comes first, so tabs is not indexed past its end: with two tabs, active_tab 2
  // means home. A tab without an id is home as well.
  const bool home = state.active_tab >= state.tabs.size() || !state.tabs[state.active_tab].id;
  ui::Element base = ui::column({tab_strip(state.tabs, state.active_tab, state.hovered_tab),
                                 ui::container(ui::space(Fill, ui::Fixed(1)))
                                     .width(Fill)
                                     .height(ui::Fixed(1))
                                     .style(styles::widget_style_r0_rule_d8),
                                 home ? home_dashboard_view(state) : board_screen_view(state)})
                         .width(Fill)
                         .height(Fill);
  // Sharing is tested first, so if both flags are set the embed editor stays hidden until the
  // share dialog closes.
  if (state.share.open)
    return ui::stack({std::move(base), modal_layer(share_dialog_view(state), Message::CloseShareDialog{})})
        .width(Fill)
        .height(Fill);
  if (state.iframe_editor_open) {
    // Used when the editor is open without content. Being static, it remains valid for elements
    // that are used after this function returns.
    static const ui::EditorContent empty;
    const ui::EditorContent& content = state.iframe_editor_content ? *state.iframe_editor_content : empty;
    return ui::stack({std::move(base), modal_layer(embed_code_editor(content, state.iframe_embed_error),
                                                   Message::CloseIframeEmbedEditor{})})
        .width(Fill)
        .height(Fill);
  }
  return base;
}

}  // namespace tarvel::desktop::view
