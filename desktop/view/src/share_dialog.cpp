/*
 * Builds the contents of the board sharing dialog from a ShareDialog state and reports user
 * actions as Message values instead of changing anything itself. share_dialog_view stacks the
 * blocks: the link row is shown to everybody, while invitations, link access, embedding and
 * members appear just for an owner. People arrive as raw JSON, so text_of and role_of turn missing
 * or mistyped fields into defaults before a row is built. Choice lists carry option indices as
 * text, which options_pick_list writes and picked reads back. The share link and embed code are
 * computed from the current asset base on each build.
 */
#include "tarvel/desktop/view/share_dialog.hpp"

#include <span>
#include <utility>
#include <vector>

#include "tarvel/desktop/state/share_texts.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/option_labels.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/desktop/widgets/text_case.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/overlay_widgets.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "tarvel/utils/net/asset_url.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fill;
using ui::Fixed;

namespace {


// Reads the asset base each time it is called, so a link built later follows a changed base. An
// unset base becomes an empty string rather than an error.
std::string base_now() { return utils::net::asset_base().get().value_or(""); }

// A missing key, a wrong type and a non-object all give the same empty string, so callers need one
// check. A numeric id such as {"id": 7} therefore reads as empty and its row is skipped.
std::string text_of(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An absent or non-string role counts as viewer. It cannot turn into owner by default, which
// matters because member_row drops the controls for owners.
std::string role_of(const nlohmann::json& member) {
  if (!member.is_object()) return "viewer";
  const auto it = member.find("role");
  return it != member.end() && it->is_string() ? it->get<std::string>() : std::string("viewer");
}

ui::Element label(std::string text, float size, Color color = kTextColor) {
  return ui::text(std::move(text)).size(size).color(color);
}

// Each option's value is its index in decimal, and selected is written the same way so the two can
// match: with count 3 the values are "0", "1" and "2". Keep count at 10 or below, because picked
// reads a single digit.
ui::PickList options_pick_list(std::string_view (*label_of)(std::uint8_t), std::uint8_t count, std::uint8_t selected) {
  std::vector<ui::PickOption> options;
  for (std::uint8_t i = 0; i < count; ++i) options.push_back({std::string(label_of(i)), std::to_string(i)});
  ui::PickList p = ui::pick_list(std::move(options), std::to_string(selected));
  p.style(widget_style_r8_light).menu_style(widget_style_r8_grey);
  return p;
}

// Inverse of the values made by options_pick_list: "2" gives '2' - '0' = 2, and an empty string
// gives 0. Only the first character is read, so "12" would come back as 1.
std::uint8_t picked(const std::string& value) { return value.empty() ? 0 : std::uint8_t(value[0] - '0'); }

ui::Element trash_button(Message message) {
  return ui::button(widgets::icon_svg(icons::trash, 15).style(widget_style_color_error))
      .padding(6)
      .style(widget_style_r8_status)
      .on_press(std::move(message));
}

ui::Element caption_column(std::string title, std::string hint) {
  return ui::column({label(std::move(title), 13), label(std::move(hint), 11, kMutedColor)}).spacing(2).width(Fill);
}

// Offers only the first two board roles; index 2, whose label member_row shows for an owner,
// cannot be picked for an invitation. Typing sends the query as a message, and results appear once
// search_results is filled in the state.
ui::Element invite_block(const ShareDialog& share) {
  ui::Flex column =
      ui::column({ui::row({label("Пригласить с доступом", 13), ui::horizontal_space(),
                           options_pick_list(board_role_label, 2, share.invite_role)
                               .text_size(13)
                               .padding({6, 10, 6, 10})
                               .on_select([](std::string v) { return Message(Message::SetInviteRole{picked(v)}); })})
                      .align_items(Alignment::Center),
                  ui::text_input("Email или имя пользователя...", share.query)
                      .size(14)
                      .width(Fill)
                      .padding({10, 12, 10, 12})
                      .on_input([](std::string text) { return Message(Message::ShareInviteQueryChanged{std::move(text)}); })})
          .spacing(8);
  if (!share.search_results.empty()) {
    ui::Flex results = ui::column({}).spacing(1);
    for (const nlohmann::json& r : share.search_results) {
      std::string id = text_of(r, "id");
      // The invitation is addressed by id alone, so a result without one has nothing to send and
      // is left out.
      if (id.empty()) continue;
      results.push(ui::button(ui::column({label(text_of(r, "username"), 13), label(text_of(r, "email"), 11, kMutedColor)}).spacing(1))
                       .width(Fill)
                       .padding({6, 10, 6, 10})
                       .style(widget_style_r6_white)
                       .on_press(Message(Message::InviteMember{std::move(id)})));
    }
    column.push(ui::container(std::move(results)).width(Fill).padding(4).style(widget_style_r12_shadow));
  }
  return column;
}

// The icon here and the button text in access_block read the same link_copied flag and send the
// same message, so both change together whichever one is pressed.
ui::Element link_row(const ShareDialog& share) {
  return ui::container(ui::row({widgets::icon_svg(icons::open_link, 16).style(widget_style_color_muted),
                                ui::text(board_share_link(share)).size(12).color(kTextColor).width(Fill),
                                ui::button(widgets::icon_svg(share.link_copied ? icons::check : icons::copy_link, 16)
                                               .style(widget_style_color_text))
                                    .padding(6)
                                    .style(widget_style_r8_status)
                                    .on_press(Message(Message::CopyShareLink{}))})
                           .spacing(8)
                           .align_items(Alignment::Center))
      .width(Fill)
      .padding({6, 8, 6, 8})
      .style(widget_style_r10_white_outline);
}

ui::Element access_block(const ShareDialog& share) {
  return ui::column({ui::row({caption_column("Доступ по публичной ссылке", "Любой у кого есть ссылка получит доступ"),
                              options_pick_list(link_access_label, 3, share.link_access)
                                  .text_size(13)
                                  .padding({6, 10, 6, 10})
                                  .on_select([](std::string v) { return Message(Message::SetLinkAccess{picked(v)}); })})
                         .spacing(8)
                         .align_items(Alignment::Center),
                     wide_text_button(share.link_copied ? "Скопировано!" : "Копировать публичную ссылку",
                                      Message(Message::CopyShareLink{}))})
      .spacing(10);
}

// Collapsed, it returns just the heading row. Expanded, it shows one of three states, tested in
// this order: a code exists, a request is running, or neither. An existing code wins over busy, so
// its copy and revoke buttons stay in place while busy is set.
ui::Element embed_block(const ShareDialog& share) {
  ui::Flex column =
      ui::column({ui::row({caption_column("Встроить на сайт", "Код <iframe> для просмотра доски на другом сайте"),
                           ui::button(label(share.embed_expanded ? "Скрыть" : "Показать", 13))
                               .padding({6, 12, 6, 12})
                               .style(widget_style_r10_status)
                               .on_press(Message(Message::ToggleEmbedSection{}))})
                      .spacing(8)
                      .align_items(Alignment::Center)})
          .spacing(8);
  if (!share.embed_expanded) return column;
  if (const auto code = embed_iframe_code(share)) {
    column.push(ui::container(label(*code, 11)).width(Fill).padding(8).style(widget_style_r6_field_box));
    column.push(ui::row({wide_text_button(share.embed_copied ? "Скопировано!" : "Копировать код", Message(Message::CopyEmbedCode{})),
                         ui::button(widgets::icon_svg(icons::trash, 15).style(widget_style_color_error))
                             .padding(8)
                             .style(widget_style_r8_status)
                             .on_press(Message(Message::RevokeEmbedCode{}))})
                    .spacing(8)
                    .align_items(Alignment::Center));
  } else if (share.busy) {
    // Looks like wide_text_button but has no on_press, so it sends nothing and a second creation
    // cannot be started from here while busy.
    column.push(ui::button(ui::container(label("Создание…", 13, kMutedColor)).width(Fill).align_x(Alignment::Center))
                    .width(Fill)
                    .padding({9, 12, 9, 12})
                    .style(widget_style_r10_status));
  } else {
    column.push(wide_text_button("Создать код для встраивания", Message(Message::CreateEmbedCode{})));
  }
  column.push(label("Любой, у кого есть код, сможет просматривать доску — даже приватную. Отзыв кода отключит все "
                    "встроенные копии.",
                    11, kMutedColor));
  return column;
}

// Takes user_id by value because the role list and the removal button each need their own copy,
// and both outlive this call.
ui::Element member_row(const nlohmann::json& m, std::string user_id) {
  const std::string username = text_of(m, "username");
  const std::string email = text_of(m, "email");
  const std::string initial = widgets::upper_case_text(widgets::first_character(username.empty() ? email : username));
  ui::Flex row = ui::row({ui::container(label(initial, 13, Color::white()))
                              .width(Fixed(28))
                              .height(Fixed(28))
                              .center()
                              .style(widget_style_r14_accent),
                          ui::column({label(username, 13), label(email, 11, kMutedColor)}).spacing(1).width(Fill)})
                     .spacing(10)
                     .align_items(Alignment::Center);
  const std::string role = role_of(m);
  // An owner gets a plain label, with no role list and no removal button, so this dialog offers no
  // way to demote or remove one.
  if (role == "owner") {
    row.push(label(std::string(board_role_label(2)), 12, kMutedColor));
  } else {
    // The list is indexed in the order of board_role_label, so member_role_index must return a
    // position in that same order.
    row.push(ui::row({options_pick_list(board_role_label, 3, member_role_index(role))
                          .text_size(12)
                          .padding({4, 8, 4, 8})
                          .on_select([user_id](std::string v) { return Message(Message::ChangeMemberRole{user_id, picked(v)}); }),
                      trash_button(Message(Message::RemoveMember{user_id}))})
                 .spacing(6)
                 .align_items(Alignment::Center));
  }
  return row;
}

ui::Element members_block(const ShareDialog& share) {
  ui::Flex column = ui::column({ui::text("Участники").size(13).bold().color(kTextColor)}).spacing(6);
  if (share.members.empty()) column.push(label("Нет участников", 12, kMutedColor));
  for (const nlohmann::json& m : share.members) {
    std::string id = text_of(m, "user_id");
    if (!id.empty()) column.push(member_row(m, std::move(id)));
  }
  return column;
}

}  // namespace

std::string board_share_link(const ShareDialog& share) { return desktop::board_share_link(base_now(), share.board_id); }
std::optional<std::string> embed_iframe_code(const ShareDialog& share) { return desktop::embed_iframe_code(base_now(), share); }

ui::Element wide_text_button(std::string text, Message message) {
  return ui::button(ui::container(label(std::move(text), 13)).width(Fill).align_x(Alignment::Center))
      .width(Fill)
      .padding({9, 12, 9, 12})
      .style(widget_style_r10_status)
      .on_press(std::move(message));
}

// The size is fixed and the column scrolls inside it, so opening the embed section or adding
// members does not resize the dialog. The backdrop is not part of this element; shell_view wraps
// it.
ui::Element share_dialog_view(const AppState& state) {
  const ShareDialog& share = state.share;
  ui::Flex column = ui::column({}).spacing(16).width(Fill);
  if (share.is_owner) column.push(invite_block(share));
  column.push(link_row(share));
  if (share.is_owner) {
    column.push(access_block(share));
    column.push(embed_block(share));
    column.push(members_block(share));
  }
  ui::Element content = ui::container(ui::scrollable(std::move(column))).width(Fixed(432)).height(Fixed(560));
  return widgets::modal_frame("Поделиться доской", std::nullopt, std::move(content), Message(Message::CloseShareDialog{}));
}

}  // namespace tarvel::desktop::view
