// The per-frame text layout pass, driven with a clock the test sets and a
// sync that counts its calls (or the real one where the layout matters).
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>
#include <string>
#include <vector>

#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/text_scroll_request.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/privacy_filter.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text/system.hpp"
#include "tarvel/utils/log.hpp"
#include "text_box_world.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using core::Entity;

// Records the debug lines of the pass while alive.
struct LogCapture {
  std::vector<std::string> lines;
  utils::LogSink previous;
  LogCapture() {
    // The sink holds `this`, so a capture has to stay where it was built; a copy or move would
    // leave the sink writing to the old object.
    previous = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view message) {
      if (level == utils::LogLevel::Debug && target == kTextSystemLogTarget) lines.emplace_back(message);
    });
  }
  // Puts back the sink found at construction, so nested captures have to end in reverse order, as
  // scoped locals do.
  ~LogCapture() { utils::set_log_sink(previous); }
};

// Gives each test one world, one clock and one list of laid-out boxes. Plugins built by `counting`
// write to `now` and `calls` through `this`, so they must not outlive the fixture.
class TextLayoutPass : public ::testing::Test {
 protected:
  TextLayoutPass() {
    (void)box.world.resources().insert(box.fonts);
    box.world.resources().insert(core::CameraView{0, 0, 640, 360, 1});
  }

  // A counting sync: each call costs `cost_ms` of the test's clock.
  TextPlugin counting(double cost_ms = 0.0, bool answer = true) {
    // Time moves only when a test sets `now` or this sync adds `cost_ms`, so the pass sees exact
    // durations. An `answer` of false reports a box that could not be laid out.
    return TextPlugin([this] { return now; }, [this, cost_ms, answer](core::World&, Entity e, auto&) {
      calls.push_back(e);
      now += cost_ms;
      return answer;
    });
  }

  Entity add_box(float x, float y, float height = 40) {
    TextBoxContent c = text_box_content_new(200);
    c.blocks = {para("hello")};
    const Entity e = box.spawn(c);
    (void)box.world.insert(e, core::Transform{x, y, 1, 1, 0, 0});
    (void)box.world.insert(e, core::BoundingBox{0, 0, 200, height});
    box.world.tracker().mark_changed<TextBoxContent>(e);
    return e;
  }
  std::vector<Entity> add_offscreen(int n) {
    std::vector<Entity> out;
    for (int i = 0; i < n; ++i) out.push_back(add_box(10000.0f + 300.0f * i, 0));
    return out;
  }
  // What the host does between frames.
  void next_frame() {
    // Leaves `now` and the plugin's `pending` alone. A box laid out after this without a new mark
    // must have come from the backlog or another trigger, such as the privacy switch.
    box.forget_changes();
    calls.clear();
  }

  TextBoxWorld box;
  double now = 1000.0;
  std::vector<Entity> calls;
};

TEST_F(TextLayoutPass, OffscreenBoxesAreLaidOut64AFrameAndTheBacklogDrains) {
  LogCapture log;
  auto plugin = counting(0.1);  // 64 layouts take 6.4 ms: logged, within the budget
  add_offscreen(100);
  text_layout_pass(plugin, box.world);
  // The cap ends this pass, not the clock: 64 * 0.1 = 6.4 ms is spent, and the other 100 - 64 = 36
  // boxes go to `pending`.
  EXPECT_EQ(calls.size(), 64u);
  EXPECT_EQ(plugin.pending.size(), 36u);
  EXPECT_TRUE(plugin.is_animating());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "perf text.sync_all_textboxes took 6.40ms dirty=100 parented=0 deferred=36 over_time=false "
            "pending_after=36 skipped=0 types=[unknown=100]");

  // Copied because the next pass empties `pending`. With the marks dropped too, these 36 entities
  // can reach the sync only through the backlog.
  const std::vector<Entity> backlog = plugin.pending;
  next_frame();
  text_layout_pass(plugin, box.world);
  EXPECT_EQ(calls, backlog);  // in order
  EXPECT_TRUE(plugin.pending.empty());
  EXPECT_FALSE(plugin.is_animating());
  EXPECT_EQ(log.lines.size(), 1u);  // 3.6 ms: not logged

  next_frame();
  text_layout_pass(plugin, box.world);
  EXPECT_TRUE(calls.empty());
}

