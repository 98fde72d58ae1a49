// The frame world system on a real World: title placement across zooms,
// refresh triggers, title commits into history, and membership.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include <functional>

#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/plugins/frame/factory.hpp"
#include "tarvel/plugins/frame/system.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using core::BoundingBox;
using core::Transform;
using plugin_frame::Frame;
using plugin_frame::FrameContent;
using plugin_text::TextBoxContent;

// Holds a World and one FrameWorldSystem that lives as long as it, so what the system keeps
// between passes, such as the last zoom and the cached frame list, carries over from one step() to
// the next. Tests change the world, call step() and read the components back.
struct Board {
  core::World world;
  plugin_frame::FrameWorldSystem system;

  // x and y are the frame's centre: frame(50, 50, 100, 100) covers (0,0)-(100,100). The title
  // entity exists as soon as this returns, before any step().
  core::Entity frame(float x, float y, float w, float h, const std::string& title = "F") {
    const core::Entity e = world.spawn_empty_entity();
    EXPECT_TRUE(plugin_frame::frame_insert_from_json(
        world, e, {{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"title", title}}));
    return e;
  }
  // Takes two corners, unlike frame(), and stores a centre with a box around it: (0, 40, 100, 60)
  // becomes a Transform at (50, 50) and a box from (-50, -10) to (50, 10). The first corner must
  // be the smaller one.
  core::Entity element(float x0, float y0, float x1, float y1) {
    const core::Entity e = world.spawn_empty_entity();
    (void)world.insert(e, Transform{(x0 + x1) / 2, (y0 + y1) / 2, 1, 1, 0, 0});
    (void)world.insert(e, BoundingBox{-(x1 - x0) / 2, -(y1 - y0) / 2, (x1 - x0) / 2, (y1 - y0) / 2});
    return e;
  }
  // x and y are the new centre, not a distance. The entity needs a Transform already, and the
  // explicit mark records the write in the tracker for the next pass.
  void move(core::Entity e, float x, float y) {
    auto* t = world.get_mut<Transform>(e);
    t->x = x;
    t->y = y;
    world.tracker().mark_changed<Transform>(e);
  }
  // One frame of the loop: the system runs, then the host's render clears the tracker.
  void step() {
    system.frame_world_system(world);
    // This also drops the marks the system made during its own pass, so the next pass starts with
    // just the changes a test makes in between. A test that wants to read the marks has to call
    // the system directly.
    world.tracker() = {};
  }
  // Membership is stored on the member, in its FrameContent; an entity without that component
  // belongs to no frame.
  std::optional<core::Entity> member_of(core::Entity e) const {
    if (const auto* c = world.get<FrameContent>(e)) return c->frame;
    return std::nullopt;
  }
  // Valid just for a living frame whose title_text is set, since both are dereferenced unchecked.
  // The result may name a dead entity if the title was despawned.
  core::Entity title(core::Entity f) const { return *world.get<Frame>(f)->title_text; }
  // Until this is called the world has no CameraZoom, and the title box is as wide as at zoom 1.
  void zoom(float z) { world.resources().insert(core::CameraZoom{z}); }
};

TEST(FrameSystem, TitleKeepsItsScreenSizeAcrossZooms) {
  struct Case {
    float zoom;
    BoundingBox box;
    float scale;
    float y;
  };
  // The box is the frame width times the zoom, and the scale is 1 / zoom, so in world units the
  // title stays 400 wide. Its height of 40 becomes 40 / zoom: 20 at zoom 2 and 80 at zoom 0.5. The
  // title sits on the frame's top edge at -150, hence y is -170 or -230, and x is the left edge,
  // -200.
  const Case cases[] = {{2.0f, {0, 0, 800, 40}, 0.5f, -150 - 20}, {0.5f, {0, 0, 200, 40}, 2.0f, -150 - 80}};
  for (const auto& c : cases) {
    Board b;
    const core::Entity f = b.frame(0, 0, 400, 300);
    b.zoom(c.zoom);
    b.step();
    const core::Entity t = b.title(f);
    EXPECT_EQ(*b.world.get<BoundingBox>(t), c.box) << c.zoom;
    EXPECT_EQ(*b.world.get<Transform>(t), (Transform{-200, c.y, c.scale, c.scale, 0, 0})) << c.zoom;
    EXPECT_EQ(b.world.get<TextBoxContent>(t)->box_width, c.box.max_x);
    EXPECT_TRUE(b.world.has<core::PreviewParentOnly>(t));
    EXPECT_EQ(b.system.last_zoom(), c.zoom);
  }
}

