// A board frame on an injected clock: frame resources, remote previews for
// one frame only, the frame loop's update triggers, live-set limits, the
// drag cache's outside changes and the perf lines.

#include <gtest/gtest.h>

#include <cstdio>

#include "host_fixture.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/outgoing_events.hpp"
#include "tarvel/core/pending_component_edits.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/utils/log.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

// A box kind whose size follows apply_size, as resizable elements do.
class SizedBehavior : public core::ElementBehavior {
 public:
  // Keeps the min corner and moves the max corner, so a box of (0, 0)-(40, 30) given 90 by 70
  // becomes (0, 0)-(90, 70). An entity without a box is left alone rather than given one.
  void apply_size(float w, float h, std::uint8_t, core::World& world, Entity e) const override {
    if (const auto* b = world.get<core::BoundingBox>(e)) {
      (void)world.insert(e, core::BoundingBox{b->min_x, b->min_y, b->min_x + w, b->min_y + h});
    }
  }
};

// Drives whole frames without a GPU target, on a clock the tests move by hand. Since no render
// pass runs, nothing clears the change tracker between frames, and tests that count work reset it
// themselves.
class HostFrame : public ::testing::Test {
 protected:
  HostFrame() {
    // Goes in at the front, ahead of the plain behaviour that the box descriptor registered for
    // the same entities, so that remote resizes reach apply_size above.
    host.plugin_set()->element_behaviors.insert(host.plugin_set()->element_behaviors.begin(),
                                              {[](const core::World& w, Entity e) {
                                                 const auto* t = w.get<core::EntityType>(e);
                                                 return t && t->name == "box";
                                               },
                                               std::make_shared<SizedBehavior>()});
    // The lambda reads the member at each call, so a test advances time by adding milliseconds to
    // now.
    host.now_ms = [this] { return now; };
    resize_viewport(host, 800, 600, 1.0f, 800, 600);
    host.tool_manager.set_active_tool("select", host.world, host.behaviors(), host.component_registry,
                                      &host.plugin_descriptors());
  }
  // The empty view means the frame has no target.
  FrameReport frame() { return host_frame_update(host, gpu::TextureView{}, 800, 600); }
  // The stable id is the number by which remote previews and commits name the entity. The box
  // stands at (10, 20) and measures 40 by 30, which later checks rely on.
  Entity box_with_id(std::uint64_t id) {
    const Entity e = testing::spawn_box(host.world, core::Transform{10, 20}, core::BoundingBox{0, 0, 40, 30});
    host.world.bind_stable_id(id, e);
    return e;
  }
  // The last two arguments are points on the clock, not ages. A second call for the same user
  // replaces the first.
  void preview(const std::string& user, json p, double updated, double moved) {
    host.remote_previews[user] = RemotePreview{user, utils::JsonBox(std::move(p)), updated, moved};
  }

  // Declared before the host on purpose: creating the host fills it, and members are destroyed in
  // reverse order, so the call list is still there when the recorder goes.
  testing::HostParts parts;
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  // Starts far from zero so that the first frame sees a huge step.
  double now = 1'000'000.0;
};

TEST_F(HostFrame, FrameDeltaIsClamped) {
  frame();  // the first frame comes after a "pause" since 0
  EXPECT_FLOAT_EQ(host.world.resources().get<core::FrameDelta>()->seconds, 0.05f);
  frame();  // the same millisecond
  EXPECT_FLOAT_EQ(host.world.resources().get<core::FrameDelta>()->seconds, 1.0f / 240.0f);
  now += 16;
  frame();
  EXPECT_FLOAT_EQ(host.world.resources().get<core::FrameDelta>()->seconds, 0.016f);
  const auto* view = host.world.resources().get<core::CameraView>();
  ASSERT_NE(view, nullptr);
  // Half of the 800 by 600 viewport set in the constructor.
  EXPECT_FLOAT_EQ(view->half_width, 400);
  EXPECT_FLOAT_EQ(view->half_height, 300);
}

