/*
 * Drives two kinds of board peer for the interop tests and turns their disagreements into test
 * failures. YjsProcess starts a Node script and exchanges one JSON line per request with it;
 * YjsDoc sends its requests through that process, with updates as hex text. OurPeer holds our own
 * document and a plain mirror of the board, built only from the commands that reads of the
 * document return, so the mirror can be compared with a fresh snapshot. Updates travel between the
 * two sides as bytes that commit returns and apply or receive takes. Both sides should start from
 * service_base.
 */
#include "board_peer.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/yrs_map/history.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/crdt/doc.hpp"

extern char** environ;

namespace board_peer {

namespace {
const std::filesystem::path kScript = std::filesystem::path(TARVEL_BOARD_YJS_DIR) / "board_peer.mjs";
}

// Keyed by id and type, so two snapshots compare equal whatever the order of their lists. Of two
// components with one type the later wins, and a snapshot that is no object, such as the null of a
// failed read, gives an empty object.
json by_id(const json& snapshot) {
  json out = json::object();
  if (!snapshot.is_object()) return out;
  for (const auto& e : snapshot["entities"]) {
    json comps = json::object();
    for (const auto& c : e["components"]) comps[c["type"].get<std::string>()] = c;
    out[std::to_string(e["id"].get<std::uint64_t>())] = comps;
  }
  return out;
}

std::string to_hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Takes the lowercase digits that to_hex writes: "c3" gives 12 << 4 | 3 = 195. Empty text gives no
// bytes.
Bytes from_hex(const std::string& text) {
  auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  return out;
}

YjsProcess::YjsProcess() {
  // A peer that dies must fail the test, not kill it with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Both pipes are named from the child's side: it reads `in` as its standard input and writes
  // `out` as its standard output.
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The actions run in order, so the duplicates exist before the originals are closed. The child
  // must not keep in[1]: holding the write end of its own input, it would never see that input
  // end.
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::string node = TARVEL_NODE;
  std::string script = kScript.string();
  char* argv[] = {node.data(), script.data(), nullptr};
  const int rc = posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv, environ);
  // The child's pipe ends are closed on our side as well; with out[1] still open here, a read from
  // a dead child would block instead of ending.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << node;
    // After a failed spawn the value of pid_ is unspecified, and the destructor waits only for a
    // positive one.
    pid_ = -1;
    ::close(in[1]);
    ::close(out[0]);
    return;
  }
  // From here the streams own the descriptors, and fclose closes them.
  to_ = ::fdopen(in[1], "w");
  from_ = ::fdopen(out[0], "r");
}

YjsProcess::~YjsProcess() {
  if (to_) std::fclose(to_);  // end of input ends the script
  if (from_) std::fclose(from_);
  // The wait has to come after to_ is closed: a script still waiting for input would not exit, and
  // the test would hang here.
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Sends one request and blocks for its answer. An unindented dump escapes line breaks inside
// strings, so a request stays on one line. Each failure marks the test as failed and returns null,
// so callers check is_object before they read a key.
json YjsProcess::call(json request) {
  if (!to_ || !from_) {
    ADD_FAILURE() << "no yjs peer process";
    return nullptr;
  }
  const std::string line = request.dump() + "\n";
  // The stream is buffered: without the flush the request could stay here while we wait for its
  // answer.
  if (std::fwrite(line.data(), 1, line.size(), to_) != line.size() || std::fflush(to_) != 0) {
    ADD_FAILURE() << "yjs peer gone";
    return nullptr;
  }
  std::string answer;
  // `c` is an int so that EOF differs from the byte 0xff. If the process ends early, the loop
  // stops with what came so far, and the parse below rejects an empty or cut answer.
  for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) answer.push_back(static_cast<char>(c));
  json parsed = json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    ADD_FAILURE() << "yjs peer answered \"" << answer << "\" to " << request.dump();
    return nullptr;
  }
  if (parsed.value("ok", false) != true) {
    ADD_FAILURE() << "yjs peer failed " << request.dump() << ": " << parsed.value("error", "");
    return nullptr;
  }
  parsed.erase("ok");
  return parsed;
}

