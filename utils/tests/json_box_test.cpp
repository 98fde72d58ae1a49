#include <gtest/gtest.h>

#include <utility>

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

// A lent box reads its value in place; every way that could change or keep it past its owner
// (a change, a take, a copy) works on a copy of its own, and the owner's value stays as it was.
TEST(JsonBox, ALentBoxReadsInPlaceAndCopiesBeforeAnythingOutlivesOrChangesIt) {
  const json owner = json::parse(R"({"a":[1,2]})");
  JsonBox lent = JsonBox::lent(owner);
  EXPECT_EQ(&std::as_const(lent).get(), &owner);
  EXPECT_EQ(lent, JsonBox(owner));

  JsonBox copy = lent;
  EXPECT_NE(&std::as_const(copy).get(), &owner);
  JsonBox assigned;
  assigned = lent;
  EXPECT_NE(&std::as_const(assigned).get(), &owner);

  JsonBox changed = JsonBox::lent(owner);
  changed.get()["a"].push_back(3);
  EXPECT_EQ(std::as_const(changed).get().dump(), R"({"a":[1,2,3]})");

  JsonBox taken = JsonBox::lent(owner);
  EXPECT_EQ(taken.take().dump(), R"({"a":[1,2]})");
  EXPECT_TRUE(std::as_const(taken).get().is_null());

  JsonBox moved = std::move(lent);
  EXPECT_EQ(&std::as_const(moved).get(), &owner);
  EXPECT_TRUE(std::as_const(lent).get().is_null());  // NOLINT: reading a moved-from box is defined
  JsonBox moved_into(json(5));
  moved_into = std::move(moved);
  EXPECT_EQ(&std::as_const(moved_into).get(), &owner);
  EXPECT_TRUE(std::as_const(moved).get().is_null());  // NOLINT: as above

  EXPECT_EQ(owner.dump(), R"({"a":[1,2]})");
  EXPECT_EQ(copy.get().dump(), R"({"a":[1,2]})");
  EXPECT_EQ(assigned.get().dump(), R"({"a":[1,2]})");
}

TEST(JsonBox, EqualityTellsIntegersFromFloats) {
  EXPECT_EQ(JsonBox(json(1)), JsonBox(json(1)));
  // nlohmann's own == calls 1 and 1.0 equal, so the box needs a stricter comparison.
  EXPECT_NE(JsonBox(json(1)), JsonBox(json(1.0)));
  EXPECT_EQ(JsonBox(), JsonBox(json(nullptr)));
}

}  // namespace