// A preview has two ages, since its last update and since its last movement, and the mode decides
// which limits apply. The cases sit on either side of those limits.
TEST_F(HostFrame, RemotePreviewsExpireByMode) {
  struct Case {
    const char* mode;  // nullptr: no "mode" key, which means "cursor"
    double updated_ago;
    double moved_ago;
    bool kept;
  };
  // The resize case is dropped although it was updated 100 ms ago, because it last moved 31 s ago;
  // a cursor with the same two ages stays. For a laser the update age decides, between 900 and
  // 1500 ms, and for a move the limit lies between 4 and 6 s.
  const Case cases[] = {
      {"move", 6000, 6000, false},      {"move", 4000, 4000, true},     {nullptr, 20 * 60000, 20 * 60000, true},
      {"select", 31 * 60000, 0, false}, {"laser", 1500, 0, false},      {"laser", 900, 0, true},
      {"resize", 100, 31000, false},    {"cursor", 100, 31000, true},
  };
  // Each case gets its own user, so a single frame judges them all; the second loop starts again
  // from 0 to find the same names.
  int i = 0;
  for (const auto& c : cases) {
    json p = json::object();
    if (c.mode) p["mode"] = c.mode;
    preview("user" + std::to_string(i++), p, now - c.updated_ago, now - c.moved_ago);
  }
  frame();
  i = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(host.remote_previews.contains("user" + std::to_string(i++)), c.kept)
        << (c.mode ? c.mode : "(none)") << " " << c.updated_ago;
  }
}

// Applies and restores by hand first, to look at the state in between, and then runs a full frame
// to show that it does the same pair of steps.
TEST_F(HostFrame, RemotePreviewHoldsForOneFrameAndLeavesTheWorldAsItWas) {
  const Entity e = box_with_id(7);
  const Entity dragged = box_with_id(8);
  // Marks this entity as dragged locally. The remote record for id 8 below must lose against it.
  host.tool_state().preview_transforms.emplace(dragged, core::Transform{500, 500});
  // One usable record, one for the locally dragged entity, and three to be skipped: an id bound to
  // nothing, an id given as a string, and an element that is no object.
  preview("u", {{"mode", "resize"},
                {"transforms", json::array({{{"entity", 7}, {"position", {1, 2}}, {"width", 90}, {"height", 70}},
                                            {{"entity", 8}, {"position", {3, 4}}},
                                            {{"entity", 999}, {"position", {3, 4}}},
                                            {{"entity", "7"}},
                                            "junk"})}},
          now, now);
  // Copies rather than pointers, because the remote resize rewrites the component in place.
  const core::BoundingBox box_before = *host.world.get<core::BoundingBox>(e);
  const core::Transform t_before = *host.world.get<core::Transform>(e);

  // During the frame the plugins see the remote transform and size.
  const AppliedRemotePreviews applied = apply_remote_previews(host, now);
  // The record carries a position but no scale or rotation, and the result has scale 1 and
  // rotation 0.
  EXPECT_EQ(host.tool_state().preview_transforms.at(e), (core::Transform{1, 2, 1, 1, 0}));
  // The size is written into the world's own component through apply_size, which is why it has to
  // be put back afterwards.
  EXPECT_EQ(host.world.get<core::BoundingBox>(e)->width(), 90);
  // The local drag is untouched.
  EXPECT_EQ(host.tool_state().preview_transforms.at(dragged), (core::Transform{500, 500}));

  // Takes the value returned by apply_remote_previews, so the two calls form a pair within a
  // frame.
  restore_remote_previews(host, applied);
  EXPECT_FALSE(host.tool_state().preview_transforms.contains(e));
  EXPECT_EQ(*host.world.get<core::BoundingBox>(e), box_before) << "a remote resize never stays in the world";
  EXPECT_EQ(*host.world.get<core::Transform>(e), t_before);
  EXPECT_EQ(host.tool_state().preview_transforms.at(dragged), (core::Transform{500, 500}));

  // A whole frame ends the same way.
  frame();
  EXPECT_EQ(*host.world.get<core::BoundingBox>(e), box_before);
  EXPECT_FALSE(host.tool_state().preview_transforms.contains(e));
  // The host still remembers the entity after the frame, although its preview transform is gone.
  // That memory is what lets it mark the entity once the remote preview stops.
  EXPECT_TRUE(internals(host).applied_remote_transforms.contains(e));

  // Once the preview is gone the entity is redrawn at its own transform.
  host.remote_previews.clear();
  // Emptied so that the mark checked below can come from the next call alone.
  host.world.tracker().changed.clear();
  (void)apply_remote_previews(host, now);
  EXPECT_TRUE(host.world.tracker().changed.contains(e));
  EXPECT_TRUE(internals(host).applied_remote_transforms.empty());
}

