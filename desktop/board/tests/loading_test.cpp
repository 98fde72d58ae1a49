// Loading a board from the stand-in with the disk cache beside a real session file, and
// the lifecycle around it: tab switches, closing, sign-out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "board_fixture.hpp"
#include "tarvel/desktop/board/actor.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;
using testing::BoardTest;
using testing::eventually;
using testing::LogCapture;

// The id is 2^32 + 6, too big for 32 bits, so a load or a cache file that narrowed ids would fail
// the comparisons with this state.
const json kState = {{"entities",
                      {{{"id", 4294967302ull},
                        {"components", {{{"type", "transform"}, {"position", {1, 2}}}}}}}}};

class LoadingTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    set_session_credentials(service.base_url(), "test-token");
  }
  // Credentials, sessions, loaded boards and the active board outlive a test object, so they are
  // dropped here or the next test would start with them.
  void TearDown() override { forget_all_boards(); }

  // Binary mode keeps the bytes as they are on disk, since callers compare them with a JSON dump
  // to the last character. A file that can't be opened reads as an empty text, so a missing cache
  // fails the comparison instead of throwing.
  static std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<json> requests_to(const std::string& path_start) {
    std::vector<json> out;
    for (const auto& r : service.requests())
      if (r.at("target").get<std::string>().rfind(path_start, 0) == 0) out.push_back(r);
    return out;
  }

  // A base class is built before its derived class, so the folder object exists when this
  // reference binds to it. Cache files lie in "snapshots" below it, one per board id.
  const std::filesystem::path& dir = session_folder.dir();
};

// The three loads depend on their order: each one starts from the cache file the one before it
// left.
TEST_F(LoadingTest, TheDiskCacheTakesA304AndIsRewrittenWhenStale) {
  seed("c1", json::array());
  // The inner quotes belong to the tag, as in an HTTP ETag, and must come back unchanged in
  // If-None-Match.
  service.command({{"cmd", "snapshot"}, {"board", "c1"}, {"etag", "\"v3\""}, {"seq", 3}, {"state", kState}});

  // Cold: the snapshot is fetched and cached compactly.
  {
    LogCapture log;
    auto board = load_board_task("c1");
    ASSERT_TRUE(board.has_value()) << board.error();
    EXPECT_EQ(board->snapshot_state, kState);
    EXPECT_TRUE(log.has("board c1: cold load ("));
    // The default json object sorts its keys, so the expected text is "etag", "seq", "state" with
    // no spaces, whatever the order of the initializer.
    EXPECT_EQ(file_text(dir / "snapshots" / "c1.json"), json({{"etag", "\"v3\""}, {"seq", 3}, {"state", kState}}).dump());
    ASSERT_TRUE(board->connection && board->canonical);
    EXPECT_TRUE(board->connection->base_position.has_value());
  }

  // Current: If-None-Match goes out and the 304 carries no body.
  service.clear_requests();
  {
    LogCapture log;
    auto board = load_board_task("c1");
    ASSERT_TRUE(board.has_value()) << board.error();
    EXPECT_TRUE(log.has("board c1: cache HIT, all-in-one ("));
    EXPECT_EQ(board->snapshot_state, kState);
    // A single request shows that the cache was confirmed by the 304 and the snapshot was not
    // fetched a second time.
    const auto snapshots = requests_to("/boards/c1/snapshots/latest");
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].at("headers").value("if-none-match", ""), "\"v3\"");
    const auto events = requests_to("/boards/c1/events?since=3&");
    EXPECT_EQ(events.size(), 1u);
  }

  // Stale: the new snapshot is cached and the events are asked from its sequence.
  const json newer = {{"entities", json::array()}};
  service.command({{"cmd", "snapshot"}, {"board", "c1"}, {"etag", "\"v7\""}, {"seq", 7}, {"state", newer}});
  service.clear_requests();
  {
    LogCapture log;
    auto board = load_board_task("c1");
    ASSERT_TRUE(board.has_value()) << board.error();
    EXPECT_TRUE(log.has("board c1: cache STALE (seq 3 → 7)"));
    EXPECT_EQ(file_text(dir / "snapshots" / "c1.json"), json({{"etag", "\"v7\""}, {"seq", 7}, {"state", newer}}).dump());
    // Only the request from the new sequence is looked for. A load that finds its cache stale may
    // already have asked from the cached one, 3, so an exact count of all event requests would be
    // wrong here.
    EXPECT_FALSE(requests_to("/boards/c1/events?since=7&").empty());
  }
}

