#pragma once
// An element's link to a web page or to another element of the board.

#include <optional>
#include <string>

namespace tarvel::core {

// The URL is the first field.
struct EntityLink {
  static constexpr const char* component_name = "EntityLink";
  std::string url;
  std::optional<std::string> favicon_url = std::nullopt;  // never empty when set
  friend bool operator==(const EntityLink&, const EntityLink&) = default;
};

}  // namespace tarvel::core