// The marquee was there before the frame and must survive it, while the item a hook adds during
// the frame must not. Without the cut, the hook's fills would pile up frame after frame.
TEST_F(HostFrame, OverlayItemsOfTheFrameAreCutBack) {
  host.tool_state().overlays.push_back(core::MarqueeRect{});
  struct Hook : scene::EditPreviewHook {
    void resolve_edit_preview(core::World&, core::ToolState& s) const override { s.overlays.push_back(core::DropFill{}); }
  };
  host.plugin_set()->edit_preview_hooks.push_back(std::make_unique<Hook>());
  frame();
  ASSERT_EQ(host.tool_state().overlays.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<core::MarqueeRect>(host.tool_state().overlays[0]));
}

TEST_F(HostFrame, UpdatePhaseRunsOnlyWhenAsked) {
  // Both counters search the recorder's list for an exact entry, and the list is not cleared, so
  // the checks compare running totals.
  auto updates = [&] { return std::ranges::count(parts.calls, std::string("box.update_world")); };
  auto attaches = [&] { return std::ranges::count(parts.calls, std::string("box.attach_world")); };
  frame();
  EXPECT_EQ(attaches(), 1);
  // Taken as a baseline, so the test does not depend on how many updates the first frame makes.
  const auto after_first = updates();
  now += 16;
  frame();
  now += 16;
  frame();
  EXPECT_EQ(updates(), after_first) << "an idle frame updates no plugin";
  EXPECT_EQ(attaches(), 1);

  parts.recorder->animating = true;
  now += 16;
  frame();
  now += 16;
  frame();
  EXPECT_EQ(updates(), after_first + 2) << "an animating plugin is updated every frame";
  parts.recorder->animating = false;

  // A structural change (a spawn) updates every plugin once.
  const Entity spawned = testing::spawn_box(host.world, core::Transform{}, core::BoundingBox{0, 0, 1, 1});
  now += 16;
  frame();
  // Two updates from the animating frames plus one from the spawn.
  EXPECT_EQ(updates(), after_first + 3);
  // Without the reset the spawn would still be in the tracker, and the following frames would
  // count as changed.
  host.world.tracker() = {};  // as a frame with a target leaves it

  // With the view still, only a new pointer target asks the plugins whether they want an update.
  auto asks = [&] { return std::ranges::count(parts.calls, std::string("box.wants_update")); };
  const auto asked = asks();
  now += 16;
  frame();
  EXPECT_EQ(asks(), asked) << "an idle frame asks nobody";
  // Writes the hover target straight into the resource, with no pointer input, so the target is
  // the one thing that differs from the idle frame before.
  host.world.resources().get<core::PointerTargetState>()->target = spawned;
  now += 16;
  frame();
  EXPECT_GT(asks(), asked) << "a hover change asks";
  const auto after_hover = asks();
  now += 16;
  frame();
  EXPECT_EQ(asks(), after_hover) << "the same target again asks nobody";
  // The total is unchanged since the spawn: asking alone does not count as an update.
  EXPECT_EQ(updates(), after_first + 3) << "the box answers no and is not updated";
}