// A snapshot "seq" beyond i64 is no sequence number: the events are asked from 0, not from a
// wrapped negative number.
TEST_F(LoadingTest, ASnapshotSeqBeyondI64CountsAsZero) {
  seed("c3", json::array());
  // This is 2^63, one more than the largest i64, and a double holds it exactly. It is given as a
  // floating-point value, so the snapshot's JSON carries it as one.
  service.command({{"cmd", "snapshot"}, {"board", "c3"}, {"etag", "\"v1\""}, {"seq", 9223372036854775808.0}, {"state", kState}});
  auto board = load_board_task("c3");
  ASSERT_TRUE(board.has_value()) << board.error();
  EXPECT_EQ(requests_to("/boards/c3/events?since=0&").size(), 1u);
  // The replaced value is also what gets cached, so a later load reads a plain 0 and not the
  // number out of range.
  EXPECT_EQ(file_text(dir / "snapshots" / "c3.json"), json({{"etag", "\"v1\""}, {"seq", 0}, {"state", kState}}).dump());
}

// A cache file is read as the JSON object it holds, whatever its key order: the last of a
// repeated key counts, keys inside the state are not the file's own, and an unreadable file
// is no cache at all.
TEST_F(LoadingTest, ACacheFileIsReadAsItsParsedObject) {
  seed("c2", json::array());
  service.command({{"cmd", "snapshot"}, {"board", "c2"}, {"etag", "\"v3\""}, {"seq", 3}, {"state", kState}});
  // The cases are put together as text because a json object could not hold them: it sorts its
  // keys and keeps one of each.
  const std::string state = kState.dump();
  // The inner tag and number differ from the file's own "v3" and 3. A reader that searched the
  // text for the names could pick up "v9" and ask for events since 9.
  const std::string nested = R"({"entities":[],"etag":"\"v9\"","seq":9})";
  struct Case {
    const char* what;
    std::string text;
    const char* log;          // the line the load logs
    const char* sent_tag;     // If-None-Match, "" for none
    const char* since;        // the events request
    std::string loaded_state; // the board's state after the load
  };
  // A bad "seq" alone leaves the tag usable: the load is still a hit, but asks for events from 0.
  // A bad tag sends no If-None-Match, so the full snapshot arrives and the cache counts as stale,
  // 3 → 3. A broken text or a non-object is a cold load, and its 3 comes from the fetched
  // snapshot. A hit without a "state" yields an empty entity list.
  const Case cases[] = {
      {"keys in reverse", R"({"state":)" + state + R"(,"seq":3,"etag":"\"v3\""})", "cache HIT", "\"v3\"", "since=3&", state},
      {"repeated keys", R"({"etag":"\"v1\"","seq":1,"state":{},"etag":"\"v3\"","seq":3,"state":)" + state + "}", "cache HIT",
       "\"v3\"", "since=3&", state},
      {"keys inside the state", R"({"etag":"\"v3\"","seq":3,"state":)" + nested + "}", "cache HIT", "\"v3\"", "since=3&", nested},
      {"no state", R"({"etag":"\"v3\"","seq":3})", "cache HIT", "\"v3\"", "since=3&", R"({"entities":[]})"},
      {"seq not an integer", R"({"etag":"\"v3\"","seq":3.5,"state":)" + state + "}", "cache HIT", "\"v3\"", "since=0&", state},
      {"seq beyond i64", R"({"etag":"\"v3\"","seq":9223372036854775808,"state":)" + state + "}", "cache HIT", "\"v3\"", "since=0&",
       state},
      {"tag not a string", R"({"etag":5,"seq":3,"state":{}})", "cache STALE (seq 3 → 3)", "", "since=3&", state},
      {"cut short", R"({"etag":"\"v3\"","seq":3,"state":)" + state.substr(0, 10), "cold load", "", "since=3&", state},
      {"not an object", "[1,2]", "cold load", "", "since=3&", state},
  };
  const auto cache = dir / "snapshots" / "c2.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In the first case no load of this board has run yet, so the folder may not exist.
    std::filesystem::create_directories(cache.parent_path());
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before the load reads it. Truncating removes what the previous case or its load left there.
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << c.text;
    service.clear_requests();
    LogCapture log;
    auto board = load_board_task("c2");
    ASSERT_TRUE(board.has_value()) << board.error();
    EXPECT_TRUE(log.has(std::string("board c2: ") + c.log));
    const auto snapshots = requests_to("/boards/c2/snapshots/latest");
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].at("headers").value("if-none-match", ""), c.sent_tag);
    // A stale cache asks again from the new snapshot's seq, here the same.
    const bool stale = std::string_view(c.log).starts_with("cache STALE");
    EXPECT_EQ(requests_to(std::string("/boards/c2/events?") + c.since).size(), stale ? 2u : 1u);
    // Compared as parsed values, so the order of keys in the case's text has no part in the
    // result.
    EXPECT_EQ(board->snapshot_state, json::parse(c.loaded_state));
  }
}

