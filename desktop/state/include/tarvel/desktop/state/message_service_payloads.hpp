#pragma once
// Payload records of the messages that carry JSON values or service records.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/task_options.hpp"
#include "tarvel/desktop/state/message.hpp"

namespace tarvel::desktop {

// A web-embed activation the tick turned into a request for a native surface.
struct SurfaceRequest {
  std::optional<std::uint32_t> window;  // the main window; none when it no longer exists
  std::string board_id;
  std::string url;        // what the surface shows and a browser can open
  nlohmann::json embed;   // further data for the web-view host
  std::uint64_t element_id = 0;
  // The surface inside the element's on-screen box, as fractions 0..1.
  float left = 0;
  float top = 0;
  float width = 1;
  float height = 1;
};

struct Message::ShareMembersLoaded { std::expected<std::vector<nlohmann::json>, std::string> result; };
struct Message::ShareSettingsLoaded { std::expected<nlohmann::json, std::string> result; };
// The generation is that of the search's text: an answer to an older text is stale.
struct Message::ShareSearchResults {
  std::expected<std::vector<nlohmann::json>, std::string> result;
  std::uint64_t generation = 0;
};
struct Message::OpenNativeSurface { SurfaceRequest request; };
struct Message::TaskOptionsLoaded { std::string board_id; std::optional<client::ProjectTaskOptions> options; };
// The option the service created (none on any failure) and the kind asked for: "status" or "tag".
struct Message::TaskOptionCreated {
  std::optional<client::TaskOption> option;
  std::string kind;
};
struct Message::VotingResponse { std::expected<nlohmann::json, std::string> result; };

}  // namespace tarvel::desktop
