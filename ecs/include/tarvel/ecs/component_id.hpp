#pragma once
// Process-wide constant ids for component and resource types. Render plugins
// build their watched-type lists once per process, so an id must never change
// after it has been handed out.

#include <cstdint>
#include <string_view>

namespace tarvel::ecs {

using ComponentId = std::uint32_t;

namespace detail {
ComponentId next_component_id();
}  // namespace detail

template <class T>
ComponentId component_id() {
  static const ComponentId id = detail::next_component_id();
  return id;
}

// The name a type registers for error texts: its static `component_name`
// member when it has one.
template <class T>
constexpr std::string_view component_name() {
  if constexpr (requires { T::component_name; }) {
    return T::component_name;
  } else {
    return "unnamed component";
  }
}

}  // namespace tarvel::ecs
