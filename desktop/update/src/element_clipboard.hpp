#pragma once
// The clipboard payload of copied board elements: written from a selection, read back and
// turned into the pasted entries the canvas host creates.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/tools/tool_response.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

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

// The payload text of the selected elements with their group members and companions, in
// ascending z order; none when nothing could be copied.
std::optional<std::string> clipboard_payload_text(const core::World& world, const core::ComponentRegistry& registry,
                                                  std::span<const core::Entity> selection);
// "invalid clipboard json: {}" or "unsupported clipboard schema version: {}" on failure.
std::expected<ClipboardPayload, std::string> parse_clipboard_payload(std::string_view text);
// The pasted entries moved by (dx, dy), with the payload's groups.
core::ToolResponse paste_response(const ClipboardPayload& payload, const core::ComponentRegistry& registry, float dx,
                                  float dy);
// The last accepted payload, kept by the select tool's state; none before the first.
const ClipboardPayload* stored_clipboard_payload(renderer::CanvasHost& host);

}  // namespace tarvel::desktop
