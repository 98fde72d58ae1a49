// Where the canvas host's events go: one table of routing cases (commits, previews,
// tool names, property patches, embed activations and their fallbacks, the named queues,
// font status), the embed URL rewriting, and the colour channel rule.
#include <gtest/gtest.h>

#include <functional>

#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/web_urls.hpp"
#include "tarvel/utils/net/asset_url.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;

// These queues are reached through free functions and not through the route, so what one event
// leaves behind is still there for the next. A case that compares the full contents has to start
// from here.
void clear_queues() {
  pending_local_commits_tls().clear();
  host_tool_tls().reset();
  host_board_api_events_tls().clear();
  host_embed_activations_tls().clear();
  host_external_urls_tls().clear();
  host_media_events_tls().clear();
  host_reaction_events_tls().clear();
  host_vote_events_tls().clear();
  host_table_events_tls().clear();
  host_mindmap_events_tls().clear();
  // An empty font list is a real outcome, so the list starts with a marker instead. That lets a
  // handler that emptied the list be told from one that left it alone.
  host_font_status_tls() = {"stale"};
}

// Every queue in one text, so a case states exactly where its event landed.
std::string where_it_went(utils::tasks::Receiver<client::RealtimeOutgoing>& outgoing) {
  // Parts are joined by one space in the fixed order of the code below, whatever order the events
  // came in. An event that landed in two queues therefore gives two parts and fails a case that
  // expects one.
  std::string out;
  auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
  // Reading takes the messages out of the channel, while the queues further down are read in
  // place. A second call would no longer show the commits and previews.
  while (auto m = outgoing.try_recv()) {
    if (auto* c = std::get_if<client::RealtimeOutgoing::Commit>(&m->message)) {
      // The dash stands for an absent id, so it can't be confused with an id that is an empty
      // string, which would leave nothing after the last colon.
      add("commit:" + c->commit.event_type + ":" + c->commit.client_event_id.value_or("-"));
    } else {
      // A message that is neither a commit nor a preview makes std::get throw, which fails the
      // test. The dump is compact with object keys in sorted order, so expected texts must be
      // written that way.
      add("preview:" + std::get<client::RealtimeOutgoing::Preview>(m->message).payload.dump());
    }
  }
  // The board id is enough to show the routing here; the payload and the entity values of a
  // pending commit are checked in a test of their own.
  for (const auto& c : pending_local_commits_tls()) add("pending:" + c.board_id);
  if (host_tool_tls()) add("tool:" + *host_tool_tls());
  for (const auto& e : host_board_api_events_tls()) {
    std::string ids;
    // Ids keep their queue order, so 3 and 7 give "3,7". Data that was not sent shows up as "null"
    // in the expected text.
    for (auto id : e.entity_ids) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    add("api:" + e.plugin + ":[" + ids + "]:" + e.data.dump());
  }
  for (const auto& a : host_embed_activations_tls()) add("embed:" + a.url + "|" + a.embed_url);
  for (const auto& u : host_external_urls_tls()) add("browser:" + u);
  for (const auto& e : host_media_events_tls()) add("media:" + e.name);
  for (const auto& e : host_reaction_events_tls()) add("reaction:" + e.name);
  // A vote entry is the JSON payload itself and has no event name to print, unlike the media,
  // reaction, table and mind-map entries.
  for (const auto& e : host_vote_events_tls()) add("vote:" + e.dump());
  for (const auto& e : host_table_events_tls()) add("table:" + e.name);
  for (const auto& e : host_mindmap_events_tls()) add("mindmap:" + e.name);
  // The marker from clear_queues means no font status arrived, so nothing is added. An emptied
  // list differs from the marker and prints as "fonts:[]".
  if (host_font_status_tls() != std::vector<std::string>{"stale"}) {
    std::string fonts;
    for (const auto& f : host_font_status_tls()) fonts += (fonts.empty() ? "" : ",") + f;
    add("fonts:[" + fonts + "]");
  }
  // An empty text means the event reached none of the queues listed here, which is how the table
  // states that an event was dropped.
  return out;
}

// Builds an activation payload that is accepted as it stands with the full rectangle, so a case
// can change one value and put the outcome down to that value.
json embed(json rect, std::optional<json> viewport = std::nullopt, std::string external = "https://example.com/page",
           std::string player = "https://player.example/e") {
  json p = {{"entity", 9}, {"external_url", std::move(external)}, {"embed_url", std::move(player)},
            {"provider", "x"}, {"has_preview", true}, {"surface_rect", std::move(rect)}};
  // Without a viewport the key is left out altogether rather than set to null. A value that is no
  // object, such as 5, goes in unchanged so that its rejection can be tested.
  if (viewport) p["surface_viewport"] = *viewport;
  return p;
}
const json kFullRect = {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}};
// Both expected texts repeat the default addresses of embed(), so a change to those defaults has
// to be made here as well.
const std::string kEmbedded = "embed:https://example.com/page|https://player.example/e";
const std::string kBrowser = "browser:https://example.com/page";

