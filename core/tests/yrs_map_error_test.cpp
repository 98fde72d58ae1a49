#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarvel/core/yrs_map/error.hpp"

namespace {

using tarvel::core::yrs_map::JsonV1Error;
using tarvel::core::yrs_map::YrsMapError;

struct MessageCase {
  YrsMapError error;
  YrsMapError::Kind kind;
  const char* message;
};

TEST(YrsMapError, EveryVariantHasItsMessageInOrder) {
  using K = YrsMapError::Kind;
  const MessageCase cases[] = {
      {YrsMapError::missing_entities_array(), K::MissingEntitiesArray, "root: missing or non-array \"entities\""},
      {YrsMapError::bad_entity_id(), K::BadEntityId, "entity id missing or not a safe u64"},
      {YrsMapError::unsafe_synced_id(9007199254740993ULL), K::UnsafeSyncedId,
       "synced entity id 9007199254740993 must be a non-negative integer < 2^53"},
      {YrsMapError::duplicate_entity_id(7), K::DuplicateEntityId, "duplicate entity id 7"},
      {YrsMapError::missing_component_type(), K::MissingComponentType, "component missing string \"type\""},
      {YrsMapError::duplicate_component_type("transform"), K::DuplicateComponentType,
       "duplicate component type transform on one entity"},
      {YrsMapError::component_not_object(), K::ComponentNotObject, "component must be a JSON object"},
      {YrsMapError::opaque_type_mismatch("<none>", "transform"), K::OpaqueTypeMismatch,
       "opaque component \"type\" (<none>) != its components key (transform)"},
      {YrsMapError::unexpected_shape("entity not a map"), K::UnexpectedShape,
       "unexpected on-Doc shape: entity not a map"},
      {YrsMapError::unsafe_ref_field("start.target", nlohmann::json(-3)), K::UnsafeRefField,
       "ref field start.target: -3 must be a non-negative integer < 2^53"},
      {YrsMapError::strategy_conflict("set_field", "text-element.content"), K::StrategyConflict,
       "op set_field on component text-element.content contradicts its fixed strategy"},
      {YrsMapError::client_id_out_of_band(0), K::ClientIdOutOfBand,
       "client id 0 is outside the reserved CLIENT band [1, 2^52)"},
      {YrsMapError::invalid_structural_text("content has no blocks"), K::InvalidStructuralText,
       "invalid structural text: content has no blocks"},
      {YrsMapError::unknown_structural_text("heading"), K::UnknownStructuralText,
       "unknown structural text node or attribute: heading"},
      {YrsMapError::structural_text_limit("indent"), K::StructuralTextLimit, "structural text limit exceeded: indent"},
      {YrsMapError::missing_text_entity(4294967297ULL), K::MissingTextEntity,
       "text entity 4294967297 is missing, deleted, or has no structural text component"},
      {YrsMapError::legacy_text_writer_fenced(), K::LegacyTextWriterFenced,
       "legacy whole-value text writer is fenced for a crdt_text instance"},
      {YrsMapError::unresolved_text_position(), K::UnresolvedTextPosition, "relative text position cannot be resolved"},
      {YrsMapError::writer_version_too_low(1, 2), K::WriterVersionTooLow, "writer version 1 is below required minimum 2"},
      {YrsMapError::stale_text_session(), K::StaleTextSession, "text session is closed or its epoch is stale"},
      {YrsMapError::duplicate_text_request(12), K::DuplicateTextRequest, "duplicate or out-of-order text request 12"},
      {YrsMapError::json_v1(JsonV1Error::non_finite()), K::JsonV1,
       "non-finite number (NaN/Inf) has no JSON V1 representation"},
  };
  int index = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.kind), index++) << c.message;
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(YrsMapError, ConversionErrorsKeepTheirOwnMessage) {
  const std::pair<JsonV1Error, const char*> cases[] = {
      {JsonV1Error::non_finite(), "non-finite number (NaN/Inf) has no JSON V1 representation"},
      {JsonV1Error::integer_out_of_range("-9007199254740993"),
       "integer -9007199254740993 exceeds the safe f64 range (|v| <= 2^53); needs schema-level string encoding"},
      {JsonV1Error::unsupported("Buffer"), "document value has no JSON V1 representation: Buffer"},
  };
  for (const auto& [error, message] : cases) {
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(YrsMapError::json_v1(error).message(), message);
  }
}

TEST(YrsMapError, ComparesByPayload) {
  EXPECT_EQ(YrsMapError::duplicate_entity_id(3), YrsMapError::duplicate_entity_id(3));
  EXPECT_NE(YrsMapError::duplicate_entity_id(3), YrsMapError::duplicate_entity_id(4));
  EXPECT_NE(YrsMapError::unsafe_ref_field("a", 1), YrsMapError::unsafe_ref_field("a", 1.0));
}

}  // namespace
