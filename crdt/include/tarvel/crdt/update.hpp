#pragma once
// Version-1 update and state-vector encoding shared with yjs peers.
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tarvel::crdt {

using Bytes = std::vector<std::uint8_t>;

// What went wrong with an update or state vector; the document is untouched.
struct UpdateError {
  enum class Code : std::uint8_t {
    Truncated,        // input ended inside a value
    Malformed,        // a value is out of range or of an unknown kind
    TrailingBytes,    // bytes after the end of the update
    DuplicateClient,  // one client listed twice
    TransactionOpen,  // another write transaction is open
  };
  Code code;
  std::string message;
};

// client id -> next expected clock.
using StateVector = std::map<std::uint64_t, std::uint64_t>;

Bytes encode_state_vector(const StateVector& sv);
std::expected<StateVector, UpdateError> decode_state_vector(std::span<const std::uint8_t> bytes);

// Decodes a whole update without applying it.
std::expected<void, UpdateError> validate_update(std::span<const std::uint8_t> update);

}  // namespace tarvel::crdt