TEST(FrameSystem, ZoomStepsBelowTheToleranceRefreshNothing) {
  Board b;
  const core::Entity f = b.frame(0, 0, 400, 300);
  b.step();
  const core::Entity t = b.title(f);
  // A step of 0.00005 is under the tolerance, so the box keeps its 400. The next zoom, 1.0002, is
  // over it and gives 400 * 1.0002 = 400.08.
  b.zoom(1.00005f);
  b.step();
  EXPECT_EQ(b.world.get<BoundingBox>(t)->max_x, 400.0f);
  b.zoom(1.0002f);
  b.step();
  EXPECT_FLOAT_EQ(b.world.get<BoundingBox>(t)->max_x, 400.08f);
}

TEST(FrameSystem, BoxWidthTolerance) {
  Board b;
  const core::Entity f = b.frame(0, 0, 400, 300);
  b.step();
  const core::Entity t = b.title(f);
  // A stored width 0.4 away from the wanted 400 is left alone, and one 0.6 away is put back to
  // 400. This keeps tiny differences from marking the text as changed.
  for (const auto& [off, updated] : std::initializer_list<std::pair<float, bool>>{{0.4f, false}, {0.6f, true}}) {
    auto* c = b.world.get_mut<TextBoxContent>(t);
    c->box_width = 400 + off;
    c->needs_layout = false;
    // The mark on the frame makes the pass look at its title again; neither the zoom nor the
    // frame's size has changed.
    b.world.tracker().mark_changed<Frame>(f);
    // Runs the system without step(), which would clear the tracker before the check below can
    // read it.
    b.system.frame_world_system(b.world);
    EXPECT_EQ(b.world.get<TextBoxContent>(t)->box_width, updated ? 400.0f : 400 + off);
    EXPECT_EQ(b.world.tracker().changed_by_type[ecs::component_id<TextBoxContent>()].contains(t), updated) << off;
    b.world.tracker() = {};
  }
}

TEST(FrameSystem, TitleCommitQueuesOneHistoryRecord) {
  Board b;
  const core::Entity f = b.frame(0, 0, 400, 300, "Old");
  b.step();
  auto* c = b.world.get_mut<TextBoxContent>(b.title(f));
  c->blocks = plugin_frame::title_text_paragraphs("New");
  // The flag tells the system that the edit is finished. With it and the mark on the title's
  // content, the pass copies the text into Frame::title, queues the history record and resets the
  // flag.
  c->committed_by_editor = true;
  b.world.tracker().mark_changed<TextBoxContent>(b.title(f));
  b.step();
  EXPECT_EQ(b.world.get<Frame>(f)->title, "New");
  const auto* pending = b.world.resources().get<core::PendingCommands>();
  ASSERT_NE(pending, nullptr);
  ASSERT_EQ(pending->items.size(), 1u);
  const json& record = pending->items[0];
  // Both directions are set_component commands' payloads for the whole frame, not just the title,
  // so either can be applied by itself.
  const json& fwd = record["forward"][0];
  const json& inv = record["inverse"][0];
  EXPECT_EQ(fwd["type"], "set_component");
  EXPECT_EQ(fwd["entity"], f.to_bits());
  EXPECT_EQ(fwd["component"]["title"], "New");
  EXPECT_EQ(inv["component"]["title"], "Old");
  json a = fwd["component"], bb = inv["component"];
  // With the title taken out the two components must be equal, which shows that undoing a rename
  // brings back no other field.
  a.erase("title");
  bb.erase("title");
  EXPECT_EQ(a, bb);
  EXPECT_FALSE(b.world.get<TextBoxContent>(b.title(f))->committed_by_editor);

  // Committing the same text again queues nothing.
  c = b.world.get_mut<TextBoxContent>(b.title(f));
  // The pass had reset the flag, so it is set again to repeat the commit with the text unchanged.
  c->committed_by_editor = true;
  b.world.tracker().mark_changed<TextBoxContent>(b.title(f));
  b.step();
  // Nothing in this test empties the queue, so the count of 1 is the record of the first commit.
  EXPECT_EQ(b.world.resources().get<core::PendingCommands>()->items.size(), 1u);
}