// The voting's badges come from a world system that reads the host setting "voting", which no
// render plugin owns: the frame after the setting changes runs the systems, idle frames do not.
TEST_F(HostFrame, AHostSettingChangeRunsTheWorldSystemsOnce) {
  // Counts its runs, which shows whether the update phase reached the world systems.
  struct CountingSystem : core::systems::WorldSystem {
    int runs = 0;
    void run(core::World&, core::ToolState&) override { ++runs; }
    std::string_view name() const override { return "counting"; }
  };
  auto owned = std::make_unique<CountingSystem>();
  // Taken before the move; the plugin set owns the system from then on.
  CountingSystem* system = owned.get();
  host.plugin_set()->world_systems.push_back(std::move(owned));
  frame();
  host.world.tracker() = {};  // as a frame with a target leaves it
  const int before = system->runs;
  now += 16;
  frame();
  EXPECT_EQ(system->runs, before) << "an idle frame runs no system";
  set_host_setting(host, "voting", json{{"status", "active"}});
  now += 16;
  frame();
  EXPECT_EQ(system->runs, before + 1);
  // Reset again so that a second run could not be blamed on leftover marks. The setting counts
  // once, and the next frame is idle.
  host.world.tracker() = {};
  now += 16;
  frame();
  EXPECT_EQ(system->runs, before + 1);
}

// The slow system moves the injected clock itself, so the measured time is exact and does not
// depend on the machine: 3.99 ms writes no line, 4.0 ms does.
TEST_F(HostFrame, PerfLineFromExactlyFourMilliseconds) {
  std::vector<std::string> lines;
  // The sink keeps debug lines of the runtime target and ignores the rest. The previous sink is
  // put back at the end, because this one refers to a local vector.
  auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view target, std::string_view text) {
    if (level == utils::LogLevel::Debug && target == kRuntimeLogTarget) lines.emplace_back(text);
  });
  utils::set_log_level(utils::LogLevel::Debug);
  struct SlowSystem : core::systems::WorldSystem {
    double* clock;
    double cost;
    void run(core::World&, core::ToolState&) override { *clock += cost; }
    std::string_view name() const override { return "slow"; }
  };
  auto slow = std::make_unique<SlowSystem>();
  SlowSystem* system = slow.get();
  // Points at the fixture's clock, the same value the host reads through now_ms.
  system->clock = &now;
  host.plugin_set()->world_systems.push_back(std::move(slow));
  parts.recorder->animating = true;  // keeps the update phase running

  // The system was appended last, so its index is the size less one. The log line carries that
  // index.
  const std::size_t index = host.plugin_set()->world_systems.size() - 1;
  struct Case {
    double cost;
    bool written;
  };
  for (const Case c : {Case{3.99, false}, Case{4.0, true}}) {
    system->cost = c.cost;
    lines.clear();
    now += 16;
    frame();
    char took[32];
    std::snprintf(took, sizeof took, "%.2f", c.cost);
    const std::string expected = "perf late_world_system took " + std::string(took) + "ms index=" +
                                 std::to_string(index) +
                                 " type=alloc::boxed::Box<dyn tarvel_core::systems::WorldSystem>";
    // The whole text is compared, with the time printed to two decimals, as in "4.00ms". A change
    // of wording in the log line breaks this on purpose.
    EXPECT_EQ(std::ranges::count(lines, expected), c.written ? 1 : 0) << c.cost;
    // The phase's total includes the slow system.
    EXPECT_EQ(std::ranges::any_of(lines, [](const std::string& l) { return l.starts_with("perf update_plugins_world"); }),
              c.written)
        << c.cost;
  }
  utils::set_log_sink(previous);
}