TEST_F(TextLayoutPass, TheEightMillisecondBudgetStopsOffscreenWorkButNeverTheFirstBox) {
  LogCapture log;
  auto plugin = counting(3.0);
  add_offscreen(100);
  text_layout_pass(plugin, box.world);
  EXPECT_EQ(calls.size(), 3u);  // at 0, 3 and 6 ms; 9 ms is over
  EXPECT_EQ(plugin.pending.size(), 97u);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("deferred=97 over_time=true pending_after=97"), std::string::npos) << log.lines[0];

  next_frame();
  // A new plugin has its own empty backlog, so only the box added next is due. Its 50 ms layout
  // starts because no time has passed when it is considered.
  auto slow = counting(50.0);
  add_offscreen(1);
  text_layout_pass(slow, box.world);
  EXPECT_EQ(calls.size(), 1u);  // one box per pass, however slow
}

TEST_F(TextLayoutPass, VisibleBoxesAreNeverCutShortAndEditedOnesComeFirst) {
  auto plugin = counting(5.0);
  const Entity a = add_box(0, 0), b = add_box(10, 0), edited = add_box(20, 0), replaced = add_box(30, 0);
  box.content(edited).is_editing = true;
  box.content(replaced).content_replaced = true;
  const Entity far = add_box(50000, 0);
  text_layout_pass(plugin, box.world);
  // Visible layouts are not stopped by the 8 ms budget. `far` gets no turn, since the visible
  // boxes have used up the time and already meet the guarantee of one box per pass.
  ASSERT_EQ(calls.size(), 4u);  // 20 ms of visible work; the off-screen box waits
  EXPECT_EQ(std::set<Entity>(calls.begin(), calls.begin() + 2), (std::set<Entity>{edited, replaced}))
      << "priority boxes first";
  EXPECT_EQ(std::set<Entity>(calls.begin() + 2, calls.end()), (std::set<Entity>{a, b}));
  EXPECT_EQ(plugin.pending, std::vector<Entity>{far});
  EXPECT_FALSE(box.content(replaced).content_replaced);  // first once, not forever
}

TEST_F(TextLayoutPass, ABoxThatCannotBeLaidOutYetIsRetriedThroughPending) {
  auto plugin = counting(0.0, false);
  const Entity a = add_box(0, 0);
  text_layout_pass(plugin, box.world);
  EXPECT_EQ(plugin.pending, std::vector<Entity>{a});
  // With the marks gone, only `pending` still names the box when it is despawned, so the pass has
  // to drop dead entities before it calls the sync.
  next_frame();
  ASSERT_TRUE(box.world.world_despawn(a));
  text_layout_pass(plugin, box.world);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(plugin.pending.empty());  // a despawned box falls out
}

TEST_F(TextLayoutPass, ScrollRequestsMoveTheOffsetNotAboveTheTopAndAreConsumed) {
  auto plugin = counting();
  const Entity e = add_box(0, 0);
  box.content(e).scroll_offset = 5;
  const Entity plain = box.world.spawn_empty_entity();
  (void)box.world.insert(e, core::TextScrollRequest{-20});
  (void)box.world.insert(plain, core::TextScrollRequest{3});
  // The requests are found by the component itself: their change marks are dropped here and they
  // are still honoured.
  next_frame();
  text_layout_pass(plugin, box.world);
  EXPECT_EQ(box.content(e).scroll_offset, 0);
  EXPECT_FALSE(box.world.has<core::TextScrollRequest>(e));
  // An entity without text box content has nothing to scroll, yet its request is removed too, or
  // it would stay for every later pass.
  EXPECT_FALSE(box.world.has<core::TextScrollRequest>(plain));
  EXPECT_EQ(calls, (std::vector<Entity>{e, e}));  // at once, then as a changed box

  (void)box.world.insert(e, core::TextScrollRequest{12.5f});
  text_layout_pass(plugin, box.world);
  EXPECT_EQ(box.content(e).scroll_offset, 12.5f);
}

