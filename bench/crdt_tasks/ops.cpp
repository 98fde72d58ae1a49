#include "ops.hpp"

namespace crdt_tasks {

namespace {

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
        if (len == 0 || r.next() % 2 == 0) {
          std::uint32_t pos = r.next() % (len + 1);
          std::string w = word(r);
          len += static_cast<std::uint32_t>(w.size());
          one({pos, 0, std::move(w)});
        } else {
          std::uint32_t pos = r.next() % len;
          std::uint32_t del = 1 + r.next() % 9;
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

}  // namespace crdt_tasks