// The cache file is written member by member; it must be the compact object the reader and a
// later version expect, for any state, tag and sequence.
TEST_F(LoadingTest, TheCacheFileIsTheCompactObjectOfItsThreeMembers) {
  // A fixed seed gives the same states on every run, so a failing round can be repeated.
  std::mt19937 rng(20261218);
  // These serve as values and as keys. Quotes, backslashes and control characters must be escaped,
  // while multi-byte characters and the slash must pass through unchanged, just as dump() writes
  // them.
  const char* texts[] = {"", "rect", "a\"b", "back\\slash", "tab\tnew\nline", "\x01", "Доска", "\xF0\x9F\x98\x80", "</x>"};
  std::uniform_int_distribution<int> pick(0, 99);
  // Builds a random JSON value. A std::function is used because the lambda calls itself. Past
  // depth 3 only the five scalar cases can be picked, which ends the recursion: starting at depth
  // 1, containers can sit at depths 1 to 3, and whatever lies at depth 4 is a scalar.
  const std::function<json(int)> value = [&](int depth) -> json {
    switch (depth > 3 ? pick(rng) % 5 : pick(rng) % 7) {
      case 0: return texts[pick(rng) % std::size(texts)];
      // The generator yields 0 to 2^32 - 1, so the result runs from -2^31 to 2^31 - 1 and covers
      // both signs.
      case 1: return static_cast<std::int64_t>(rng()) - (std::int64_t{1} << 31);
      // Sevenths mostly have no short decimal form, so the writer must produce the same digits as
      // dump(). A pick of 0 gives -3.0, which must keep its ".0".
      case 2: return static_cast<double>(pick(rng)) / 7.0 - 3.0;
      case 3: return pick(rng) % 2 == 0;
      case 4: return nullptr;
      case 5: {
        json a = json::array();
        for (int n = pick(rng) % 4; n > 0; --n) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        // A key picked twice overwrites the first value, so the object may end up with fewer
        // members than the count drawn.
        for (int n = pick(rng) % 4; n > 0; --n) o[texts[pick(rng) % std::size(texts)]] = value(depth + 1);
        return o;
      }
    }
  };
  // The tags include a weak one, one with a backslash that needs escaping and one without quotes.
  // The numbers include zero, a negative one and both ends of the i64 range.
  const std::pair<const char*, std::int64_t> heads[] = {
      {"\"v1\"", 0}, {"W/\"x\"", -7}, {"\"a\\b\"", std::numeric_limits<std::int64_t>::max()},
      {"plain", std::numeric_limits<std::int64_t>::min()}};
  for (int round = 0; round < 40; ++round) {
    const auto& [etag, seq] = heads[round % std::size(heads)];
    // "entities" can be a scalar or null here, so the writer may not count on an array.
    const json state = {{"entities", value(1)}, {"extra", value(1)}};
    // Each round writes over the same file, so a short state after a long one also shows that no
    // tail of the old text remains.
    write_board_cache("w", std::string(etag), seq, state);
    ASSERT_EQ(file_text(dir / "snapshots" / "w.json"), json({{"etag", etag}, {"seq", seq}, {"state", state}}).dump())
        << round;
  }
}

