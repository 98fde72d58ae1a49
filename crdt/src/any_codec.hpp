#pragma once
// Any values on the wire (lib0 writeAny/readAny) and JS object key order.
#include <vector>

#include "lib0.hpp"
#include "tarvel/crdt/any.hpp"

namespace tarvel::crdt::detail {

constexpr int kMaxAnyDepth = 256;

// Entries in the order a JS object enumerates them: array-index keys
// ascending, then the rest in insertion order.
std::vector<const std::pair<std::string, Any>*> js_key_order(const AnyMap& m);
// Sets a key, keeping the position of an existing one (as a JS object does).
void map_set(AnyMap& m, std::string key, Any value);

// Appends a code point as UTF-8.
void put_utf8(std::string& out, std::uint32_t cp);

void write_any(Encoder& e, const Any& a);
// A number as write_any writes it.
void write_any_number(Encoder& e, double d);
// nullopt on malformed input (the decoder is marked failed too).
std::optional<Any> read_any(Decoder& d, int depth = 0);

}  // namespace tarvel::crdt::detail
