#pragma once
// What the loading task leaves for the first frame of a board, the two
// process-wide maps the loading side and the frame driver share, and the
// board scene built from a loaded board.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvel/client/object_keys.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_map/wire.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::desktop::board {

// The service's canonical document of the board.
struct CanonicalBase {
  std::vector<std::uint8_t> base;  // Yjs v1 update
  std::vector<core::yrs_map::UpdateFrame> catch_up;
  std::int64_t base_generation = 0;
  std::int64_t base_seq = 0;
  bool client_yupdate = false;  // "x-client-yupdate-v1": "true"
  bool yrs_authority = false;   // "x-yrs-authority-v1": "true"
};

// How the board reaches the service; absent for a board read from a snapshot file.
struct BoardConnection {
  std::optional<std::int64_t> base_position;  // the document base's sequence number
  std::string api_base;
  std::string board_id;
  std::optional<std::string> token;
  std::int64_t last_event_seq = 0;
};

struct SavedView {
  float x = 0.0f, y = 0.0f, zoom = 1.0f;
};

struct LoadedBoard {
  std::string board_id;
  std::string title;
  std::optional<BoardConnection> connection;
  nlohmann::json snapshot_state = nlohmann::json::object();  // {"entities": [...]}
  std::vector<core::WorldCommand> event_commands;            // after the snapshot
  std::string owner_id;
  std::string grid_type;
  std::string background_color;
  std::optional<SavedView> saved_view;
  client::ObjectUrlMap object_urls;  // object key → URL, kept as a typed resource of the host
  std::optional<CanonicalBase> canonical;
};

// A saved view whose x, y or zoom is not finite counts as none.
std::optional<SavedView> finite_saved_view(float x, float y, float zoom);

// ---- process-wide hand-off between the loading side and the frame driver ---------------
// Each call takes its lock for one operation only.

void put_loaded_board(LoadedBoard board);  // replaces one already waiting
std::optional<LoadedBoard> take_loaded_board(const std::string& board_id);
bool has_loaded_board(const std::string& board_id);

bool insert_board_in_flight(const std::string& board_id);  // false when already there
void remove_board_in_flight(const std::string& board_id);
bool board_in_flight(const std::string& board_id);

// ---- the board scene ----------------------------------------------------------------------

struct BoardSceneInputs {
  utils::tasks::LocalSet* local_set = nullptr;
  gpu::Instance instance;
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
  std::vector<core::WorldCommand> commands;
  client::ObjectUrlMap object_urls;
  std::string grid_type;
  std::string background_color;
  std::optional<SavedView> saved_view;
};

struct BoardScene {
  std::unique_ptr<renderer::CanvasHost> host;
  std::shared_ptr<scene::PluginSet> plugins;
};

inline constexpr std::uint32_t kStartSurfaceWidth = 1280;
inline constexpr std::uint32_t kStartSurfaceHeight = 720;

// Never fails: single failures are logged and the build goes on.
BoardScene build_board_scene(BoardSceneInputs inputs);

}  // namespace tarvel::desktop::board