// The head of a cache file is read by a pass of its own; it must take exactly the texts the
// JSON parser takes as an object and read the same "etag" and "seq" from them. The reference
// is the parser's own event stream.
class ParsedHead : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> etag;
  std::int64_t seq = 0;
  // The parser accepts arrays and bare scalars as whole documents too; this flag lets of() refuse
  // them.
  bool top_is_object = false;

  bool null() override { return value(Kind::other); }
  bool boolean(bool) override { return value(Kind::other); }
  bool number_integer(number_integer_t v) override { return value(Kind::integer, v); }
  // The parser reports integers without a minus sign here and negative ones as number_integer.
  // 9223372036854775807 is kept; one more no longer fits an i64 and counts as no integer, which
  // makes "seq" 0.
  bool number_unsigned(number_unsigned_t v) override {
    return v > static_cast<number_unsigned_t>(INT64_MAX) ? value(Kind::other) : value(Kind::integer, static_cast<std::int64_t>(v));
  }
  // Anything written with a fraction or an exponent arrives here, even when its value is whole:
  // "seq":1e2 reads as 0, not 100.
  bool number_float(number_float_t, const string_t&) override { return value(Kind::other); }
  bool string(string_t& v) override { return value(Kind::string, 0, &v); }
  bool binary(binary_t&) override { return value(Kind::other); }
  // The value is reported before the depth grows, because the object itself is the member's value
  // at the outer level. In {"etag":"a","etag":{}} this is what clears the earlier "a".
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_is_object = true;
    value(Kind::other);
    return ++depth_, true;
  }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override {
    value(Kind::other);
    return ++depth_, true;
  }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k == "etag" ? Key::etag : k == "seq" ? Key::seq : Key::other;
    return true;
  }
  // Returning false makes sax_parse return false instead of throwing, which of() turns into no
  // head at all.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // The reference answer for read_cache_head(). sax_parse refuses text left over after the first
  // value, so an object followed by anything but whitespace has no head either.
  static std::optional<CacheHead> of(const std::string& text) {
    ParsedHead head;
    if (!json::sax_parse(text, &head) || !head.top_is_object) return std::nullopt;
    return CacheHead{head.etag, head.seq};
  }

 private:
  enum class Kind { integer, string, other };
  enum class Key { none, etag, seq, other };
  // Each value event ends up here, and only those at depth 1 count. Every assignment replaces the
  // last, so a repeated key's final value wins even if it is of the wrong kind: "seq":3 followed
  // by "seq":"x" gives 0. The elements of a top-level array are also at depth 1, but no key was
  // set for them, so they store nothing. `text` is non-null only for Kind::string.
  bool value(Kind kind, std::int64_t number = 0, const string_t* text = nullptr) {
    if (depth_ != 1) return true;
    if (key_ == Key::etag) etag = kind == Kind::string ? std::optional<std::string>(*text) : std::nullopt;
    if (key_ == Key::seq) seq = kind == Kind::integer ? number : 0;
    key_ = Key::none;
    return true;
  }
  // The number of objects and arrays now open: 0 outside the document's top value, 1 among the
  // members of the top object.
  int depth_ = 0;
  Key key_ = Key::none;
};