TEST(HostEvents, EachEventLandsInItsQueueOrIsDropped) {
  struct Case {
    const char* what;
    // Passed on as the last member of the route. In the table it decides between the pending queue
    // and the channel for a world commit; a board commit is sent even when it is true.
    bool canonical;
    const char* name;
    // No value means the event carries no payload, which the cases treat differently from a
    // payload that lacks a key.
    std::optional<json> payload;
    std::string expected;
  };
  // Limits are tested from both sides: width 1.0001 is embedded and 1.0002 is not, viewport width
  // 320 is embedded and 319 is not. 1e300 is a valid double but exceeds the float maximum of about
  // 3.4e38. When adding a case, note that an inner brace list becomes a JSON object if its
  // elements are all pairs starting with a string, and an array otherwise.
  const std::vector<Case> cases{
      {"a canonical world commit waits for the frame step", true, "world_commit",
       json{{"client_event_id", "c1"}}, "pending:b1"},
      {"a world commit of another board is sent", false, "world_commit", json{{"client_event_id", "c1"}},
       "commit:world_commit:c1"},
      {"a board commit is sent even on a canonical board", true, "board_commit", json{{"client_event_id", "c2"}},
       "commit:board_commit:c2"},
      {"a commit without id is sent without one", false, "world_commit", json{{"ops", json::array()}},
       "commit:world_commit:-"},
      {"a commit id that is no string is absent", false, "world_commit", json{{"client_event_id", 4}},
       "commit:world_commit:-"},
      {"a commit without payload is dropped", false, "world_commit", std::nullopt, ""},
      {"a preview object gets the session id", true, "preview", json{{"client_id", "old"}, {"x", 1}},
       R"(preview:{"client_id":"s1","x":1})"},
      {"a preview array goes unchanged", true, "preview", json::array({1, 2}), "preview:[1,2]"},
      {"a tool name is reported", true, "tool", json{{"tool", "pen"}}, "tool:pen"},
      {"a tool that is no string is dropped", true, "tool", json{{"tool", 5}}, ""},
      {"integer ids are kept in order", true, "plugin_selection_update",
       json{{"plugin", " text "}, {"entity_ids", {3, "x", -1, 7}}, {"data", {{"a", 1}}}}, R"(api:text:[3,7]:{"a":1})"},
      {"the other spelling of the ids", true, "plugin_selection_update", json{{"plugin", "layout"}, {"entityIds", {5}}},
       "api:layout:[5]:null"},
      {"only non-integers queue nothing", true, "plugin_selection_update",
       json{{"plugin", "text"}, {"entity_ids", {"3", 1.5, -2}}}, ""},
      {"a string of ids hides the other spelling", true, "plugin_selection_update",
       json{{"plugin", "text"}, {"entity_ids", "3"}, {"entityIds", {3}}}, ""},
      {"a blank plugin queues nothing", true, "plugin_selection_update", json{{"plugin", "  "}, {"entity_ids", {3}}}, ""},
      {"an embed inside its box", true, "iframe_activate", embed(kFullRect), kEmbedded},
      {"a width of 1.0001 is inside", true, "iframe_activate",
       embed({{"x", 0}, {"y", 0}, {"width", 1.0001}, {"height", 1}}), kEmbedded},
      {"a width of 1.0002 falls back", true, "iframe_activate",
       embed({{"x", 0}, {"y", 0}, {"width", 1.0002}, {"height", 1}}), kBrowser},
      {"a negative x falls back", true, "iframe_activate", embed({{"x", -0.1}, {"y", 0}, {"width", 1}, {"height", 1}}),
       kBrowser},
      {"a zero height falls back", true, "iframe_activate", embed({{"x", 0}, {"y", 0}, {"width", 1}, {"height", 0}}),
       kBrowser},
      {"a rectangle value that is no number falls back", true, "iframe_activate",
       embed({{"x", "0"}, {"y", 0}, {"width", 1}, {"height", 1}}), kBrowser},
      {"a number beyond f32 falls back", true, "iframe_activate",
       embed({{"x", 0}, {"y", 0}, {"width", 1e300}, {"height", 1}}), kBrowser},
      {"a viewport of 320 × 180 is accepted", true, "iframe_activate", embed(kFullRect, json{{"width", 320}, {"height", 180}}),
       kEmbedded},
      {"a viewport of 319 falls back", true, "iframe_activate", embed(kFullRect, json{{"width", 319}, {"height", 180}}),
       kBrowser},
      {"a viewport of 4097 falls back", true, "iframe_activate", embed(kFullRect, json{{"width", 4097}, {"height", 500}}),
       kBrowser},
      {"a viewport that is no object falls back", true, "iframe_activate", embed(kFullRect, json(5)), kBrowser},
      {"a link badge's outside address opens the browser", true, "link_click",
       json{{"entity_id", 3}, {"url", "https://example.com/page"}}, kBrowser},
      {"a link into the board that the camera flew to opens nothing", true, "link_click",
       json{{"entity_id", 3}, {"url", "https://example.com/page"}, {"flown", true}}, ""},
      {"a link badge's file address opens nothing", true, "link_click", json{{"url", "file:///etc/passwd"}}, ""},
      {"an ftp link is neither embedded nor opened", true, "iframe_activate",
       embed(kFullRect, std::nullopt, "ftp://example.com/f"), ""},
      {"an ftp player url falls back to the browser", true, "iframe_activate",
       embed(kFullRect, std::nullopt, "https://example.com/page", "ftp://player.example/e"), kBrowser},
      {"a javascript: link is neither embedded nor opened", true, "iframe_activate",
       embed(kFullRect, std::nullopt, "javascript:alert(1)"), ""},
      {"a file: link is neither embedded nor opened", true, "iframe_activate",
       embed(kFullRect, std::nullopt, "file:///etc/passwd"), ""},
      {"a javascript: player url falls back to the browser", true, "iframe_activate",
       embed(kFullRect, std::nullopt, "https://example.com/page", "javascript:alert(document.cookie)"), kBrowser},
      {"a file: player url falls back to the browser", true, "iframe_activate",
       embed(kFullRect, std::nullopt, "https://example.com/page", "file:///etc/passwd"), kBrowser},
      {"a player url that is no string uses the link", true, "iframe_activate",
       [] {
         // embed() takes the player address as a string, so a number has to be written over it
         // afterwards. The link then serves as both the address and the embed address.
         json p = embed(kFullRect);
         p["embed_url"] = 5;
         return p;
       }(),
       "embed:https://example.com/page|https://example.com/page"},
      {"an activation without entity opens the link", true, "iframe_activate",
       json{{"external_url", " https://Example.com "}}, "browser:https://example.com/"},
      {"a media event with an ftp link still plays", true, "audio_play",
       json{{"entity", 1}, {"external_url", "ftp://x/a"}}, "media:audio_play"},
      {"audio play", true, "audio_play", json{{"entity", 1}}, "media:audio_play"},
      {"audio seek", true, "audio_seek", json{{"entity", 1}}, "media:audio_seek"},
      {"video play", true, "video_play", json{{"entity", 1}}, "media:video_play"},
      {"a reaction click", true, "reaction_click", json{{"sticker_id", 1}}, "reaction:reaction_click"},
      {"a reaction badge click", true, "reaction_badge_click", json{{"sticker_id", 1}}, "reaction:reaction_badge_click"},
      {"a vote keeps only its payload", true, "vote_cast", json{{"candidate", "c"}}, R"(vote:{"candidate":"c"})"},
      {"a table column", true, "table_select_column", json{{"table_id", 1}}, "table:table_select_column"},
      {"a table row", true, "table_add_row", json{{"table_id", 1}}, "table:table_add_row"},
      {"a mind-map child", true, "mindmap_add_child", json{{"node_id", 1}}, "mindmap:mindmap_add_child"},
      {"a collapse", true, "mindmap_toggle_collapse", json{{"node_id", 1}}, "mindmap:mindmap_toggle_collapse"},
      {"a named event without payload is dropped", true, "audio_play", std::nullopt, ""},
      {"fonts still loading, strings only", true, "font_status", json{{"loadingFonts", {"Roboto", 3, "Inter"}}},
       "fonts:[Roboto,Inter]"},
      {"font status without payload empties the list", true, "font_status", std::nullopt, "fonts:[]"},
      {"font status that is no array empties the list", true, "font_status", json{{"loadingFonts", "Roboto"}}, "fonts:[]"},
      {"selection events are not routed", true, "selection", json{{"ids", {1}}}, ""},
      {"viewport changes are not routed", true, "viewport_changed", json{{"zoom", 1}}, ""},
  };
  // The asset base is shared with the URL rewriting test, which sets it. Unsetting it first keeps
  // the expected texts independent of the order in which tests run.
  utils::net::asset_base().set(std::nullopt);
  for (const Case& c : cases) {
    clear_queues();
    // A new channel for each case, so unread messages can't carry over. The receiver has to stay
    // alive until where_it_went has drained it.
    auto [tx, rx] = utils::tasks::unbounded_channel<client::RealtimeOutgoing>();
    const HostEventRoute route{"b1", "s1", tx, c.canonical};
    core::HostEvent event{c.name, std::nullopt};
    if (c.payload) event.payload = utils::JsonBox(*c.payload);
    handle_host_event(route, std::move(event));
    // The description names the failing row, and EXPECT lets the remaining rows run after a
    // mismatch.
    EXPECT_EQ(where_it_went(rx), c.expected) << c.what;
  }
  clear_queues();
}

