#pragma once
// Host events that world-side code (plugins' world updates) queues for the desktop; the host
// takes them from the world's resources. Absent until the first event.

#include <utility>
#include <vector>

#include "tarvel/core/tools/tool_response.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {

struct OutgoingEvents {
  std::vector<HostEvent> events;  // in the order queued
};

inline OutgoingEvents* get_outgoing_events(World& world) { return world.resources().get<OutgoingEvents>(); }

// Appends the event, creating the resource when the world has none.
inline void push_outgoing_event(World& world, HostEvent event) {
  world.resources().get_or_insert_with<OutgoingEvents>([] { return OutgoingEvents{}; }).events.push_back(std::move(event));
}

}  // namespace tarvel::core