TEST_F(TextLayoutPass, ThePrivacySwitchLaysEveryBoxOutAgainOnceEachWay) {
  TextPlugin plugin([this] { return now; });  // the real layout
  const Entity mine = add_box(0, 0), theirs = add_box(300, 0);
  (void)box.world.insert(mine, core::EntityOwner{"me"});
  (void)box.world.insert(theirs, core::EntityOwner{"them"});
  text_layout_pass(plugin, box.world);
  const auto their_runs = box.links(theirs).runs;
  ASSERT_FALSE(their_runs.empty());
  next_frame();

  // Runs one pass with the real sync of `p` wrapped in a counter. The pass notices a switch by
  // comparing `privacy_applied` with the filter, so the flag is copied in and back out; otherwise
  // the second count would see the same switch as new.
  const auto count_layouts = [&](TextPlugin& p) {
    std::size_t n = 0;
    TextPlugin counter([this] { return now; }, [&](core::World& w, Entity e, auto& f) {
      ++n;
      return p.sync(w, e, f);
    });
    counter.privacy_applied = p.privacy_applied;
    text_layout_pass(counter, box.world);
    p.privacy_applied = counter.privacy_applied;
    return n;
  };

  box.world.resources().insert(core::PrivacyFilter{"me", true});
  // Both boxes are laid out though the filter hides only one of them. Neither is marked as
  // changed, so the switch alone causes the two layouts.
  EXPECT_EQ(count_layouts(plugin), 2u);
  EXPECT_TRUE(plugin.privacy_applied);
  EXPECT_FALSE(box.world.alive(their_runs.front()));  // hidden content's runs are gone
  next_frame();
  EXPECT_EQ(count_layouts(plugin), 0u);  // on twice in a row: once
  next_frame();

  box.world.resources().insert(core::PrivacyFilter{"me", false});
  EXPECT_EQ(count_layouts(plugin), 2u);
  EXPECT_FALSE(plugin.privacy_applied);
  EXPECT_FALSE(box.links(theirs).runs.empty());
}

TEST_F(TextLayoutPass, WithoutAFontStoreEveryBoxWaits) {
  core::World world;
  auto plugin = counting();
  TextBoxContent c = text_box_content_new(100);
  const Entity a = world.spawn_empty_entity();
  (void)world.insert(a, c);
  text_layout_pass(plugin, world);
  // No marks are dropped between the passes, so the second one meets a box that is both changed
  // and already waiting.
  text_layout_pass(plugin, world);
  EXPECT_EQ(plugin.pending, std::vector<Entity>{a});  // once
  EXPECT_TRUE(calls.empty());
}

TEST_F(TextLayoutPass, WhileTheDefaultFamilyIsLoadingDirtyBoxesAccumulateSilently) {
  LogCapture log;
  auto plugin = counting(5.0);
  *box.fonts->borrow_mut() = plugin_text_element::FontLoader{};
  // The store is emptied but keeps its configuration, so the default family is known and simply
  // has no data yet. That is a wait, not a failure.
  box.fonts->borrow_mut()->config = roboto_store().config;
  const Entity a = add_box(0, 0);
  text_layout_pass(plugin, box.world);
  next_frame();
  const Entity b = add_box(10, 0);
  text_layout_pass(plugin, box.world);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(std::set<Entity>(plugin.pending.begin(), plugin.pending.end()), (std::set<Entity>{a, b}));
  EXPECT_EQ(box.fonts->borrow()->pending_families, std::vector<std::string>{"roboto"});
  EXPECT_TRUE(log.lines.empty());

  // Waiting for a font that may never come asks for no frames; its arrival does.
  EXPECT_FALSE(plugin.is_animating());
  *box.fonts->borrow_mut() = roboto_store();
  // No pass runs between the two checks, so the answer follows the state of the font store at the
  // moment of the call.
  EXPECT_TRUE(plugin.is_animating());

  next_frame();
  text_layout_pass(plugin, box.world);
  EXPECT_EQ(std::set<Entity>(calls.begin(), calls.end()), (std::set<Entity>{a, b}));
  EXPECT_TRUE(plugin.pending.empty());
  EXPECT_EQ(log.lines.size(), 1u);  // 10 ms
}