// Calls the check directly with a hand-made tracker. A change counts as outside when it touches an
// entity not in the live set, or when the tracker says everything changed.
TEST_F(HostFrame, OutsideChangesForceANewStaticCapture) {
  const Entity live_e = box_with_id(1);
  const Entity other = box_with_id(2);
  const std::unordered_set<Entity> live{live_e};
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing; the
    // entities come in as arguments.
    void (*change)(core::ChangeTracker&, Entity live_e, Entity other);
    bool outside;
  };
  const Case cases[] = {
      {"nothing", [](core::ChangeTracker&, Entity, Entity) {}, false},
      {"a live entity changed", [](core::ChangeTracker& t, Entity l, Entity) { t.mark_changed<core::Transform>(l); },
       false},
      {"a component of another entity (a remote edit)",
       [](core::ChangeTracker& t, Entity, Entity o) { t.mark_changed<core::BoundingBox>(o); }, true},
      {"a spawn outside", [](core::ChangeTracker& t, Entity, Entity o) { t.spawned.insert(o); }, true},
      {"a despawn outside", [](core::ChangeTracker& t, Entity, Entity o) { t.despawned.insert(o); }, true},
      {"a live spawn", [](core::ChangeTracker& t, Entity l, Entity) { t.spawned.insert(l); }, false},
      {"everything", [](core::ChangeTracker& t, Entity, Entity) { t.everything_changed = true; }, true},
  };
  for (const auto& c : cases) {
    // A fresh tracker per case keeps the marks of one from leaking into the next.
    core::ChangeTracker tracker;
    c.change(tracker, live_e, other);
    EXPECT_EQ(drag_cache_outside_change(tracker, live), c.outside) << c.name;
  }
}

// The wheel sets the flag, and frames clear it after a rest: 100 ms after the input it still
// stands, at 350 ms it is gone.
TEST_F(HostFrame, CameraMovingFlagSettlesInTheFrameUpdate) {
  const Entity e = box_with_id(3);
  host.tool_state().selection.push_back(e);
  WheelInput w;
  w.x = 400;
  w.y = 300;
  w.delta_y = 40;
  host_handle_input(host, w);
  ASSERT_TRUE(host.camera_moving);
  now += 100;
  frame();
  EXPECT_TRUE(host.camera_moving);
  std::vector<std::string> reasons;
  // Installed after the first frame, so the list holds the reasons sent while settling and none
  // from the wheel input.
  host.event_callback = [&](HostEvent ev) {
    if (ev.name == "selection") reasons.push_back(ev.payload->get().value("reason", ""));
  };
  now += 250;
  frame();
  EXPECT_FALSE(host.camera_moving);
  EXPECT_EQ(reasons, (std::vector<std::string>{"toolbar_show"}));
}

// Commits of the frames as the desktop receives them.
class HostFrameEdits : public HostFrame {
 protected:
  // Events are moved into a list that the tests read after the frame, in the order they were sent.
  HostFrameEdits() {
    host.event_callback = [this](HostEvent ev) { events.push_back(std::move(ev)); };
  }
  // Picks the payloads of "world_commit" events. Each call walks the whole list again, so the
  // count covers all commits since the events were last cleared.
  std::vector<json> commits() const {
    std::vector<json> out;
    for (const auto& ev : events)
      if (ev.name == "world_commit") out.push_back(ev.payload->get());
    return out;
  }
  std::vector<HostEvent> events;
};

