#include "tarvel/desktop/update/update.hpp"

#include <array>
#include <utility>

#include "families.hpp"
#include "web_views.hpp"

namespace tarvel::desktop {
namespace {

struct Span {
  std::uint16_t first;
  std::uint16_t last;  // inclusive
  Family family;
};

// Variant numbers of each family.
constexpr Span kSpans[] = {
    {0, 0, Family::Tick},
    {1, 9, Family::BoardHeader},
    {10, 20, Family::SupportReport},
    {21, 21, Family::Follow},
    {22, 22, Family::Avatars},
    {23, 41, Family::Tools},
    {42, 42, Family::MediaInsertion},
    {43, 46, Family::EmbedEditor},
    {47, 51, Family::Pickers},
    {52, 56, Family::Tabs},
    {57, 80, Family::DashboardProjects},
    {81, 111, Family::DashboardBoards},
    {112, 112, Family::DashboardProjects},
    {113, 122, Family::DashboardBoards},
    {123, 143, Family::ShareAndExport},
    {144, 146, Family::Window},
    {147, 150, Family::Tabs},
    {151, 161, Family::SelectionOperations},
    {162, 172, Family::LinkAndColors},
    {173, 179, Family::PdfFileFlipCard},
    {180, 204, Family::PopupsAndTaskCards},
    {205, 241, Family::StyleSetters},
    {242, 254, Family::SignIn},
    {255, 256, Family::MediaBytes},
    {257, 267, Family::MediaAndTimer},
    {268, 282, Family::Voting},
    {283, 285, Family::ElementClipboard},
    {286, 289, Family::TextClipboard},
    {290, 305, Family::BoardSettings},
    {306, 312, Family::Follow},
};

constexpr std::array<Family, Message::variant_count> build_family_table() {
  std::array<Family, Message::variant_count> table{};
  for (const Span& span : kSpans)
    for (std::size_t i = span.first; i <= span.last; ++i) table[i] = span.family;
  return table;
}

constexpr auto kFamilyTable = build_family_table();

constexpr bool spans_cover_every_variant() {
  std::size_t next = 0;
  for (const Span& span : kSpans) {
    if (span.first != next || span.last < span.first) return false;
    next = span.last + 1u;
  }
  return next == Message::variant_count;
}
static_assert(spans_cover_every_variant());

}  // namespace

Family family_of(Message::Kind kind) { return kFamilyTable[static_cast<std::size_t>(kind)]; }

AppTask update(AppState& state, Message message) {
  // Ticks and pointer movements alone let the board's frame loop fall idle.
  const Message::Kind kind = message.kind();
  if (kind != Message::Kind::Tick && kind != Message::Kind::CursorMoved)
    stamp_activity();

  switch (family_of(kind)) {
    case Family::Tick: return update_tick(state);
    case Family::Tabs: return update_tabs(state, message);
    case Family::Window: return update_window(state, message);
    case Family::SignIn: return update_sign_in_fresh(state, message);
    case Family::Tools: return update_tools(state, message);
    case Family::Pickers: return update_pickers(state, message);
    case Family::StyleSetters: return update_style_setters(state, message);
    case Family::Voting: return update_voting(state, message);
    case Family::SelectionOperations: return update_selection_operations(state, message);
    case Family::MediaAndTimer: return update_media_and_timer(state, message);
    case Family::BoardSettings: return update_board_settings(state, message);
    case Family::DashboardProjects: return update_dashboard_projects(state, message);
    case Family::DashboardBoards: return update_dashboard_boards(state, message);
    case Family::ShareAndExport: return update_share_and_export(state, message);
    case Family::SupportReport: return update_support_report(state, message);
    case Family::Avatars: return update_avatars(state, message);
    case Family::MediaBytes: return update_media_bytes(state, message);
    case Family::MediaInsertion: return update_media_insertion(state, message);
    case Family::PdfFileFlipCard: return update_pdf_file_flip_card(state, message);
    case Family::ElementClipboard: return update_element_clipboard(state, message);
    case Family::TextClipboard: return update_text_clipboard(state, message);
    case Family::BoardHeader: return update_board_header(state, message);
    case Family::PopupsAndTaskCards: return update_popups(state, message);
    case Family::LinkAndColors: return update_link_colors(state, message);
    case Family::Follow: return update_follow(state, message);
    case Family::EmbedEditor: return update_embed_editor(state, message);
    default: return AppTask::none();  // families whose handlers are not built yet
  }
}

}  // namespace tarvel::desktop
