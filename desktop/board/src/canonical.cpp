#include "tarvel/desktop/board/canonical.hpp"

#include "tarvel/client/base64.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/yrs_map/history.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/scene/canonical_rollback.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop::board {

namespace ym = core::yrs_map;

void apply_canonical_commands(renderer::CanvasHost& host, const scene::PluginSet& plugins,
                              std::span<const core::WorldCommand> commands) {
  const core::ComponentRegistry& registry = plugins.components;
  core::reserve_spawn_entities(host.world, commands);
  bool despawned = false;
  for (const core::WorldCommand& command : commands) {
    auto local = core::localize_world_command(host.world, registry, command);
    if (!local) continue;
    if (const auto* despawn = local->as<core::WorldCommand::Despawn>()) {
      despawned = true;
      if (const auto entity = ecs::Entity::from_bits(despawn->entity)) {
        core::despawn_entity_tree(host.world, registry, *entity);
      }
      continue;
    }
    if (auto applied = core::apply_world_command_core(registry, host.world, *local); !applied) {
      utils::log(utils::LogLevel::Error, "tarvel::board::canonical",
                 "canonical desktop apply failed: " + applied.error().debug_string());
    }
    core::run_component_change_hooks(registry, host.world, *local);
  }
  if (despawned) core::despawn_orphans(host.world);
  renderer::request_redraw(host);
}

WriterPosition writer_position(const BoardSession& session) {
  return {session.base_generation, session.observed_seq, session.writer_client_id};
}

std::expected<client::ClientYrsEnvelope, std::string> build_update_envelope(std::span<const std::uint8_t> update,
                                                                            const WriterPosition& writer,
                                                                            std::uint64_t schema_version) {
  if (schema_version >= (std::uint64_t{1} << 31)) {
    return std::unexpected("canonical schema version " + std::to_string(schema_version) + " exceeds wire range");
  }
  return client::ClientYrsEnvelope{"yrs-v1",
                                   1,
                                   static_cast<std::int32_t>(schema_version),
                                   writer.base_generation,
                                   writer.observed_seq,
                                   writer.writer_client_id,
                                   client::base64_encode(update)};
}

namespace {

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::uint64_t> id_list(const nlohmann::json& object, const char* key) {
  std::vector<std::uint64_t> out;
  if (!object.is_object()) return out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_number_unsigned()) out.push_back(v.get<std::uint64_t>());
  return out;
}

// The forward commands of every action; elements that do not read are skipped.
std::string json_type(const nlohmann::json& component) {
  return string_member(component, "type").value_or(std::string());
}

std::vector<std::pair<std::uint64_t, core::WorldCommand>> forward_commands(const nlohmann::json& payload) {
  std::vector<std::pair<std::uint64_t, core::WorldCommand>> out;
  auto actions = payload.is_object() ? payload.find("actions") : payload.end();
  if (!payload.is_object() || actions == payload.end() || !actions->is_array()) return out;
  for (const auto& action : *actions) {
    if (!action.is_object()) continue;
    auto forward = action.find("forward");
    if (forward == action.end() || !forward->is_array()) continue;
    for (const auto& element : *forward) {
      auto command = core::world_command_from_json(element);
      if (!command) continue;
      const std::uint64_t id = command->entity();
      out.emplace_back(id, std::move(*command));
    }
  }
  return out;
}

ym::HistoryPaths command_paths(std::span<const std::pair<std::uint64_t, core::WorldCommand>> commands) {
  ym::HistoryPaths paths;
  for (const auto& [id, c] : commands) {
    if (const auto* r = c.as<core::WorldCommand::RemoveComponent>()) {
      paths.insert(ym::HistoryPath::component_path(id, r->component_type));
    } else if (const auto* t = c.as<core::WorldCommand::SetComponent>()) {
      paths.insert(ym::HistoryPath::component_path(id, json_type(t->component.get())));
    } else if (const auto* a = c.as<core::WorldCommand::AddComponent>()) {
      paths.insert(ym::HistoryPath::component_path(id, json_type(a->component.get())));
    } else {
      paths.insert(ym::HistoryPath::entity_path(id));
    }
  }
  return paths;
}

