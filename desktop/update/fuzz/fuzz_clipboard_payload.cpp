// The clipboard's text comes from any program: a payload is either refused or read into
// entries that paste without a fault, one per component list, and reads the same again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard_payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto payload = desktop::parse_clipboard_payload(text);
  if (!payload) return 0;
  static const core::ComponentRegistry registry = core::component_registry_new();
  const core::ToolResponse response = desktop::paste_response(*payload, registry, 12.5f, -3.0f);
  if (response.paste_entities.size() != payload->components.size()) __builtin_trap();
  const auto again = desktop::parse_clipboard_payload(payload->text);
  if (!again || again->components != payload->components || again->groups != payload->groups) __builtin_trap();
  return 0;
}
