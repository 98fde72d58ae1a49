// The single-thread shared cell: any number of shared borrows or one exclusive borrow.
#include <gtest/gtest.h>

#include "tarvel/utils/shared_cell.hpp"

namespace {

using tarvel::utils::make_shared_cell;

TEST(SharedCellDeathTest, ConflictingBorrowsAbort) {
  auto cell = make_shared_cell<int>(1);
  EXPECT_DEATH(
      {
        auto shared = cell->borrow();
        auto exclusive = cell->borrow_mut();
      },
      "exclusive borrow while borrowed");
  {
    auto a = cell->borrow();
    auto b = cell->borrow();
    EXPECT_EQ(*a + *b, 2);
  }
  *cell->borrow_mut() = 5;
  EXPECT_EQ(*cell->borrow(), 5);
}

}  // namespace