TEST(CacheHead, TakesWhatTheParserTakesAndReadsTheSameMembers) {
  // Beyond plain heads, the seeds hold a byte order mark, key names spelled with escapes, repeated
  // members, integers past the i64 and at the u64 limit, and numbers near the largest double. The
  // last four are short texts of which only {} has a head.
  const std::string seeds[] = {
      R"({"etag":"\"v3\"","seq":3,"state":{"entities":[{"components":[{"type":"transform","x":30,"y":-0}],"id":4294967302}]}})",
      "\xEF\xBB\xBF {\"\\u0065tag\" : \"W/\\\"a\\u00e9\\\"\" ,\r\n\t\"se\\u0071\":18446744073709551615, \"state\":[]}\n",
      R"({"seq":9223372036854775808,"etag":["x"],"seq":-9223372036854775808,"state":{"a":[1.5e308,-1e-400,0.000e999]}})",
      R"({"seq":1e2,"etag":"\ud83d\ude00 Доска \/\b\f\n\r\t","state":{"big":17976931348623157e292,"n":[true,false,null,{}]}})",
      R"({"state":{"x":1797693134862315800000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000},"seq":7})",
      R"({"etag":"a","seq":0.1,"x":[[[[]]],{"y":{"z":[]}}]})",
      "[1,2]", "\"text\"", "{}", "",
  };
  // Bytes and pieces the parser treats specially.
  const std::string pieces[] = {"\"", "\\", "\\u", "\\ud800", "\\udc00", "\\ud83d\\ude00", "{", "}", "[", "]", ",", ":",
                                " ", "\t", "\x0B", std::string(1, '\0'), "\xEF\xBB\xBF", "\xEF", "\xC3\xA9", "\xC3",
                                "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x9F\x98\x80", "\x80", "\xFF",
                                "e", "E", "e+", "e-", ".", "-", "0", "9", "1e309", "1e308", "1.8e308", "00", "true", "fals",
                                "null", "\"etag\":", "\"seq\":", "\x7F", "\x1F", "/"};
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<int> pick(0, 1 << 30);
  int objects = 0;
  for (int round = 0; round < 40000; ++round) {
    // A copy is edited, so errors do not build up from round to round.
    std::string text = seeds[pick(rng) % std::size(seeds)];
    // Zero to three edits: some rounds compare a seed untouched, the others a text that is often
    // only slightly broken.
    for (int edits = pick(rng) % 4; edits > 0; --edits) {
      // The position may equal the length, so an insert can append and a resize can leave the text
      // whole; erasing and overwriting check for that end first.
      const std::size_t at = text.empty() ? 0 : pick(rng) % (text.size() + 1);
      switch (pick(rng) % 4) {
        case 0: text.insert(at, pieces[pick(rng) % std::size(pieces)]); break;
        case 1: if (at < text.size()) text.erase(at, 1 + pick(rng) % 3); break;
        // Only the first byte of a piece is written. For a multi-byte piece that leaves a broken
        // sequence, such as a lone 0xC3 out of 0xC3 0xA9.
        case 2: if (at < text.size()) text[at] = pieces[pick(rng) % std::size(pieces)][0]; break;
        default: text.resize(at); break;
      }
    }
    const auto expected = ParsedHead::of(text);
    const auto got = read_cache_head(text);
    // Accepting too much is as wrong as refusing too much, so this is compared before any member.
    // PrintToString makes unprintable bytes visible in the failure message.
    ASSERT_EQ(got.has_value(), expected.has_value()) << ::testing::PrintToString(text);
    if (!expected) continue;
    ++objects;
    ASSERT_EQ(got->etag, expected->etag) << ::testing::PrintToString(text);
    ASSERT_EQ(got->seq, expected->seq) << ::testing::PrintToString(text);
  }
  EXPECT_GT(objects, 4000);  // enough texts stay objects for the members to be compared
}

TEST_F(LoadingTest, ABoardWithoutSnapshotLoadsEmptyAndWritesNoFile) {
  seed("c404", json::array());
  auto board = load_board_task("c404");
  ASSERT_TRUE(board.has_value()) << board.error();
  EXPECT_EQ(board->snapshot_state, json({{"entities", json::array()}}));
  // Without a snapshot there is no tag to send with a later request, so nothing is cached; the
  // empty state above is made by the load itself.
  EXPECT_FALSE(std::filesystem::exists(dir / "snapshots" / "c404.json"));
  EXPECT_EQ(board->title, "Доска c404");
}

