#pragma once
// Writing a board's local changes into its document: one write transaction
// with origin "tarvel:local" per batch of document mutations or world
// commands, and the version-1 update of exactly that batch for sending.
// Nothing is ever removed: deletions set "alive" to false.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_map/error.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/crdt/types.hpp"
#include "tarvel/crdt/update.hpp"

namespace tarvel::crdt {
class Doc;
class ReadTxn;
class Transaction;
}  // namespace tarvel::crdt

namespace tarvel::core::yrs_map {

struct ReadVouch;

inline constexpr std::string_view kLocalOrigin = "tarvel:local";

// What a batch writer needs besides the transaction. The schema version is
// read once per batch: this client never writes "meta".
struct WriteContext {
  const DocSchemaTable& schema;
  bool structural_text = false;  // schema version 2 or more
};

struct LocalUpdate {
  crdt::Bytes update;    // the batch's changes as a version-1 update
  bool revived = false;  // some create or spawn replaced a deleted entity
  // The maps of the written entities the check after the write read, by ascending id; they are
  // what the entities root holds until the document is written again.
  std::vector<std::pair<std::uint64_t, crdt::MapRef>> entities;
};

// ---- entity level
crdt::MapRef create_entity_map(crdt::Transaction& txn, const crdt::MapRef& entities, std::string_view id_key,
                               bool alive);
crdt::MapRef entity_components_or_create(crdt::Transaction& txn, const crdt::MapRef& entities, std::uint64_t id);
// The second member is true when a dead entity map was replaced.
std::pair<crdt::MapRef, bool> alive_entity_components_or_create(crdt::Transaction& txn, const crdt::MapRef& entities,
                                                                std::uint64_t id);
std::optional<crdt::MapRef> alive_entity_components(crdt::Transaction& txn, const crdt::MapRef& entities,
                                                    std::uint64_t id);

// ---- instance level
crdt::MapRef ensure_live_component_instance(crdt::Transaction& txn, const crdt::MapRef& components,
                                            std::string_view key, std::string_view mode);
void tombstone_component_instance(crdt::Transaction& txn, const crdt::MapRef& components, std::string_view key,
                                  const DocSchemaTable& schema);
// Fills a fresh instance from a component object. Every conversion is done
// before the first write, so a refused component leaves the instance untouched.
std::expected<void, YrsMapError> write_component_instance_fields(crdt::Transaction& txn, const crdt::MapRef& instance,
                                                                 std::string_view key, const nlohmann::json& object,
                                                                 const WriteContext& ctx);
std::expected<void, YrsMapError> write_component(crdt::Transaction& txn, const crdt::MapRef& components,
                                                 const nlohmann::json& value, bool force, const WriteContext& ctx);
// A whole-value write into a structural text instance: box fields may change,
// the text may not (LegacyTextWriterFenced).
std::expected<void, YrsMapError> update_crdt_text_instance(crdt::Transaction& txn, const crdt::MapRef& instance,
                                                           const nlohmann::json& object);

// ---- box fields of structural text
std::expected<std::pair<crdt::MapRef, crdt::XmlFragmentRef>, YrsMapError> read_crdt_text_instance(
    const crdt::ReadTxn& txn, const crdt::MapRef& entities, std::uint64_t id, std::string_view key);
std::expected<void, YrsMapError> check_box_field_name(std::string_view field);
// The legacy projection with a box-field change mirrored into it, when the
// instance has one (nullopt when not); a null `value` removes the field.
std::expected<std::optional<std::string>, YrsMapError> legacy_text_projection_with_field(
    const crdt::ReadTxn& txn, const crdt::MapRef& instance, std::string_view field, const nlohmann::json* value);

// ---- batches
// A refused batch. Every record is checked before the first write, so most
// refusals leave the document as it was. A record can still be refused by
// what the document holds once the records before it are written, and the
// document has no rollback: `update` then holds what the batch wrote, to be
// sent like any other local update so that peers hold the same document.
struct BatchFailure {
  YrsMapError error;
  crdt::Bytes update;  // empty when the batch wrote nothing
  std::string message() const { return error.message(); }
};

// How a batch finds its entities in the entities root: each once, the entry carried through the
// writes and the check after them, or looked up at every use; both answer the same.
enum class RootLookups : std::uint8_t { carried, each_use };

// With a vouch, the check that the written entities still read reads only what changed since
// the vouch's cache was brought along; it answers as the whole check does.
std::expected<LocalUpdate, BatchFailure> apply_mutations(crdt::Doc& doc, std::span<const YrsMutation> mutations,
                                                         const DocSchemaTable& schema,
                                                         const ReadVouch* vouch = nullptr,
                                                         RootLookups lookups = RootLookups::carried);
std::expected<LocalUpdate, BatchFailure> apply_world_commands_to_doc(
    crdt::Doc& doc, std::span<const std::pair<std::uint64_t, WorldCommand>> commands, const DocSchemaTable& schema,
    const ReadVouch* vouch = nullptr, RootLookups lookups = RootLookups::carried);

}  // namespace tarvel::core::yrs_map
