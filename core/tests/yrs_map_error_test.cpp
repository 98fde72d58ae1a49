/*
 * Checks that errors of the map layer carry their kind and payload faithfully. One table looks for
 * exact payload texts inside each message, a second demands that wrapped conversion errors pass
 * their message through unchanged, and the last test ties equality to the payload.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"
#include <string>
#include <vector>

#include "tarvel/core/yrs_map/error.hpp"

namespace {

using tarvel::core::yrs_map::JsonV1Error;
using tarvel::core::yrs_map::YrsMapError;

// Where an error carries a value, the caller must be able to read that value
// back out of the message exactly (ids beyond 2^53 are not rounded, JSON
// values keep their JSON form). Each message reaching its caller is checked
// by the tests of the operation that fails.
struct PayloadCase {
  const char* name;
  YrsMapError error;
  YrsMapError::Kind kind;
  std::vector<std::string> shown;  // texts the message must contain
};

TEST(YrsMapError, MessagesShowTheirPayloadExactly) {
  using K = YrsMapError::Kind;
  // The first id is 2^53 + 1, which a double would round to 9007199254740992, so a detour through
  // floating point shows up. The space in " 7" keeps the digit from matching inside a longer
  // number, and the quotes around x prove that a string keeps its JSON form.
  const PayloadCase cases[] = {
      {"id past 2^53", YrsMapError::unsafe_synced_id(9007199254740993ULL), K::UnsafeSyncedId, {"9007199254740993"}},
      {"duplicate id", YrsMapError::duplicate_entity_id(7), K::DuplicateEntityId, {" 7"}},
      {"component type", YrsMapError::duplicate_component_type("transform"), K::DuplicateComponentType,
       {"transform"}},
      {"both opaque types", YrsMapError::opaque_type_mismatch("<none>", "transform"), K::OpaqueTypeMismatch,
       {"(<none>)", "(transform)"}},
      {"shape detail", YrsMapError::unexpected_shape("entity not a map"), K::UnexpectedShape, {"entity not a map"}},
      {"JSON value of a ref field", YrsMapError::unsafe_ref_field("start.target", nlohmann::json(-3)),
       K::UnsafeRefField, {"start.target", "-3"}},
      {"JSON string of a ref field", YrsMapError::unsafe_ref_field("end", nlohmann::json("x")), K::UnsafeRefField,
       {"\"x\""}},
      {"op and component", YrsMapError::strategy_conflict("set_field", "text-element.content"), K::StrategyConflict,
       {"set_field", "text-element.content"}},
      {"client id", YrsMapError::client_id_out_of_band(4503599627370496ULL), K::ClientIdOutOfBand,
       {"4503599627370496"}},
      {"text entity bits", YrsMapError::missing_text_entity(4294967297ULL), K::MissingTextEntity, {"4294967297"}},
      {"both versions", YrsMapError::writer_version_too_low(1, 2), K::WriterVersionTooLow, {"1", "2"}},
      {"request id", YrsMapError::duplicate_text_request(12), K::DuplicateTextRequest, {"12"}},
      {"limit name", YrsMapError::structural_text_limit("indent"), K::StructuralTextLimit, {"indent"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind(), c.kind);
    // Looks for each text anywhere in the message, so the wording around a payload may change
    // without touching this table.
    for (const auto& text : c.shown) EXPECT_NE(c.error.message().find(text), std::string::npos) << c.error.message();
  }
}

TEST(YrsMapError, ConversionErrorsKeepTheirOwnMessage) {
  // These messages are compared in full. Wrapping with json_v1 may change the kind to JsonV1 but
  // must add nothing to the text.
  const std::pair<JsonV1Error, const char*> cases[] = {
      {JsonV1Error::non_finite(), "non-finite number (NaN/Inf) has no JSON V1 representation"},
      {JsonV1Error::integer_out_of_range("-9007199254740993"),
       "integer -9007199254740993 exceeds the safe f64 range (|v| <= 2^53); needs schema-level string encoding"},
      {JsonV1Error::unsupported("Buffer"), "document value has no JSON V1 representation: Buffer"},
  };
  for (const auto& [error, message] : cases) {
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(YrsMapError::json_v1(error).message(), message);
    EXPECT_EQ(YrsMapError::json_v1(error).kind(), YrsMapError::Kind::JsonV1);
  }
}

TEST(YrsMapError, ComparesByPayload) {
  EXPECT_EQ(YrsMapError::duplicate_entity_id(3), YrsMapError::duplicate_entity_id(3));
  EXPECT_NE(YrsMapError::duplicate_entity_id(3), YrsMapError::duplicate_entity_id(4));
  // The JSON library treats the integer 1 and the float 1.0 as equal, so comparing payloads with
  // its own equality would fail here; the error has to tell the two number types apart.
  EXPECT_NE(YrsMapError::unsafe_ref_field("a", 1), YrsMapError::unsafe_ref_field("a", 1.0));
}

}  // namespace