// Asset keys that only the document holds are presigned, whatever the case and underscores
// of their names; a document without any asks for no URL.
TEST_F(LoadingTest, TheDocumentsAssetKeysArePresigned) {
  const std::uint64_t band = std::uint64_t{1} << 32;
  // With case and underscores dropped, the two names become "objectkey" and "thumbobjectkey".
  seed("assets", json::array({json{{"op", "spawn"},
                                   {"entity", band + 1},
                                   {"components", {{{"type", "image"}, {"objectKey", "uploads/cat.png"}}}}},
                              json{{"op", "spawn"},
                                   {"entity", band + 2},
                                   {"components", {{{"type", "file"}, {"thumb_Object_Key", "uploads/t.png"}}}}}}));
  auto board = load_board_task("assets");
  ASSERT_TRUE(board.has_value()) << board.error();
  // A set, because the test is about which keys are asked for and not how often.
  std::set<std::string> keys;
  for (const auto& r : requests_to("/boards/assets/files/presign?")) {
    const std::string target = r.at("target");
    // The 4 skips "key=". The rest of the target is taken whole, so this relies on the key being
    // the last query parameter.
    keys.insert(target.substr(target.find("key=") + 4));
  }
  EXPECT_EQ(keys, (std::set<std::string>{"uploads%2Fcat.png", "uploads%2Ft.png"}));
  ASSERT_TRUE(board->object_urls.contains("uploads/cat.png"));
  EXPECT_EQ(board->object_urls.at("uploads/cat.png"), service.base_url() + "/files/uploads%2Fcat.png");

  // Here "object" is a member's name and "key" its value. The two words standing side by side in
  // the document must not pass for an asset key.
  seed("plain", json::array({json{{"op", "spawn"},
                                  {"entity", band + 3},
                                  {"components", {{{"type", "shape"}, {"shape", "rect"}, {"object", "key"}}}}}}));
  ASSERT_TRUE(load_board_task("plain").has_value());
  EXPECT_TRUE(requests_to("/boards/plain/files/presign?").empty());
}

// With catch-up updates the presign pass reads the document as the open does: of a peer's table
// past the shown bound, the assets of the cells not shown are not presigned.
TEST_F(LoadingTest, ThePresignPassReadsAPeersTableAsTheOpenDoes) {
  seed("wide", json::array());
  // Kept from before the table is written, to be served again below as an outdated base.
  const json base = service.command({{"cmd", "base"}, {"board", "wide"}});
  const std::uint64_t table = (std::uint64_t{1} << 32) + 1;
  const auto cell = [&](std::uint64_t id, int row, const std::string& key) {
    return json{{"op", "spawn"},
                {"entity", id},
                {"components",
                 {{{"type", "group.member"}, {"group", table}},
                  {{"type", "table.cell"}, {"row", row}, {"col", 0}},
                  {{"type", "image"}, {"objectKey", key}}}}};
  };
  board_peer::YjsDoc writer(yjs, "peer-wide", 78, board_peer::board_modes());
  writer.apply(base_of("wide"));
  // The table claims 200 × 100 = 20,000 cells, though only two have entities. Row 0 lies within
  // the part that is shown, row 150 beyond it.
  const auto update = writer.commit(json::array(
      {json{{"op", "spawn"}, {"entity", table}, {"components", {{{"type", "table.meta"}, {"rows", 200}, {"cols", 100}}}}},
       cell(table + 1, 0, "uploads/shown.png"), cell(table + 2, 150, "uploads/hidden.png")}));
  service.command({{"cmd", "apply"}, {"board", "wide"}, {"update_b64", client::base64_encode(update)}});
  // The base the service hands out is the one before the table: the table comes as catch-up.
  service.command({{"cmd", "fault"},
                   {"route", "GET /boards/wide/yrs/base"},
                   {"body", base.at("update_b64")},
                   {"body_encoding", "base64"},
                   {"headers", {{"x-base-seq", std::to_string(base.at("seq").get<std::int64_t>())}}}});
  auto board = load_board_task("wide");
  ASSERT_TRUE(board.has_value()) << board.error();
  std::set<std::string> keys;
  for (const auto& r : requests_to("/boards/wide/files/presign?")) {
    const std::string target = r.at("target");
    keys.insert(target.substr(target.find("key=") + 4));
  }
  // The shown key proves that the catch-up update was read, as the base has no image at all. The
  // absent hidden key proves that the table's bound was applied to it.
  EXPECT_EQ(keys, (std::set<std::string>{"uploads%2Fshown.png"}));
}

