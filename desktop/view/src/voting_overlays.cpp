/*
 * Builds the voting layers anew from the voting record and the clock, and changes neither.
 * voting_overlays decides which layers show and hands each builder the record; the builders put
 * their content in a voting_card, then either centre it on modal_backdrop or place it against a
 * window edge with the board left undimmed. Controls only carry messages, so a press or a typed
 * letter shows once the record has changed and the layers are built again.
 */
#include "tarvel/desktop/view/voting_overlays.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/voting/voting_record.hpp"
#include "tarvel/desktop/widgets/text_case.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "element_kinds.hpp"

namespace tarvel::desktop::view {

using ui::Alignment;
using ui::Color;
using ui::Fill;
using ui::Fixed;

namespace {

constexpr Color kVotingText = Color::rgb8(0x1E, 0x29, 0x3B);
constexpr Color kVotingMuted = Color::rgb8(0x64, 0x74, 0x8B);
constexpr Color kVotingViolet = Color::rgb8(0x7C, 0x3A, 0xED);
// The inner width of the organiser panel's card: 460 less 16 of padding on both sides. Change it
// together with that card's width or padding.
constexpr float kBarWidth = 428;

ui::Element voting_text(std::string text, float size, Color color) { return ui::text(std::move(text)).size(size).color(color); }

// Without a width the card takes no fixed size, which the ballot and the results use; the results
// set theirs on the column inside.
ui::Element voting_card(ui::Element content, std::optional<float> width, float padding) {
  ui::Container card = ui::container(std::move(content)).padding(padding).style(styles::widget_style_r12_shadow);
  if (width) card.width(Fixed(*width));
  return card;
}

// Reads the setting through is_voting_anonymous, while the setup form shows the record's
// `anonymous` field directly.
std::string anonymity_text(const VotingRecord& voting) {
  return is_voting_anonymous(voting) ? "Голоса анонимны" : "Голоса именные";
}

// Each button carries the finished new value, not a step: at 3 they send 2 and 4. `make` is a
// plain function pointer, so a lambda passed here can't capture anything.
ui::Element stepper_row(std::string label, std::int64_t value, Message (*make)(std::int32_t)) {
  // Clamped before narrowing, so the cast keeps the value and the −1 and +1 below can't overflow
  // 32 bits. The number shown between the buttons is the unclamped one.
  const auto current = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -1'000'000, 1'000'000));
  return ui::row({voting_text(std::move(label), 15, kVotingText), ui::horizontal_space(),
                  stepper_button("\u2212", make(current - 1)), voting_text(std::to_string(value), 18, kVotingText),
                  stepper_button("+", make(current + 1))})
      .spacing(8)
      .align_items(Alignment::Center)
      .width(Fill);
}

ui::Element setup_form(const AppState& state) {
  const VotingRecord& voting = state.voting;
  // A missing selection counts as an empty one.
  const std::size_t selected = state.selection ? state.selection->size() : 0;
  const bool enough = selected >= 2;
  ui::Flex column = ui::column({}).spacing(14).width(Fill);
  column.push(voting_text("Новое голосование", 20, kVotingText));
  column.push(voting_text(enough ? "Выбрано объектов: " + std::to_string(selected)
                                 : "Выделите минимум 2 объекта, чтобы голосовать за них",
                          13, kVotingMuted));
  column.push(stepper_row("Голосов", voting.votes_per_participant,
                          [](std::int32_t n) { return Message(Message::SetVotesPerParticipant{n}); }));
  column.push(stepper_row("Время (мин)", voting.minutes,
                          [](std::int32_t n) { return Message(Message::SetVotingMinutes{n}); }));
  // The label tells the present setting and the press flips it, so the violet look here means
  // "on".
  column.push(ui::row({voting_text("Анонимно", 15, kVotingText), ui::horizontal_space(),
                       action_button(voting.anonymous ? "Да" : "Нет", Message::ToggleVotingAnonymous{}, voting.anonymous)})
                  .align_items(Alignment::Center)
                  .width(Fill));
  // With fewer than 2 objects selected the start button turns slate but still takes a press, which
  // then closes the form instead of starting a vote. `enough` must therefore steer both the
  // message and the look.
  column.push(ui::row({action_button("Отмена", Message::CloseVotingSetup{}, false), ui::horizontal_space(),
                       action_button("Начать голосование",
                                     enough ? Message(Message::StartVoting{}) : Message(Message::CloseVotingSetup{}),
                                     enough)})
                  .width(Fill));
  return modal_backdrop(voting_card(std::move(column), 360, 24));
}

