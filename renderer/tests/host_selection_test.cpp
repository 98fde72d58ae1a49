/*
 * Drives the selection functions of a canvas host and checks the two places their results land:
 * the tool state (selection, overlay frames, text editing) and the newest event in the host's
 * queue. Expected payloads are either written out or built a second, plainer way from the same
 * world and compared. The plugin tests share counters and props with descriptors living inside the
 * host, so a test can change what a plugin answers after the host is built and see whether it was
 * asked. Events are never drained here, so each check has to read the back of the queue right
 * after the call it is about.
 */
#include <gtest/gtest.h>

#include <functional>

#include "host_fixture.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

class HostSelection : public ::testing::Test {
 protected:
  // Members initialise in declaration order: `parts` must exist before the plugin set is built
  // from it, and the host before the reference that binds to it.
  HostSelection() {
  }
  // Returns a copy of the newest payload, whatever kind of event it belongs to. The queue must not
  // be empty and that event must carry a payload.
  json last_selection() const { return host.queued_events().back().payload->get(); }
  testing::HostParts parts;
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
};

TEST_F(HostSelection, SelectOneWithItsFrame) {
  const Entity turned = testing::spawn_box(host.world, core::Transform{0, 0, 1, 1, 0.4f}, core::BoundingBox{0, 0, 10, 10});
  select_entity(host, turned);
  ASSERT_EQ(host.tool_state().overlays.size(), 1u);
  const auto& frame = std::get<core::SelectionFrameItem>(host.tool_state().overlays[0]);
  EXPECT_EQ(frame.rotation, 0.4f);
  EXPECT_EQ(frame.rotation_handle, 1);
  EXPECT_EQ(last_selection()["reason"], "toolbar_show");

  (void)host.world.insert(turned, core::NoRotation{});
  // Selecting again is what rebuilds the frame; with the component now present the rotation handle
  // goes from 1 to 0.
  select_entity(host, turned);
  EXPECT_EQ(std::get<core::SelectionFrameItem>(host.tool_state().overlays[0]).rotation_handle, 0);

  select_entity(host, std::nullopt);
  EXPECT_TRUE(host.tool_state().selection.empty());
  EXPECT_TRUE(host.tool_state().overlays.empty());
  EXPECT_EQ(last_selection()["reason"], "toolbar_hide");
  EXPECT_EQ(last_selection()["selection"], json::array());
  EXPECT_TRUE(last_selection()["overall_bounds"].is_null());
}

// An emitted selection event works its geometry out once, for the payload and its completion
// alike: it must say what completing the plain payload says, also when a record of the
// selection does not resolve (a dead entity) and the completion's entities differ.
TEST_F(HostSelection, AnEmittedEventIsThePlainPayloadCompleted) {
  const Entity a = testing::spawn_box(host.world, core::Transform{0, 0, 1, 1, 0.3f}, core::BoundingBox{0, 0, 10, 10});
  const Entity b = testing::spawn_box(host.world, core::Transform{40, 5, 2, 1, 0.3f}, core::BoundingBox{-5, -5, 5, 5});
  const Entity c = testing::spawn_box(host.world, core::Transform{-20, 30, 1, 1, 0}, core::BoundingBox{0, 0, 4, 8});
  const Entity gone = testing::spawn_box(host.world, core::Transform{}, core::BoundingBox{0, 0, 5, 5});
  (void)host.world.world_despawn(gone);
  // Membership is written on both sides, the list on the group and the back reference on each
  // member, so the group cases have real members to resolve.
  const Entity group = host.world.spawn_empty_entity();
  (void)host.world.insert(group, core::Group{});
  (void)host.world.insert(group, core::GroupMembers{{a, c}});
  (void)host.world.insert(a, core::GroupMember{group});
  (void)host.world.insert(c, core::GroupMember{group});
  struct Case {
    const char* name;
    std::vector<Entity> selection;
  };
  const Case cases[] = {
      {"one turned", {a}},          {"a common turn", {a, b}}, {"mixed turns", {a, b, c}},
      {"a dead one", {a, gone, c}}, {"only dead", {gone}},     {"a group", {group}},
      {"a group and a dead one", {group, gone}},
  };
  for (const Case& k : cases) {
    // Emitting takes no list and works from the tool state, while the plain path gets
    // `k.selection` passed in; both must name the same entities for the comparison to mean
    // anything.
    host.tool_state().selection = k.selection;
    const auto geometry = compute_selection_geometry(host, k.selection);
    // The plain event is built and completed without being queued, so the back of the queue after
    // the emit is the emitted one.
    HostEvent plain = selection_payload_json(host, k.selection, geometry, "toolbar_show");
    enrich_selection_event(host, plain);
    emit_selection_event(host, "toolbar_show");
    EXPECT_EQ(last_selection(), plain.payload->get()) << k.name;
  }
}

