// The web embed editor: the input table, the URL step against Node's WHATWG URL, the
// tool's options and the dialog's messages.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdint>
#include <fstream>
#include "tarvel/utils/json.hpp"

#include "iframe_embed.hpp"
#include "tarvel/desktop/state/editor_message.hpp"
#include "tarvel/ui/widgets/text_editor.hpp"
#include "update_fixture.hpp"
#include "web_address.hpp"

namespace tarvel::desktop {
namespace {

// The second field is the screenshot setting, left unset so that the table below gets the built-in
// screenshot address. The third is the clock value, which appears in a preview address only when
// another screenshot service is set, as the EmbedPreview test shows.
const EmbedContext kContext{"http://api.test", std::nullopt, 1700000000000000000};

// Rows are built by position. Failure rows give just the input and the error and leave the rest at
// their empty defaults, so the error has to stay second and new fields need a default.
struct EmbedCase {
  const char* input;
  const char* error;  // none: a success with the fields below
  const char* url = "";
  const char* embed_url = "";
  const char* preview_url = "";
  const char* title = "";
  const char* kind = "";
};

// For each success only this prefix is compared; the percent-encoded page URL follows it. The
// Vimeo channels row spells out a whole link, because there the favicon link doubles as the
// preview.
const char* kFaviconPrefix = "http://api.test/link/favicon?url=";

class EmbedInputTable : public ::testing::TestWithParam<EmbedCase> {};

TEST_P(EmbedInputTable, ParsesAsTheEditorDoes) {
  const EmbedCase& c = GetParam();
  auto spec = parse_embed_input(c.input, kContext);
  // Text streamed into an ASSERT is evaluated only when that ASSERT fails, so spec->url is read
  // here only if a value exists, and spec.error() further down only if none does. A failing ASSERT
  // also returns at once, which keeps the field checks from dereferencing an absent spec.
  if (c.error) {
    ASSERT_FALSE(spec) << spec->url;
    EXPECT_EQ(spec.error(), c.error);
    return;
  }
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->url, c.url);
  EXPECT_EQ(spec->embed_url, c.embed_url);
  EXPECT_EQ(spec->preview_url, c.preview_url);
  EXPECT_EQ(spec->title, c.title);
  EXPECT_EQ(spec->kind, c.kind);
  // Parsing alone leaves the object key blank, for videos and sites alike.
  EXPECT_TRUE(spec->preview_object_key.empty());
  EXPECT_TRUE(spec->favicon_url.starts_with(kFaviconPrefix)) << spec->favicon_url;
  EXPECT_EQ(spec->provider, spec->kind == "site" ? spec->url : spec->title);
}

// The page address is appended to this prefix as it stands, without percent-encoding, unlike the
// "?url=" form used for other screenshot services.
constexpr const char* kShot = "https://image.thum.io/get/width/1280/crop/720/wait/5/noanimate/";

INSTANTIATE_TEST_SUITE_P(
    Cases, EmbedInputTable,
    ::testing::Values(
        // Video site: watch pages, subdomains, short links, embed/shorts/live paths.
        EmbedCase{"youtube.com/watch?v=abc", nullptr, "https://www.youtube.com/watch?v=abc",
                  "https://www.youtube.com/embed/abc?autoplay=1&playsinline=1",
                  "https://i.ytimg.com/vi/abc/hqdefault.jpg", "YouTube", "video"},
        EmbedCase{"https://m.youtube.com/watch?feature=x&v=abc", nullptr, "https://www.youtube.com/watch?v=abc",
                  "https://www.youtube.com/embed/abc?autoplay=1&playsinline=1",
                  "https://i.ytimg.com/vi/abc/hqdefault.jpg", "YouTube", "video"},
        EmbedCase{"https://www.youtube.com/watch?x=1", nullptr, "https://www.youtube.com/watch?x=1",
                  "https://www.youtube.com/watch?x=1",
                  "https://image.thum.io/get/width/1280/crop/720/wait/5/noanimate/https://www.youtube.com/watch?x=1",
                  "youtube.com", "site"},
        EmbedCase{"https://www.youtube.com/watch?v=", nullptr, "https://www.youtube.com/watch?v=",
                  "https://www.youtube.com/watch?v=",
                  "https://image.thum.io/get/width/1280/crop/720/wait/5/noanimate/https://www.youtube.com/watch?v=",
                  "youtube.com", "site"},
        EmbedCase{"https://youtu.be/xyz/more?t=10", nullptr, "https://www.youtube.com/watch?v=xyz",
                  "https://www.youtube.com/embed/xyz?autoplay=1&playsinline=1",
                  "https://i.ytimg.com/vi/xyz/hqdefault.jpg", "YouTube", "video"},
        EmbedCase{"https://youtube.com/shorts/s1/x?y=2", nullptr, "https://www.youtube.com/watch?v=s1",
                  "https://www.youtube.com/embed/s1?autoplay=1&playsinline=1",
                  "https://i.ytimg.com/vi/s1/hqdefault.jpg", "YouTube", "video"},
        EmbedCase{"https://www.youtube.com/live/L1", nullptr, "https://www.youtube.com/watch?v=L1",
                  "https://www.youtube.com/embed/L1?autoplay=1&playsinline=1",
                  "https://i.ytimg.com/vi/L1/hqdefault.jpg", "YouTube", "video"},
        EmbedCase{"https://www.youtube.com/embed/e1?start=3", nullptr, "https://www.youtube.com/watch?v=e1",
                  "https://www.youtube.com/embed/e1?autoplay=1&playsinline=1",
                  "https://i.ytimg.com/vi/e1/hqdefault.jpg", "YouTube", "video"},
        // An id with "%" and "/": percent-encoded in the player, form-encoded in the watch URL.
        EmbedCase{"https://youtube.com/watch?v=a%2Fb%25c", nullptr, "https://www.youtube.com/watch?v=a%2Fb%25c",
                  "https://www.youtube.com/embed/a%2Fb%25c?autoplay=1&playsinline=1",
                  "https://i.ytimg.com/vi/a%2Fb%25c/hqdefault.jpg", "YouTube", "video"},
        // Vimeo: the first all-digit segment; none makes a site embed.
        EmbedCase{"https://vimeo.com/channels/123456", nullptr, "https://vimeo.com/channels/123456",
                  "https://player.vimeo.com/video/123456?autoplay=1",
                  "http://api.test/link/favicon?url=https%3A%2F%2Fvimeo.com%2Fchannels%2F123456", "Vimeo", "video"},
        EmbedCase{"https://vimeo.com/about", nullptr, "https://vimeo.com/about", "https://vimeo.com/about",
                  "https://image.thum.io/get/width/1280/crop/720/wait/5/noanimate/https://vimeo.com/about",
                  "vimeo.com", "site"},
        // Sites: credentials dropped, "www." left out of the title, local hosts without preview.
        EmbedCase{"https://user:pw@www.Example.com:443/a/../b?q=1#f", nullptr, "https://www.example.com/b?q=1#f",
                  "https://www.example.com/b?q=1#f",
                  "https://image.thum.io/get/width/1280/crop/720/wait/5/noanimate/https://www.example.com/b?q=1#f",
                  "example.com", "site"},
        EmbedCase{"http://192.168.1.10/x", nullptr, "http://192.168.1.10/x", "http://192.168.1.10/x", "",
                  "192.168.1.10", "site"},
        EmbedCase{"localhost:3000", nullptr, "https://localhost:3000/", "https://localhost:3000/", "", "localhost",
                  "site"},
        EmbedCase{"http://[::1]:8080/", nullptr, "http://[::1]:8080/", "http://[::1]:8080/", "", "[::1]", "site"},
        // Iframe snippets: capitals, apostrophes, data-src first, entities, protocol-relative.
        EmbedCase{"<IFRAME WIDTH=5 SRC='https://www.youtube.com/embed/Cap'></IFRAME>", nullptr,
                  "https://www.youtube.com/watch?v=Cap", "https://www.youtube.com/embed/Cap?autoplay=1&playsinline=1",
                  "https://i.ytimg.com/vi/Cap/hqdefault.jpg", "YouTube", "video"},
        EmbedCase{"<iframe data-src=\"https://a.test/\" src=\"https://b.test/p?x=1&amp;y=2\">", nullptr,
                  "https://b.test/p?x=1&y=2", "https://b.test/p?x=1&y=2",
                  "https://image.thum.io/get/width/1280/crop/720/wait/5/noanimate/https://b.test/p?x=1&y=2", "b.test",
                  "site"},
        EmbedCase{"<iframe src=//player.test/v/1 width=1>", nullptr, "https://player.test/v/1",
                  "https://player.test/v/1",
                  "https://image.thum.io/get/width/1280/crop/720/wait/5/noanimate/https://player.test/v/1",
                  "player.test", "site"},
        EmbedCase{"<iframe srcset=\"x\" src=&#x68;ttps://c.test/>", nullptr, "https://c.test/", "https://c.test/",
                  "https://image.thum.io/get/width/1280/crop/720/wait/5/noanimate/https://c.test/", "c.test", "site"},
        // Failures.
        EmbedCase{"<div>no frame</div>", "iframe code has no iframe tag"},
        EmbedCase{"<iframe src='https://a.test/'", "iframe tag is not closed"},
        EmbedCase{"<iframe data-src='https://a.test/'>", "iframe code has no src URL"},
        EmbedCase{"<iframe src=>", "iframe code has no src URL"},
        EmbedCase{"<iframe src=\"https://a.test/>", "iframe code has no src URL"},
        EmbedCase{"<iframe src=\"  \">", "iframe code has no src URL"},
        EmbedCase{"ftp://files.test/x", "only http(s) URLs can be embedded"},
        EmbedCase{"javascript://alert(1)", "only http(s) URLs can be embedded"},
        EmbedCase{"<iframe src=\"javascript:alert(1)\">", "invalid URL"},
        EmbedCase{"<iframe src=\"file:///etc/passwd\">", "only http(s) URLs can be embedded"},
        EmbedCase{"exa mple.com", "invalid URL"},
        EmbedCase{"https://", "invalid URL"}));

TEST(EmbedEntities, DecodeTheFiveNamesAndNumbers) {
  // Names match in any case, as "&AMP;" shows.
  EXPECT_EQ(decode_html_entities("a&AMP;b&quot;&apos;&lt;&gt;"), "a&b\"'<>");
  // Both x and X introduce a hexadecimal number. D800 is a surrogate and 110000 lies just above
  // the last code point, 10FFFF, so neither is a character and both stay as written. A name
  // outside the five, such as "&nbsp;", is kept too.
  EXPECT_EQ(decode_html_entities("&#65;&#x42;&#X43;&#xD800;&#x110000;&nbsp;"), "ABC&#xD800;&#x110000;&nbsp;");
  // Without the closing semicolon nothing is decoded.
  EXPECT_EQ(decode_html_entities("x&amp no end"), "x&amp no end");
  // A code point above FFFF has to come out as four UTF-8 bytes.
  EXPECT_EQ(decode_html_entities("&#x1F600;"), "\xF0\x9F\x98\x80");
}

TEST(EmbedPreview, ScreenshotSettingDecidesTheForm) {
  EmbedContext other = kContext;
  // The spaces around the setting check that it is trimmed before use.
  other.screenshot_base = "  https://shots.test/take  ";
  // The clock value is added to the page address as a fragment, and then the whole address is
  // percent-encoded into the url parameter. Here "#tarvel-preview=1700000000000000000" becomes
  // "%23tarvel-preview%3D1700000000000000000".
  EXPECT_EQ(site_preview_url("https://a.test/p?q=1", other),
            "https://shots.test/take?url=https%3A%2F%2Fa.test%2Fp%3Fq%3D1%23tarvel-preview%3D1700000000000000000");
  // This page address already has a "#", even though nothing follows it, so the marker is joined
  // with "&" (%26) and no second "#" is added.
  EXPECT_EQ(site_preview_url("https://a.test/p#", other),
            "https://shots.test/take?url=https%3A%2F%2Fa.test%2Fp%23%26tarvel-preview%3D1700000000000000000");
  // With no clock value the marker is left out entirely.
  other.now_ns.reset();
  EXPECT_EQ(site_preview_url("https://a.test/", other), "https://shots.test/take?url=https%3A%2F%2Fa.test%2F");
  EmbedContext builtin = kContext;
  // A thum.io setting keeps its own options, here width/600, but "wait/5/" is inserted before
  // "noanimate" when it is missing, and the page address is appended unencoded.
  builtin.screenshot_base = "https://image.thum.io/get/width/600/noanimate/";
  EXPECT_EQ(site_preview_url("https://a.test/", builtin),
            "https://image.thum.io/get/width/600/wait/5/noanimate/https://a.test/");
  // A setting of nothing but spaces counts as unset and gives the built-in address.
  builtin.screenshot_base = "   ";
  EXPECT_EQ(site_preview_url("https://a.test/", builtin), std::string(kShot) + "https://a.test/");
  // Loopback, private and link-local hosts get no preview at all. In the input table the same
  // outcome appears as an empty preview_url.
  for (const char* local : {"http://10.1.2.3/", "http://127.0.0.1/", "http://172.20.0.1/", "http://169.254.1.1/",
                            "http://x.localhost/", "http://[fd00::1]/"})
    EXPECT_EQ(site_preview_url(local, kContext), std::nullopt) << local;
  EXPECT_NE(site_preview_url("http://172.32.0.1/", kContext), std::nullopt);
}

TEST(EmbedTool, OptionsHoldTheToolsKeys) {
  // The fields are filled by position, and the distinct short values make a swapped pair show up
  // in the comparison below.
  EmbedSpec video{"u", "e", "p", "", "f", "t", "pr", "video"};
  const nlohmann::json options = embed_tool_options(video);
  // The whole object is compared, so an extra key fails the test just as a missing one does.
  EXPECT_EQ(options, (nlohmann::json{{"url", "u"}, {"embed_url", "e"}, {"preview_url", "p"}, {"preview_object_key", ""},
                                     {"favicon_url", "f"}, {"title", "t"}, {"provider", "pr"}, {"kind", "video"},
                                     {"width", 480}, {"height", 360}, {"spawn", true}}));
  // Only the kind changes, which shows that the height follows from it: 360 for a video, 340 for a
  // site.
  video.kind = "site";
  EXPECT_EQ(embed_tool_options(video)["height"], 340);
}

// Inputs made from parts that the URL rules treat unevenly, compared with Node 20's URL.
std::vector<std::string> generated_addresses() {
  // Half of the schemes are some spelling of http or https; the others should end as "not-http" or
  // "invalid".
  const std::vector<std::string> schemes{"http", "https", "HTTP", "hTTpS", "ftp", "javascript", "file", "ws"};
  const std::vector<std::string> slashes{"://", ":/", ":///", ":\\\\", "://\\"};
  // Empty entries are repeated here and in the ports to make plain addresses more frequent: two of
  // the six picks add no user part.
  const std::vector<std::string> users{"", "", "user@", "u:p@", "a@b@", ":@"};
  const std::vector<std::string> hosts{
      "example.com", "EXAMPLE.com", "www.YouTube.com", "127.0.0.1", "0x7f.1", "192.168.1.10", "[::1]",
      "[2001:db8:0:0:1:0:0:1]", "[::ffff:1.2.3.4]", "xn--nxasmq6b.com", "m\xC3\xBCnchen.de", "ex%41mple.com",
      "a b.com", "", "256.1.1.1", "1.2.3", "localhost", "ex^ample.com", "0300.0250.1.1", "[1:2:3:4:5:6:7:8]",
      "[0:0:0:0:0:0:0:1]", "\xE2\x85\xA7.com", "a..b", "host.", "[::1", "4294967295", "0x100000000", "xn--a.com",
      "EX\xC3\x84MPLE.org", "a%2Fb.com", "Xn--a.com", "xN--nxasmq6b.com"};
  // 80 and 443 are dropped only under their own scheme, a bare ":" means no port, and 99999
  // exceeds the limit of 65535.
  const std::vector<std::string> ports{"", "", ":80", ":443", ":8080", ":", ":99999", ":8a", ":0"};
  const std::vector<std::string> paths{"",      "/",        "/a/b",       "/a/../b",   "/./x",   "/%2e%2E/y",
                                       "\\b\\s", "/sp ace",  "/\xC3\xBC",  "/{x}",      "/`q`",   "/a/.",
                                       "/a/..",  "/%zz",     "/a%2fb",     "//double",  "/\"q\""};
  const std::vector<std::string> queries{"", "?v=abc", "?a=1&b='x'", "?q=a b", "?\xC3\xBC=<>", "?", "?#"};
  const std::vector<std::string> fragments{"", "#frag", "#a b", "#`x`", "#", "#\xC3\xBC"};
  std::vector<std::string> out;
  // A fixed seed lets a failing input come up again when the same build is rerun. It must not be
  // zero, since the shifts and xors below would then yield zero for good.
  std::uint64_t seed = 0x2545F4914F6CDD1Dull;
  // The return type is written out because a plain auto would copy the chosen string. The picker
  // advances the captured seed on each call, and an empty list would make the modulo divide by
  // zero.
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return v[seed % v.size()];
  };
  for (int i = 0; i < 400; ++i) {
    std::string s = pick(schemes) + pick(slashes) + pick(users) + pick(hosts) + pick(ports) + pick(paths) +
                    pick(queries) + pick(fragments);
    // Every seventeenth input gets outer whitespace, which URL parsing strips. Every twenty-third
    // gets a tab in the middle, which it removes wherever it stands. Inputs 0 and 391 get both,
    // with the middle measured after the padding.
    if (i % 17 == 0) s = "  " + s + "\t ";
    if (i % 23 == 0) s.insert(s.size() / 2, "\t");
    out.push_back(std::move(s));
  }
  return out;
}

