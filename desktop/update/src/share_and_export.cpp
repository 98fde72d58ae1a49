// Saving a board's backup after the service exported it, and the share dialog: members,
// the debounced invite search, the public link's access, the link and embed code copied with
// their feedback, and the embed code itself.
#include <set>
#include <utility>

#include "families.hpp"
#include "proposed_file_name.hpp"
#include "tarvel/desktop/network/delay_tasks.hpp"
#include "tarvel/desktop/network/share_tasks.hpp"
#include "tarvel/desktop/platform/file_dialogs.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"
#include "tarvel/desktop/state/share_texts.hpp"
#include "tarvel/utils/atomic_file.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "trim.hpp"

namespace tarvel::desktop {
namespace {

void warn_share(const std::string& text) { utils::log(utils::LogLevel::Warn, "tarvel::update", text); }

std::string share_asset_base() { return utils::net::asset_base().get().value_or(""); }

void save_export(const Message::BoardExportReady& ready) {
  if (!ready.result) {
    warn_share("export failed: " + ready.result.error());
    return;
  }
  // The copy is made in the same expression, while the temporary that holds the proposed name is
  // still alive. The extension is added after trimming, so no space is left in front of it.
  const std::string name = std::string(trim_unicode_space(proposed_file_name(ready.title))) + ".tarvel";
  const std::optional<std::filesystem::path> path = platform::file_dialogs().save({"Сохранить доску", name, std::nullopt});
  // No path means that the dialog was closed without a choice; the exported bytes are dropped
  // without a warning.
  if (!path) return;
  const std::vector<std::uint8_t>& bytes = *ready.result;
  // Written beside the target and renamed over it: a failure never leaves half a backup.
  auto written = utils::replace_user_file(*path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!written) warn_share("export write failed: " + written.error());
}

// Clears what the dialog showed for the previous board before asking for the new one's data.
// Members and settings arrive as two separate messages, in either order, and until then the dialog
// shows these defaults.
AppTask open_share_dialog(AppState& state, std::string board_id) {
  state.board_menu_target.reset();
  ShareDialog& share = state.share;
  share.open = true;
  share.board_id = std::move(board_id);
  share.query.clear();
  share.search_results.clear();
  share.members.clear();
  share.embed_expanded = share.link_copied = share.embed_copied = share.is_owner = share.busy = false;
  share.embed_token.reset();
  // The same 0 that settings_loaded uses for "none", so the link is shown as closed until the
  // settings arrive.
  share.link_access = 0;
  share.invite_role = 1;
  return AppTask::batch({share_members_task(shell::api_base(), state.auth_token, share.board_id),
                         share_settings_task(shell::api_base(), state.auth_token, share.board_id)});
}

void settings_loaded(ShareDialog& share, const Message::ShareSettingsLoaded& loaded) {
  // A failed or malformed answer leaves the shown access and ownership as they are.
  if (!loaded.result || !loaded.result->is_object()) return;
  const nlohmann::json& board = *loaded.result;
  const auto access = board.find("link_access");
  const std::string text = access != board.end() && access->is_string() ? access->get<std::string>() : "none";
  // Missing, non-text and unknown values all end as 0: "viewer" gives 1, "editor" gives 2, and
  // something like "admin" gives 0.
  share.link_access = text == "viewer" ? 1 : text == "editor" ? 2 : 0;
  const auto role = board.find("user_role");
  // Ownership needs the exact text "owner"; without a readable role the dialog treats the user as
  // no owner.
  share.is_owner = role != board.end() && role->is_string() && role->get_ref<const std::string&>() == "owner";
}

AppTask invite_query_changed(AppState& state, std::string text) {
  ShareDialog& share = state.share;
  share.query = std::move(text);
  // Raised on every edit, before the blank check, so that clearing the box also outdates the
  // waiting timers and answers. From 0, typing "a" and then "ab" gives 1 and 2; the timer of 1 no
  // longer matches in search_due, and only "ab" is searched.
  ++share.search_generation;
  if (trim_unicode_space(share.query).empty()) {
    share.search_results.clear();
    return AppTask::none();
  }
  return share_search_delay_task(share.search_generation);
}

AppTask search_due(AppState& state, std::uint64_t generation) {
  ShareDialog& share = state.share;
  if (generation != share.search_generation) return AppTask::none();
  // The text is read from the state when the timer fires, not carried by the message. It can be
  // blank by now, since an invitation clears it without raising the generation.
  const std::string query(trim_unicode_space(share.query));
  if (query.empty()) return AppTask::none();
  // The generation travels with the request so that search_results can match the answer to the
  // current text.
  return user_search_task(shell::api_base(), state.auth_token, query, share.search_generation);
}

void search_results(ShareDialog& share, Message::ShareSearchResults& found) {
  // An answer to an older text arriving after a newer one's would replace it.
  if (found.generation != share.search_generation) return;
  // A failed search is logged and the earlier results stay on show.
  if (!found.result) {
    warn_share("share search: " + found.result.error());
    return;
  }
  // Ids of the people already on the board, as far as the member list has loaded; they are left
  // out of the results because they need no invitation.
  std::set<std::string> members;
  for (const nlohmann::json& m : share.members)
    if (auto id = m.find("user_id"); m.is_object() && id != m.end() && id->is_string()) members.insert(id->get<std::string>());
  std::vector<nlohmann::json> kept;
  for (nlohmann::json& user : *found.result) {
    const auto id = user.is_object() ? user.find("id") : user.end();
    // Only a user with a readable id can be matched to a member, so one without it is kept.
    if (user.is_object() && id != user.end() && id->is_string() && members.contains(id->get_ref<const std::string&>()))
      continue;
    kept.push_back(std::move(user));
  }
  share.search_results = std::move(kept);
}

AppTask action_done(AppState& state, const Message::ShareActionDone& done) {
  ShareDialog& share = state.share;
  // Reset before the check for a closed dialog, so the flag is cleared whether or not anything is
  // reloaded.
  share.busy = false;
  if (done.error) warn_share("share action: " + *done.error);
  if (!share.open) return AppTask::none();
  std::vector<AppTask> reloads;
  // Reloaded after success and failure alike: an invitation, a role change or a removal does not
  // edit the list itself, so it shows only through this reload.
  reloads.push_back(share_members_task(shell::api_base(), state.auth_token, share.board_id));
  // The link access and a revoked embed code were shown before the service answered; after a
  // refusal the dialog reads back what the service keeps.
  if (done.error) {
    reloads.push_back(share_settings_task(shell::api_base(), state.auth_token, share.board_id));
    if (share.embed_expanded) reloads.push_back(embed_get_task(shell::api_base(), state.auth_token, share.board_id));
  }
  return AppTask::batch(std::move(reloads));
}

// The callers raise their own copied flag beforehand; CopyFeedbackExpired lowers both flags.
AppTask copy_with_feedback(std::string text) {
  return AppTask::batch({AppTask::write_clipboard(std::move(text)), copy_feedback_task()});
}

}  // namespace

AppTask update_share_and_export(AppState& state, Message& message) {
  using K = Message::Kind;
  ShareDialog& share = state.share;
  const std::string api = shell::api_base();
  switch (message.kind()) {
    case K::BoardExportReady: save_export(message.get<Message::BoardExportReady>()); break;
    case K::OpenShareDialog: return open_share_dialog(state, std::move(message.get<Message::OpenShareDialog>().board_id));
    // Only the flag changes here; open_share_dialog resets the remaining fields next time.
    case K::CloseShareDialog: share.open = false; break;
    case K::ShareMembersLoaded: {
      auto& loaded = message.get<Message::ShareMembersLoaded>();
      // After a failed load the previous list stays, so a passing error does not empty the dialog.
      if (!loaded.result) warn_share("share members load: " + loaded.result.error());
      else share.members = std::move(*loaded.result);
      break;
    }
    case K::ShareSettingsLoaded: settings_loaded(share, message.get<Message::ShareSettingsLoaded>()); break;
    case K::ShareInviteQueryChanged:
      return invite_query_changed(state, std::move(message.get<Message::ShareInviteQueryChanged>().text));
    case K::ShareSearchDue: return search_due(state, message.get<Message::ShareSearchDue>().generation);
    case K::ShareSearchResults: search_results(share, message.get<Message::ShareSearchResults>()); break;
    case K::SetInviteRole: share.invite_role = message.get<Message::SetInviteRole>().role; break;
    case K::InviteMember: {
      const std::string role(share_role_text(share.invite_role));
      // Choosing a user ends the search: text and results go at once, without waiting for the
      // service.
      share.query.clear();
      share.search_results.clear();
      share.busy = true;
      return add_member_task(api, state.auth_token, share.board_id, std::move(message.get<Message::InviteMember>().user_id),
                             role);
    }
    case K::ChangeMemberRole: {
      auto& change = message.get<Message::ChangeMemberRole>();
      // busy stays set until ShareActionDone or ShareEmbedLoaded answers. A role change uses the
      // same request as an invitation, with the new role for an existing user.
      share.busy = true;
      return add_member_task(api, state.auth_token, share.board_id, std::move(change.user_id),
                             std::string(share_role_text(change.role)));
    }
    case K::RemoveMember:
      share.busy = true;
      return remove_member_task(api, state.auth_token, share.board_id, std::move(message.get<Message::RemoveMember>().user_id));
    case K::SetLinkAccess:
      // Shown before the service confirms it; if it refuses, action_done reads the settings back.
      share.link_access = message.get<Message::SetLinkAccess>().access;
      share.busy = true;
      return link_access_task(api, state.auth_token, share.board_id, std::string(link_access_text(share.link_access)));
    case K::CopyShareLink:
      share.link_copied = true;
      return copy_with_feedback(board_share_link(share_asset_base(), share.board_id));
    case K::CopyEmbedCode: {
      std::optional<std::string> code = embed_iframe_code(share_asset_base(), share);
      // Without a code nothing is copied, and the copied mark must not appear either.
      if (!code) break;
      share.embed_copied = true;
      return copy_with_feedback(std::move(*code));
    }
    case K::CopyFeedbackExpired: share.link_copied = share.embed_copied = false; break;
    case K::ToggleEmbedSection:
      share.embed_expanded = !share.embed_expanded;
      // Asks the service only when the section opens without a token; closing it, or reopening it
      // with one at hand, sends nothing.
      if (share.embed_expanded && !share.embed_token) return embed_get_task(api, state.auth_token, share.board_id);
      break;
    case K::ShareEmbedLoaded: {
      share.busy = false;
      auto& loaded = message.get<Message::ShareEmbedLoaded>();
      if (!loaded.result) warn_share("share embed: " + loaded.result.error());
      else share.embed_token = std::move(*loaded.result);
      break;
    }
    case K::CreateEmbedCode:
      share.busy = true;
      return embed_create_task(api, state.auth_token, share.board_id);
    case K::RevokeEmbedCode:
      share.busy = true;
      // Dropped ahead of the answer so that a code being revoked is no longer shown; action_done
      // loads it again after a refusal if the section is open.
      share.embed_token.reset();
      return embed_delete_task(api, state.auth_token, share.board_id);
    case K::ShareActionDone: return action_done(state, message.get<Message::ShareActionDone>());
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
