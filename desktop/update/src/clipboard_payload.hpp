#pragma once
// The clipboard payload of copied board elements as it is read back from the clipboard's text,
// which any program may have written, and the pasted entries it gives.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/core/tools/tool_response.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::desktop {

struct ClipboardPayload {
  std::vector<std::vector<nlohmann::json>> components;
  std::vector<std::uint64_t> source_entities;  // local entities as 64-bit values
  std::vector<std::uint64_t> selected_sources;
  std::vector<std::optional<std::uint64_t>> follower_leader_sources;
  std::array<float, 2> center{};
  std::vector<std::vector<std::size_t>> groups;  // positions into `components`
  std::string text;                              // as it was read
};

// Copying a value recurses once per level, so text nested deeper than any payload is refused
// while it is read.
inline constexpr std::size_t kMaxPayloadDepth = 128;

// "invalid clipboard json: {}" or "unsupported clipboard schema version: {}" on failure.
std::expected<ClipboardPayload, std::string> parse_clipboard_payload(std::string_view text);
// The two readers it is made of. The one pass gives the payload of every text that is an
// ordinary payload and nothing otherwise; reading the whole JSON tree first decides every
// other text and words its errors.
std::optional<ClipboardPayload> read_clipboard_payload_in_one_pass(std::string_view text);
std::expected<ClipboardPayload, std::string> read_clipboard_payload_tree(std::string_view text);
// Equal to the bit, as the readers must agree: the same text, the same kind of every number
// (unsigned, signed, double) and the sign of zero, which JSON's own equality does not see.
bool same_payload(const ClipboardPayload& a, const ClipboardPayload& b);
// Where a paste lands: the plugins are asked for a container at (x, y) and fit each pasted
// element to it.
struct PasteDrop {
  const scene::PluginDescriptorMap& plugins;
  core::ToolContext& ctx;
  float x = 0.0f;
  float y = 0.0f;
};
// The pasted entries moved by (dx, dy), with the payload's groups; with a drop, each fitted
// to the container there (joining it at its end) or taken out of containers.
core::ToolResponse paste_response(const ClipboardPayload& payload, const core::ComponentRegistry& registry, float dx,
                                  float dy, const PasteDrop* drop = nullptr);

}  // namespace tarvel::desktop