// Props of every box from a plugin that does not own it, under the keys it declares (or none).
class StyleDescriptor : public scene::IdDescriptor {
 public:
  StyleDescriptor() : IdDescriptor("style") {}
  std::optional<json> element_props(const core::World&, Entity) const override {
    ++asked;
    return json{{"style", {{"from", "style"}}}, {"note", 1}};
  }
  std::span<const std::string_view> element_props_keys() const override {
    // Static, because the returned span only points at the array and must outlive the call.
    static constexpr std::string_view kKeys[] = {"style", "note"};
    return declares ? std::span<const std::string_view>(kKeys) : std::span<const std::string_view>();
  }
  bool declares = true;
  // Mutable so that the const `element_props` can count its calls.
  mutable int asked = 0;
};

class HostSelectionProps : public ::testing::Test {
 protected:
  scene::PluginSet with_style() {
    scene::PluginSet set = testing::default_set_with_box(parts);
    auto d = std::make_unique<StyleDescriptor>();
    // The raw pointer is taken before ownership moves into the set; it stays usable only while the
    // host that receives the set lives.
    style = d.get();
    scene::register_plugin(set, std::move(d));
    return set;
  }
  // The record's ui as merging every other plugin's props under the owner's would give it.
  json plain_ui(Entity e) {
    // Owner {"style": 2} and the other plugin's {"style": {...}, "note": 1} give {"style": 2,
    // "note": 1}: `emplace` leaves a key that is already there, so the owner wins. Owner props
    // that are not an object, such as 5, give way to the merged ones, and stay only when nothing
    // was merged.
    std::optional<json> ui = parts.box->props;
    json merged = json::object();
    for (const auto& [id, d] : host.plugin_descriptors().by_id) {
      if (d.get() == parts.box) continue;
      if (auto props = d->element_props(host.world, e); props && props->is_object())
        for (auto& [k, v] : props->items()) merged[k] = v;
    }
    if (merged.empty()) return ui ? *ui : json(nullptr);
    if (!ui || !ui->is_object()) return merged;
    for (auto& [k, v] : merged.items()) ui->emplace(k, v);
    return *ui;
  }
  testing::HostParts parts;
  // Must be declared before `owned_host`: `with_style()` runs in that member's initialiser and
  // sets this pointer, which a later initialiser would reset to null.
  StyleDescriptor* style = nullptr;
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(with_style());
  CanvasHost& host = *owned_host;
};

// A plugin whose declared keys the owner's props already hold is not asked: its props would
// be dropped anyway. The record must still be what merging everyone's props gives.
TEST_F(HostSelectionProps, AnotherPluginsPropsAreBuiltOnlyWhenSomeOfTheirKeysCanStay) {
  const Entity box = testing::spawn_box(host.world, core::Transform{}, core::BoundingBox{0, 0, 10, 10});
  struct Case {
    const char* name;
    std::optional<json> owner;
    bool declares;
    bool asked;
  };
  const Case cases[] = {
      {"the owner holds every declared key", json{{"style", 2}, {"note", 3}, {"size", 4}}, true, false},
      {"the owner holds one of them", json{{"style", 2}}, true, true},
      {"the owner has no props", std::nullopt, true, true},
      {"the owner's props are not an object", json(5), true, true},
      {"keys not declared", json{{"style", 2}, {"note", 3}}, false, true},
  };
  for (const Case& c : cases) {
    // `parts.box` is the descriptor the host itself holds, so new props take effect without
    // rebuilding the host.
    parts.box->props = c.owner;
    style->declares = c.declares;
    style->asked = 0;
    host.tool_state().selection = {box};
    emit_selection_event(host, "toolbar_show");
    const json record = host.queued_events().back().payload->get()["selection"][0];
    // Checked before `plain_ui`, which calls `element_props` itself and would raise the count.
    EXPECT_EQ(style->asked > 0, c.asked) << c.name;
    // A record without "ui" and one whose "ui" is null count as the same.
    EXPECT_EQ(record.value("ui", json(nullptr)), plain_ui(box)) << c.name;
  }
}

