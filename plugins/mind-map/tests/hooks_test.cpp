// The descriptor's hooks: the label refresh after another plugin's patch, the
// handle mode and overlay questions of a selection, and the follower link.
#include <gtest/gtest.h>

#include <vector>

#include "mindmap_board.hpp"
#include "tarvel/plugins/mind-map/hooks.hpp"
#include "tarvel/plugins/mind-map/renderer/label_box.hpp"
#include "tarvel/plugins/mind-map/renderer/label_signature.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/plain_text_blocks.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;
using tarvel::plugin_mind_map::testing::MindMapBoard;

// 0 stands for no stored signature, which is why the test below first makes sure that a real
// digest is not 0.
std::uint64_t digest(const core::World& w, core::Entity e) {
  const auto* s = w.get<MindMapLabelContentSignature>(e);
  return s ? s->digest : 0;
}

TEST(MindMapHooks, ForeignPatchesRefreshOnlyChangedLabels) {
  MindMapBoard b;
  const auto root = b.root(0, 0);
  // Gives the root its text box. The signature is made from it, and the cases below write to it
  // without a null check.
  sync_mindmap_label_box(b.world, root);
  // With nothing stored to compare against, the first check only records the signature and answers
  // false.
  EXPECT_FALSE(check_label_content_signature(b.world, root));  // the first signature
  const std::uint64_t first = digest(b.world, root);
  EXPECT_NE(first, 0u);
  EXPECT_FALSE(check_label_content_signature(b.world, root));
  utils::text::Segmenter seg;
  const std::vector<core::Entity> one{root};
  struct Case {
    const char* name;
    const char* label;  // the label's text before the hook, null to leave it
    const char* applied_by;
    bool refreshed;
  };
  // The rows share one board, so their order matters. The "text" row changes the label but leaves
  // the old digest stored; the last row is then compared with that old digest and refreshed.
  const Case cases[] = {
      {"a shape patch leaves the label alone", nullptr, "shape", false},
      {"a patch through the text plugin is the label's own", "Through text", "text", false},
      {"a changed title is refreshed", "Changed", "shape", true},
  };
  for (const Case& c : cases) {
    if (c.label) {
      // Title and label text are set together, so the two agree when the hook runs.
      b.m(root).title = c.label;
      plugin_text::set_text_box_plain_text(*b.world.get_mut<plugin_text::TextBoxContent>(root), c.label);
    }
    const std::uint64_t before = digest(b.world, root);
    (void)b.world.insert(root, MindMapInitialHeightValidation{});
    mindmap_after_foreign_props(b.world, one, c.applied_by, seg);
    // The marker was put on by hand just before the hook as a probe: a refresh takes it off, and a
    // skipped node keeps it.
    EXPECT_EQ(!b.world.has<MindMapInitialHeightValidation>(root), c.refreshed) << c.name;
    EXPECT_EQ(digest(b.world, root) != before, c.refreshed) << c.name;
    // Stored after the refresh: the next check finds nothing new.
    if (c.refreshed) {
      EXPECT_FALSE(check_label_content_signature(b.world, root)) << c.name;
    }
  }
  // An entity without a label answers false and keeps no signature.
  const auto bare = b.world.spawn_empty_entity();
  EXPECT_FALSE(check_label_content_signature(b.world, bare));
  EXPECT_FALSE(b.world.has<MindMapLabelContentSignature>(bare));
}