TEST_F(TextLayoutPass, AFamilyTheFinalConfigurationLacksIsLaidOutWithTheDefault) {
  TextPlugin plugin([this] { return now; });
  const Entity e = add_box(0, 0);
  box.content(e).font_id = "peer-font";
  text_layout_pass(plugin, box.world);
  EXPECT_EQ(plugin.pending, std::vector<Entity>{e}) << "the configuration may still bring it";

  box.fonts->borrow_mut()->config_loaded = true;
  box.fonts->borrow_mut()->pending_families.clear();  // the font requests drop a family the configuration lacks
  // The box has no mark left and comes back through `pending`. The second pass would reveal a box
  // put back in the list or a family asked for again.
  for (int frame = 0; frame < 2; ++frame) {
    next_frame();
    text_layout_pass(plugin, box.world);
  }
  EXPECT_TRUE(plugin.pending.empty());
  EXPECT_FALSE(plugin.is_animating());
  EXPECT_FALSE(box.links(e).runs.empty());
  EXPECT_EQ(box.content(e).font_id, "peer-font");  // the stored family is the peer's
  EXPECT_TRUE(box.fonts->borrow()->pending_families.empty());
}

// Downloads that keep failing are retried with back-off; meanwhile the box is
// drawn in the default family rather than waiting and animating every frame.
TEST_F(TextLayoutPass, AFamilyWhoseAtlasFailedIsLaidOutWithTheDefault) {
  {
    // The block ends this mutable borrow before the pass uses the same store.
    auto s = box.fonts->borrow_mut();
    plugin_text_element::FontInfo inter;
    inter.id = "inter";
    inter.name = "Inter";
    inter.variants.regular = "Inter-Regular";
    inter.sdf = inter.vector = true;
    s->config.fonts.push_back(inter);
    // With the configuration final and "inter" in it, only the atlas status decides whether the
    // box waits.
    s->config_loaded = true;
    s->mark_sdf_status({"inter", 0}, plugin_text_element::LoadingStatus{});
  }
  TextPlugin plugin([this] { return now; });
  const Entity e = add_box(0, 0);
  box.content(e).font_id = "inter";
  text_layout_pass(plugin, box.world);
  EXPECT_EQ(plugin.pending, std::vector<Entity>{e}) << "still loading: the box waits";

  box.fonts->borrow_mut()->mark_sdf_status({"inter", 0}, plugin_text_element::FailedStatus{"HTTP 503", 1, {}});
  next_frame();
  text_layout_pass(plugin, box.world);
  EXPECT_TRUE(plugin.pending.empty());
  EXPECT_FALSE(plugin.is_animating());
  ASSERT_EQ(box.links(e).runs.size(), 1u);
  EXPECT_EQ(box.world.get<plugin_text_element::TextContent>(box.links(e).runs[0])->font_family, "roboto");
  EXPECT_EQ(box.content(e).font_id, "inter") << "the stored family stays";
}

