// libFuzzer: the typed-reader kit on arbitrary text and values. Messages quote
// what they found, a tagged read hands back one field per declared field, and
// a float's text reads back to the same double.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_reader.hpp"

using namespace tarvel::utils;
using nlohmann::json;

namespace {

// The third member marks a field that may be absent, and a null check accepts a value of any type.
// These shapes cover required, optional, checked and unchecked fields.
constexpr FieldShape kPointFields[] = {{"x", check_u64}, {"label", check_string, true}, {"extra", nullptr, true}};
constexpr FieldShape kListFields[] = {{"items", check_sequence}};
constexpr FieldShape kNoFields[] = {{"any", nullptr}};
// A tagged read reports its variant as an index into this table.
constexpr VariantShape kVariants[] = {
    {"point", "struct variant Shape::Point with 1 element", kPointFields},
    {"list", "struct variant Shape::List with 1 element", kListFields},
    {"any", "struct variant Shape::Any with 1 element", kNoFields},
};
constexpr TaggedUnionShape kShape{"kind", "internally tagged enum Shape", kVariants};

void check_float(double v) {
  const std::string text = format_float(v);
  // NaN is handled first because its text carries no payload, so the byte comparison below could
  // not hold.
  if (std::isnan(v)) {
    if (text != "NaN") std::abort();
    return;
  }
  if (std::isinf(v)) {
    if (text != (v > 0 ? "inf" : "-inf")) std::abort();
    return;
  }
  // A finite double must still look like a float: 1.0 may not come out as "1".
  if (text.find_first_of(".e") == std::string::npos) std::abort();
  const double back = std::strtod(text.c_str(), nullptr);
  // Bytes are compared because == would treat -0.0 and 0.0 as equal and miss a lost sign.
  if (std::memcmp(&back, &v, sizeof v) != 0) std::abort();
}

void check_value(const json& value) {
  if (describe_found(value).empty()) std::abort();
  // Unsigned is tested first, since 2^64 - 1 read as a signed 64-bit integer would look negative.
  const bool is_u64 = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (read_u64(value).has_value() != is_u64) std::abort();
  if (read_string(value).has_value() != value.is_string()) std::abort();
  if (expect_sequence(value).has_value() != value.is_array()) std::abort();
  std::size_t seen = 0;
  const auto each = read_each(value, [&](const json& item) -> std::expected<void, std::string> {
    ++seen;
    if (auto err = check_u64(item)) return std::unexpected(*err);
    return {};
  });
  // A successful pass must have visited each element of an array. An empty array passes with a
  // count of 0.
  if (each && (!value.is_array() || seen != value.size())) std::abort();
  if (const auto fields = read_tagged(value, kShape)) {
    const auto& variant = kVariants[fields->variant];
    if (fields->fields.size() != variant.fields.size()) std::abort();
    for (std::size_t i = 0; i < variant.fields.size(); ++i) {
      // An absent optional field keeps its slot as a null pointer, so positions match the declared
      // fields.
      const json* f = fields->fields[i];
      if (!f && !variant.fields[i].optional) std::abort();
      // A check returns an error when the value does not fit, so a result here means the read let
      // a bad field through.
      if (f && variant.fields[i].check && variant.fields[i].check(*f)) std::abort();
    }
  }
  if (value.is_number_float()) check_float(value.get<double>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string quoted = debug_quoted(text);
  // The size comes first: a lone quote would pass as both front and back.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  // Raw bytes reach bit patterns that JSON text cannot spell, such as NaN and infinities.
  if (size >= sizeof(double)) {
    double v;
    std::memcpy(&v, data, sizeof v);
    check_float(v);
  }
  // Invalid text gives a discarded value rather than an exception, which the fuzzer would report
  // as a crash.
  const auto value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) check_value(value);
  return 0;
}
