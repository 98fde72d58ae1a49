// libFuzzer: read arbitrary text as world command JSON, one command and a list;
// what reads must write back to JSON that reads to the same commands.
#include <cstdint>
#include <cstdlib>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world_command.hpp"

using namespace tarvel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  if (auto one = world_command_from_json(value)) {
    auto written = world_command_to_json(*one);
    if (!written) std::abort();
    auto back = world_command_from_json(*written);
    if (!back || *back != *one) std::abort();
  }
  if (auto list = world_commands_from_json(value)) {
    auto back = world_commands_from_json(world_commands_to_json(*list));
    if (!back || *back != *list) std::abort();
  }
  return 0;
}