// What the host said of a commit's entity values reaches the write with it, either way.
TEST(HostEvents, APendingCommitKeepsWhatItsEventSaidOfItsEntityValues) {
  using V = core::CommitEntityValues;
  // The route is canonical, so the world commit goes to the pending queue, where its fields can be
  // inspected, and not into the channel.
  auto [tx, rx] = utils::tasks::unbounded_channel<client::RealtimeOutgoing>();
  const HostEventRoute route{"b1", "s1", tx, true};
  // Two different values are tried, because a handler that filled in a constant would still pass
  // with one of them.
  for (const V said : {V::stable_ids_only, V::unknown}) {
    clear_queues();
    handle_host_event(route, {"world_commit", utils::JsonBox(json{{"client_event_id", "e1"}}), said});
    // ASSERT stops the test here if the queue is empty; the next lines index its first element.
    ASSERT_EQ(pending_local_commits_tls().size(), 1u);
    EXPECT_EQ(pending_local_commits_tls()[0].entity_values, said);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(pending_local_commits_tls()[0].payload, (json{{"client_event_id", "e1"}}));
  }
  clear_queues();
}

TEST(HostEvents, AToolThatIsNoStringLeavesThePreviousName) {
  clear_queues();
  auto [tx, rx] = utils::tasks::unbounded_channel<client::RealtimeOutgoing>();
  const HostEventRoute route{"b1", "s1", tx, true};
  handle_host_event(route, {"tool", utils::JsonBox(json{{"tool", "pen"}})});
  // The table starts with no tool set, so it can't tell ignoring a bad value from clearing the old
  // one. Sending "pen" first makes that difference visible.
  handle_host_event(route, {"tool", utils::JsonBox(json{{"tool", 5}})});
  EXPECT_EQ(take_reported_tool(), "pen");
  // Taking the name also clears it, so the second call finds nothing and a tool change is reported
  // once.
  EXPECT_EQ(take_reported_tool(), std::nullopt);
}

