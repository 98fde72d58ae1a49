// The link popup, the custom colour picker and the user's colour preferences.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "actions.hpp"
#include "families.hpp"
#include "style_appliers.hpp"
#include "tarvel/client/api_client.hpp"
#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/desktop/selection_model/color_conversions.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/shell/link_favicon.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"
#include "tarvel/utils/tasks/blocking.hpp"
#include "trim.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

constexpr std::string_view kSeedFallback = "#E91E63";
constexpr std::size_t kMaxCustomColors = 12;

// Opening fills the input from the selection's current link, or empties it when there is none, so
// text from an earlier opening is not shown. Closing leaves the input alone and needs no focus
// task.
AppTask toggle_link_popup(AppState& state) {
  state.link_popup_open = !state.link_popup_open;
  if (!state.link_popup_open) return AppTask::none();
  std::optional<std::string> url;
  if (state.selection) url = selection_link_url(*state.selection);
  state.link_input = url.value_or(std::string());
  return AppTask::focus("sel-link-input");
}

// Removing is saving an empty address: the input is cleared first and then takes the same path.
// The favicon is looked up from the trimmed text, so it matches the address that is stored.
void save_link(AppState& state, bool remove) {
  if (remove) state.link_input.clear();
  const std::string url(trim_unicode_space(state.link_input));
  board::set_selection_link(url, shell::link_favicon_url(url, shell::api_base()));
  state.link_popup_open = false;
}

// Only the first selected element goes into the link, even when several are selected. With no
// active board or no selection, the clipboard is left untouched.
AppTask copy_element_link(const AppState& state) {
  const auto board = active_board_tab_id(state);
  if (!board || !state.selection || state.selection->empty()) return AppTask::none();
  return AppTask::write_clipboard(shell::element_link_origin() + "/board/" + *board + "?entity_id=" + std::to_string(state.selection->front().id));
}

// The open popup's name decides which property of the selection supplies the starting colour. An
// unlisted name keeps the fallback, and so does the value "none", which is not a colour the picker
// could start from.
std::string seed_color(const AppState& state) {
  if (!state.selection || state.selection->empty() || !state.open_popup) return std::string(kSeedFallback);
  const Selection selection = *state.selection;
  const std::string_view popup = *state.open_popup;
  std::string seed(kSeedFallback);
  if (popup == "fill") seed = selection_shape_props(selection).fill_color;
  else if (popup == "stroke") seed = selection_shape_props(selection).stroke_color;
  else if (popup == "text-color") seed = selection_text_props(selection).color;
  else if (popup == "text-bg") seed = selection_text_props(selection).bg_color;
  else if (popup == "text-fill") seed = selection_text_props(selection).fill_color;
  else if (popup == "line-color") seed = selection_stroke_props(selection, "line").color;
  else if (popup == "pen" || popup == "highlighter" || popup == "freedraw") seed = selection_stroke_props(selection, popup).color;
  else if (popup == "tc-color") seed = selection_task_card_props(selection).color;
  if (seed == "none") seed = kSeedFallback;
  return seed;
}

// Seeds the picker on opening only. The hex text is produced from the stored hue, saturation and
// value, not copied from the seed, so the field and the picker start out in agreement. The literal
// Hsv covers a seed that cannot be converted.
void toggle_custom_picker(AppState& state) {
  state.custom_color_picker_open = !state.custom_color_picker_open;
  if (!state.custom_color_picker_open) return;
  const Hsv hsv = hex_to_hsv(seed_color(state)).value_or(Hsv{330.0f, 0.8f, 0.9f});
  state.picker_hue = hsv.hue;
  state.picker_saturation = hsv.saturation;
  state.picker_value = hsv.value;
  state.custom_color_hex_input = hsv_to_hex(state.picker_hue, state.picker_saturation, state.picker_value);
}

// Hue, saturation and value are the source here and the hex text follows from them. They are not
// read back from the hex, because a grey (saturation 0) has no hue to recover and the hue control
// would lose its place.
void apply_picker_color(AppState& state) {
  state.custom_color_hex_input = hsv_to_hex(state.picker_hue, state.picker_saturation, state.picker_value);
  apply_color_to_selection(state, state.custom_color_hex_input);
}

// Keeps the text exactly as typed, even when incomplete, so the field does not change under the
// user. The picker and the selection move only once the text normalises to a colour; until then
// they keep their last values.
void hex_changed(AppState& state, std::string text) {
  state.custom_color_hex_input = std::move(text);
  const auto normal = normalize_hex_color(state.custom_color_hex_input);
  if (!normal) return;
  const auto hsv = hex_to_hsv(*normal);
  if (!hsv) return;
  state.picker_hue = hsv->hue;
  state.picker_saturation = hsv->saturation;
  state.picker_value = hsv->value;
  apply_color_to_selection(state, hsv_to_hex(hsv->hue, hsv->saturation, hsv->value));
}

