#pragma once
// The operation sequences of the text and map tasks. tasks.mjs builds the
// very same sequences for yjs, so both sides produce equal documents.
#include <cstdint>
#include <string>
#include <vector>

namespace crdt_tasks {

// xorshift32: cheap and written identically in JavaScript.
struct Rng {
  std::uint32_t s;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

// One text edit: delete `del` units at `pos`, or insert `text` there.
struct TextOp {
  std::uint32_t pos = 0;
  std::uint32_t del = 0;
  std::string text;
};

// One transaction's worth of edits.
using TextBatch = std::vector<TextOp>;

// Text tasks 1..7 for n, seeded per client.
std::vector<TextBatch> text_ops(int task, std::uint32_t n, std::uint32_t seed);

struct MapOp {
  std::string key;
  int value = 0;
};

// The key sets of every client of the map task.
std::vector<std::vector<MapOp>> map_ops(std::uint32_t n, std::uint32_t clients);

// The board task: entities keyed "4294967296" + i under the root map
// "entities", each a map of four component maps of five fields.
inline constexpr int kBoardComponents = 4;
inline constexpr int kBoardFields = 5;
extern const char* const kBoardComponentNames[kBoardComponents];
extern const char* const kBoardFieldNames[kBoardComponents][kBoardFields];
std::string board_entity_key(std::uint32_t i);
// Field f of component c of entity i: a number (f 0, 1), a string (f 2, 4)
// or a bool (f 3).
struct BoardValue {
  enum Kind { Number, String, Bool } kind = Number;
  double number = 0;
  std::string text;
  bool flag = false;
};
BoardValue board_value(std::uint32_t i, int c, int f);

}  // namespace crdt_tasks