TEST_F(LoadingTest, ABaseWithoutItsSequenceHeaderFailsTheLoad) {
  seed("nobase", json::array());
  // The header is sent but holds no number. The load must then fail with an error instead of
  // returning a board at an assumed sequence.
  service.command({{"cmd", "fault"}, {"route", "GET /boards/nobase/yrs/base"}, {"headers", {{"x-base-seq", "none"}}}});
  auto board = load_board_task("nobase");
  ASSERT_FALSE(board.has_value());
  EXPECT_EQ(board.error(), "canonical yrs unavailable for nobase: missing/invalid x-base-seq header");
}

TEST_F(LoadingTest, TwoFetchesOfOneBoardMakeOneBaseRequest) {
  seed("twice", json::array());
  // The delay keeps the first fetch in flight long enough for the second call to meet it.
  service.command({{"cmd", "fault"}, {"route", "GET /boards/twice/yrs/base"}, {"delay_ms", 300}});
  std::thread first([] { board_fetch_task("twice"); });
  // Without this wait the call below could run before the thread has marked the board as in
  // flight, and the two fetches would change roles.
  ASSERT_TRUE(eventually([] { return board_in_flight("twice"); }));
  board_fetch_task("twice");  // turned away at once
  first.join();
  EXPECT_TRUE(has_loaded_board("twice"));
  EXPECT_FALSE(board_in_flight("twice"));
  // Counted after the join, so a late request of the first fetch cannot be missed.
  EXPECT_EQ(requests_to("/boards/twice/yrs/base").size(), 1u);
}

TEST_F(LoadingTest, SignOutForgetsCredentialsSessionsAndLoadedBoards) {
  seed("out", json::array());
  board_fetch_task("out");
  ASSERT_TRUE(has_loaded_board("out"));
  auto built = build_board_session(device, queue, loaded("out"));
  ASSERT_TRUE(built.has_value());
  // From here to the sign-out the test fills every place it checks afterwards: the running
  // session, the open board list and the active board.
  board_runtimes_tls().insert("out", std::move(*built));
  insert_open_board("out");
  set_active_board("out");
  forget_all_boards();
  EXPECT_FALSE(session_credentials().has_value());
  EXPECT_EQ(board_runtimes_tls().size(), 0u);
  EXPECT_FALSE(has_loaded_board("out"));
  EXPECT_FALSE(is_board_open("out"));
  EXPECT_FALSE(active_board_id().has_value());
  EXPECT_TRUE(eventually([&] { return sockets("out") == 0; }));
}

TEST_F(LoadingTest, SwitchingTabsNeverWaitsAndClosingWaitsAtMostTheDeadline) {
  seed("slow", json::array());
  // Taken before the session is built, so that the session's own threads count as born and must be
  // gone at the end.
  const tarvel::test::ThreadCensus threads;
  auto built = build_board_session(device, queue, loaded("slow"));
  ASSERT_TRUE(built.has_value());
  board_runtimes_tls().insert("slow", std::move(*built));
  insert_open_board("slow");
  set_active_board("slow");
  // The delay is longer than both time limits below, so a caller that waited for the whole answer
  // would be caught.
  service.command({{"cmd", "fault"}, {"route", "POST /boards/slow/view"}, {"delay_ms", 5000}});

  using clock = std::chrono::steady_clock;
  auto started = clock::now();
  set_active_board(std::nullopt);  // the detached save waits on the stand-in, not we
  EXPECT_LT(clock::now() - started, std::chrono::milliseconds(500));
  // The board is active again, so closing it must also clear the active board, as checked below.
  set_active_board("slow");

  started = clock::now();
  close_board("slow");
  const auto took = clock::now() - started;
  // The lower bound shows that closing does wait for the save, the upper one that it gives up
  // before the 5-second answer arrives.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(4500));
  EXPECT_FALSE(is_board_open("slow"));
  EXPECT_FALSE(active_board_id().has_value());
  EXPECT_EQ(board_runtimes_tls().size(), 0u);
  // The detached tab-switch save may still be waiting on the stand-in.
  EXPECT_TRUE(eventually([&] { return threads.born() <= 1; })) << threads.born();
}