// Keeps the list newest first and without repeats of the picked colour. Normalising first lets the
// erase find an equal entry. With 12 stored, a new colour makes 13 and the last is cut; picking a
// stored one removes and reinserts it, so the count stays 12.
AppTask pick_custom_color(AppState& state, const std::string& text) {
  const auto color = normalize_hex_color(text);
  if (!color) return AppTask::none();
  apply_color_to_selection(state, *color);
  std::erase(state.custom_colors, *color);
  state.custom_colors.insert(state.custom_colors.begin(), *color);
  if (state.custom_colors.size() > kMaxCustomColors) state.custom_colors.resize(kMaxCustomColors);
  state.custom_color_picker_open = false;
  return sync_preferences(state);
}

void prefs_loaded(AppState& state, Message::PrefsLoaded& loaded) {
  // A failed load says nothing about the stored lists: what is shown stays, and nothing is
  // written back until a load succeeds.
  if (!loaded.loaded) return;
  state.recent_colors = std::move(loaded.recent);
  state.custom_colors = std::move(loaded.custom);
  state.prefs_loaded = true;
  // Records the loaded lists as already sent, so the next sync_preferences finds no difference and
  // does not write them straight back.
  state.prefs_sent = std::pair(state.recent_colors, state.custom_colors);
}

}  // namespace

// Blocks until the reply arrives, so sync_preferences runs it on the blocking pool. Both lists are
// sent whole, and any status outside 200 to 299 is returned as an error.
std::expected<void, std::string> patch_preferences(const std::string& api_base, const std::optional<std::string>& token,
                                                   const std::vector<std::string>& recent,
                                                   const std::vector<std::string>& custom) {
  auto client = client::new_api_client(api_base, token);
  if (!client) return std::unexpected("preferences patch: " + client.error());
  auto request = client::request_with_json_body(
      client::with_bearer_auth(client->request("PATCH", "users/current/preferences"), *client),
      json{{"custom", custom}, {"recent", recent}});
  const auto sent = client->send(request);
  if (!sent) return std::unexpected("preferences patch: " + sent.error());
  const long status = sent->response.status;
  if (status < 200 || status > 299) return std::unexpected("preferences patch failed: HTTP " + std::to_string(status));
  return {};
}

// Sends the colour lists when they differ from those last handed over. It needs a token and a
// completed load; before that, the lists in state may not reflect what is stored.
AppTask sync_preferences(AppState& state) {
  if (!state.auth_token || !state.prefs_loaded) return AppTask::none();
  // One request at a time, so two cannot arrive out of order. Returning before prefs_sent changes
  // leaves the difference for a later call to find.
  if (state.prefs_patch_in_flight && state.prefs_patch_in_flight->load()) return AppTask::none();
  auto lists = std::pair(state.recent_colors, state.custom_colors);
  if (state.prefs_sent == lists) return AppTask::none();
  state.prefs_sent = lists;
  // Shared by the state and the worker, and atomic because the worker clears it from a pool
  // thread. The worker otherwise uses only its own copies, so it never touches AppState.
  auto busy = std::make_shared<std::atomic<bool>>(true);
  state.prefs_patch_in_flight = busy;
  auto work = [api = shell::api_base(), token = state.auth_token, lists = std::move(lists), busy] {
    (void)patch_preferences(api, token, lists.first, lists.second);
    busy->store(false);
    return 0;
  };
  // The int result only signals completion; it is turned into a Tick so that the update loop runs
  // again after the flag is cleared.
  return AppTask::perform(utils::tasks::on_blocking_pool(std::move(work)), [](int) { return Message(Message::Tick{}); });
}

// Cases that may produce a task return it directly, since after a break the function returns an
// empty one.
AppTask update_link_colors(AppState& state, Message& message) {
  using K = Message::Kind;
  switch (message.kind()) {
    case K::ToggleLinkPopup: return toggle_link_popup(state);
    case K::LinkInputChanged: state.link_input = std::move(message.get<Message::LinkInputChanged>().text); break;
    case K::SaveLink: save_link(state, false); break;
    case K::RemoveLink: save_link(state, true); break;
    case K::CopyElementLink: return copy_element_link(state);
    case K::ToggleCustomColorPicker: toggle_custom_picker(state); break;
    case K::CustomColorHexChanged: hex_changed(state, std::move(message.get<Message::CustomColorHexChanged>().text)); break;
    case K::PickCustomColor: return pick_custom_color(state, message.get<Message::PickCustomColor>().color);
    // The field sets saturation and value and keeps the hue; the hue case below does the reverse.
    // Each then recomputes the colour from all three.
    case K::ColorFieldChanged: {
      const auto& field = message.get<Message::ColorFieldChanged>();
      state.picker_saturation = field.saturation;
      state.picker_value = field.value;
      apply_picker_color(state);
      break;
    }
    case K::ColorHueChanged:
      state.picker_hue = message.get<Message::ColorHueChanged>().hue;
      apply_picker_color(state);
      break;
    case K::PrefsLoaded: prefs_loaded(state, message.get<Message::PrefsLoaded>()); break;
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