TEST(EmbedUrlStep, MatchesNodesWhatwgUrl) {
  const auto inputs = generated_addresses();
  const std::string dir = ::testing::TempDir();
  const std::string in_path = dir + "/embed_urls_in.json";
  const std::string script_path = dir + "/embed_urls.mjs";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Node opens it. The script below is written the same way.
  std::ofstream(in_path) << nlohmann::json(inputs).dump();
  // Each input's answer: "invalid", "not-http", or the href without user name and password.
  std::ofstream(script_path) << R"(
import fs from 'node:fs'
const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))
const out = inputs.map(s => {
  let u
  try { u = new URL(s) } catch { return 'invalid' }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return 'not-http'
  u.username = ''; u.password = ''
  return u.href
})
process.stdout.write(JSON.stringify(out))
)";
  // popen succeeds as soon as the shell starts, so a missing node command does not show here but
  // as a non-zero status from pclose.
  FILE* pipe = ::popen(("node " + script_path + " " + in_path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  // The output is read to its end before pclose, as otherwise Node could block on a full pipe
  // while this side waits for it to exit.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0);
  const auto expected = nlohmann::json::parse(text);
  // The answers are matched to the inputs by index, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(expected.size(), inputs.size());
  int http = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto parsed = parse_web_address(inputs[i]);
    std::string ours;
    if (parsed.address) {
      // The script blanks the user name and password before it reads href, so they are cleared
      // here as well; otherwise each input with credentials would differ.
      parsed.address->username.clear();
      parsed.address->password.clear();
      ours = parsed.address->serialise();
      ++http;
    } else {
      ours = parsed.error == WebAddressError::NotHttp ? "not-http" : "invalid";
    }
    // A scheme other than http(s) may be one Node cannot parse at all; either way it is refused.
    if (ours == "not-http" && expected[i] == "invalid") continue;
    EXPECT_EQ(ours, expected[i].get<std::string>()) << "input: " << inputs[i];
  }
  // Guards against a comparison that passes because nearly everything was refused: more than 100
  // of the 400 inputs must parse as http(s).
  EXPECT_GT(http, 100);
}