// The remaining time is worked out for now_ms at build time, so the text advances only when the
// layer is built again.
ui::Element invitation(const VotingRecord& voting, double now_ms) {
  ui::Flex column = ui::column({}).spacing(12).align_items(Alignment::Center).width(Fill);
  column.push(voting_text("Голосование началось", 22, kVotingText));
  column.push(voting_text("от " + voting_organiser_name(voting).value_or("участник"), 16, kVotingMuted));
  column.push(voting_text(anonymity_text(voting), 14, kVotingMuted));
  column.push(voting_text("Осталось: " + voting_remaining_text(voting, now_ms), 14, kVotingText));
  column.push(ui::row({action_button("Участвовать", Message::JoinVoting{}, true),
                       action_button("Не участвую", Message::DeclineVoting{}, false)})
                  .spacing(12));
  return modal_backdrop(voting_card(std::move(column), 400, 28));
}

ui::Element vote_dot(bool given) {
  return ui::container(ui::space(Fixed(28), Fixed(28)))
      .width(Fixed(28))
      .height(Fixed(28))
      .style([given](const ui::Theme&) {
        ui::ContainerAppearance a;
        a.background = given ? kVotingViolet : Color::rgb8(0xE2, 0xE8, 0xF0);
        // Half of the 28 px side, which makes the box a circle.
        a.border.radius = 14;
        return a;
      });
}

ui::Element ballot_panel(const VotingRecord& voting, double now_ms) {
  // The cap bounds the number of widgets whatever the record holds.
  const std::uint64_t dots = std::min(voting_votes_per_participant(voting), kMaxVoteDots);
  const std::uint64_t used = voting_votes_used(voting);
  ui::Flex dot_row = ui::row({}).spacing(8).align_items(Alignment::Center);
  // The first `used` dots are violet: with 5 votes and 2 given, dots 0 and 1 are filled and 2 to 4
  // are grey. The dots only display the count; they send no message.
  for (std::uint64_t i = 0; i < dots; ++i) dot_row.push(vote_dot(i < used));
  ui::Element row =
      ui::row({ui::column({voting_text("Отдайте голоса", 18, kVotingText), voting_text(anonymity_text(voting), 13, kVotingMuted)})
                   .spacing(4),
               ui::space(Fixed(24), Fixed(1)), std::move(dot_row), ui::space(Fixed(24), Fixed(1)),
               action_button("Закончить", Message::FinishMyVoting{}, true),
               voting_text(voting_remaining_text(voting, now_ms), 15, kVotingMuted),
               action_button("✕", Message::CloseVotingPanel{}, false)})
          .spacing(12)
          .align_items(Alignment::Center);
  // This outer container has no background, unlike modal_backdrop, so the board stays undimmed
  // behind the panel in the bottom left corner.
  return ui::container(voting_card(std::move(row), std::nullopt, 16))
      .width(Fill)
      .height(Fill)
      .padding(24)
      .align_x(Alignment::Start)
      .align_y(Alignment::End);
}

