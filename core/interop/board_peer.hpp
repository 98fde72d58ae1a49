#pragma once
// A long-lived yjs board client (board_peer.mjs) behind a pair of pipes: one
// JSON request per line, one JSON answer per line. One process serves many
// named documents, so a test can hold several yjs peers at no extra start-up.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/crdt/update.hpp"

namespace board_peer {

using nlohmann::json;
using tarvel::crdt::Bytes;

std::string to_hex(const Bytes& bytes);
// The entities of a snapshot {"entities": [{id, components}]} by id, each as {key: component}.
json by_id(const json& snapshot);
Bytes from_hex(const std::string& text);

class YjsProcess {
 public:
  YjsProcess();
  ~YjsProcess();
  YjsProcess(const YjsProcess&) = delete;
  YjsProcess& operator=(const YjsProcess&) = delete;

  // The answer without "ok"; a failed request or a dead process is a test
  // failure and gives null.
  json call(json request);

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

// One yjs document in the process.
class YjsDoc {
 public:
  // `modes`: component key -> "opaque" | "crdt_text".
  YjsDoc(YjsProcess& process, std::string name, std::uint64_t client, json modes);
  ~YjsDoc();
  YjsDoc(const YjsDoc&) = delete;
  YjsDoc& operator=(const YjsDoc&) = delete;

  void apply(const Bytes& update);
  // One transaction; empty when it changed nothing.
  Bytes commit(const json& ops);
  Bytes state_vector();
  Bytes diff(const Bytes& state_vector);
  // The entities snapshot, or null with the reader's complaint in `error`.
  json snapshot(std::string* error = nullptr);
  json texts();
  // The kind and content of the value at a path of keys below "entities" ("number:NaN", "type:YMap").
  std::string describe(const json& path);
  // {"block"} or {"block", "offset"} in the text of an entity, or null.
  json resolve(std::uint64_t entity, const std::string& component, const Bytes& relative_position);

 private:
  json call(json request);
  YjsProcess& process_;
  std::string name_;
};

// The board used throughout: one opaque and one structural text component,
// the rest field_lww.
inline constexpr const char* kText = "text-element.content";
inline constexpr const char* kReactions = "sticker.reactions";
tarvel::core::yrs_map::DocSchemaTable board_schema();
json board_modes();
// A service document with "schema_version" 2 and nothing else.
Bytes service_base();

// Our side: the canonical document of one board session, plus a plain JSON
// picture of the world built only from the world commands it hands out.
class OurPeer {
 public:
  OurPeer(const Bytes& base, std::uint64_t client);

  tarvel::core::yrs_map::CanonicalDocState state;
  // stable id -> component key -> component
  std::map<std::uint64_t, std::map<std::string, json>> mirror;

  // Applies world commands to the mirror; commands that do not fit it (a
  // spawn of a live entity, a change of a missing one) fail the test.
  void take(const std::vector<tarvel::core::WorldCommand>& commands);
  json mirror_snapshot() const;
  // A failed read is a test failure unless the document still misses
  // updates: a delete set applies at once, even when the structs that
  // replace what it deletes wait for an earlier update or travel in an update
  // not received yet (every update we encode carries our whole delete set),
  // so an entity can lose its "alive" until they come.
  json snapshot();
  bool waiting() const;
  // Set by a session while this peer has not received every update sent.
  bool behind = false;

  // Reads and local commits that failed only while waiting.
  int waiting_failures = 0;

  // A local commit and the world commands it gives; the update to send. A
  // commit whose final check fails while waiting is committed all the same:
  // the update its failure carries is sent.
  Bytes commit(std::span<const tarvel::core::YrsMutation> mutations);
  Bytes commit(std::span<const std::pair<std::uint64_t, tarvel::core::WorldCommand>> commands);
  void receive(const Bytes& update);
  Bytes state_vector() const;
  Bytes diff(const Bytes& state_vector) const;

  // Builds the undo manager on a clock of its own, far apart per call so that
  // no two commits merge into one item, and from then on installs a history
  // context (the touched paths of the batch) before every commit.
  void enable_history();
  // One undo or redo; its update (empty when the stack had nothing to do).
  Bytes step(bool undo);

 private:
  bool track_history_ = false;
  std::uint64_t now_ = 1'000'000;
};

// A remote update as the board session applies it: our document takes it, the peer's mirror
// and `world` its world commands, and the components' change hooks run.
void receive_into_world(OurPeer& ours, tarvel::core::World& world, const tarvel::core::ComponentRegistry& registry,
                        const Bytes& update);

}  // namespace board_peer
