/*
 * Builds repeatable operation sequences and values: the same arguments give the same result. The
 * text and map sequences draw from an Rng whose state moves on with each draw, so the number and
 * order of draws shape everything after them. Text edits are made without a document; where
 * positions depend on earlier edits, a running length stands in for it. Board keys and values use
 * no random state, just their indices.
 */
#include "ops.hpp"

#include <charconv>

namespace crdt_tasks {

namespace {

// The length, 2 to 9, takes one draw and each letter another, so a five-letter word advances r six
// times.
std::string word(Rng& r) {
  std::uint32_t len = 2 + r.next() % 8;
  std::string w;
  for (std::uint32_t i = 0; i < len; ++i) w.push_back(static_cast<char>('a' + r.next() % 26));
  return w;
}

std::string chars(std::uint32_t n) {
  std::string s;
  for (std::uint32_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

}  // namespace

// The seed must not be zero: xorshift maps zero to itself, so every draw would be zero.
std::vector<TextBatch> text_ops(int task, std::uint32_t n, std::uint32_t seed) {
  Rng r{seed};
  std::vector<TextBatch> out;
  std::uint32_t len = 0;
  auto one = [&](TextOp op) { out.push_back(TextBatch{std::move(op)}); };
  switch (task) {
    case 1:  // append one by one
      for (std::uint32_t i = 0; i < n; ++i) one({i, 0, std::string(1, static_cast<char>('a' + i % 26))});
      break;
    case 2:  // one string at once
      one({0, 0, chars(n)});
      break;
    case 3:  // prepend one by one
      for (std::uint32_t i = 0; i < n; ++i) one({0, 0, std::string(1, static_cast<char>('a' + i % 26))});
      break;
    case 4:  // characters at random positions
      // After i single inserts the text holds i characters, giving i + 1 insert positions, the end
      // included.
      for (std::uint32_t i = 0; i < n; ++i) one({r.next() % (i + 1), 0, std::string(1, static_cast<char>('a' + i % 26))});
      break;
    case 5:  // words at random positions
      for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t pos = r.next() % (len + 1);
        std::string w = word(r);
        len += static_cast<std::uint32_t>(w.size());
        one({pos, 0, std::move(w)});
      }
      break;
    case 6:  // a string, then delete it whole
      one({0, 0, chars(n)});
      one({0, n, {}});
      break;
    case 7:  // random inserts and deletes
      for (std::uint32_t i = 0; i < n; ++i) {
        // An empty text forces an insert and skips the coin draw; it also keeps the modulo by len
        // below from dividing by zero.
        if (len == 0 || r.next() % 2 == 0) {
          std::uint32_t pos = r.next() % (len + 1);
          std::string w = word(r);
          len += static_cast<std::uint32_t>(w.size());
          one({pos, 0, std::move(w)});
        } else {
          std::uint32_t pos = r.next() % len;
          std::uint32_t del = 1 + r.next() % 9;
          // Clamps to the tail: with len 10, pos 7 and del 6, three units go.
          if (del > len - pos) del = len - pos;
          len -= del;
          one({pos, del, {}});
        }
      }
      break;
    default:
      break;
  }
  return out;
}

// One generator serves the clients in turn, and they share the keys k0 to k(clients - 1), so their
// writes can collide. clients must not be zero, and a remainder is dropped: n 10 over 3 clients
// gives 3 ops each.
std::vector<std::vector<MapOp>> map_ops(std::uint32_t n, std::uint32_t clients) {
  Rng r{7};
  std::vector<std::vector<MapOp>> out(clients);
  std::uint32_t per = n / clients;
  for (auto& c : out)
    for (std::uint32_t i = 0; i < per; ++i) {
      std::string key(1, 'k');
      key += std::to_string(r.next() % clients);
      c.push_back({std::move(key), static_cast<int>(r.next() % 1000000)});
    }
  return out;
}

const char* const kBoardComponentNames[kBoardComponents] = {"transform", "shape", "style", "meta"};
const char* const kBoardFieldNames[kBoardComponents][kBoardFields] = {
    {"x", "y", "width", "height", "rotation"},
    {"kind", "fill", "stroke", "strokeWidth", "opacity"},
    {"font", "size", "colour", "bold", "align"},
    {"author", "created", "locked", "layer", "tag"},
};

// The 64-bit one keeps the shift and sum from overflowing: i = 5 gives "4294967301".
std::string board_entity_key(std::uint32_t i) { return std::to_string((std::uint64_t{1} << 32) + i); }

BoardValue board_value(std::uint32_t i, int c, int f) {
  const auto uc = static_cast<std::uint32_t>(c);
  BoardValue v;
  // A prefix and a number, written in place.
  const auto text = [&v](char prefix, std::uint32_t number, int base) {
    char buf[16] = {prefix};
    v.kind = BoardValue::String;
    // to_chars writes no terminator, so its end pointer bounds the text.
    v.text.assign(buf, std::to_chars(buf + 1, buf + sizeof buf, number, base).ptr);
  };
  switch (f) {
    case 0: v.number = i * 0.25 + c; break;
    case 1: v.number = (i * 7 + uc * 13) % 1000; break;
    // Unpadded hex: i = 1, c = 2 gives 239, hence "#ef".
    case 2: text('#', (i * 37 + uc * 101) % 4096, 16); break;
    case 3: v.kind = BoardValue::Bool; v.flag = (i + uc) % 2 == 0; break;
    default: text('v', i % 97, 10); break;
  }
  return v;
}

}  // namespace crdt_tasks
