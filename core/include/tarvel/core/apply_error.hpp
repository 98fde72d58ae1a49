#pragma once
// Why a command or a component JSON could not be applied to the world.

#include <string>

namespace tarvel::core {

struct ApplyError {
  enum class Kind { UnknownType, ParseError };
  Kind kind = Kind::ParseError;
  // The component key for UnknownType, the message for ParseError.
  std::string text;

  static ApplyError unknown_type(std::string key) { return {Kind::UnknownType, std::move(key)}; }
  static ApplyError parse_error(std::string message) { return {Kind::ParseError, std::move(message)}; }

  // `UnknownType("nope")`, `ParseError("Missing 'type' field")`.
  std::string debug_string() const;
  friend bool operator==(const ApplyError&, const ApplyError&) = default;
};

}  // namespace tarvel::core