// A host whose selection events nobody reads builds no records for them: every way of
// queuing one leaves only its reason, no plugin is asked for props, and the completed event
// the board snapshot is made from is built whole as before.
TEST_F(HostSelectionProps, WithoutRecordsTheQueuedSelectionEventsHoldOnlyTheirReason) {
  const Entity box = testing::spawn_box(host.world, core::Transform{}, core::BoundingBox{0, 0, 10, 10});
  const std::vector<Entity> one{box};
  host.tool_state().selection = one;
  // Copied while records are still on, as the baseline for the check after they are turned off.
  const json completed = completed_selection_event(host, one, "snapshot").payload->get();
  set_selection_event_records(host, false);
  struct Case {
    const char* name;
    std::function<void()> queue;
    const char* event;
    const char* reason;
  };
  const Case cases[] = {
      {"emitted", [&] { emit_selection_event(host, "toolbar_show"); }, "selection", "toolbar_show"},
      {"an update", [&] { queue_selection_update(host, "viewport_changed"); }, "selection_update", "viewport_changed"},
      {"one selected", [&] { select_entity(host, box); }, "selection", "toolbar_show"},
      {"several selected", [&] { select_entities(host, one); }, "selection", "toolbar_show"},
      {"a tool's records", [&] { emit_host_event(host, selection_event_of(json::array({json{{"id", 1}}}), std::nullopt, "toolbar_show")); },
       "selection", "toolbar_show"},
  };
  for (const Case& c : cases) {
    // Building the baseline, and any earlier case, may have asked the plugin, so each case counts
    // from zero.
    style->asked = 0;
    c.queue();
    ASSERT_FALSE(host.queued_events().empty()) << c.name;
    const HostEvent& queued = host.queued_events().back();
    EXPECT_EQ(queued.name, c.event) << c.name;
    ASSERT_TRUE(queued.payload) << c.name;
    // Whole-object equality: any key besides the reason fails, even an empty selection list.
    EXPECT_EQ(queued.payload->get(), (json{{"reason", c.reason}})) << c.name;
    EXPECT_EQ(style->asked, 0) << c.name;
  }
  // The cases above also select through the host, so the selection is put back before comparing
  // with the baseline.
  host.tool_state().selection = one;
  EXPECT_EQ(completed_selection_event(host, one, "snapshot").payload->get(), completed);
  set_selection_event_records(host, true);
  emit_selection_event(host, "toolbar_show");
  EXPECT_TRUE(host.queued_events().back().payload->get().contains("selection")) << "records again once turned on";
}

// A dead entity must not become the selection.
TEST_F(HostSelection, SelectingADeadEntitySelectsNothing) {
  const Entity gone = testing::spawn_box(host.world, core::Transform{}, core::BoundingBox{0, 0, 5, 5});
  (void)host.world.world_despawn(gone);
  select_entity(host, gone);
  EXPECT_TRUE(selected_entities(host).empty());
  EXPECT_EQ(last_selection()["reason"], "toolbar_hide");
}

TEST_F(HostSelection, SelectManyKeepsTheLiveOnesWithOneUprightFrame) {
  const Entity a = testing::spawn_box(host.world, core::Transform{0, 0, 1, 1, 0.3f}, core::BoundingBox{0, 0, 10, 10});
  const Entity gone = host.world.spawn_empty_entity();
  (void)host.world.world_despawn(gone);
  const std::vector<Entity> list{a, gone};
  select_entities(host, list);
  // The dead handle is dropped, yet the one survivor still gets the frame for several: mode 3,
  // upright although the box is turned by 0.3, and no rotation handle.
  EXPECT_EQ(selected_entities(host), (std::vector<Entity>{a}));
  const auto& frame = std::get<core::SelectionFrameItem>(host.tool_state().overlays.at(0));
  EXPECT_EQ(frame.handle_mode, 3);
  EXPECT_EQ(frame.rotation, 0.0f);
  EXPECT_EQ(frame.rotation_handle, 0);
  const std::vector<Entity> dead{gone};
  // With no live entity left the result is the same as clearing the selection.
  select_entities(host, dead);
  EXPECT_EQ(last_selection()["reason"], "toolbar_hide");
}

TEST_F(HostSelection, StableIdsOnDemand) {
  const Entity e = host.world.spawn_empty_entity();
  EXPECT_FALSE(ensure_entity_stable_id(host, e)) << "no client id yet";
  host.client_ids.set_client_ordinal(3);
  const auto id = ensure_entity_stable_id(host, e);
  ASSERT_TRUE(id);
  // Asking twice must give the same id, or references already handed out would no longer match.
  EXPECT_EQ(ensure_entity_stable_id(host, e), id);
  EXPECT_EQ(host.world.resolve_entity(*id), e);
  EXPECT_FALSE(host.world.pending().contains(e));
}

TEST_F(HostSelection, TextEditingOfAnElementWithoutText) {
  const Entity e = testing::spawn_box(host.world, core::Transform{}, core::BoundingBox{0, 0, 5, 5});
  // A refusal still has an effect: the entity was not selected before the call and is afterwards,
  // while no editing state is left behind.
  EXPECT_FALSE(begin_inline_text_edit(host, e, "x"));
  EXPECT_EQ(selected_entities(host), (std::vector<Entity>{e})) << "still selected";
  EXPECT_TRUE(host.tool_state().editing.empty());
  EXPECT_FALSE(active_text_edit_state(host));
}

}  // namespace
}  // namespace tarvel::renderer