std::expected<void, std::string> send_commit(const BoardSession& session, nlohmann::json payload,
                                             client::ClientYrsEnvelope envelope, const char* closed) {
  if (!session.writer_outgoing) return std::unexpected(std::string(closed));
  std::optional<std::string> id = string_member(payload, "client_event_id");
  client::PendingCommit commit{"world_commit", std::move(payload), std::move(id), std::move(envelope)};
  if (!session.writer_outgoing->send(client::RealtimeOutgoing::Commit{std::move(commit)})) {
    return std::unexpected(std::string(closed));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_local_commit(BoardSession& session, nlohmann::json payload) {
  if (!session.canonical) return std::unexpected(std::string("canonical desktop Doc unavailable"));
  ym::CanonicalDocState& doc = *session.canonical;

  std::vector<core::YrsMutation> ops;
  if (auto it = payload.is_object() ? payload.find("ops") : payload.end(); payload.is_object() && it != payload.end()) {
    auto read = core::yrs_mutations_from_json(*it);
    if (!read) return std::unexpected("canonical commit field delta: " + read.error());
    ops = std::move(*read);
  }
  std::vector<std::pair<std::uint64_t, core::WorldCommand>> forward;
  if (ops.empty()) forward = forward_commands(payload);

  const std::optional<std::string> event_id = string_member(payload, "client_event_id");
  ym::HistoryPaths paths = ops.empty() ? command_paths(forward) : ym::history_paths_of_mutations(ops);
  ym::set_history_context(doc,
                          ym::HistoryContext{id_list(payload, "history_selection_before"),
                                             id_list(payload, "history_selection_after"), event_id, {}},
                          std::move(paths));

  auto written = ops.empty() ? ym::apply_world_commands_to_doc(*doc.doc, forward, *doc.schema)
                             : ym::apply_mutations(*doc.doc, ops, *doc.schema);
  if (!written) return std::unexpected("canonical local transaction: " + written.error().message());
  // The world holds the change already; reading the changes only brings the projection along.
  (void)ym::read_changed_entities(doc, ym::ReadMode::Local);

  auto schema = ym::read_schema_version(doc);
  if (!schema) return std::unexpected("canonical schema: " + schema.error().message());
  if (payload.is_object()) payload.erase("ops");
  auto envelope = build_update_envelope(written->update, writer_position(session), *schema);
  if (!envelope) return std::unexpected(envelope.error());
  return send_commit(session, std::move(payload), std::move(*envelope), "realtime outgoing channel closed");
}

std::expected<bool, std::string> canonical_undo_redo(BoardSession& session, bool redo) {
  if (session.writer_state != std::optional<bool>(true)) {
    return std::unexpected(std::string("canonical desktop writer unavailable"));
  }
  if (!session.writer_outgoing) return std::unexpected(std::string("canonical desktop outgoing queue unavailable"));
  if (!session.canonical) return std::unexpected(std::string("canonical desktop Doc unavailable"));
  ym::CanonicalDocState& doc = *session.canonical;
  renderer::CanvasHost& host = *session.scene;

  auto step = ym::undo_manager_step(doc, !redo);
  if (!step) return std::unexpected("canonical desktop history: " + step.error().message());
  if (!*step) return false;
  ym::HistoryStep& done = **step;
  auto schema = ym::read_schema_version(doc);
  if (!schema) return std::unexpected("canonical schema: " + schema.error().message());

  auto rollback = scene::build_canonical_rollback(session.plugins->components, done.before.to_json(),
                                                  done.after.to_json(), done.changes.commands);
  if (!rollback) return std::unexpected("canonical desktop history: " + rollback.error());
  nlohmann::json actions = nlohmann::json::array();
  for (auto& pair : rollback->history) actions.push_back(pair.take());
  core::HostEvent event =
      renderer::emit_intent_world_commit(host, std::move(actions), rollback->forward_mutations, redo ? "redo" : "undo");
  apply_canonical_commands(host, *session.plugins, done.changes.commands);

  std::vector<renderer::Entity> touched;
  for (std::uint64_t id : rollback->ids) {
    if (auto e = host.world.resolve_entity(id); e && host.world.alive(*e)) touched.push_back(*e);
  }
  renderer::select_entities(host, touched);

  if (!event.payload) return std::unexpected(std::string("canonical desktop history event has no payload"));
  auto envelope = build_update_envelope(done.update, writer_position(session), *schema);
  if (!envelope) return std::unexpected(envelope.error());
  auto sent = send_commit(session, event.payload->take(), std::move(*envelope), "canonical desktop outgoing channel closed");
  if (!sent) return std::unexpected(sent.error());
  return true;
}

std::vector<std::string> local_text_lines(std::string_view text, bool single_line) {
  std::string normal;
  normal.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (single_line) {
      normal.push_back(c == '\r' || c == '\n' ? ' ' : c);
    } else if (c == '\r') {
      normal.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normal.push_back(c);
    }
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = normal.find('\n', start);
    lines.push_back(normal.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace tarvel::desktop::board
