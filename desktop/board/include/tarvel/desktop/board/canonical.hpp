#pragma once
// The writer side of a board whose document is the authority: every local change is
// written into the document first and sent as one update with its envelope; the world is
// brought into line with the document, never the other way round.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvel/client/records.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::desktop::board {

struct BoardSession;

// Applies commands that came from the document: spawns are reserved first,
// a command whose entity is unknown is skipped, a despawn removes the entity
// with its descendants, a failed command is logged and the rest still run;
// orphans go after any despawn, and a redraw is requested.
void apply_canonical_commands(renderer::CanvasHost& host, const scene::PluginSet& plugins,
                              std::span<const core::WorldCommand> commands);

// Where the writer stands in the service's document history.
struct WriterPosition {
  std::int64_t base_generation = 0;
  std::int64_t observed_seq = 0;
  std::uint64_t writer_client_id = 0;
};
WriterPosition writer_position(const BoardSession& session);

// "yrs-v1", protocol 1. A schema version of 2^31 or more is refused with
// "canonical schema version {} exceeds wire range".
std::expected<client::ClientYrsEnvelope, std::string> build_update_envelope(std::span<const std::uint8_t> update,
                                                                            const WriterPosition& writer,
                                                                            std::uint64_t schema_version);

// One pending local commit ("world_commit" payload) as one "tarvel:local" transaction and
// one commit message on the session's writer queue. Its client event id is its undo group: a
// commit with another id, or without one, starts a new undo step. Failure texts: "canonical
// desktop Doc unavailable", "canonical commit field delta: {}", "canonical local transaction:
// {}", "canonical schema: {}", the envelope's, "realtime outgoing channel closed".
std::expected<void, std::string> write_local_commit(BoardSession& session, nlohmann::json payload);

// One step of the document's history, applied to the world and sent. False when the stack
// had nothing to step.
std::expected<bool, std::string> canonical_undo_redo(BoardSession& session, bool redo);

// Typed or pasted text as the lines a text write inserts: a single-line target turns every
// CR and LF into one space; otherwise CR LF and lone CR become LF, and the text is split there.
std::vector<std::string> local_text_lines(std::string_view text, bool single_line);

}  // namespace tarvel::desktop::board