// Every noted change restarts the wait. The last one falls at 400 ms and the loop ends at 500, so
// adding 199 gives 299 ms of rest, one short of the 300 that commits.
TEST_F(HostFrameEdits, AComponentEditIsCommittedOnceItHasRested) {
  const Entity e = box_with_id(7);
  const json before = {{"type", "transform"}, {"position", {0, 0}}, {"rotation", 0}, {"scale", {1, 1}}};
  const json typing = {{"type", "transform"}, {"position", {5, 5}}};
  // Changed every 100 ms: nothing is committed while it changes, and frames keep coming.
  for (int i = 0; i < 5; ++i) {
    core::note_component_edit(host.world, e, before, typing);
    // Cleared before the frame so that a true value afterwards must have been set by the frame,
    // which has to keep the loop going while an edit waits.
    host.redraw_requested = false;
    frame();
    EXPECT_TRUE(host.redraw_requested) << i;
    now += 100;
  }
  EXPECT_TRUE(commits().empty());
  now += 199;  // 299 ms after the last change
  frame();
  EXPECT_TRUE(commits().empty());
  now += 1;
  host.redraw_requested = false;
  // These frames have no target, so no render pass clears the tool state's changed flag.
  host.tool_state().changed = false;
  frame();
  EXPECT_FALSE(host.redraw_requested);
  // The entry leaves the list with its commit; otherwise the next frame would send it again.
  EXPECT_TRUE(host.world.resources().get<core::PendingComponentEdits>()->entries.empty());
  const auto all = commits();
  ASSERT_EQ(all.size(), 1u);
  const json& action = all[0]["actions"][0];
  ASSERT_EQ(action["forward"].size(), 1u);
  EXPECT_EQ(action["forward"][0]["type"], "set_component");
  // The commit names the entity by its stable id, not by its bits in this world.
  EXPECT_EQ(action["forward"][0]["entity"], 7);
  // The after value is read again from the world: the box stands at (10, 20).
  EXPECT_EQ(action["forward"][0]["component"]["position"], json({10.0, 20.0}));
  // Five changes were noted and one action came out, and its inverse leads back to the value from
  // before them.
  EXPECT_EQ(action["inverse"][0]["component"], before);
  frame();
  EXPECT_EQ(commits().size(), 1u) << "committed once";
}

// Undo has to run backwards: the forward list holds the side command and then the edit, the
// inverse list undoes the edit first and then the side command.
TEST_F(HostFrameEdits, FlushNowCommitsAtOnceWithTheSideCommandsAround) {
  const Entity e = box_with_id(7);
  const json before = {{"type", "no-such-kind"}, {"v", 1}};
  const json after = {{"type", "no-such-kind"}, {"v", 2}};
  // The last argument asks for the commit in the next frame, without the rest period. The clock is
  // not moved in this test.
  core::note_component_edit(host.world, e, before, after, true);
  const json side_forward = {{"type", "remove_component"}, {"entity", e.to_bits()}, {"component_type", "x"}};
  const json side_inverse = {{"type", "add_component"}, {"entity", e.to_bits()}, {"component", {{"type", "x"}}}};
  host.world.resources().insert(core::SideCommands{{{e, core::SideCommandLists{{side_forward}, {side_inverse}}}}});
  frame();
  const auto all = commits();
  ASSERT_EQ(all.size(), 1u);
  const json& action = all[0]["actions"][0];
  ASSERT_EQ(action["forward"].size(), 2u);
  EXPECT_EQ(action["forward"][0]["type"], "remove_component");
  EXPECT_EQ(action["forward"][1]["component"], after) << "a type the registry does not know stays as it was";
  ASSERT_EQ(action["inverse"].size(), 2u);
  EXPECT_EQ(action["inverse"][0]["component"], before);
  EXPECT_EQ(action["inverse"][1]["type"], "add_component");
  // The side commands are used up by the commit, so a later edit of the entity does not carry them
  // again.
  EXPECT_TRUE(host.world.resources().get<core::SideCommands>()->by_entity.empty());
}

TEST_F(HostFrameEdits, NonPositiveDelayMeans300Ms) {
  const Entity e = box_with_id(7);
  core::note_component_edit(host.world, e, json::object(), {{"type", "no-such-kind"}});
  // Set after the edit was noted, since that call creates the resource. The limit is then tested
  // from both sides, at 299 and at 300 ms.
  host.world.resources().get<core::PendingComponentEdits>()->delay_ms = -5;
  frame();
  now += 299;
  frame();
  EXPECT_TRUE(commits().empty());
  now += 1;
  frame();
  EXPECT_EQ(commits().size(), 1u);
}

