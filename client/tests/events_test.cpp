/*
 * Checks how a list of board events becomes world commands: the order they come out in, which
 * shapes are ignored silently and which events are dropped with a warning. The fixture collects
 * the client's warnings through the log sink while a test runs, and the tests compare the entity
 * ids of the resulting commands together with what was logged.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "tarvel/client/events.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::client {
namespace {

using nlohmann::json;

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      // Other levels and targets are left out, so unrelated log lines cannot upset the checks on
      // the number of warnings.
      if (level == utils::LogLevel::Warn && target == "tarvel_client") warnings_.emplace_back(message);
    });
  }
  // The sink captures this fixture, so it has to be replaced before the fixture and its vector are
  // destroyed.
  void TearDown() override { utils::set_log_sink({}); }

  static json despawn(std::uint64_t entity) { return {{"type", "despawn"}, {"entity", entity}}; }
  // Each inner list becomes the forward commands of one action, so the nesting decides whether two
  // commands share an action.
  static json event(const std::vector<std::vector<json>>& forward_lists) {
    json actions = json::array();
    for (const auto& f : forward_lists) {
      json action = json::object();
      action["forward"] = json(f);
      action["inverse"] = json::array();
      actions.push_back(action);
    }
    return {{"seq", 1}, {"event_type", "world_commit"}, {"payload", {{"actions", actions}}}};
  }
  std::vector<core::WorldCommand> run(const json& events) {
    // get_ref hands over the array without a copy and throws when the value is not an array.
    return commands_from_events(events.get_ref<const json::array_t&>());
  }
  static std::vector<std::uint64_t> entities(const std::vector<core::WorldCommand>& commands) {
    std::vector<std::uint64_t> out;
    for (const auto& c : commands) out.push_back(c.entity());
    return out;
  }

  std::mutex mutex_;
  std::vector<std::string> warnings_;
};

// Added to a small number it gives an id the decoder accepts, while the bare 5 used further down
// is refused. In the JSON text below, 4294967305 is G + 9.
constexpr std::uint64_t G = 1ull << 32;

TEST_F(Events, CommandsComeInEventThenActionThenCommandOrder) {
  const json events = json::array({event({{despawn(G + 1), despawn(G + 2)}}), event({{despawn(G + 3)}, {despawn(G + 4)}})});
  EXPECT_EQ(entities(run(events)), (std::vector<std::uint64_t>{G + 1, G + 2, G + 3, G + 4}));
  EXPECT_TRUE(run(json::array()).empty());
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(Events, ShapesThatDoNotFitArePassedOverSilently) {
  const json events = json::parse(R"([
    {"payload": {"actions": [{"forward": [{"type": "despawn", "entity": 4294967305}]}]}},
    {"payload": {"actions": {"forward": [{"type": "despawn", "entity": 4294967304}]}}},
    {"payload": {"actions": [{"inverse": []}, 5, {"forward": {"type": "despawn"}}]}},
    {"payload": "text"},
    {"actions": [{"forward": [{"type": "despawn", "entity": 4294967303}]}]},
    3,
    {"event_type": "anything", "payload": {"actions": [{"forward": [{"type": "despawn", "entity": 4294967303}]}]}}
  ])");
  // Only the first and last entries fit, and neither needs a particular event_type. G + 7 also
  // stands in the entry whose actions lie outside a payload, so reading that one as well would
  // show up as a second G + 7.
  EXPECT_EQ(entities(run(events)), (std::vector<std::uint64_t>{G + 9, G + 7}));
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(Events, AnEventThatDoesNotDecodeIsSkippedWholeAndTheOthersKept) {
  json bad_list = json::array();
  // Nineteen good commands come before the bad one, and none of them may come out: an event is
  // decoded completely or contributes nothing.
  for (int i = 0; i < 19; ++i) bad_list.push_back(despawn(G + 100 + static_cast<std::uint64_t>(i)));
  bad_list.push_back({{"type", "teleport"}, {"entity", G}});
  const json events = json::array({event({{despawn(G + 1)}}), event({bad_list.get<std::vector<json>>()}),
                                   event({{despawn(5)}}), event({{despawn(G + 2)}})});
  EXPECT_EQ(entities(run(events)), (std::vector<std::uint64_t>{G + 1, G + 2}));
  // One warning for each dropped event, in event order: first the unknown type, then the bad id.
  ASSERT_EQ(warnings_.size(), 2u);
  for (const auto& w : warnings_) EXPECT_TRUE(w.starts_with("commands_from_events: deserialize failed: ")) << w;
  EXPECT_NE(warnings_[0].find("teleport"), std::string::npos) << warnings_[0];
  EXPECT_NE(warnings_[1].find("invalid entity id"), std::string::npos) << warnings_[1];
}

}  // namespace
}  // namespace tarvel::client
