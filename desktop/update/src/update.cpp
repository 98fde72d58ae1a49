/*
 * Sends each message to the handler of its family through a table indexed by the message's
 * variant. The table is built at compile time from the list of families, each pairing a handler
 * with the message types it takes, so a dispatch is one array lookup and an indirect call. A new
 * message type has to be added to a family's list, or the build fails.
 */
#include "tarvel/desktop/update/update.hpp"

#include <array>
#include <utility>

#include "families.hpp"
#include "web_views.hpp"

namespace tarvel::desktop {
namespace {

using Handler = AppTask (*)(AppState&, Message&);

// Carries no data; it only pairs a handler with a type list for Routes to match on.
template <Handler H, typename Types>
struct Family {};

// Adapts update_tick to the Handler signature, as a tick's message is not used.
AppTask tick(AppState& state, Message&) { return update_tick(state); }

// Every family and its handler; the table below is built from the variants each one names.
template <typename... Families>
struct Routes;

template <Handler... Hs, typename... Lists>
struct Routes<Family<Hs, Lists>...> {
  // Guards the table below: a variant in no family would leave a null handler, and one in two
  // families would silently go to the later of them.
  static_assert(every_variant_has_one_family<Lists...>(),
                "every Message variant is handled by exactly one family");

  static constexpr std::array<Handler, Message::variant_count> table() {
    // Starts with null pointers; the routes then fill in every slot.
    std::array<Handler, Message::variant_count> handlers{};
    // The second argument is an empty tag, passed only so that P can be deduced from it. Handlers
    // and lists are expanded in step, the first handler with the first list and so on.
    auto route = [&handlers]<typename... P>(Handler h, MessageTypes<P...>) {
      ((handlers[static_cast<std::size_t>(MessageKindOf<P>::value)] = h), ...);
    };
    (route(Hs, Lists{}), ...);
    return handlers;
  }
};

using AllFamilies = Routes<
    Family<&tick, TickMessages>,
    Family<&update_board_header, BoardHeaderMessages>,
    Family<&update_support_report, SupportReportMessages>,
    Family<&update_follow, FollowMessages>,
    Family<&update_avatars, AvatarsMessages>,
    Family<&update_tools, ToolsMessages>,
    Family<&update_media_insertion, MediaInsertionMessages>,
    Family<&update_embed_editor, EmbedEditorMessages>,
    Family<&update_pickers, PickersMessages>,
    Family<&update_tabs, TabsMessages>,
    Family<&update_dashboard_projects, DashboardProjectsMessages>,
    Family<&update_dashboard_boards, DashboardBoardsMessages>,
    Family<&update_share_and_export, ShareAndExportMessages>,
    Family<&update_window, WindowMessages>,
    Family<&update_selection_operations, SelectionOperationsMessages>,
    Family<&update_link_colors, LinkAndColorsMessages>,
    Family<&update_pdf_file_flip_card, PdfFileFlipCardMessages>,
    Family<&update_popups, PopupsAndTaskCardsMessages>,
    Family<&update_style_setters, StyleSettersMessages>,
    Family<&update_sign_in_fresh, SignInMessages>,
    Family<&update_media_bytes, MediaBytesMessages>,
    Family<&update_media_and_timer, MediaAndTimerMessages>,
    Family<&update_voting, VotingMessages>,
    Family<&update_element_clipboard, ElementClipboardMessages>,
    Family<&update_text_clipboard, TextClipboardMessages>,
    Family<&update_board_settings, BoardSettingsMessages>>;

// Being constexpr, the table exists before any code runs, so update has no start-up order to
// respect.
constexpr auto kHandlers = AllFamilies::table();

}  // namespace

// Takes the message by value and passes it on as an lvalue, so a handler may move strings out of
// it.
AppTask update(AppState& state, Message message) {
  // Ticks and pointer movements alone let the board's frame loop fall idle.
  const Message::Kind kind = message.kind();
  if (kind != Message::Kind::Tick && kind != Message::Kind::CursorMoved)
    stamp_activity();
  // The index needs no range check as long as it agrees with MessageKindOf, which placed the
  // handlers.
  return kHandlers[message.index()](state, message);
}

}  // namespace tarvel::desktop
