#pragma once
// What the loading task leaves for the first frame of a board, the two
// process-wide maps the loading side and the frame driver share, and the
// board scene built from a loaded board.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/object_keys.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_map/wire.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::client {
class ApiClient;
}
namespace tarvel::utils::tasks {
class Runtime;
}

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
// Sign-out: nothing loaded for the previous user is built or stays in flight.
void clear_loaded_boards();
void clear_boards_in_flight();

// ---- loading from the service --------------------------------------------------------------

// GET /boards/{id}/snapshots/latest, with If-None-Match when a tag is known. 304: not
// modified; 404: the empty state at sequence 0 without a tag. Errors: "snapshot failed: HTTP
// {}", "snapshot request: {}", "snapshot json: {}".
struct LatestSnapshot {
  bool not_modified = false;
  std::optional<std::string> etag;
  std::int64_t seq = 0;
  nlohmann::json state;
};
std::expected<LatestSnapshot, std::string> get_latest_snapshot(const client::ApiClient& api, std::string_view board_id,
                                                               const std::optional<std::string>& etag);

// "snapshots/{id}.json" beside the session file; none when its place is unknown.
std::optional<std::filesystem::path> board_cache_path(std::string_view board_id);
// What a cache file's text says before its state is built: none unless the text is one JSON
// object; then its top-level "etag" when that is a string and its "seq" when that is an
// integer (else 0), the last of a repeated member counting.
struct CacheHead {
  std::optional<std::string> etag;
  std::int64_t seq = 0;
};
std::optional<CacheHead> read_cache_head(std::string_view text);
// Compact {"etag","seq","state"} in one piece; nothing without a tag. Failures are ignored.
void write_board_cache(std::string_view board_id, const std::optional<std::string>& etag, std::int64_t seq,
                       const nlohmann::json& state);

// Everything the first frame needs, fetched with blocking calls (run it off the main thread):
// with session credentials, else with TARVEL_API and TARVEL_EMAIL / TARVEL_PASSWORD, else from
// the TARVEL_SNAPSHOT file.
std::expected<LoadedBoard, std::string> load_board_task(const std::string& board_id);
// One load of a board at a time: skips a board already waiting or in flight, loads it and
// leaves it for its first frame. A load that began with session credentials before the
// latest sign-out is dropped.
void board_fetch_task(const std::string& board_id);

// ---- the board scene ----------------------------------------------------------------------

struct BoardSceneInputs {
  utils::tasks::LocalSet* local_set = nullptr;
  // Runs the text renderer's font downloads; without one no font is fetched.
  utils::tasks::Runtime* runtime = nullptr;
  gpu::Instance instance;
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
  std::vector<core::WorldCommand> commands;
  client::ObjectUrlMap object_urls;
  std::string grid_type;
  std::string background_color;
  std::optional<SavedView> saved_view;
  // Decide which links point into this board; without an id none does.
  std::string board_id;
  std::string link_origin;
};

struct BoardScene {
  std::unique_ptr<renderer::CanvasHost> host;
  std::shared_ptr<scene::PluginSet> plugins;
};

inline constexpr std::uint32_t kStartSurfaceWidth = 1280;
inline constexpr std::uint32_t kStartSurfaceHeight = 720;

// Never fails: single failures are logged and the build goes on.
BoardScene build_board_scene(BoardSceneInputs inputs);

// Centres the camera on the board's content at 90 % of the zoom that fits it; an empty board
// keeps its camera. The scene build does it for the initial commands; a board whose document
// brings the content does it again once the document is in the world.
void fit_camera_to_content(renderer::CanvasHost& host);

}  // namespace tarvel::desktop::board