// The destructor still sends a close through the process, so the process must outlive its
// documents.
YjsDoc::YjsDoc(YjsProcess& process, std::string name, std::uint64_t client, json modes)
    : process_(process), name_(std::move(name)) {
  call({{"cmd", "open"}, {"client", client}, {"modes", std::move(modes)}});
}

YjsDoc::~YjsDoc() { process_.call({{"cmd", "close"}, {"doc", name_}}); }

json YjsDoc::call(json request) {
  request["doc"] = name_;
  return process_.call(std::move(request));
}

void YjsDoc::apply(const Bytes& update) { call({{"cmd", "apply"}, {"updates", json::array({to_hex(update)})}}); }

// Empty bytes mean that the call failed or that the answer's update is not a string.
Bytes YjsDoc::commit(const json& ops) {
  const json answer = call({{"cmd", "commit"}, {"ops", ops}});
  if (!answer.is_object() || !answer["update"].is_string()) return {};
  return from_hex(answer["update"].get<std::string>());
}

Bytes YjsDoc::state_vector() {
  const json answer = call({{"cmd", "sv"}});
  return answer.is_object() ? from_hex(answer.value("sv", "")) : Bytes{};
}

// Answers with what a holder of this state vector lacks. Bytes{0} encodes a vector of zero clients
// and so asks for the whole document.
Bytes YjsDoc::diff(const Bytes& state_vector) {
  const json answer = call({{"cmd", "diff"}, {"sv", to_hex(state_vector)}});
  return answer.is_object() ? from_hex(answer.value("update", "")) : Bytes{};
}

// An answer can arrive and still say that the document could not be read. With `error` given, the
// caller gets that message and the test goes on; without it the test fails. `error` is left
// untouched on success.
json YjsDoc::snapshot(std::string* error) {
  json answer = call({{"cmd", "snapshot"}});
  if (!answer.is_object()) return nullptr;
  if (answer.contains("error")) {
    if (error) *error = answer["error"].get<std::string>();
    else ADD_FAILURE() << "yjs snapshot: " << answer["error"];
    return nullptr;
  }
  return std::move(answer["snapshot"]);
}

std::string YjsDoc::describe(const json& path) {
  json answer = call({{"cmd", "describe"}, {"path", path}});
  return answer.is_object() ? answer.value("value", "") : std::string();
}

json YjsDoc::texts() {
  json answer = call({{"cmd", "texts"}});
  return answer.is_object() ? std::move(answer["texts"]) : json(nullptr);
}

using namespace tarvel::core;
using namespace tarvel::core::yrs_map;

// Must agree with board_modes, which tells the yjs side the same modes; change both together.
DocSchemaTable board_schema() {
  DocSchemaTable t;
  t.storage_modes[kText] = StorageMode::crdt_text;
  t.storage_modes[kReactions] = StorageMode::opaque;
  return t;
}

json board_modes() { return {{kText, "crdt_text"}, {kReactions, "opaque"}}; }

// The common start of the peers. It is written as client 1, so no peer built on it may use that
// id: two writers under one id would produce clashing structs.
Bytes service_base() {
  tarvel::crdt::Doc doc(1);
  auto meta = doc.get_or_insert_map("meta");
  {
    // The inner block ends the transaction before the document is encoded.
    auto txn = doc.try_transact("service");
    meta.insert(*txn, "schema_version", tarvel::crdt::Any(2.0));
  }
  return doc.encode_diff({});
}

namespace {
// On failure an empty document stands in, so that the peer can still be constructed and the test
// reports the error instead of crashing on it.
CanonicalDocState open_state(const Bytes& base, std::uint64_t client) {
  auto opened = open_canonical_doc(base, client, board_schema());
  if (!opened) {
    ADD_FAILURE() << opened.error().message();
    opened = open_canonical_doc({}, client, board_schema());
  }
  return make_canonical_doc_state(std::move(*opened));
}
}  // namespace