TEST(FrameSystem, MembershipByOverlap) {
  Board b;
  const core::Entity f = b.frame(50, 50, 100, 100);  // (0,0)-(100,100)
  // Exactly half of this element, x 50 to 100 of 50 to 150, lies in the frame, and that is not
  // enough. The next one starts at 49, has 51 % inside and joins.
  const core::Entity half = b.element(50, 0, 150, 100);
  const core::Entity more = b.element(49, 0, 149, 100);
  // Zero width means zero area, so there is no share to compare and the element stays out although
  // it lies within the frame.
  const core::Entity flat = b.element(10, 10, 10, 90);
  const core::Entity grouped = b.element(10, 10, 20, 20);
  (void)b.world.insert(grouped, core::GroupMember{b.world.spawn_empty_entity()});
  b.step();
  EXPECT_EQ(b.member_of(half), std::nullopt);
  EXPECT_EQ(b.member_of(more), f);
  // Joining also makes the element a Follower of the frame. Both components have to go together
  // when it leaves, as checked after the move.
  EXPECT_EQ(b.world.get<core::Follower>(more)->leader, f);
  EXPECT_EQ(b.member_of(flat), std::nullopt);
  EXPECT_EQ(b.member_of(grouped), std::nullopt);
  EXPECT_EQ(b.member_of(b.title(f)), std::nullopt);  // a child never joins
  EXPECT_EQ(b.member_of(f), std::nullopt);

  b.move(more, 500, 500);
  b.step();
  EXPECT_EQ(b.member_of(more), std::nullopt);
  EXPECT_FALSE(b.world.has<core::Follower>(more));
}

// An element's current frame has priority over a better one: it is given up when its cover falls
// to half or less, and the other frames compete at that point. Without this rule an element in an
// overlap would change frames as soon as the shares crossed.
TEST(FrameSystem, StaysInItsFrameWhileItCoversMoreThanHalf) {
  Board b;
  const core::Entity a = b.frame(50, 50, 100, 100);   // (0,0)-(100,100)
  const core::Entity bf = b.frame(90, 50, 100, 100);  // (40,0)-(140,100)
  // With no current frame on the first pass the larger share decides, so A wins with 100 % against
  // 60 %.
  const core::Entity e = b.element(0, 40, 100, 60);   // 100% in A, 60% in B
  b.step();
  EXPECT_EQ(b.member_of(e), a);
  b.move(e, 80, 50);  // (30..130): 70% in A, 90% in B: stays in A
  b.step();
  EXPECT_EQ(b.member_of(e), a);
  b.move(e, 100, 50);  // (50..150): 50% in A: moves to B (90%)
  b.step();
  EXPECT_EQ(b.member_of(e), bf);
}

// Both frames have the same rectangle and hold the element whole, so the shares are equal and the
// frame spawned first has to win.
TEST(FrameSystem, TiesGoToTheEarlierFrame) {
  Board b;
  const core::Entity a = b.frame(50, 50, 100, 100);
  b.frame(50, 50, 100, 100);
  const core::Entity e = b.element(20, 20, 80, 80);
  b.step();
  EXPECT_EQ(b.member_of(e), a);
}

// A bound connector takes its frame from the entities at its two ends and not from its own box. It
// joins when both ends are in the same frame, and otherwise belongs to none.
TEST(FrameSystem, ConnectorJoinsTheFrameOfBothEnds) {
  Board b;
  const core::Entity f = b.frame(50, 50, 100, 100);
  const core::Entity g = b.frame(550, 50, 100, 100);
  const core::Entity x = b.element(10, 10, 30, 30);
  const core::Entity y = b.element(60, 60, 80, 80);
  const core::Entity z = b.element(510, 10, 530, 30);
  const core::Entity line = b.element(0, 0, 1000, 1000);  // its own box lies in no frame
  plugin_line_element::LineBinding binding;
  binding.start = plugin_line_element::BindingEnd{std::nullopt, {}, x};
  binding.end = plugin_line_element::BindingEnd{std::nullopt, {}, y};
  (void)b.world.insert(line, binding);
  // A single pass settles x, y and the connector, so the connector's choice has to come after the
  // memberships of its ends.
  b.step();
  EXPECT_EQ(b.member_of(line), f);
  EXPECT_EQ(plugin_frame::frame_contained_entities(b.world, f), (std::vector<core::Entity>{x, y, line}));

  // The ends now lie in f and g. The connector leaves f without joining g, while x, y and z keep
  // or get their own frames.
  binding.end = plugin_line_element::BindingEnd{std::nullopt, {}, z};
  (void)b.world.insert(line, binding);
  b.step();
  EXPECT_EQ(b.member_of(line), std::nullopt);
  EXPECT_EQ(b.member_of(z), g);
  EXPECT_EQ(plugin_frame::frame_contained_entities(b.world, f), (std::vector<core::Entity>{x, y}));
}

