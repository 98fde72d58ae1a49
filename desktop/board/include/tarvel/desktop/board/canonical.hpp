#pragma once
// The writer side of a board whose document is the authority: every local change is
// written into the document first and sent as one update with its envelope; the world is
// brought into line with the document, never the other way round.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/records.hpp"
#include "tarvel/core/text_edit_snapshot.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/core/yrs_map/text_session.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::desktop::board {

struct BoardSession;

// Applies commands that came from the document: spawns are reserved first,
// a command whose entity is unknown is skipped, a despawn removes the entity
// with its descendants, a failed command is logged and the rest still run;
// orphans go after any despawn, and a redraw is requested. The commands are used up; with
// `spend`, what is left of them is handed to it a slice of kSpentSlice at a time as they are
// applied, instead of being freed one by one: a large board's copies of its components are
// freed while the world is built, not all kept beside it to the end. A slice ends early after a
// command that carried a large list whole (core::holds_heavy_values).
inline constexpr std::size_t kSpentSlice = 4096;
using SpendCommands = std::function<void(std::vector<core::WorldCommand>)>;
void apply_canonical_commands(renderer::CanvasHost& host, const scene::PluginSet& plugins,
                              std::vector<core::WorldCommand> commands, const SpendCommands& spend = {});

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
// {}", "canonical schema: {}", the envelope's, "realtime outgoing channel closed". `ops`, when
// given, are the payload's "ops" handed over typed (the payload then has none).
std::expected<void, std::string> write_local_commit(BoardSession& session, nlohmann::json payload,
                                                    std::optional<std::vector<core::YrsMutation>> ops = std::nullopt);

// One step of the document's history, applied to the world and sent. False when the stack
// had nothing to step.
std::expected<bool, std::string> canonical_undo_redo(BoardSession& session, bool redo);

// The element whose text is edited inline while the document is the authority: the entity,
// its stable id and its edit state; none otherwise, and for an entity without a stable id.
struct TextEditTarget {
  renderer::Entity entity;
  std::uint64_t stable_id = 0;
  core::TextEditSnapshot edit;
};
std::optional<TextEditTarget> canonical_text_edit_target(BoardSession& session);

// The open editor's caret and selection as positions relative to the document's text, taken
// before a remote update and mapped back after it: text inserted or deleted before the caret
// moves it along, a delete around the selection collapses it. None without an open editor.
struct KeptTextSelection {
  renderer::Entity entity;
  std::uint64_t stable_id = 0;
  std::string key;
  std::pair<core::yrs_map::RelativeTextPosition, core::yrs_map::RelativeTextPosition> selection;  // anchor, caret
};
std::optional<KeptTextSelection> keep_text_selection(BoardSession& session);
void restore_text_selection(BoardSession& session, const KeptTextSelection& kept);

// A text command acts on the edit state's selection: a request that carries a range gets
// the selection (anchor, caret) as its range.
using LocalTextCommand = core::yrs_map::TextRequest;
// One line of text typed over the selection, in the style typing has there.
LocalTextCommand insert_text_request(const core::TextEditSnapshot& edit, std::string text);

// The common core of local text writes: one "tarvel:local_text" update, the world brought in
// line with the document, the caret moved to where the edit left it, and one commit with
// intent "text". Writing to another entity closes the open text session first. Texts:
// "canonical desktop Doc unavailable", "registry must declare exactly one structural text
// component", "missing entities root", "canonical desktop writer unavailable", "canonical
// schema: {}", "canonical desktop text event has no payload", "canonical desktop outgoing
// queue unavailable", "realtime outgoing channel closed", and the document's own.
std::expected<void, std::string> canonical_write_text(BoardSession& session, renderer::Entity entity,
                                                      std::uint64_t stable_id, const core::TextEditSnapshot& edit,
                                                      LocalTextCommand command);

// The document's references of the element's blocks first..last (block indices), as the
// block requests of text commands name them.
std::expected<std::vector<core::yrs_map::BlockRef>, std::string> canonical_block_refs(BoardSession& session,
                                                                                     std::uint64_t stable_id,
                                                                                     std::uint32_t first,
                                                                                     std::uint32_t last);

// Typed or pasted text into the element being edited: not handled without a canonical text
// edit (the caller handles the input the ordinary way), handled once written (an empty text
// over a collapsed selection writes nothing). A failure is returned for the caller to log
// and to reload the board.
enum class LocalTextOutcome { not_handled, handled };
std::expected<LocalTextOutcome, std::string> canonical_apply_local_text(BoardSession& session, std::string_view text);

// Typed or pasted text as the lines a text write inserts: a single-line target turns every
// CR and LF into one space; otherwise CR LF and lone CR become LF, and the text is split there.
std::vector<std::string> local_text_lines(std::string_view text, bool single_line);

}  // namespace tarvel::desktop::board
