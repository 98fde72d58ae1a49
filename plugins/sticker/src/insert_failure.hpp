#pragma once
// The error of a read whose insert into the entity failed (it is not alive).

#include <expected>
#include <string>

#include "tarvel/core/apply_error.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_sticker {

inline std::unexpected<core::ApplyError> fail(const char* what, const core::WorldError& error) {
  return std::unexpected(
      core::ApplyError::parse_error(std::string("Failed to insert ") + what + ": " + error.debug_string()));
}

}  // namespace tarvel::plugin_sticker