ui::Element organiser_panel(const VotingRecord& voting) {
  const std::vector<VotingParticipant> participants = voting_participants(voting);
  const std::size_t n = participants.size();
  const std::size_t finished = voting_finished_count(voting);
  ui::Flex column = ui::column({}).spacing(10).width(Fill);
  column.push(ui::row({ui::button(voting_text(std::to_string(n) + " участн.", 14, kVotingText))
                           .padding({6, 10, 6, 10})
                           .style(styles::widget_style_r10_slate_button)
                           .on_press(Message(Message::ToggleVotingParticipants{})),
                       // The count takes the room the two buttons leave and wraps there: at 15 px
                       // the row's three parts are wider than the card.
                       ui::text(std::to_string(finished) + "/" + std::to_string(n) + " проголосовали")
                           .size(15)
                           .color(kVotingText)
                           .width(Fill),
                       action_button("Завершить голосование", Message::EndVoting{}, true)})
                  .spacing(12)
                  .align_items(Alignment::Center)
                  .width(Fill));
  // The divisor is at least 1, so a vote without participants gives an empty bar rather than a
  // division by zero, and the clamp keeps the bar inside its track. With 3 of 4 finished the share
  // is 0.75 and the bar 321 wide.
  const float share = std::clamp(float(finished) / float(std::max<std::size_t>(n, 1)), 0.0f, 1.0f);
  column.push(ui::container(ui::container(ui::space(Fixed(kBarWidth * share), Fixed(6)))
                                .width(Fixed(kBarWidth * share))
                                .height(Fixed(6))
                                .style(styles::widget_style_r3_bar_violet))
                  .width(Fixed(kBarWidth))
                  .height(Fixed(6))
                  .align_x(Alignment::Start)
                  .style(styles::widget_style_r3_bar_track));
  if (voting.participants_expanded) {
    ui::Flex list = ui::column({}).spacing(6).width(Fill);
    // The field shows the search kept in the record, so the handler of VotingSearchChanged has to
    // store the text for typing to appear. It belongs to the scrolled column and moves with the
    // names.
    list.push(ui::text_input("Поиск по имени", voting.search)
                  .padding(8)
                  .on_input([](std::string text) { return Message(Message::VotingSearchChanged{std::move(text)}); }));
    // The filter works on a copy, and the counts above come from the full list, so searching
    // doesn't alter them.
    for (const VotingParticipant& p : participants_matching(participants, voting.search)) {
      list.push(ui::row({voting_text(p.name, 14, kVotingText), ui::horizontal_space(),
                         p.done ? voting_text("Проголосовал", 13, Color::rgb8(0x05, 0x96, 0x69))
                                : voting_text("Ожидание", 13, kVotingMuted)})
                    .align_items(Alignment::Center)
                    .width(Fill));
    }
    // The fixed height keeps the card from growing with the number of participants.
    column.push(ui::scrollable(std::move(list)).height(Fixed(220)).width(Fill));
  }
  return ui::container(voting_card(std::move(column), 460, 16))
      .width(Fill)
      .height(Fill)
      .padding({64, 0, 0, 0})
      .align_x(Alignment::Center)
      .align_y(Alignment::Start);
}

// What a result row calls its element: its text, else its title or name, else its kind; an
// element no longer on the board is "Объект".
std::string candidate_name(const board::BoardSharedState* board, std::string_view candidate) {
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(candidate.data(), candidate.data() + candidate.size(), id);
  // The whole text must be a number: "12a" parses as 12 but leaves `end` before the "a", and an
  // empty or overflowing text sets `error`. All of these fall through to the general label, as
  // does a null board.
  if (board != nullptr && error == std::errc() && end == candidate.data() + candidate.size()) {
    for (const board::ElementSummary& e : board->elements)
      if (e.id == id) return element_display_name(e);
  }
  return element_kind_label("");
}

ui::Element results(const VotingRecord& voting) {
  const std::vector<VotingResult> ranking = voting_results(voting);
  // Held until the rows are built, because candidate_name receives only the raw pointer.
  const auto board = board::current_board_shared();
  // Takes the first result's count as the winner's, so the colours rely on voting_results putting
  // the highest count first.
  const std::uint32_t top = ranking.empty() ? 0 : ranking.front().count;
  // Summed in 64 bits, as the total of several 32-bit counts may not fit in 32.
  std::uint64_t total = 0;
  for (const VotingResult& r : ranking) total += r.count;
  const bool anonymous = is_voting_anonymous(voting);
  ui::Flex column = ui::column({}).spacing(6).width(Fixed(420));
  column.push(ui::row({voting_text("Результаты ранжирования", 18, kVotingText), ui::horizontal_space(),
                       action_button("Закрыть", Message::CloseVotingResults{}, false)})
                  .align_items(Alignment::Center)
                  .width(Fill));
  column.push(voting_text(std::to_string(total) + " голос(ов) • проголосовало: " +
                              std::to_string(voting_finished_count(voting)) + (anonymous ? " • анонимно" : ""),
                          13, kVotingMuted));
  // Places simply count rows, so ties get successive numbers: counts 3, 3, 1 are placed 1, 2, 3.
  std::size_t place = 0;
  for (const VotingResult& r : ranking) {
    // The name stays on one line and is cut at the room left, so a long text can't push the count
    // out of the row.
    column.push(ui::row({voting_text(std::to_string(++place) + ".", 15, kVotingMuted),
                         ui::container(ui::text(candidate_name(board.get(), r.candidate)).size(15).color(kVotingText).wrap(false))
                             .width(Fill)
                             .clip(true),
                         voting_text(std::to_string(r.count), 15, voting_count_color(r.count, top))})
                    .spacing(8)
                    .align_items(Alignment::Center)
                    .width(Fill));
    // An anonymous vote shows no names even if the result carries them.
    if (anonymous || r.voter_names.empty()) continue;
    std::string names;
    for (const std::string& name : r.voter_names) names += (names.empty() ? "" : ", ") + name;
    column.push(voting_text(std::move(names), 12, kVotingMuted));
  }
  // A card of its own, as the other voting dialogs: the board under the backdrop stays out of
  // the text.
  return modal_backdrop(voting_card(std::move(column), std::nullopt, 24));
}

}  // namespace