TEST_F(TextLayoutPass, TheCaretBlinksIn530MillisecondPhases) {
  auto plugin = counting();
  const Entity e = add_box(0, 0);
  const Entity caret = box.world.spawn_empty_entity();
  (void)box.world.insert(caret, plugin_line_element::LineGeometry{});
  TextBoxLinks links;
  links.caret = caret;
  (void)box.world.insert(e, links);
  box.content(e).is_editing = true;
  box.content(e).caret_blink_start_ms = 1000;
  // The phase is floor((t - 1000) / 530), and even phases show the caret: 1529 gives 0, 1530 gives
  // 1, 2059 still 1 and 2060 gives 2. At 500, before the blink started, the caret is shown.
  const std::pair<double, float> phases[] = {{1000, 1}, {1529, 1}, {1530, 0}, {1059 + 1000, 0}, {2060, 1}, {500, 1}};
  for (const auto& [t, visibility] : phases) {
    // Dropping the marks before each pass, the first included, shows that the blink needs no
    // change to the box.
    next_frame();
    now = t;
    text_layout_pass(plugin, box.world);
    EXPECT_EQ(box.world.get<plugin_line_element::LineGeometry>(caret)->visibility, visibility) << t;
  }
  next_frame();
  // The last phase left the caret shown, so hiding it now is a real change. At 1600 the phase is
  // still 1, and a mark would cause work for an identical picture.
  now = 1530;
  text_layout_pass(plugin, box.world);
  EXPECT_TRUE(box.changed<plugin_line_element::LineGeometry>(caret));
  next_frame();
  now = 1600;  // still hidden: not marked again
  text_layout_pass(plugin, box.world);
  EXPECT_FALSE(box.changed<plugin_line_element::LineGeometry>(caret));

  box.content(e).js_editing = true;  // the external editor draws its own caret
  // 1100 ms after the start is phase 2, when the caret would be shown again. It stays at 0 because
  // an outside edit stops the blink.
  now = 2100;
  text_layout_pass(plugin, box.world);
  EXPECT_EQ(box.world.get<plugin_line_element::LineGeometry>(caret)->visibility, 0);
}

// A still board runs no update of its own: the plugin asks for one when a shown caret is due to
// turn on or off, and not before.
TEST_F(TextLayoutPass, ACaretDueToBlinkAsksForTheUpdate) {
  auto plugin = counting();
  const Entity e = add_box(0, 0);
  const Entity caret = box.world.spawn_empty_entity();
  (void)box.world.insert(caret, plugin_line_element::LineGeometry{});
  TextBoxLinks links;
  links.caret = caret;
  (void)box.world.insert(e, links);
  box.content(e).is_editing = true;
  box.content(e).caret_blink_start_ms = 1000;
  next_frame();
  now = 1100;
  text_layout_pass(plugin, box.world);
  EXPECT_FALSE(plugin.is_animating());
  // Only the clock moves here, with no pass in between: the next switch is due at 1000 + 530 =
  // 1530, and `is_animating` compares the time with it.
  now = 1529;
  EXPECT_FALSE(plugin.is_animating());
  now = 1530;
  EXPECT_TRUE(plugin.is_animating()) << "the caret turns off now";
  next_frame();
  // Hides the caret and moves the next switch to 1000 + 2 * 530 = 2060. If the time were not moved
  // on, the plugin would go on asking for updates.
  text_layout_pass(plugin, box.world);
  EXPECT_EQ(box.world.get<plugin_line_element::LineGeometry>(caret)->visibility, 0);
  EXPECT_FALSE(plugin.is_animating()) << "next at 2060";
  now = 2060;
  EXPECT_TRUE(plugin.is_animating());

  box.content(e).is_editing = false;
  box.world.tracker().mark_changed<TextBoxContent>(e);
  text_layout_pass(plugin, box.world);
  // Far past every switch time so far, so a false answer can only mean that the caret was let go.
  now = 5000;
  EXPECT_FALSE(plugin.is_animating()) << "no caret shown";
}

