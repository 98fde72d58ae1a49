// libFuzzer: decode and apply arbitrary bytes into a document with content;
// a refused update must leave it unchanged, an applied one must re-encode.
#include <cstdint>
#include <cstdlib>

#include "tarvel/crdt/doc.hpp"

using namespace tarvel::crdt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Doc d(77);
  {
    auto t = d.try_transact();
    auto m = d.get_or_insert_map("m");
    m.insert(t.value(), "k", Any("v"));
    m.insert_xml_fragment(t.value(), "f").insert_text(t.value(), 0).insert(t.value(), 0, "abc");
  }
  Bytes before = d.encode_diff({});
  if (!d.apply_update(std::span(data, size)).has_value()) {
    if (d.encode_diff({}) != before) std::abort();
    return 0;
  }
  Doc copy(78);
  if (!copy.apply_update(d.encode_diff({})).has_value()) std::abort();
  return 0;
}