// Two events show the order, and a second frame shows that the queue was emptied and nothing is
// sent twice.
TEST_F(HostFrameEdits, OutgoingPluginEventsLeaveInOrder) {
  core::push_outgoing_event(host.world, HostEvent{"plugin_one", utils::JsonBox(json{{"n", 1}})});
  core::push_outgoing_event(host.world, HostEvent{"plugin_two", utils::JsonBox(json{{"n", 2}})});
  frame();
  std::vector<std::string> names;
  for (const auto& ev : events)
    if (ev.name.starts_with("plugin_")) names.push_back(ev.name);
  EXPECT_EQ(names, (std::vector<std::string>{"plugin_one", "plugin_two"}));
  EXPECT_TRUE(core::get_outgoing_events(host.world)->events.empty());
  // Drops what the first frame delivered, so anything found below was sent by the second.
  events.clear();
  frame();
  EXPECT_TRUE(std::ranges::none_of(events, [](const HostEvent& ev) { return ev.name.starts_with("plugin_"); }));
}

TEST_F(HostFrame, RemoteHandleEditHoldsForOneFrameUnlessALocalOneExists) {
  const Entity e = box_with_id(7);
  // The record names the entity by stable id 7; the preview read back resolves to the entity
  // itself. The handle id 0x0102 does not fit in one byte, so a narrowed id would show.
  preview("u", {{"mode", "handle"}, {"handle_edit", {{"entity", 7}, {"handle_id", 0x0102}, {"position", {3, 4}}}}},
          now, now);
  const AppliedRemotePreviews applied = apply_remote_previews(host, now);
  const auto seen = core::get_handle_edit_preview(host.tool_state());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->entity(), e);
  EXPECT_EQ(seen->handle_id, 0x0102u);
  EXPECT_EQ(seen->x, 3.0f);
  EXPECT_EQ(seen->y, 4.0f);
  restore_remote_previews(host, applied);
  // Removed by the restore step, because it was the remote record that had put it there.
  EXPECT_FALSE(host.tool_state().has_named(core::kHandleEditPreviewKey));

  // A whole frame ends the same way.
  frame();
  EXPECT_FALSE(host.tool_state().has_named(core::kHandleEditPreviewKey));

  // The local user's own handle edit is never replaced nor removed.
  const core::HandleEditPreview local{e.generation(), e.index(), 5, 9, 9};
  // The remote record for the same entity is still in the map during the next frame, so the two
  // compete, and handle 5 at (9, 9) has to win.
  core::set_handle_edit_preview(host.tool_state(), local);
  frame();
  const auto kept = core::get_handle_edit_preview(host.tool_state());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->handle_id, 5u);
  EXPECT_EQ(kept->x, 9.0f);

  // Bad records give nothing.
  host.tool_state().remove_named(core::kHandleEditPreviewKey);
  // In turn: a negative handle id, an entity id bound to nothing, a fractional handle id, and a
  // record without an entity.
  for (const json& bad : {json{{"entity", 7}, {"handle_id", -1}}, json{{"entity", 999}, {"handle_id", 1}},
                          json{{"entity", 7}, {"handle_id", 1.5}}, json{{"handle_id", 1}}}) {
    // Uses the same user each time, so the bad record replaces the one before it and stands alone
    // in the map.
    preview("u", {{"mode", "handle"}, {"handle_edit", bad}}, now, now);
    (void)apply_remote_previews(host, now);
    EXPECT_FALSE(host.tool_state().has_named(core::kHandleEditPreviewKey)) << bad.dump();
  }
}

}  // namespace
}  // namespace tarvel::renderer
