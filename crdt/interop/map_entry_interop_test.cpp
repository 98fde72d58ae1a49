// A map entry whose item holds several elements reads as its last element, in yjs and here.
// yjs never writes such an entry itself but accepts one; the update is built by hand.
#include <gtest/gtest.h>

#include <string>

#include "tarvel/crdt/doc.hpp"
#include "yjs_peer.hpp"

namespace {

using namespace interop;
using tarvel::crdt::Any;
using tarvel::crdt::Bytes;
using tarvel::crdt::Doc;

void put_string(Bytes& out, const std::string& s) {
  out.push_back(static_cast<std::uint8_t>(s.size()));  // every string here is under 128 bytes
  out.insert(out.end(), s.begin(), s.end());
}

// One item of client 7 under root map "m", key `key`, without origins: info byte (content ref
// | 0x20 for the parent sub), the parent as a root name, the key, then the content.
void put_map_item(Bytes& out, const std::string& key, std::uint8_t content_ref) {
  out.push_back(static_cast<std::uint8_t>(content_ref | 0x20));
  out.push_back(1);
  put_string(out, "m");
  put_string(out, key);
}

TEST(CrdtMapEntry, AnItemOfSeveralElementsReadsAsItsLastAsInYjs) {
  Bytes update = {1, 5, 7, 0};  // one client, five structs, client 7 from clock 0
  put_map_item(update, "latin", 4);  // a string of 4 UTF-16 units
  put_string(update, "zeta");
  put_map_item(update, "cyrillic", 4);  // 4 units at clock 4
  put_string(update, "\xD0\xB1\xD0\xB5\xD1\x82\xD0\xB0");  // "бета"
  put_map_item(update, "single", 4);  // 1 unit at clock 8
  put_string(update, "q");
  put_map_item(update, "values", 8);  // three Any values at clock 9
  update.insert(update.end(), {3, 125, 2, 119});
  put_string(update, "two");
  update.push_back(120);  // true
  put_map_item(update, "json", 2);  // two JSON values at clock 12
  update.push_back(2);
  put_string(update, "1");
  put_string(update, "\"last\"");
  update.push_back(0);  // empty delete set

  const fs::path dir = scratch("map-entry");
  write_file(dir / "entry.bin", update);
  ASSERT_TRUE(node("mapgets " + dir.string() + " entry"));
  const json yjs = json::parse(read_text(dir / "entry.json"));
  EXPECT_EQ(yjs["get"]["latin"], "a");
  EXPECT_EQ(yjs["get"]["cyrillic"], "\xD0\xB0");

  Doc d(1);
  ASSERT_TRUE(d.apply_update(update).has_value());
  const auto m = d.get_or_insert_map("m");
  const auto txn = d.read();
  json ours = json::object();
  for (const auto& [key, expected] : yjs["get"].items()) {
    const auto v = m.get(txn, key);
    ASSERT_TRUE(v.has_value()) << key;
    const Any* any = std::get_if<Any>(&*v);
    ASSERT_NE(any, nullptr) << key;
    ours[key] = json::parse(tarvel::crdt::to_json(*any));
  }
  EXPECT_EQ(ours, yjs["get"]);
  EXPECT_EQ(view(d)["m"], yjs["json"]);
}

}  // namespace
