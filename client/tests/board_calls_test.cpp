#include <gtest/gtest.h>

#include "service_fixture.hpp"
#include "tarvel/client/board_calls.hpp"

namespace tarvel::client {
namespace {

using testing::Service;
using BoardCalls = Service;

TEST_F(BoardCalls, GetBoardReturnsTheRecord) {
  service_.command({{"cmd", "board"}, {"id", "b1"}, {"record", {{"id", "b1"}, {"title", "План"}, {"project_id", "p1"}}}});
  const auto board = get_board(client(), "b1");
  ASSERT_TRUE(board.has_value()) << board.error();
  EXPECT_EQ(board->at("title"), "План");
}

}  // namespace
}  // namespace tarvel::client