TEST(HostEvents, TwoActivationsBeforeATickLeaveTheSecondLast) {
  clear_queues();
  auto [tx, rx] = utils::tasks::unbounded_channel<client::RealtimeOutgoing>();
  const HostEventRoute route{"b1", "s1", tx, true};
  json first = embed(kFullRect);
  // This activation differs from the first in viewport, link and entity, so the checks below can
  // tell which of the two came last.
  json second = embed(kFullRect, json{{"width", 640}, {"height", 360}}, "https://example.com/two");
  second["entity"] = 12;
  handle_host_event(route, {"iframe_activate", utils::JsonBox(first)});
  handle_host_event(route, {"iframe_activate", utils::JsonBox(second)});
  const auto activations = take_queue(host_embed_activations_tls());
  // back() and front() need a non-empty queue, so the count is asserted first. It also shows that
  // the second activation doesn't replace the first.
  ASSERT_EQ(activations.size(), 2u);
  const EmbedActivation& last = activations.back();
  EXPECT_EQ(last.board_id, "b1");
  EXPECT_EQ(last.entity, 12u);
  EXPECT_EQ(last.url, "https://example.com/two");
  EXPECT_EQ(last.surface_rect, (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(last.surface_viewport, (std::pair<float, float>{640, 360}));
  // The earlier activation had no viewport and still has none, so the 640 × 360 of the later one
  // did not spill over and no default size was filled in.
  EXPECT_EQ(activations.front().surface_viewport, std::nullopt);
}

TEST(HostEvents, TheVideoSitesEmbedLinksAreRewritten) {
  struct Case {
    const char* what;
    // No value means no asset base is set, and then the rewritten address carries neither an
    // origin nor a referrer.
    std::optional<std::string> asset_base;
    std::string external;
    // No value removes the key from the payload, so the embed address has to come from the link.
    std::optional<std::string> embed_url;
    std::string url;
    std::string embed;
  };
  const std::vector<Case> cases{
      {"no-cookie embed moves to www with the pairs and the origin", "http://127.0.0.1:8080/app/",
       "https://www.youtube.com/embed/abc", "https://www.youtube-nocookie.com/embed/abc?start=3",
       "https://www.youtube.com/watch?v=abc",
       "https://www.youtube.com/embed/abc?start=3&autoplay=1&playsinline=1&origin=http://127.0.0.1:8080&"
       "widget_referrer=http://127.0.0.1:8080/"},
      {"without an asset base there is no origin", std::nullopt, "https://youtube.com/embed/xyz", std::nullopt,
       "https://www.youtube.com/watch?v=xyz", "https://www.youtube.com/watch?v=xyz"},
      {"a bare main-domain embed url gets the pairs", "https://tarvel.app", "https://m.youtube.com/watch?v=q",
       "https://YouTube.com/embed/q", "https://m.youtube.com/watch?v=q",
       "https://www.youtube.com/embed/q?autoplay=1&playsinline=1&origin=https://tarvel.app&"
       "widget_referrer=https://tarvel.app/"},
      {"a watch path keeps its host and gets no pairs", "https://tarvel.app", "https://example.com/",
       "https://youtube-nocookie.com/watch?v=q", "https://example.com/", "https://youtube-nocookie.com/watch?v=q"},
      {"an embed with an empty id stays as it is", std::nullopt, "https://www.youtube.com/embed/%20",
       std::nullopt, "https://www.youtube.com/embed/%20", "https://www.youtube.com/embed/%20?autoplay=1&playsinline=1"},
      {"a default port is dropped", std::nullopt, "HTTPS://Example.COM:443", std::nullopt, "https://example.com/",
       "https://example.com/"},
  };
  for (const Case& c : cases) {
    clear_queues();
    // Set before the event is handled, because the rewritten address is already in the queue when
    // the handler returns.
    utils::net::asset_base().set(c.asset_base);
    auto [tx, rx] = utils::tasks::unbounded_channel<client::RealtimeOutgoing>();
    json payload = embed(kFullRect, std::nullopt, c.external);
    // embed() fills in a player address by default, so a case without one has to erase the key.
    if (c.embed_url) payload["embed_url"] = *c.embed_url;
    else payload.erase("embed_url");
    handle_host_event({"b1", "s1", tx, true}, {"iframe_activate", utils::JsonBox(payload)});
    ASSERT_EQ(host_embed_activations_tls().size(), 1u) << c.what;
    EXPECT_EQ(host_embed_activations_tls()[0].url, c.url) << c.what;
    EXPECT_EQ(host_embed_activations_tls()[0].embed_url, c.embed) << c.what;
  }
  // Unset again so the last case's base does not reach tests that run later.
  utils::net::asset_base().set(std::nullopt);
  // The path has no segment after "embed", so there is no id from which to build a watch link.
  EXPECT_EQ(canonical_youtube_watch_url("https://www.youtube.com/embed"), std::nullopt);
  // A well-formed address is still refused when its scheme is not http or https.
  EXPECT_EQ(parse_http_url("ftp://example.com"), std::nullopt);
  EXPECT_EQ(parse_http_url("not a url"), std::nullopt);
  // Port 81 is not the default for http, so it stays in the origin, while the path is dropped.
  EXPECT_EQ(origin_of("http://host:81/x"), "http://host:81");
  clear_queues();
}

TEST(HostEvents, AColourChannelIsClampedRoundedAndNonNumbersAreZero) {
  // Worked through: 0.5 × 255 is 127.5 and rounds up to 128, and 0.00196 × 255 is about 0.4998 and
  // rounds down to 0. -1 and 2 are clamped to 0 and 255, and the string and the null count as 0.
  const json values = json::array({0.5, -1, 2, "x", 0.00196, 1.0 / 255.0 * 127.5, nullptr});
  const std::vector<int> expected{128, 0, 255, 0, 0, 128, 0};
  // The function gets the whole array and an index and picks the element itself, so a wrong
  // element type is its concern and not the caller's.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(unit_channel_to_byte(values, i), expected[i]) << i;
}

}  // namespace
}  // namespace tarvel::desktop::board
