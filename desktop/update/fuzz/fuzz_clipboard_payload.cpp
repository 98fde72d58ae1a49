// The clipboard's text comes from any program: a payload is either refused or read into
// entries that paste without a fault, one per component list but a table's cells past its
// shown part, and reads the same again.
// The one-pass reader agrees with reading the JSON tree on every text: what it takes, the
// tree takes with the same payload, and the reader as a whole answers as the tree does, down
// to the error text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard_payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tree = desktop::read_clipboard_payload_tree(text);
  if (const auto one_pass = desktop::read_clipboard_payload_in_one_pass(text))
    if (!tree || !desktop::same_payload(*one_pass, *tree)) __builtin_trap();
  const auto payload = desktop::parse_clipboard_payload(text);
  if (payload.has_value() != tree.has_value()) __builtin_trap();
  if (!payload) {
    if (payload.error() != tree.error()) __builtin_trap();
    return 0;
  }
  if (!desktop::same_payload(*payload, *tree)) __builtin_trap();
  static const core::ComponentRegistry registry = core::component_registry_new();
  const core::ToolResponse response = desktop::paste_response(*payload, registry, 12.5f, -3.0f);
  // Every entry but a table's cells past its shown part, and groups of what is pasted only.
  if (response.paste_entities.size() > payload->components.size()) __builtin_trap();
  for (const auto& group : response.paste_groups)
    for (const std::size_t i : group)
      if (i >= response.paste_entities.size()) __builtin_trap();
  const auto again = desktop::parse_clipboard_payload(payload->text);
  if (!again || !desktop::same_payload(*again, *payload)) __builtin_trap();
  return 0;
}
