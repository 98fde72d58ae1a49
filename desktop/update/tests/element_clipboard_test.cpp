// The element clipboard through `update`: copied on one real board, pasted on another at
// the pointer, and payloads that are refused.
#include <gtest/gtest.h>

#include "board_session_fixture.hpp"
#include "element_clipboard.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/renderer/host/selection.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

class ElementClipboard : public testing::BoardSessionTest {
 protected:
  // Opens a second board and makes it the shown one.
  board::BoardSession* open_other(const std::string& id) {
    seed(id);
    auto built = build(id);
    if (!built) return nullptr;
    board::BoardSession* raw = built.get();
    board::board_runtimes_tls().insert(id, std::move(built));
    board::active_board_id_tls() = id;
    board_id = id;
    return raw;
  }
  std::string copy(AppState& state) {
    auto task = update(state, Message::CopySelection{});
    if (task.actions().size() != 1) return {};
    const auto* write = std::get_if<AppTask::WriteClipboard>(&task.actions()[0]);
    return write ? write->text : std::string();
  }
  core::Transform transform_of(renderer::Entity e) { return *host().world.get<core::Transform>(e); }
};

TEST_F(ElementClipboard, CopiedOnOneBoardPastedOnAnotherAtThePointer) {
  ASSERT_TRUE(open("clip-a", 2));
  std::vector<renderer::Entity> sources;
  for (std::uint64_t id : seeded_ids(2)) sources.push_back(*host().world.resolve_entity(id));
  // The second shape lies below the first: the payload is written in z order.
  host().world.get_mut<core::ZIndex>(sources[1])->z = -5;
  renderer::select_entities(host(), sources);
  AppState state;
  const std::string text = copy(state);
  ASSERT_FALSE(text.empty());
  const json payload = json::parse(text);
  EXPECT_TRUE(text.starts_with(R"({"schema_version":1,"components":[[{"type":)")) << text;
  EXPECT_EQ(payload.at("schema_version"), 1);
  ASSERT_EQ(payload.at("components").size(), 2u);
  EXPECT_EQ(payload.at("source_entities"), json::array({sources[1].to_bits(), sources[0].to_bits()}));
  EXPECT_EQ(payload.at("follower_leader_sources"), json::array({nullptr, nullptr}));
  EXPECT_EQ(payload.at("groups"), json::array());
  const auto a0 = transform_of(sources[0]), a1 = transform_of(sources[1]);
  const float cx = payload.at("center")[0].get<float>();
  const float cy = payload.at("center")[1].get<float>();

  ASSERT_TRUE(open_other("clip-b"));
  host().tool_manager.input().world_position = {500.0f, 400.0f};
  const auto pasted = [&] {
    update(state, Message::ClipboardPasteRead{text});
    return renderer::selected_entities(host());
  };
  const auto first = pasted();
  ASSERT_EQ(first.size(), 2u);
  // The entries keep their order: the lower shape first.
  EXPECT_FLOAT_EQ(transform_of(first[0]).x, a1.x + 500.0f - cx);
  EXPECT_FLOAT_EQ(transform_of(first[0]).y, a1.y + 400.0f - cy);
  EXPECT_FLOAT_EQ(transform_of(first[1]).x, a0.x + 500.0f - cx);
  step();
  ASSERT_TRUE(session().canonical && session().canonical->history);
  EXPECT_EQ(session().canonical->history->undo_contexts().size(), 1u);  // one undo step

  // A second paste is offset from the same centre.
  host().tool_manager.input().world_position = {-100.0f, 0.0f};
  const auto second = pasted();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_FLOAT_EQ(transform_of(second[1]).x, a0.x - 100.0f - cx);
  ASSERT_TRUE(stored_clipboard_payload(host()));
  EXPECT_EQ(stored_clipboard_payload(host())->text, text);
}

TEST_F(ElementClipboard, RefusedPayloadsChangeNothing) {
  ASSERT_TRUE(open("clip-c", 1));
  AppState state;
  const auto one = *host().world.resolve_entity(seeded_ids(1)[0]);
  renderer::select_entities(host(), std::span(&one, 1));
  const std::string good = copy(state);
  update(state, Message::ClipboardPasteRead{good});
  const auto count = host().world.store().count<core::Transform>();
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  json v2 = json::parse(good);
  v2["schema_version"] = 2;
  json nan_centre = json::parse(good);
  nan_centre["center"] = json::array({nullptr, 1});
  const std::vector<Case> cases = {
      {"schema 2", v2.dump(), "paste_clipboard_payload rejected: unsupported clipboard schema version: 2"},
      {"not JSON", "hello", "paste_clipboard_payload rejected: invalid clipboard json: "},
      {"no centre", nan_centre.dump(), "paste_clipboard_payload rejected: invalid clipboard json: invalid field `center`"},
  };
  for (const Case& c : cases) {
    update(state, Message::ClipboardPasteRead{c.text});
    EXPECT_EQ(host().world.store().count<core::Transform>(), count) << c.name;
    const auto records = logs();
    ASSERT_FALSE(records.empty()) << c.name;
    EXPECT_TRUE(records.back().message.starts_with(c.error)) << records.back().message;
    EXPECT_EQ(records.back().target, "tarvel_renderer::host::interaction");
    EXPECT_EQ(stored_clipboard_payload(host())->text, good) << c.name;
  }
  // Blank text and no text do nothing at all.
  const auto logged = logs().size();
  update(state, Message::ClipboardPasteRead{std::string("  \n")});
  update(state, Message::ClipboardPasteRead{std::nullopt});
  EXPECT_EQ(logs().size(), logged);
  EXPECT_EQ(host().world.store().count<core::Transform>(), count);
}

TEST(ClipboardPayloadReader, ArrayFormAndOptionalFields) {
  const auto from_array = parse_clipboard_payload(R"([1,[[{"type":"transform","x":1}]],[7],null,null,[2,3],[]])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->source_entities, std::vector<std::uint64_t>{7});
  EXPECT_TRUE(from_array->selected_sources.empty());
  EXPECT_EQ(from_array->center, (std::array<float, 2>{2, 3}));
  const auto missing = parse_clipboard_payload(R"({"schema_version":1,"components":[],"center":[0,0],"groups":[]})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid clipboard json: missing field `source_entities`");
  // Without selected sources every entry is selected.
  const auto payload = parse_clipboard_payload(
      R"({"schema_version":1,"components":[[{"type":"x"}],[{"type":"y"}]],"source_entities":[4,5],"center":[0,0],"groups":[[0,1]],"follower_leader_sources":[null,4]})");
  ASSERT_TRUE(payload);
  const core::ComponentRegistry registry;
  const auto response = paste_response(*payload, registry, 1, 1);
  ASSERT_EQ(response.paste_entities.size(), 2u);
  EXPECT_TRUE(response.paste_entities[0].select && response.paste_entities[1].select);
  EXPECT_EQ(response.paste_entities[1].components.back().get(), (json{{"type", "__paste.follower"}, {"leaderSource", 4}}));
  EXPECT_EQ(response.paste_groups, (std::vector<std::vector<std::size_t>>{{0, 1}}));
}

}  // namespace
}  // namespace tarvel::desktop
