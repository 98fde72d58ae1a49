// libFuzzer: read arbitrary text as document mutation JSON, one mutation and a
// list; what reads must write back to JSON that reads to the same mutations.
#include <cstdint>
#include <cstdlib>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_mutation.hpp"

using namespace tarvel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  if (auto one = yrs_mutation_from_json(value)) {
    auto back = yrs_mutation_from_json(yrs_mutation_to_json(*one));
    if (!back || *back != *one) std::abort();
  }
  if (auto list = yrs_mutations_from_json(value)) {
    auto back = yrs_mutations_from_json(yrs_mutations_to_json(*list));
    if (!back || *back != *list) std::abort();
  }
  return 0;
}
