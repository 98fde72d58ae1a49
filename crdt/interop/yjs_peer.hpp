#pragma once
// Helpers shared by the interop tests (see yjs_peer.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include "tarvel/utils/json.hpp"
#include <string>
#include <vector>

#include "tarvel/crdt/doc.hpp"

namespace interop {

namespace fs = std::filesystem;
using nlohmann::json;

inline const fs::path kYjs = TARVEL_YJS_DIR;

// A per-run directory below the temp dir, removed when the tests end.
fs::path scratch(const std::string& name);
// Runs `node peer.mjs <args>`; the caller asserts it succeeded before reading
// what the run wrote.
[[nodiscard]] ::testing::AssertionResult node(const std::string& args);
tarvel::crdt::Bytes read_file(const fs::path& p);
void write_file(const fs::path& p, const tarvel::crdt::Bytes& b);
std::string read_text(const fs::path& p);
// Updates one after another, each after its length (4 bytes, little-endian),
// as peer.mjs reads and writes them.
tarvel::crdt::Bytes pack(const std::vector<tarvel::crdt::Bytes>& updates);
std::vector<tarvel::crdt::Bytes> unpack(const tarvel::crdt::Bytes& b);
// The document as peer.mjs's view() writes it.
json view(tarvel::crdt::Doc& d);
// Runs the scripted operations; returns the named types they created.
std::map<std::string, tarvel::crdt::TypeRef> run_ops(tarvel::crdt::Doc& d, const tarvel::crdt::AnyArray& ops);
// The roots "root:m", "root:x" and "root:t" by name.
std::map<std::string, tarvel::crdt::TypeRef> root_names(tarvel::crdt::Doc& d);
// The same, adding the types created to `names` (kept across calls).
void run_ops(tarvel::crdt::Doc& d, const tarvel::crdt::AnyArray& ops, std::map<std::string, tarvel::crdt::TypeRef>& names);

}  // namespace interop