OurPeer::OurPeer(const Bytes& base, std::uint64_t client) : state(open_state(base, client)) {
  auto first = full_changed_entities(state, ReadMode::Bootstrap);
  if (!first) ADD_FAILURE() << first.error().message();
  else take(first->commands);
}

// Replays commands on the mirror in order and fails the test when one does not fit, such as a
// second spawn of a live entity. Add and set both replace the component whole.
void OurPeer::take(const std::vector<WorldCommand>& commands) {
  for (const auto& c : commands) {
    const std::uint64_t id = c.entity();
    const bool live = mirror.contains(id);
    if (const auto* s = c.as<WorldCommand::Spawn>()) {
      if (live) ADD_FAILURE() << "spawn of live entity " << id;
      auto& e = mirror[id];
      e.clear();
      for (const auto& v : s->components) e[v.get().at("type").get<std::string>()] = v.get();
    } else if (c.as<WorldCommand::Despawn>()) {
      if (!live) ADD_FAILURE() << "despawn of missing entity " << id;
      mirror.erase(id);
    } else if (!live) {
      // Checked ahead of the component commands, so mirror[id] in the branches below never creates
      // an entity by accident.
      ADD_FAILURE() << c.tag_name() << " on missing entity " << id;
    } else if (const auto* r = c.as<WorldCommand::RemoveComponent>()) {
      if (mirror[id].erase(r->component_type) == 0) ADD_FAILURE() << "remove of missing " << r->component_type;
    } else if (const auto* a = c.as<WorldCommand::AddComponent>()) {
      mirror[id][a->component.get().at("type").get<std::string>()] = a->component.get();
    } else if (const auto* t = c.as<WorldCommand::SetComponent>()) {
      mirror[id][t->component.get().at("type").get<std::string>()] = t->component.get();
    }
  }
}

json OurPeer::mirror_snapshot() const {
  json entities = json::array();
  for (const auto& [id, comps] : mirror) {
    json list = json::array();
    for (const auto& [key, value] : comps) list.push_back(value);
    entities.push_back({{"id", id}, {"components", std::move(list)}});
  }
  return {{"entities", std::move(entities)}};
}

// While this holds, a failed read or write is expected and is counted in waiting_failures instead
// of failing the test.
bool OurPeer::waiting() const { return behind || state.doc->has_pending(); }

json OurPeer::snapshot() {
  auto s = read_entities_snapshot(*state.doc);
  if (!s) {
    if (waiting()) ++waiting_failures;
    else ADD_FAILURE() << s.error().message();
    return nullptr;
  }
  return std::move(*s);
}

namespace {
// Shared end of both commits. A write that fails while waiting may still carry an update, which is
// returned for sending, and the mirror is brought up to date in that case too. One commit can
// therefore count two waiting failures, one for the write and one for the read.
Bytes finish(OurPeer& peer, std::expected<LocalUpdate, BatchFailure> written) {
  Bytes update;
  if (written) {
    update = std::move(written->update);
  } else if (peer.waiting()) {
    ++peer.waiting_failures;
    update = std::move(written.error().update);
  } else {
    ADD_FAILURE() << "local commit: " << written.error().message();
    return {};
  }
  auto changes = read_changed_entities(peer.state, ReadMode::Local);
  if (changes) peer.take(changes->commands);
  else if (peer.waiting()) ++peer.waiting_failures;
  else ADD_FAILURE() << changes.error().message();
  return update;
}
}  // namespace

