/*
 * Gives the element marker to entities that carry a known element component but lack the marker.
 * Candidates are collected component by component, sorted, stripped of duplicates and filtered,
 * and only then marked, so the world is not changed while its views are being walked. Entities
 * that already have the marker are not collected, so repeated calls leave them alone.
 */
#include <algorithm>
#include <vector>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/plugins/animation/components.hpp"
#include "tarvel/plugins/file/components.hpp"
#include "tarvel/plugins/flip-card/components.hpp"
#include "tarvel/plugins/frame/components.hpp"
#include "tarvel/plugins/freedraw/components.hpp"
#include "tarvel/plugins/highlighter/components.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/table/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::desktop::board {

namespace {

// Unmarked entities carrying T, appended to `out`; an entity with several element
// components is found once per component and deduplicated by the caller.
template <class T>
void unmarked_with(const core::World& world, std::vector<core::Entity>& out) {
  world.view<T>().template without<core::ElementMarker>().each([&](core::Entity e, const T&) { out.push_back(e); });
}

// Children and entities that cannot be selected are refused first, then table cells. After that
// the answer is yes unless a component factory says otherwise: a missing type, registry, component
// key or factory all let the entity through.
bool takes_marker(const renderer::CanvasHost& host, core::Entity e) {
  const core::World& world = host.world;
  if (world.has<core::Parent>(e) || world.has<core::NonSelectable>(e)) return false;
  const auto* type = world.get<core::EntityType>(e);
  if (!type) return true;
  if (type->name == "table-cell") return false;
  if (!host.component_registry) return true;
  const auto key = host.component_registry->element_type_component(type->name);
  if (!key) return true;
  const core::ComponentFactory* factory = host.component_registry->lookup(*key);
  // The factory is given the entity and not just its type, so two entities of one type may get
  // different answers.
  return !factory || factory->is_standalone_element(world, e);
}

}  // namespace

std::size_t mark_board_elements(renderer::CanvasHost& host) {
  std::vector<core::Entity> found;
  const core::World& world = host.world;
  // Every kind of element: an image, a stroke of ink or a table has none of the components
  // the others share, and went unlisted (in the objects panel, among a voting's names).
  unmarked_with<plugin_frame::Frame>(world, found);
  // A new kind of element needs its component in this list; an entity with none of the listed
  // components is never considered here.
  unmarked_with<plugin_file::FileElement>(world, found);
  unmarked_with<plugin_flip_card::FlipCard>(world, found);
  unmarked_with<plugin_sticker::StickerMarker>(world, found);
  unmarked_with<plugin_text::TextBoxContent>(world, found);
  unmarked_with<plugin_animation::Animation>(world, found);
  unmarked_with<plugin_svg::SvgIconSource>(world, found);
  unmarked_with<plugin_image_element::ImageSource>(world, found);
  unmarked_with<plugin_pen_element::PenGeometry>(world, found);
  unmarked_with<plugin_highlighter::HighlighterGeometry>(world, found);
  unmarked_with<plugin_freedraw::FreedrawGeometry>(world, found);
  unmarked_with<plugin_table::TableMeta>(world, found);
  unmarked_with<plugin_line_element::LineGeometry>(world, found);
  unmarked_with<plugin_line_element::PolylineGeometry>(world, found);
  unmarked_with<plugin_shape_element::Geometry>(world, found);
  // Unique only drops equal neighbours, so the sort has to come first: 7, 3, 7 becomes 3, 7, 7 and
  // then 3, 7.
  std::ranges::sort(found);
  found.erase(std::ranges::unique(found).begin(), found.end());
  // Filtering after the duplicates are gone asks the registry once per entity.
  std::erase_if(found, [&](core::Entity e) { return !takes_marker(host, e); });
  std::size_t marked = 0;
  for (const core::Entity e : found) {
    // Only insertions that report success are counted, so the result is the number of markers
    // added and not of candidates.
    if (host.world.alive(e) && host.world.insert(e, core::ElementMarker{})) ++marked;
  }
  return marked;
}

}  // namespace tarvel::desktop::board