// The caret's blink follows the boxes laid out or changed since the board's first pass: a box
// whose editing begins later blinks, and one whose editing ended is let go.
TEST_F(TextLayoutPass, ABoxEditedAfterTheFirstPassBlinksAndIsLetGoWhenItsEditEnds) {
  auto plugin = counting();
  std::vector<Entity> boxes;
  for (int i = 0; i < 50; ++i) boxes.push_back(add_box(float(i) * 5.0f, 0));
  text_layout_pass(plugin, box.world);
  next_frame();
  text_layout_pass(plugin, box.world);
  EXPECT_TRUE(plugin.caret_boxes.empty());

  const Entity e = boxes[17];
  const Entity caret = box.world.spawn_empty_entity();
  (void)box.world.insert(caret, plugin_line_element::LineGeometry{});
  next_frame();
  TextBoxLinks links;
  links.caret = caret;
  (void)box.world.insert(e, links);
  box.content(e).is_editing = true;
  box.content(e).caret_blink_start_ms = 1000;
  box.world.tracker().mark_changed<TextBoxContent>(e);
  now = 1000;
  text_layout_pass(plugin, box.world);
  EXPECT_EQ(box.world.get<plugin_line_element::LineGeometry>(caret)->visibility, 1);
  // 600 ms is phase 1, hidden, and 1100 ms is phase 2, shown. The box carries no mark in these
  // frames and is found through `caret_boxes`.
  for (const auto& [t, visibility] : {std::pair{1600.0, 0.0f}, std::pair{2100.0, 1.0f}}) {
    next_frame();
    now = t;
    text_layout_pass(plugin, box.world);
    EXPECT_EQ(box.world.get<plugin_line_element::LineGeometry>(caret)->visibility, visibility) << t;
  }
  EXPECT_EQ(plugin.caret_boxes, (std::unordered_set<Entity>{e}));

  next_frame();
  box.content(e).is_editing = false;
  box.world.tracker().mark_changed<TextBoxContent>(e);
  // 1700 ms is phase 3, in which a blinking caret is hidden. The visibility stays at 1, so the box
  // was let go before any blink was applied.
  now = 2700;
  text_layout_pass(plugin, box.world);
  EXPECT_TRUE(plugin.caret_boxes.empty());
  EXPECT_EQ(box.world.get<plugin_line_element::LineGeometry>(caret)->visibility, 1);
}

struct ViewCase {
  const char* name;
  float x, y, height;
  bool parented, has_box, has_transform, camera;
  bool want;
};

TEST(TextBoxInView, CullsFarAndTinyBoxesOnly) {
  // The view ends at x 640 and the margin adds 400: a box starting at 990 is laid out, one at 1090
  // is not. A parent outweighs both distance and size. Without a camera, or without a position to
  // judge by, the answer is true, so doubt leads to a layout.
  const ViewCase cases[] = {
      {"no camera", 1e6f, 0, 40, false, true, true, false, true},
      {"near", 100, 100, 40, false, true, true, true, true},
      {"inside the margin", 640 + 400 - 50, 0, 40, false, true, true, true, true},
      {"beyond the margin", 640 + 400 + 50, 0, 40, false, true, true, true, false},
      {"far below", 0, 5000, 40, false, true, true, true, false},
      {"5 units tall", 0, 0, 5, false, true, true, true, false},
      {"a child is always laid out", 1e6f, 0, 5, true, true, true, true, true},
      {"transform only, near", 10, 10, 0, false, false, true, true, true},
      {"transform only, far", 1e5f, 10, 0, false, false, true, true, false},
      {"neither", 0, 0, 0, false, false, false, true, true},
  };
  for (const auto& c : cases) {
    core::World world;
    const Entity e = world.spawn_empty_entity();
    if (c.has_transform) (void)world.insert(e, core::Transform{c.x, c.y, 1, 1, 0, 0});
    if (c.has_box) (void)world.insert(e, core::BoundingBox{0, 0, 200, c.height});
    if (c.parented) (void)world.insert(e, core::Parent{world.spawn_empty_entity()});
    const auto camera = c.camera ? std::optional<core::CameraView>(core::CameraView{0, 0, 640, 360, 1}) : std::nullopt;
    EXPECT_EQ(text_box_in_view(world, e, camera), c.want) << c.name;
  }
}

}  // namespace
