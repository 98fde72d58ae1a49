// Seeds for the core fuzz targets, written by our own writers: update frames,
// world commands and document mutations of every kind, alone and in lists.
#include <limits>

#include "tarvel/utils/json.hpp"

#include "frame_bytes.hpp"
#include "seed_corpus.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/crdt/doc.hpp"

using namespace tarvel::core;
using nlohmann::json;

namespace {

// Each corpus carries the name of the fuzz target that reads it. Frames are seeded alone and laid
// end to end, so the decoder also starts from input where one frame's length must lead it to the
// next.
bool write_frames(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_update_frames");
  tarvel::crdt::Doc doc(7);
  {
    // The scope ends the transaction before encode_diff reads the document below.
    auto t = doc.try_transact();
    doc.get_or_insert_map("entities").insert(*t, "4294967303", tarvel::crdt::Any("x"));
  }
  const yrs_map::UpdateFrame a{"evt-1", doc.encode_diff({}), 42, 7};
  // The smallest frame: with no id and no update its length field is the bare 21. The sequence
  // number is signed, so -5 goes out as its 64-bit two's complement, ending in 0xFB.
  const yrs_map::UpdateFrame b{"", {}, -5, 0xFFFFFFFF};
  // Lengths count UTF-8 bytes, not letters: the seven Cyrillic letters take 14, so with one update
  // byte the length field is 21 + 14 + 1 = 36.
  const yrs_map::UpdateFrame c{"событие", {0}, 1, 0};
  corpus.add(yrs_map::frame_bytes(std::vector{a}));
  corpus.add(yrs_map::frame_bytes(std::vector{a, b, c}));
  corpus.add(yrs_map::frame_bytes(std::vector{b}));
  return corpus.ok();
}

const json kTransform = {{"type", "transform"}, {"x", 1.5}, {"y", -2.0}, {"rotation", 0.25}};
const json kText = {{"type", "text-element"}, {"content", {{"blocks", json::array({{{"kind", "p"}}})}}}};
// 4294967303, the key write_frames spells out. The board document target skips ids below 2^32 when
// it checks the world, so a smaller id would go unchecked there.
constexpr std::uint64_t kEntity = (std::uint64_t{1} << 32) + 7;

bool write_world_commands(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_world_command");
  const std::vector<WorldCommand> commands = {
      WorldCommand::Spawn{kEntity, {kTransform, kText}},
      WorldCommand::Despawn{kEntity},
      WorldCommand::AddComponent{kEntity, kTransform},
      WorldCommand::RemoveComponent{kEntity, "transform"},
      WorldCommand::SetComponent{kEntity, kText},
  };
  for (const auto& c : commands) corpus.add(world_command_to_json_value(c).dump());
  corpus.add(world_commands_to_json(commands).dump());
  return corpus.ok();
}

bool write_mutations(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_yrs_mutation");
  const std::vector<YrsMutation> mutations = {
      YrsMutation::set_field(kEntity, "transform", "x", 3.5),
      YrsMutation::set_text_field(kEntity, "text-element", "align", "left"),
      YrsMutation::remove_text_field(kEntity, "text-element", "align"),
      YrsMutation::set_opaque(kEntity, "sticker", {{"reactions", json::array({"👍"})}}),
      YrsMutation::remove_component(kEntity, "locked"),
      YrsMutation::create(kEntity),
      YrsMutation::delete_entity(kEntity),
  };
  for (const auto& m : mutations) corpus.add(yrs_mutation_to_json(m).dump());
  corpus.add(yrs_mutations_to_json(mutations).dump());
  return corpus.ok();
}

// Board documents: one as our writer writes it, and values of every kind the format allows
// beside it (non-finite numbers, big integers, binary, undefined, shared maps, deep nesting).
bool write_board_documents(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_board_document");
  using tarvel::crdt::Any;
  tarvel::crdt::Doc doc(7);
  {
    auto t = doc.try_transact();
    doc.get_or_insert_map("meta").insert(*t, "schema_version", Any(2.0));
  }
  // The spawn also lays down the nested maps that the loop below walks into.
  const std::vector<std::pair<std::uint64_t, WorldCommand>> spawn = {{kEntity, WorldCommand::Spawn{kEntity, {kTransform}}}};
  if (!yrs_map::apply_world_commands_to_doc(doc, spawn, yrs_map::DocSchemaTable{})) return false;
  corpus.add(doc.encode_diff({}));
  Any deep(nullptr);
  // Each turn wraps the last value in a one-element array: [null], then [[null]], up to 300
  // levels.
  for (int i = 0; i < 300; ++i) deep = Any(tarvel::crdt::AnyArray{std::move(deep)});
  const Any values[] = {Any(std::numeric_limits<double>::quiet_NaN()), Any(tarvel::crdt::BigInt{std::int64_t{1} << 62}),
                        Any(tarvel::crdt::Binary{0xff, 0x00}), Any(tarvel::crdt::Undefined{}), deep};
  for (const Any& v : values) {
    // Taken before the round's writes, so the diff below carries what this round adds rather than
    // the whole document, like a live update.
    const auto before = doc.state_vector();
    {
      auto t = doc.try_transact();
      // The lookups are dereferenced unchecked: they rely on the spawn having made this entity
      // with its transform and fields.
      auto entity = *yrs_map::map_at(*t, doc.get_or_insert_map("entities"), yrs_map::entity_id_key(kEntity));
      auto fields = *yrs_map::map_at(*t, *yrs_map::map_at(*t, *yrs_map::map_at(*t, entity, "components"), "transform"), "fields");
      fields.insert(*t, "x", v);
      // A shared map takes the place of the number in y.
      fields.insert_map(*t, "y");
    }
    corpus.add(doc.encode_diff(before));
  }
  // The whole document after all rounds: x holds the last value, the 300-level array, and y an
  // empty map.
  corpus.add(doc.encode_diff({}));
  return corpus.ok();
}

}  // namespace

// The && chain stops at the first writer that fails, leaving later corpora unwritten.
int main(int argc, char** argv) {
  return tarvel::fuzz::seed_main(argc, argv, [](const std::filesystem::path& root) {
    return write_frames(root) && write_world_commands(root) && write_mutations(root) && write_board_documents(root);
  });
}
