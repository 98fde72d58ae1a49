// Arranges a fuzzed container with fuzzed members, sorts and drag states through the layout
// system for a few frames.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/layout/components.hpp"
#include "tarvel/plugins/layout/drag_state.hpp"
#include "tarvel/plugins/layout/sort_metadata.hpp"
#include "tarvel/plugins/layout/system.hpp"

using namespace tarvel;
using namespace tarvel::plugin_layout;

namespace {

// Mixes four sources so that extreme and ordinary values both turn up: the whole finite float
// range, a plausible coordinate range, small whole numbers from -2 to 600, and plain zero.
// Negative values are possible, so gaps, paddings, scales and sizes built from this can be
// negative.
float any_float(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeFloatingPoint<float>();
    case 1: return in.ConsumeFloatingPointInRange<float>(-2000.0f, 2000.0f);
    case 2: return static_cast<float>(in.ConsumeIntegralInRange<int>(-2, 600));
    default: return 0.0f;
  }
}

// The braces fix the order of evaluation, kind before value, so the same input bytes decode to the
// same length.
LayoutLength any_length(FuzzedDataProvider& in) {
  return {static_cast<LayoutLengthKind>(in.ConsumeIntegralInRange<std::uint32_t>(0, 2)), any_float(in)};
}

}  // namespace

// Builds one world from the input bytes, then runs four frames on it. The order of the reads is
// part of the input format: moving or adding a Consume call changes what a saved input means. With
// no bytes left, the ranged reads return their lower bound, so an empty input gives one container
// and no members.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  core::World world;
  core::ToolState state;
  LayoutSystem system;
  std::vector<core::Entity> containers;
  const int container_count = in.ConsumeIntegralInRange<int>(1, 3);
  for (int i = 0; i < container_count; ++i) {
    const auto c = world.spawn_empty_entity();
    LayoutContainer l;
    l.mode = in.ConsumeBool() ? LayoutMode::Grid : LayoutMode::None;
    l.gap_x = any_float(in);
    l.gap_y = any_float(in);
    l.padding_top = any_float(in);
    l.padding_right = any_float(in);
    l.padding_bottom = any_float(in);
    l.padding_left = any_float(in);
    l.justify = static_cast<LayoutJustify>(in.ConsumeIntegralInRange<int>(0, 5));
    l.align = static_cast<LayoutAlign>(in.ConsumeIntegralInRange<int>(0, 2));
    l.align_content = static_cast<LayoutAlignContent>(in.ConsumeIntegralInRange<int>(0, 5));
    // Half the draws stay within 0 to 8, where rows and columns interact with the few members. The
    // others take any 32-bit count.
    l.grid_columns = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 8) : in.ConsumeIntegral<std::uint32_t>();
    l.grid_rows = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 8) : in.ConsumeIntegral<std::uint32_t>();
    // The key "k" is the one some members carry as sort metadata further down, so a sort can meet
    // members with and without a value.
    if (in.ConsumeBool()) l.sort = LayoutSort{in.ConsumeBool() ? "added_to_layout" : "k", in.ConsumeBool()};
    (void)world.insert(c, l);
    // A negative size gives an inverted box: a width of -2 puts min_x at 1 and max_x at -1.
    const float w = any_float(in), h = any_float(in);
    (void)world.insert(c, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    (void)world.insert(c, core::Transform{any_float(in), any_float(in), any_float(in), any_float(in), 0, 0});
    containers.push_back(c);
  }
  std::vector<core::Entity> members;
  const int member_count = in.ConsumeIntegralInRange<int>(0, 40);
  for (int i = 0; i < member_count; ++i) {
    const auto m = world.spawn_empty_entity();
    // The upper bound is inclusive, so with two containers a pick of 2 is possible and means "not
    // from the list".
    const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, containers.size());
    // Past the list: a container that is the member itself or another member.
    const core::Entity container = pick < containers.size() ? containers[pick] : (members.empty() ? m : members.back());
    (void)world.insert(m, LayoutItem{any_length(in), any_length(in), container, in.ConsumeIntegral<std::int32_t>()});
    const float w = any_float(in), h = any_float(in);
    (void)world.insert(m, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    (void)world.insert(m, core::Transform{any_float(in), any_float(in), any_float(in), any_float(in), 0, 0});
    if (in.ConsumeBool()) (void)world.insert(m, LayoutSortMetadata{{{"k", "K", static_cast<double>(any_float(in))}}});
    // Makes the container an item of its own member, which closes a containment cycle. The check
    // on the pick keeps the index within the list.
    if (in.ConsumeBool() && pick < containers.size()) (void)world.insert(containers[pick], LayoutItem{{}, {}, m, 0});
    // Added last, so that members.back() above is the previous member and not the one being built.
    members.push_back(m);
  }
  // World, state and system live on across the frames, so each frame starts from the positions and
  // drag state the last one left. Replacing the tracker drops the change marks already handled.
  for (int frame = 0; frame < 4; ++frame) {
    if (in.ConsumeBool() && !members.empty()) {
      LayoutDrag d;
      d.dragged = members[in.ConsumeIntegralInRange<std::size_t>(0, members.size() - 1)];
      d.source = containers[in.ConsumeIntegralInRange<std::size_t>(0, containers.size() - 1)];
      if (in.ConsumeBool()) d.target = containers[in.ConsumeIntegralInRange<std::size_t>(0, containers.size() - 1)];
      // Any 64-bit index is allowed, so it can lie far past the number of members.
      d.index = in.ConsumeIntegral<std::uint64_t>();
      d.size = {any_float(in), any_float(in)};
      set_layout_drag_state(state, d);
    } else {
      state.remove_named(kLayoutDragState);
    }
    system.run_layout_system(world, &state);
    world.tracker() = core::ChangeTracker{};
  }
  return 0;
}
