// Three boards commit 10,000 changes through the stand-in while their sockets are dropped at
// random: nothing may be lost or applied twice, and every document must end equal to the
// authority's. Correctness only; the speed of this traffic is measured in bench/client/.
#include <gtest/gtest.h>

#include <random>

#include "link_harness.hpp"

namespace tarvel::client {
namespace {

using core::YrsMutation;
using nlohmann::json;
using testing::eventually;
using testing::LinkedBoard;

constexpr int kCommits = 10'000;
constexpr int kEntities = 64;
constexpr int kDropEvery = 400;  // commits between two dropped sockets, on average
// Commits that a board has not yet seen come back as updates, at most (plus one round of 8):
// a user works on while acks arrive, so no pending list nears its file's limit, past which a
// new commit is refused with a resync. A board's acks come before the updates of its commits,
// so what it has seen it has had acknowledged, unless a drop lost the ack. Each commit and
// each ack rewrites the whole file, so a short list also keeps the soak quick.
constexpr std::int64_t kUnseen = 32;

TEST(RealtimeSoak, TenThousandCommitsWithRandomDropsConverge) {
  for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(var);
  }
  testing::PauseClock clock(/*automatic=*/true);
  testing::LogRecorder log(&clock);
  test::ServiceStandIn service;
  testing::prepare_board(service, "b1");
  RealtimeSupervisorOptions options;
  options.wait = clock.waiter();
  options.api.request_timeout = std::chrono::seconds(20);

  std::vector<std::unique_ptr<LinkedBoard>> boards;
  for (int i = 0; i < 3; ++i) {
    boards.push_back(std::make_unique<LinkedBoard>(service, "b1", "soak" + std::to_string(i), 101 + i));
    boards.back()->load();
    boards.back()->start(options);
  }
  // Each board creates its own share of the entities, then everybody edits all of them.
  for (int e = 0; e < kEntities; ++e) boards[e % 3]->commit({YrsMutation::create(e + 1)});
  const auto stats = [&] { return service.command({{"cmd", "ws_stats"}, {"board", "b1"}}); };
  ASSERT_TRUE(eventually([&] { return stats().at("commits").size() == static_cast<std::size_t>(kEntities); }));
  const std::int64_t created = stats().at("seq");
  for (auto& b : boards) ASSERT_TRUE(b->pump_until([&] { return b->observed_seq() == created; }));

  std::mt19937 rng(20261215);
  int drops = 0;
  for (int i = kEntities; i < kCommits; ++i) {
    auto& board = *boards[rng() % 3];
    const std::uint64_t entity = rng() % kEntities + 1;
    board.commit({YrsMutation::set_field(entity, "transform", rng() % 2 ? "x" : "y", static_cast<double>(i))});
    if (rng() % kDropEvery == 0) {
      service.command({{"cmd", "ws_close"}, {"board", "b1"}, {"session", "soak" + std::to_string(rng() % 3)}, {"drop", true}});
      ++drops;
    }
    if (i % 8 == 0) {
      const std::int64_t made = created + (i + 1 - kEntities);  // the seq once all are applied
      ASSERT_TRUE(eventually([&] {
        bool caught_up = true;
        for (auto& b : boards) {
          b->pump();
          caught_up = caught_up && made - b->observed_seq() <= kUnseen;
        }
        return caught_up;
      }, std::chrono::seconds(120))) << "commit " << i;
    }
  }

  ASSERT_TRUE(eventually([&] {
    for (auto& b : boards) b->pump();
    return stats().at("commits").size() == static_cast<std::size_t>(kCommits);
  }, std::chrono::seconds(300)));
  const json final_stats = stats();
  // Applied once each: no client event id twice in the authority's log.
  std::set<std::string> ids;
  for (const auto& id : final_stats.at("commits")) ids.insert(id.get<std::string>());
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCommits));

  const std::int64_t last = final_stats.at("seq");
  for (auto& b : boards) {
    ASSERT_TRUE(b->pump_until([&] { return b->observed_seq() == last; }, std::chrono::seconds(120)));
  }
  const json authority = testing::authority_snapshot(service, "b1");
  EXPECT_EQ(authority["entities"].size(), static_cast<std::size_t>(kEntities));
  for (auto& b : boards) {
    EXPECT_EQ(b->snapshot(), authority);
    EXPECT_FALSE(b->doc().has_pending());
    EXPECT_FALSE(b->link_ended());
  }
  const std::size_t reconnects = log.starting_with("realtime: disconnected").size() +
                                 log.starting_with("realtime: ws read: ").size();
  EXPECT_GT(drops, 0);
  EXPECT_GE(reconnects, 1u);
  ::testing::Test::RecordProperty("drops", drops);
  ::testing::Test::RecordProperty("reconnects", static_cast<int>(reconnects));
}

}  // namespace
}  // namespace tarvel::client
