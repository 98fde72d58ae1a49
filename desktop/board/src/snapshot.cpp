/*
 * Gathers a board session's world, camera, selection, follow and upload state into one
 * BoardSharedState, handed out as a pointer to const. build_board_snapshot drives the rest: it
 * lets scan_board_elements refresh the element list, then takes the selection payload and derives
 * the zoom, table and undo values. The element list and the payload are kept in the session
 * between snapshots and rebuilt on a change, which a counter shared with the WorldChangeWatch
 * system helps to detect. The local user's id is process-wide and sits behind a mutex.
 */
#include "tarvel/desktop/board/snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/upload.hpp"
#include "tarvel/plugins/animation/components.hpp"
#include "tarvel/plugins/file/components.hpp"
#include "tarvel/plugins/flip-card/components.hpp"
#include "tarvel/plugins/frame/components.hpp"
#include "tarvel/plugins/freedraw/components.hpp"
#include "tarvel/plugins/highlighter/components.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/utils/utf8.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::desktop::board {

namespace {

// The kind of an element without an entity type: the first component it carries.
std::optional<std::string> kind_by_component(const core::World& world, core::Entity e) {
  namespace shape = plugin_shape_element;
  namespace line = plugin_line_element;
  // The order decides for an element that carries several of these components: one with both
  // StickerMarker and TextBoxContent is a "sticker", because that test comes before the text one.
  if (world.has<plugin_frame::Frame>(e)) return "frame";
  if (world.has<plugin_file::FileElement>(e)) return "file";
  if (world.has<plugin_flip_card::FlipCard>(e)) return "flip-card";
  if (world.has<plugin_sticker::StickerMarker>(e)) return "sticker";
  if (world.has<plugin_text::TextBoxContent>(e)) return "text";
  if (world.has<plugin_animation::Animation>(e)) return "animation";
  if (world.has<plugin_svg::SvgIconSource>(e)) return "svg";
  if (world.has<plugin_image_element::ImageSource>(e)) return "image";
  if (world.has<plugin_pen_element::PenGeometry>(e)) return "pen";
  if (world.has<plugin_highlighter::HighlighterGeometry>(e)) return "highlighter";
  if (world.has<plugin_freedraw::FreedrawGeometry>(e)) return "freedraw";
  // Shape geometry outranks line geometry: an entity with both fails the line test and becomes a
  // "shape".
  const bool shape_geometry = world.has<shape::Geometry>(e);
  if ((world.has<line::LineGeometry>(e) || world.has<line::PolylineGeometry>(e)) && !shape_geometry) return "line";
  if (shape_geometry) return "shape";
  return std::nullopt;
}

// Null when the entity has no EntityType, which element_summaries takes as its cue to try
// kind_by_component. The pointer leads into the component itself, so read it before changing the
// world.
const std::string* entity_type_name(const core::World& world, core::Entity e) {
  const auto* type = world.get<core::EntityType>(e);
  return type ? &type->name : nullptr;
}

// The table entity the cell belongs to, through its group.
std::optional<core::Entity> group_of(const core::World& world, core::Entity e) {
  const auto* member = world.get<core::GroupMember>(e);
  if (!member) return std::nullopt;
  return member->group;
}

// A group of another type, or one without a type, is not a table, so being grouped is not enough
// to count as a cell.
bool is_table(const core::World& world, core::Entity e) {
  const std::string* type = entity_type_name(world, e);
  return type && *type == "table";
}

// Guards user_slot. Both are function statics, made on first use and shared by all threads, so the
// slot is touched only with this lock held.
std::mutex& user_mutex() {
  static std::mutex m;
  return m;
}
std::string& user_slot() {
  static std::string id;
  return id;
}

// Remembers that a host frame met changes; the frame's other systems and the render pass
// go on as before.
class WorldChangeWatch final : public core::systems::WorldSystem {
 public:
  explicit WorldChangeWatch(std::shared_ptr<std::uint64_t> world_changes) : world_changes_(std::move(world_changes)) {}
  // Counts frames that met changes, not the changes themselves: ten edits before one frame add 1.
  // Readers only compare the count with the one they kept. It is a plain integer without a lock,
  // so they must not read it while this system runs on another thread.
  void run(core::World& world, core::ToolState&) override {
    if (!world.tracker().change_tracker_is_clean()) ++*world_changes_;
  }
  std::string_view name() const override { return "board_world_change_watch"; }

