// The emoji and icon pickers: manifests, the download pipeline and arming the "svg" tool.
#include <algorithm>
#include <utility>
#include <vector>

#include "actions.hpp"
#include "tarvel/desktop/board/board_commands.hpp"
#include "families.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"

namespace tarvel::desktop {
namespace {

// At most this many item downloads per set are in flight.
constexpr std::size_t kPickerDownloads = 8;

PickerSet& set_of(AppState& state, bool emoji) { return emoji ? state.emoji_picker : state.icon_picker; }

AppTask next_download(PickerSet& set, bool emoji) {
  if (set.pending.empty()) return AppTask::none();
  std::string name = std::move(set.pending.back());
  set.pending.pop_back();
  return load_icon_svg(shell::asset_base(), emoji, std::move(name));
}

AppTask manifest_loaded(AppState& state, Message::IconManifestLoaded& loaded) {
  PickerSet& set = set_of(state, loaded.emoji);
  set.pending.assign(loaded.names.rbegin(), loaded.names.rend());
  set.names = std::move(loaded.names);
  std::vector<AppTask> tasks;
  for (std::size_t i = 0; i < kPickerDownloads && !set.pending.empty(); ++i)
    tasks.push_back(next_download(set, loaded.emoji));
  return AppTask::batch(std::move(tasks));
}

AppTask item_loaded(AppState& state, Message::PickerItemLoaded& item) {
  PickerSet& set = set_of(state, item.emoji);
  set.svgs[std::move(item.name)] = std::move(item.svg);
  return next_download(set, item.emoji);
}

void insert_item(AppState& state, std::string name) {
  // The atlas goes with every choice: the tool keeps the last one it was given, so an icon
  // picked after an emoji would otherwise be looked for in the emoji atlas.
  const std::string atlas =
      state.picker_tab == PickerTab::Emoji ? "/assets/emoji/smiles/emoji.atlas" : "/assets/svg/icons.atlas";
  const nlohmann::json options{{"iconName", std::move(name)}, {"atlas", atlas}};
  board::preload_atlas_task(atlas, options);
  state.current_tool = "svg";
  state.open_tool_group.reset();
}

}  // namespace

AppTask update_pickers(AppState& state, Message& message) {
  switch (message.kind()) {
    case Message::Kind::IconManifestLoaded: return manifest_loaded(state, message.get<Message::IconManifestLoaded>());
    case Message::Kind::PickerItemLoaded: return item_loaded(state, message.get<Message::PickerItemLoaded>());
    case Message::Kind::PickerSearchChanged:
      state.picker_search = std::move(message.get<Message::PickerSearchChanged>().text);
      return AppTask::none();
    case Message::Kind::SetPickerTab: {
      const bool emoji = message.get<Message::SetPickerTab>().emoji;
      state.picker_tab = emoji ? PickerTab::Emoji : PickerTab::Icons;
      if (!set_of(state, emoji).names) return load_icon_manifest(shell::asset_base(), emoji);
      return AppTask::none();
    }
    case Message::Kind::InsertPickerItem:
      insert_item(state, std::move(message.get<Message::InsertPickerItem>().name));
      return AppTask::none();
    default: return AppTask::none();
  }
}

}  // namespace tarvel::desktop
