/*
 * Pins the value semantics of JsonBox: a copy can be changed without touching its source, and a
 * box that was moved from, emptied by take() or default-constructed reads as JSON null.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_box.hpp"

namespace {

using nlohmann::json;
using tarvel::utils::JsonBox;

TEST(JsonBox, CopiesOwnTheirValueAndMovedFromReadsNull) {
  JsonBox a(json::parse(R"({"a":[1,2]})"));
  JsonBox b = a;
  b.get()["a"].push_back(3);
  EXPECT_EQ(a.get().dump(), R"({"a":[1,2]})");
  EXPECT_EQ(b.get().dump(), R"({"a":[1,2,3]})");

  JsonBox c = std::move(b);
  EXPECT_TRUE(std::as_const(b).get().is_null());  // NOLINT: reading a moved-from box is defined
  EXPECT_EQ(c.take().dump(), R"({"a":[1,2,3]})");
  EXPECT_TRUE(std::as_const(c).get().is_null());
  EXPECT_TRUE(JsonBox().get().is_null());
}

TEST(JsonBox, EqualityTellsIntegersFromFloats) {
  EXPECT_EQ(JsonBox(json(1)), JsonBox(json(1)));
  // nlohmann's own == calls 1 and 1.0 equal, so the box needs a stricter comparison.
  EXPECT_NE(JsonBox(json(1)), JsonBox(json(1.0)));
  EXPECT_EQ(JsonBox(), JsonBox(json(nullptr)));
}

}  // namespace