TEST(MindMapHooks, HandleModesAndTheOverlay) {
  MindMapBoard b;
  const auto root = b.root(0, 0);
  const auto a = b.child(root, {{"side", "right"}});
  const auto c = b.child(root, {{"side", "left"}});
  const auto shape = b.world.spawn_empty_entity();
  struct Case {
    const char* name;
    std::vector<core::Entity> selection;
    std::uint8_t mode;
  };
  // 255 means an empty selection or one with anything but nodes in it, 1 a single node, 0 every
  // node of one map in whatever order, and 3 several nodes that are not exactly one map.
  const Case cases[] = {
      {"nothing", {}, 255},        {"one node", {a}, 1},           {"a whole map", {c, root, a}, 0},
      {"part of a map", {root, a}, 3}, {"a node and a shape", {a, shape}, 255},
  };
  for (const Case& k : cases) EXPECT_EQ(mindmap_selection_handle_mode(b.world, k.selection), k.mode) << k.name;
  const auto other = b.root(500, 0);
  // The second root is a complete map by itself, yet together with a node of another map it still
  // gives 3.
  EXPECT_EQ(mindmap_selection_handle_mode(b.world, std::vector{a, other}), 3) << "two maps";

  // Building the board counts as change, so it is cleared before asking about single changes.
  b.forget_changes();
  EXPECT_FALSE(mindmap_selection_geometry_changed(b.world, std::vector{a}));
  b.world.tracker().mark_changed<core::Transform>(c);
  // Only the selected nodes are looked at: a change to the sibling does not count until it is
  // selected too.
  EXPECT_FALSE(mindmap_selection_geometry_changed(b.world, std::vector{a}));
  EXPECT_TRUE(mindmap_selection_geometry_changed(b.world, std::vector{a, c}));
}

TEST(MindMapHooks, AnEditedUnchangedNodeLeavesTheSelectionToTheHost) {
  MindMapBoard b;
  const auto root = b.root(0, 0);
  const auto shape = b.world.spawn_empty_entity();
  sync_mindmap_label_box(b.world, root);
  b.world.get_mut<plugin_text::TextBoxContent>(root)->is_editing = true;
  // Must come after the editing flag is set, or that write could itself pass for a change.
  b.forget_changes();
  EXPECT_FALSE(mindmap_claims_selection(b.world, std::vector{root}));
  EXPECT_FALSE(mindmap_claims_selection(b.world, std::vector{shape}));
  // A change to the text box is enough; the node's transform need not move.
  b.world.tracker().mark_changed<plugin_text::TextBoxContent>(root);
  EXPECT_TRUE(mindmap_claims_selection(b.world, std::vector{root}));
  b.forget_changes();
  b.world.tracker().everything_changed = true;
  EXPECT_TRUE(mindmap_claims_selection(b.world, std::vector{root}));
  b.forget_changes();
  b.world.get_mut<plugin_text::TextBoxContent>(root)->is_editing = false;
  // Once editing is over, one node among other elements is enough to claim the selection, wherever
  // it stands in the list.
  EXPECT_TRUE(mindmap_claims_selection(b.world, std::vector{shape, root}));
}

TEST(MindMapHooks, NodesFollowTheirParent) {
  MindMapBoard b;
  const auto root = b.root(0, 0);
  const auto a = b.child(root, {{"side", "right"}});
  const auto c = b.child(a, {{"side", "right"}});
  // An empty entity stands for no follower link, so a root can be checked with the same helper.
  const auto leader = [&](core::Entity e) {
    const auto* f = b.world.get<core::Follower>(e);
    return f ? f->leader : core::Entity{};
  };
  for (const auto e : {root, a, c}) sync_mindmap_follower(b.world, e);
  EXPECT_EQ(leader(root), core::Entity{});
  EXPECT_EQ(leader(a), root);
  // The link goes to the direct parent, not to the root of the map.
  EXPECT_EQ(leader(c), a);
  b.m(c).parent = root;  // moved under another parent
  // Changing the parent field does not move the link by itself; the sync reads the field and
  // replaces the old leader.
  sync_mindmap_follower(b.world, c);
  EXPECT_EQ(leader(c), root);
  b.m(a).parent.reset();  // a new root
  // A node without a parent is its own root, so both fields are changed before the sync.
  b.m(a).root = a;
  sync_mindmap_follower(b.world, a);
  // The component is removed outright rather than left with an empty leader.
  EXPECT_FALSE(b.world.has<core::Follower>(a));
}

}  // namespace