 private:
  std::shared_ptr<std::uint64_t> world_changes_;
};

// Two absent caches match, but one absent and one present do not, so a drag frame that appears or
// goes away also makes the payload stale.
bool same_frame_cache(const std::optional<renderer::tools::SelectFrameCache>& kept,
                      const renderer::tools::SelectFrameCache* now) {
  if (!kept || !now) return !kept && !now;
  return kept->ids == now->ids && kept->box == now->box && kept->rotation == now->rotation;
}

// The selection payload of the last snapshot while nothing it is built from moved: the
// selected entities, the world (changes a frame saw, changes since the last frame, and
// inserts and removals), the camera that places its screen bounds, the last drag's frame,
// and no transform preview.
std::shared_ptr<const nlohmann::json> selection_payload(BoardSession& s, const std::vector<core::Entity>& selected) {
  renderer::CanvasHost& host = *s.scene;
  PublishedSelection& last = s.published_selection;
  // An empty selection has no payload and forgets the kept one, so selecting the same entities
  // again builds it anew.
  if (selected.empty()) {
    last = {};
    return nullptr;
  }
  const std::uint64_t changes = s.world_changes ? *s.world_changes : 0;
  const auto* frame_cache = host.tool_state().named<renderer::tools::SelectFrameCache>(renderer::tools::kSelectFrameCacheKey);
  // The counter moves only when the watch runs, so an edit made since then shows up in the tracker
  // first; hence the tracker must be clean too. Entities are compared in order: the same two
  // selected the other way round count as a new selection.
  const bool unchanged = last.payload && last.entities == selected && last.world_changes == changes &&
                         last.world_edits == host.world.change_count() && last.camera == host.render_camera() &&
                         host.world.tracker().change_tracker_is_clean() &&
                         host.tool_state().preview_transforms.empty() && same_frame_cache(last.frame_cache, frame_cache);
  // Snapshots share this one JSON object instead of copying it; being const, it stays the same for
  // an earlier snapshot that still holds it.
  if (unchanged) return last.payload;
  // Completed as an emitted selection event is: the toolbar is placed by its "screen_bounds"
  // and reads each element's "ui".
  core::HostEvent event = renderer::completed_selection_event(host, selected, "snapshot");
  if (!event.payload) {
    last = {};
    return nullptr;
  }
  // The values compared above are stored along with the payload they belong to; leaving one behind
  // would let a stale payload pass as current. The frame cache is copied, so later changes to the
  // tool state's own can be noticed.
  last = {selected, changes, host.world.change_count(), host.render_camera(),
          frame_cache ? std::optional(*frame_cache) : std::nullopt,
          std::make_shared<const nlohmann::json>(std::move(event.payload->get()))};
  return last.payload;
}

}  // namespace

// The counter must be the one the session holds in `world_changes`, since scan_board_elements and
// selection_payload look there to learn of a change.
std::unique_ptr<core::systems::WorldSystem> make_world_change_watch(std::shared_ptr<std::uint64_t> world_changes) {
  return std::make_unique<WorldChangeWatch>(std::move(world_changes));
}