TEST(FrameSystem, DeletingTheLastFrameClearsMembership) {
  Board b;
  const core::Entity f = b.frame(50, 50, 100, 100);
  const core::Entity e = b.element(10, 10, 20, 20);
  b.step();
  ASSERT_EQ(b.member_of(e), f);
  (void)b.world.world_despawn(f);
  // The pass must still do its work with no frames left, or the element would keep a FrameContent
  // and a Follower that point to a dead entity.
  b.step();
  EXPECT_EQ(b.member_of(e), std::nullopt);
  EXPECT_FALSE(b.world.has<core::Follower>(e));
}

TEST(FrameSystem, DeadTitleIsRepairedOnTheNextPass) {
  Board b;
  const core::Entity f = b.frame(0, 0, 400, 300);
  b.step();
  const core::Entity old = b.title(f);
  (void)b.world.world_despawn(old);
  b.step();
  EXPECT_NE(b.title(f), old);
  EXPECT_TRUE(plugin_frame::is_title_of(b.world, f, b.title(f)));
}

// Three things in one pass: a Stroke put on a frame is removed, the border polyline is rebuilt
// from the new box, and a frame without a title link is left without one.
TEST(FrameSystem, ResizeRefreshesBorderAndDropsAStroke) {
  Board b;
  const core::Entity f = b.frame(0, 0, 400, 300);
  b.step();
  // An empty link is not the same as a link to a dead title: the pass replaces a dead title but
  // creates none here.
  b.world.get_mut<Frame>(f)->title_text.reset();
  (void)b.world.insert(f, plugin_shape_element::Stroke{});
  *b.world.get_mut<BoundingBox>(f) = BoundingBox{-100, -50, 100, 50};
  b.world.tracker().mark_changed<BoundingBox>(f);
  b.step();
  EXPECT_FALSE(b.world.has<plugin_shape_element::Stroke>(f));
  // Point 2 is the box's max corner, in the same local coordinates as the box.
  EXPECT_EQ(b.world.get<plugin_line_element::PolylineGeometry>(f)->points[2], (std::pair{100.0f, 50.0f}));
  EXPECT_FALSE(b.world.get<Frame>(f)->title_text);
}

TEST(FrameSystem, ChildEntitiesListTitleThenMembersTwice) {
  Board b;
  const core::Entity f = b.frame(50, 50, 100, 100);
  const core::Entity e1 = b.element(10, 10, 20, 20);
  const core::Entity e2 = b.element(30, 30, 40, 40);
  b.step();
  // Callers get the title first and then the members in order, and the run of members comes twice.
  // Anyone who counts or changes the entries has to allow for the repeats.
  EXPECT_EQ(plugin_frame::frame_child_entities(b.world, f), (std::vector<core::Entity>{b.title(f), e1, e2, e1, e2}));
  EXPECT_EQ(plugin_frame::frame_owner_entity(b.world, b.title(f)), f);
}

TEST(FrameSystem, OwnerEditAndSyncCarryTheTitle) {
  Board b;
  const core::Entity f = b.frame(0, 0, 400, 300, "Old");
  const core::Entity t = b.title(f);
  b.world.get_mut<TextBoxContent>(t)->blocks = plugin_frame::title_text_paragraphs("Edited");
  // The call returns the frame's JSON before and after the edit, and it also writes the new title
  // into the frame: the later check finds "Edited" there although the sync did nothing.
  const auto edit = plugin_frame::frame_owner_edit_json(b.world, f, t);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->first["title"], "Old");
  EXPECT_EQ(edit->second["title"], "Edited");
  // An entity that is not the title of this frame gives nullopt.
  EXPECT_EQ(plugin_frame::frame_owner_edit_json(b.world, f, b.world.spawn_empty_entity()), std::nullopt);

  b.world.get_mut<TextBoxContent>(t)->blocks = plugin_frame::title_text_paragraphs("Synced");
  plugin_frame::frame_sync_title_from_child(b.world, f, t);  // not committed: nothing
  EXPECT_EQ(b.world.get<Frame>(f)->title, "Edited");
  // The same text that was ignored a moment ago is taken over once the flag is set, so a
  // half-typed title does not reach the frame this way.
  b.world.get_mut<TextBoxContent>(t)->committed_by_editor = true;
  plugin_frame::frame_sync_title_from_child(b.world, f, t);
  EXPECT_EQ(b.world.get<Frame>(f)->title, "Synced");
}