TEST_F(LoadingTest, AResyncRebuildsTheSession) {
  seed("again", json::array());
  board_fetch_task("again");
  auto built = build_board_session(device, queue, *take_loaded_board("again"));
  ASSERT_TRUE(built.has_value());
  // Copied out now, because the session is moved into the runtimes on the next line.
  const std::string first_session = (*built)->session_id;
  board_runtimes_tls().insert("again", std::move(*built));
  insert_open_board("again");
  // The resync goes to connected sockets; sent before ours is up, it would reach nobody.
  ASSERT_TRUE(eventually([&] { return sockets("again") == 1; }));
  service.command({{"cmd", "ws_resync"}, {"board", "again"}});

  // The frame step sees the resync and asks for a reload; the reload drops the session and
  // loads the board again, and the next build makes a fresh one.
  BoardSession* s = board_runtimes_tls().find("again");
  ASSERT_NE(s, nullptr);
  std::vector<client::RealtimeEvent> inbox;
  // The connection's id ordinal comes first; the frame step gets the inbox once it holds the resync.
  ASSERT_TRUE(eventually([&] {
    while (auto e = s->inbox->try_recv()) inbox.push_back(std::move(*e));
    // try_recv() removes what it returns, so the events are gathered across polls and then handed
    // to the frame step together, with none lost.
    return std::ranges::any_of(inbox, [](const auto& e) { return std::holds_alternative<client::Resync>(e); });
  }));
  FrameStepInputs step;
  step.board_id = "again";
  step.inbox = std::move(inbox);
  EXPECT_FALSE(run_until_board_frame(*s, step));
  const auto reloads = take_reload_requests();
  ASSERT_EQ(reloads, std::vector<std::string>{"again"});
  for (const auto& id : reloads) {
    drop_board_for_reload(id);
    board_fetch_task(id);
  }
  // Fetching only loads the board's data. The session comes from the separate build below, so no
  // runtime exists yet.
  EXPECT_EQ(board_runtimes_tls().size(), 0u);
  auto rebuilt = build_board_session(device, queue, *take_loaded_board("again"));
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_NE((*rebuilt)->session_id, first_session);
}

}  // namespace
}  // namespace tarvel::desktop::board

namespace tarvel::desktop::board {
namespace {

// A load that began with the signed-out user's token is not built for the next one; a load
// that signed in on its own (the environment sign-in) stays.
TEST_F(LoadingTest, ALoadThatBeganBeforeASignOutIsDropped) {
  seed("gen", json::array());
  // The delay holds the load at its base request while the user signs out and in again.
  service.command({{"cmd", "fault"}, {"route", "GET /boards/gen/yrs/base"}, {"delay_ms", 400}});
  std::thread with_token([] { board_fetch_task("gen"); });
  ASSERT_TRUE(eventually([] { return board_in_flight("gen"); }));
  forget_all_boards();
  // The address and token are the same as before, so the stale load cannot be told apart by
  // comparing credentials; the sign-out in between is what must drop it.
  set_session_credentials(service.base_url(), "test-token");
  with_token.join();
  EXPECT_FALSE(has_loaded_board("gen"));

  // With the credentials gone, the next load has to sign in by itself from the variables set
  // below.
  forget_all_boards();
  ::setenv("TARVEL_API", service.base_url().c_str(), 1);
  ::setenv("TARVEL_EMAIL", "a@b.c", 1);
  ::setenv("TARVEL_PASSWORD", "pw", 1);
  service.command({{"cmd", "fault"}, {"route", "GET /boards/gen/yrs/base"}, {"delay_ms", 400}});
  std::thread from_environment([] { board_fetch_task("gen"); });
  ASSERT_TRUE(eventually([] { return board_in_flight("gen"); }));
  // This sign-out also falls in the middle of a load, but that load did not start with the
  // signed-out user's token, so its board is kept.
  forget_all_boards();
  // The join comes before the variables are unset, because changing the environment while another
  // thread may be reading it is a data race.
  from_environment.join();
  ::unsetenv("TARVEL_API");
  ::unsetenv("TARVEL_EMAIL");
  ::unsetenv("TARVEL_PASSWORD");
  EXPECT_TRUE(has_loaded_board("gen"));
}

}  // namespace
}  // namespace tarvel::desktop::board