namespace {

// The first line of the element's own text that is not blank, without its surrounding white
// space, cut to 60 characters ("…" marks a cut); none without such a line.
std::optional<std::string> first_text_line(const core::World& world, core::Entity e) {
  const auto* box = world.get<plugin_text::TextBoxContent>(e);
  if (box == nullptr) return std::nullopt;
  const std::string text = plugin_text::blocks_to_plain_text(box->blocks);
  constexpr std::size_t kMaxCharacters = 60;
  std::string line;
  std::size_t characters = 0, kept = 0;  // of `line`: code points, bytes up to its last visible one
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, len] = utils::decode_utf8_at(text, at);
    at += len;
    if (c == '\n' || c == 0x2028 || c == 0x2029) {
      // A line break ends the search only once something visible was found: in "  \n Plan \nNotes"
      // the first break is passed over and the second ends the line, which gives "Plan".
      if (kept > 0) break;
      line.clear();
      characters = 0;
      continue;
    }
    if (kept == 0 && utils::is_unicode_white_space(c)) continue;
    // Reached with the 61st character, counted from the line's first visible one. Cutting back to
    // `kept` drops white space that would stand before the mark, so fewer than 60 characters may
    // remain.
    if (characters == kMaxCharacters) {
      line.resize(kept);
      return line + "\u2026";
    }
    utils::append_utf8(line, c);
    ++characters;
    // White space within the line is appended, but `kept` passes it only when a visible character
    // follows, which is what trims the end.
    if (!utils::is_unicode_white_space(c)) kept = line.size();
  }
  if (kept == 0) return std::nullopt;
  line.resize(kept);
  return line;
}

}  // namespace

std::vector<ElementSummary> element_summaries(const core::World& world) {
  std::vector<ElementSummary> out;
  world.view<core::ElementMarker>().each([&](core::Entity e, const core::ElementMarker&) {
    // Elements with a parent are left out, so the list holds top-level ones only.
    if (world.has<core::Parent>(e) || world.has<core::NonSelectable>(e)) return;
    std::optional<std::string> kind;
    // A stored type name wins; the components are consulted only without one.
    if (const std::string* type = entity_type_name(world, e)) kind = *type;
    else kind = kind_by_component(world, e);
    if (!kind || *kind == "table-cell") return;
    ElementSummary summary;
    summary.kind = std::move(*kind);
    if (summary.kind == "frame") {
      // The kind may come from the type name alone, so the Frame component can be absent; label
      // and notes then stay unset.
      if (const auto* frame = world.get<plugin_frame::Frame>(e)) {
        summary.label = frame->title;
        summary.frame_text = frame->notes;
      }
    }
    if (const auto* link = world.get<core::EntityLink>(e); link && !link->url.empty()) summary.link = link->url;
    summary.text = first_text_line(world, e);
    // Without a stable id the entity's own bits serve as the id.
    summary.id = world.entity_stable_id(e).value_or(e.to_bits());
    out.push_back(std::move(summary));
  });
  return out;
}

// Compares the cells' summed area with that of the box around them, which are equal when distinct,
// non-overlapping cells leave no gap. Cells (0,0), (0,1) and (1,0) cover 3 of a 2 × 2 box, so the
// answer is false; adding (1,1) makes it 4 of 4 and true.
bool table_range_mergeable(const core::World& world, std::span<const core::Entity> selection) {
  if (selection.size() < 2) return false;
  const auto group = group_of(world, selection.front());
  if (!group || !is_table(world, *group)) return false;
  std::uint64_t r0 = std::numeric_limits<std::uint64_t>::max(), c0 = r0, r1 = 0, c1 = 0, area = 0;
  for (core::Entity e : selection) {
    const auto* cell = world.get<core::TableCellMeta>(e);
    if (!cell) return false;
    // A stored span of 0 counts as 1.
    const auto span = plugin_table::get_table_cell_span(world, e).value_or(plugin_table::TableCellSpan{});
    const std::uint64_t row_span = std::max<std::uint64_t>(span.row_span, 1);
    const std::uint64_t col_span = std::max<std::uint64_t>(span.col_span, 1);
    r0 = std::min<std::uint64_t>(r0, cell->row);
    c0 = std::min<std::uint64_t>(c0, cell->col);
    // The box's far edges are inclusive: a cell at row 2 with a span of 3 ends at 2 + 3 - 1 = 4.
    r1 = std::max<std::uint64_t>(r1, cell->row + row_span - 1);
    c1 = std::max<std::uint64_t>(c1, cell->col + col_span - 1);
    area += row_span * col_span;
  }
  return area == (r1 - r0 + 1) * (c1 - c0 + 1);
}

// Needs exactly one selected entity. A cell is known by its own type name; anything else counts
// only if its group is a table.
bool selection_in_table(const core::World& world, std::span<const core::Entity> selection) {
  if (selection.size() != 1) return false;
  const core::Entity e = selection.front();
  if (const std::string* type = entity_type_name(world, e); type && *type == "table-cell") return true;
  const auto group = group_of(world, e);
  return group && is_table(world, *group);
}