TEST(FrameSystem, FrameListIsCachedBetweenPasses) {
  Board b;
  b.frame(0, 0, 100, 100);
  const core::Entity e = b.element(0, 0, 10, 10);
  b.step();
  // The first pass has built the list, so the count is read after it. The moves change an
  // element's Transform and no frame joins or leaves, so the count must stay the same.
  const auto rebuilds = b.system.frame_query_rebuilds();
  for (int i = 0; i < 3; ++i) {
    b.move(e, static_cast<float>(i), 0);
    b.step();
  }
  EXPECT_EQ(b.system.frame_query_rebuilds(), rebuilds);
}

}  // namespace

namespace {

// The membership pass tests only the frames that may hold an element; its choices must be
// those of pick_frame over the whole list: scattered frames with ties and huge elements, and
// frames stacked on one another (a chain 2 px apart, identical copies) where every element's
// centre lies in hundreds of them.
TEST(FrameSystem, IndexedFramesChooseLikeTheWholeList) {
  struct Layout {
    const char* name;
    // A plain function pointer, so the layout lambdas can capture nothing and get the board, the
    // list to fill and the random source as arguments.
    void (*fill)(Board&, std::vector<core::Entity>&, const std::function<float(float)>&);
    std::size_t min_members;
  };
  const Layout layouts[] = {
      {"scattered",
       [](Board& b, std::vector<core::Entity>& elements, const std::function<float(float)>& next) {
         for (int i = 0; i < 40; ++i) b.frame(next(2000), next(2000), 50 + next(600), 50 + next(600));
         // It holds each element whole, and it is spawned last. An element that also lies whole in
         // a smaller frame is therefore a tie, which the earlier frame must win.
         b.frame(1000, 1000, 100000, 100000);  // one frame over everything
         for (int i = 0; i < 600; ++i) {
           // Every 50th element is 5000 wide, far wider than the scattered frames, whose sides
           // stay below 650.
           const float w = i % 50 == 0 ? 5000 : 5 + next(300);
           const float x = next(2400) - 200, y = next(2400) - 200;
           elements.push_back(b.element(x, y, x + w, y + 5 + next(300)));
         }
       },
       100},
      {"stacked",
       [](Board& b, std::vector<core::Entity>& elements, const std::function<float(float)>& next) {
         for (int i = 0; i < 300; ++i) b.frame(2.0f * float(i), 2.0f * float(i), 400, 300);
         // The copies have the same rectangle as frame 150 of the chain, whose centre is 2 * 150 =
         // 300 on both axes, so an element there meets 201 equal frames.
         for (int i = 0; i < 200; ++i) b.frame(300, 300, 400, 300);
         for (int i = 0; i < 400; ++i) {
           const float x = next(1000) - 100, y = next(1000) - 100, w = 5 + next(i % 40 == 0 ? 2000 : 300);
           elements.push_back(b.element(x, y, x + w, y + 5 + next(300)));
         }
       },
       100},
  };
  for (const Layout& layout : layouts) {
    Board b;
    // The seed is fixed and set anew for each layout, so a failure can be repeated and one
    // layout's draws do not shift the other's.
    std::uint32_t seed = 12345;
    const std::function<float(float)> next = [&](float range) {
      // Unsigned arithmetic wraps modulo 2^32 by definition, which the generator relies on. The
      // top 24 bits fit a float exactly, and divided by 2^24 they give a fraction from 0 up to but
      // not including 1.
      seed = seed * 1664525u + 1013904223u;
      return float(seed >> 8) / float(1u << 24) * range;
    };
    std::vector<core::Entity> elements;
    layout.fill(b, elements, next);
    b.step();
    // The expected choice is worked out from world-space rectangles built here from each frame's
    // box and transform, in view order, because the order of the list decides ties.
    std::vector<plugin_frame::FrameRect> frames;
    b.world.view<Frame, BoundingBox, Transform>().each([&](core::Entity f, Frame&, BoundingBox& box, Transform& t) {
      frames.push_back({f, core::transformed_rect_bounds(core::Rect{box.min_x, box.min_y, box.max_x, box.max_y}, t.x,
                                                         t.y, t.scale_x, t.scale_y, t.rotation)});
    });
    std::size_t members = 0;
    for (const core::Entity e : elements) {
      // The elements have been through one pass from a fresh world, so none had a frame to stay
      // in, and cover and list order alone decide.
      const auto want = plugin_frame::pick_frame(*b.world.get<BoundingBox>(e), *b.world.get<Transform>(e), frames,
                                                 std::nullopt);
      EXPECT_EQ(b.member_of(e), want) << layout.name;
      members += want.has_value();
    }
    // Guards the comparison above, which would also hold if both sides found no frame for any
    // element.
    EXPECT_GT(members, layout.min_members) << layout.name;
  }
}

}  // namespace