// The label's container fills the unpadded button, which centres the sign in the circle. The style
// ignores the button's status, so hovering changes nothing.
ui::Element stepper_button(std::string label, Message message) {
  return ui::button(ui::container(voting_text(std::move(label), 18, kVotingViolet)).width(Fill).height(Fill).center())
      .width(Fixed(28))
      .height(Fixed(28))
      .padding(0)
      .style([](const ui::Theme&, ui::ButtonStatus) {
        ui::ButtonAppearance a;
        a.background = Color::rgb8(0xED, 0xE9, 0xFE);
        a.border.radius = 14;
        return a;
      })
      .on_press(std::move(message));
}

ui::Element action_button(std::string label, Message message, bool primary) {
  return ui::button(ui::text(std::move(label)).size(15).color(primary ? Color::white() : kVotingText).wrap(false))
      .padding({10, 18, 10, 18})
      .style([primary](const ui::Theme&, ui::ButtonStatus status) {
        ui::ButtonAppearance a;
        const bool lit = status == ui::ButtonStatus::Hovered || status == ui::ButtonStatus::Pressed;
        const Color fill = primary ? kVotingViolet : Color::rgb8(0xF1, 0xF5, 0xF9);
        a.background = lit ? fill.with_alpha(0.85f) : fill;
        a.border.radius = 12;
        return a;
      })
      .on_press(std::move(message));
}

ui::Element modal_backdrop(ui::Element content) {
  return ui::container(std::move(content)).width(Fill).height(Fill).center().style([](const ui::Theme&) {
    ui::ContainerAppearance a;
    a.background = Color::black().with_alpha(0.2f);
    return a;
  });
}

std::vector<VotingParticipant> participants_matching(std::vector<VotingParticipant> participants,
                                                     std::string_view search) {
  if (search.empty()) return participants;
  const std::string needle = widgets::lower_case_text(search);
  // Matches anywhere in the name and keeps the order: "ан" finds both "Иван" and "Анна".
  std::erase_if(participants, [&](const VotingParticipant& p) {
    return widgets::lower_case_text(p.name).find(needle) == std::string::npos;
  });
  return participants;
}

Color voting_count_color(std::uint32_t count, std::uint32_t top) {
  if (count == 0) return Color::rgb8(0x9E, 0xA3, 0xB3);
  // A `top` of 0 counts as a full share instead of dividing by zero, and a count above `top` stops
  // at the winner's red.
  const float t = top == 0 ? 1.0f : std::min(1.0f, float(count) / float(top));
  // Each channel moves linearly with the share: 2 votes against a top of 4 give t = 0.5 and the
  // colour (0.855, 0.395, 0.155).
  return Color{0.850f + (0.860f - 0.850f) * t, 0.550f + (0.240f - 0.550f) * t, 0.200f + (0.110f - 0.200f) * t, 1.0f};
}

// The conditions are tested separately, so several layers can show at once: a starter who still
// has a ballot open gets both panels. The order of the pushes is the stacking order.
std::vector<ui::Element> voting_overlays(const AppState& state) {
  const VotingRecord& voting = state.voting;
  // Read once, so the invitation and the ballot show the same remaining time.
  const double now = board::now_ms();
  const bool active = is_voting_active(voting);
  std::vector<ui::Element> layers;
  if (voting.setup_open) layers.push_back(setup_form(state));
  // The open flag alone isn't enough: one still set when the vote is no longer active shows
  // nothing.
  if (voting.invite_open && active) layers.push_back(invitation(voting, now));
  if (active && is_voting_ballot_open(voting) && !voting.panel_closed) layers.push_back(ballot_panel(voting, now));
  if (active && is_voting_starter(voting, board::local_user_id())) layers.push_back(organiser_panel(voting));
  // Depends on the status alone, so the results stay up until the status is no longer "ended".
  if (voting_status(voting) == "ended") layers.push_back(results(voting));
  return layers;
}

}  // namespace tarvel::desktop::view