std::int32_t zoom_percent_of(float zoom) {
  // In single precision, as the camera keeps it: 0.005 × 100 is 0.5 there and rounds to 1.
  const float v = std::round(zoom * 100.0f);
  // Casting NaN or a value outside the target's range is undefined, so those cases are settled
  // first. As a float, 2147483647 becomes 2147483648, hence `>=` rather than `>`.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Returns a copy, so the caller can use the id after the lock is released.
std::string local_user_id() {
  std::lock_guard lock(user_mutex());
  return user_slot();
}

void set_local_user_id(std::string id) {
  std::lock_guard lock(user_mutex());
  user_slot() = std::move(id);
}

// True only when the list was rebuilt. With no scene, no counter or an unmoved count the earlier
// list stays in place, which spares a walk over the world for each snapshot.
bool scan_board_elements(BoardSession& s) {
  if (!s.scene || !s.world_changes || *s.world_changes == s.elements_scanned_at) return false;
  s.elements_scanned_at = *s.world_changes;
  mark_board_elements(*s.scene);
  s.elements = ElementList(element_summaries(s.scene->world));
  return true;
}

// The session must have a scene, which is dereferenced unchecked, and a non-zero scale factor,
// which the viewport size is divided by.
std::shared_ptr<const BoardSharedState> build_board_snapshot(BoardSession& s, const std::string& board_id) {
  renderer::CanvasHost& host = *s.scene;
  (void)scan_board_elements(s);
  const FollowState& follow = follow_state_tls();
  auto shared = std::make_shared<BoardSharedState>();
  shared->board_id = board_id;
  shared->session_id = s.session_id;
  shared->participants = s.participants;
  shared->elements = s.elements;
  shared->remote_cursors = remote_cursors_tls();
  shared->loading_fonts = host_font_status_tls();
  shared->followed_user = follow.followed_user;
  shared->presenter = follow.presenter;
  shared->requested_cursor = host.current_cursor;
  shared->notice = current_notice();
  // The percentage outlives its upload, so it is passed on only while one is in flight.
  if (uploads_in_flight().load(std::memory_order_relaxed) > 0) {
    shared->upload_progress = upload_progress_percent().load(std::memory_order_relaxed);
  }
  const std::vector<core::Entity> selected = renderer::selected_entities(host);
  shared->selection = selection_payload(s, selected);
  shared->board_titles = board_titles_tls();
  shared->camera_x = host.camera_controller.x;
  shared->camera_y = host.camera_controller.y;
  shared->scale = s.scale_factor;
  // Physical pixels become logical ones: 1600 pixels at a scale of 2 give 800.
  shared->viewport_size = {float(s.viewport_px[0]) / s.scale_factor, float(s.viewport_px[1]) / s.scale_factor};
  shared->zoom = host.camera_controller.zoom;
  shared->follower_count = follow.followers.size();
  shared->zoom_percent = zoom_percent_of(host.camera_controller.zoom);
  shared->geometry_set = true;
  shared->table_range_mergeable = table_range_mergeable(host.world, selected);
  shared->in_table = selection_in_table(host.world, selected);
  // A canonical history, when there is one, decides what can be undone; the host's own stacks
  // count only without it.
  if (s.canonical && s.canonical->history) {
    shared->can_undo = s.canonical->history->can_undo();
    shared->can_redo = s.canonical->history->can_redo();
  } else {
    shared->can_undo = !host.undo_stack.empty();
    shared->can_redo = !host.redo_stack.empty();
  }
  shared->frame_pending = renderer::frame_pending(host);
  shared->camera_moving = host.camera_moving;
  shared->text_editing = renderer::is_text_editing(host.tool_manager.state());
  shared->remote_cursors_visibility = host.remote_cursors_visible;
  shared->presenting = follow.presenting;
  const std::string own = local_user_id();
  // An empty id means no known user, who must not match a board whose owner id is empty as well.
  shared->local_user_owns_board = !own.empty() && own == follow.board_owner_id;
  return shared;
}

}  // namespace tarvel::desktop::board
