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

#include "tarvel/utils/json.hpp"

#include "clipboard_payload.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/tools/tool_response.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::desktop {

// The payload text of the selected elements with their group members and companions, in
// ascending z order; none when nothing could be copied.
std::optional<std::string> clipboard_payload_text(const core::World& world, const core::ComponentRegistry& registry,
                                                  std::span<const core::Entity> selection);
// The last accepted payload, kept by the select tool's state; none before the first.
const ClipboardPayload* stored_clipboard_payload(renderer::CanvasHost& host);

}  // namespace tarvel::desktop