// The clock is a counter that moves by 10,000 at each reading, so history does not depend on real
// time. The callback keeps `this`, so the peer must not move afterwards.
void OurPeer::enable_history() {
  build_undo_manager(state, [this] { return now_ += 10'000; });
  track_history_ = true;
}

Bytes OurPeer::step(bool undo) {
  // Taken before the step, because the failure path encodes its changes against it.
  const auto before = state.doc->state_vector();
  auto step = undo_manager_step(state, undo);
  if (step) {
    // An empty result means there was no step to take, so there is nothing to send.
    if (!*step) return {};
    take((*step)->changes.commands);
    return std::move((*step)->update);
  }
  // A step can fail after it changed the document; those changes still go out.
  if (!waiting()) ADD_FAILURE() << "history step: " << step.error().message();
  ++waiting_failures;
  return state.doc->state_vector() == before ? Bytes{} : state.doc->encode_diff(before);
}

Bytes OurPeer::commit(std::span<const YrsMutation> mutations) {
  if (track_history_) set_history_context(state, {}, history_paths_of_mutations(mutations));
  return finish(*this, apply_mutations(*state.doc, mutations, *state.schema));
}

Bytes OurPeer::commit(std::span<const std::pair<std::uint64_t, WorldCommand>> commands) {
  if (track_history_) {
    // Commands on a component name only that component's path; others, such as spawn and despawn,
    // name the whole entity. The id comes from the pair, not from the command.
    HistoryPaths paths;
    for (const auto& [id, c] : commands) {
      if (const auto* r = c.as<WorldCommand::RemoveComponent>()) {
        paths.insert(HistoryPath::component_path(id, r->component_type));
      } else if (const auto* t = c.as<WorldCommand::SetComponent>()) {
        paths.insert(HistoryPath::component_path(id, t->component.get().value("type", "")));
      } else if (const auto* a = c.as<WorldCommand::AddComponent>()) {
        paths.insert(HistoryPath::component_path(id, a->component.get().value("type", "")));
      } else {
        paths.insert(HistoryPath::entity_path(id));
      }
    }
    set_history_context(state, {}, std::move(paths));
  }
  return finish(*this, apply_world_commands_to_doc(*state.doc, commands, *state.schema));
}

void OurPeer::receive(const Bytes& update) {
  auto changes = apply_remote_update(state, update);
  if (changes) take(changes->commands);
  else if (waiting()) ++waiting_failures;
  else ADD_FAILURE() << "remote update: " << changes.error().message();
}

Bytes OurPeer::state_vector() const { return tarvel::crdt::encode_state_vector(state.doc->state_vector()); }

Bytes OurPeer::diff(const Bytes& sv) const {
  auto decoded = tarvel::crdt::decode_state_vector(sv);
  if (!decoded) {
    ADD_FAILURE() << "bad state vector";
    return {};
  }
  return state.doc->encode_diff(*decoded);
}

json YjsDoc::resolve(std::uint64_t entity, const std::string& component, const Bytes& relative_position) {
  json answer = call({{"cmd", "resolve"}, {"entity", entity}, {"component", component}, {"rel", to_hex(relative_position)}});
  return answer.is_object() ? std::move(answer["at"]) : json(nullptr);
}

// Returns void because the ASSERT macros require it. They leave only this function, so a caller
// that must stop has to check for the failure itself.
void receive_into_world(OurPeer& ours, World& world, const ComponentRegistry& registry, const Bytes& update) {
  auto changes = apply_remote_update(ours.state, update);
  ASSERT_TRUE(changes.has_value()) << changes.error().message();
  ours.take(changes->commands);
  // The mirror takes the commands as read, while the world gets localized copies. Reservation
  // covers the whole batch before the first command is applied.
  reserve_spawn_entities(world, changes->commands);
  for (const auto& command : changes->commands) {
    auto local = localize_world_command(world, registry, command);
    ASSERT_TRUE(local.has_value()) << world_command_to_json_value(command).dump();
    // Works on the localized command, so it belongs between localizing and applying; the hooks run
    // last, on a world that already holds the change.
    tarvel::core::yrs_map::hold_pending_edit_fields(world, registry, *local);
    auto applied = apply_world_command_core(registry, world, *local);
    ASSERT_TRUE(applied.has_value()) << applied.error().text;
    run_component_change_hooks(registry, world, *local);
  }
}

}  // namespace board_peer