class EmbedEditorMessages : public testing::UpdateTest {};

TEST_F(EmbedEditorMessages, DialogOpensEditsFailsAndCloses) {
  AppState state;
  // Set beforehand so that the check below can see that opening the dialog closes an open tool
  // group.
  state.open_tool_group = "draw";
  update(state, Message::OpenIframeEmbedEditor{});
  EXPECT_TRUE(state.iframe_editor_open);
  EXPECT_FALSE(state.open_tool_group);
  // An ASSERT, because the next line dereferences the content pointer.
  ASSERT_TRUE(state.iframe_editor_content);
  EXPECT_EQ(state.iframe_editor_content->text(), "");

  // Blank input: nothing happens, no error.
  state.iframe_editor_content = std::make_shared<ui::EditorContent>("   \n ");
  update(state, Message::SubmitIframeEmbed{});
  EXPECT_TRUE(state.iframe_editor_open);
  EXPECT_FALSE(state.iframe_embed_error);

  // A refused address keeps the dialog open and its text in place, so that it can be corrected.
  // The user sees one general message, while the exact reason goes to the debug log.
  state.iframe_editor_content = std::make_shared<ui::EditorContent>("ftp://x.test/");
  update(state, Message::SubmitIframeEmbed{});
  EXPECT_TRUE(state.iframe_editor_open);
  EXPECT_EQ(state.iframe_embed_error, "Не удалось распознать ссылку или iframe-код");
  EXPECT_EQ(state.iframe_editor_content->text(), "ftp://x.test/");
  bool logged = false;
  for (const auto& r : logs())
    logged |= r.level == utils::LogLevel::Debug && r.message == "iframe embed input rejected: only http(s) URLs can be embedded";
  EXPECT_TRUE(logged);

  // An edit clears the error straight away, without waiting for another submit.
  update(state, Message::IframeEmbedInputEdited{ui::EditorAction{ui::EditorAction::Insert{"y"}}});
  EXPECT_FALSE(state.iframe_embed_error);

  // Starts from another tool so that the switch to "select" after a successful submit is visible.
  // The spaces around the link must not get in its way.
  state.current_tool = "shape";
  state.iframe_editor_content = std::make_shared<ui::EditorContent>(" https://youtu.be/abc ");
  update(state, Message::SubmitIframeEmbed{});
  EXPECT_FALSE(state.iframe_editor_open);
  EXPECT_EQ(state.current_tool, "select");
  EXPECT_EQ(state.iframe_editor_content->text(), "");

  update(state, Message::OpenIframeEmbedEditor{});
  // Closing discards unsent text, so the next opening does not start with it.
  state.iframe_editor_content = std::make_shared<ui::EditorContent>("x");
  update(state, Message::CloseIframeEmbedEditor{});
  EXPECT_FALSE(state.iframe_editor_open);
  EXPECT_EQ(state.iframe_editor_content->text(), "");
}

}  // namespace
}  // namespace tarvel::desktop
