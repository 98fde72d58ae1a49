/*
 * Turns a pasted iframe snippet or a bare address into the record that the "iframe" tool places.
 * parse_embed_input drives the work: it takes the src out of a snippet, decodes its entities, adds
 * a scheme when there is none, parses the result and drops any credentials. The address then meets
 * the YouTube rules, the Vimeo rules and last the general site case, so a provider link without a
 * recognised id still becomes a site embed. Only that last case asks site_preview_url for a
 * screenshot address. The helpers here keep no state between calls.
 */
#include "iframe_embed.hpp"

#include <array>
#include <cstdint>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/shell/link_favicon.hpp"
#include "tarvel/utils/utf8.hpp"
#include "web_address.hpp"

namespace tarvel::desktop {
namespace {

// Compared for equality, while the YouTube and Vimeo domains below also match their subdomains
// through on_domain.
constexpr std::string_view kYoutubeShortHost = "youtu.be";
constexpr std::string_view kYoutubeDomain = "youtube.com";
constexpr std::string_view kYoutubeWatchUrl = "https://www.youtube.com/watch";
constexpr std::string_view kYoutubeEmbedBase = "https://www.youtube.com/embed/";
constexpr std::string_view kYoutubeThumbnailBase = "https://i.ytimg.com/vi/";
constexpr std::string_view kVimeoDomain = "vimeo.com";
constexpr std::string_view kVimeoPlayerBase = "https://player.vimeo.com/video/";
constexpr std::string_view kScreenshotHost = "image.thum.io";
// Ends in a slash because site_preview_url appends the whole target address directly to it.
constexpr std::string_view kDefaultScreenshotBase = "https://image.thum.io/get/width/1280/crop/720/wait/5/noanimate/";

constexpr std::string_view kNoSrc = "iframe code has no src URL";

bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Changes only A to Z and keeps the length, so an offset found in the lowered copy is valid in the
// original text. parse_embed_input and src_value depend on that.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Strips control characters as well as spaces. The unsigned cast matters: where char is signed,
// UTF-8 bytes from 0x80 up would compare as negative and be trimmed too.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

// Needs a lower-case host. The dot check keeps lookalikes out: "m.youtube.com" matches
// "youtube.com", but "notyoutube.com" does not, since the character before the suffix is "t". The
// size test comes first so that the index cannot wrap around.
bool on_domain(std::string_view host, std::string_view domain) {
  return host == domain ||
         (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
}

// A numeric reference's character; none when it is not a Unicode scalar value.
std::optional<std::uint32_t> numeric_reference(std::string_view name) {
  // Takes the text between "&" and ";". At least one character must follow "#", which makes
  // digits[0] below valid; "#x" alone is refused once the x is removed.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  int radix = 10;
  std::string_view digits = name.substr(1);
  if (digits[0] == 'x' || digits[0] == 'X') {
    radix = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (radix == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = (c | 0x20) - 'a' + 10;
    if (d < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Checked after each digit, so a long run of digits stops early and value cannot overflow. For
    // example, "#x26" gives 2 and then 2 * 16 + 6 = 38, the character "&".
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The src value of the tag (`tag` and `lowered` are the same bytes, one lower-cased).
std::expected<std::string, std::string> src_value(std::string_view tag, std::string_view lowered) {
  std::size_t from = 0;
  std::size_t value_start = 0;
  for (;;) {
    const std::size_t at = lowered.find("src", from);
    if (at == std::string_view::npos) return std::unexpected(std::string(kNoSrc));
    std::size_t p = at + 3;
    while (p < lowered.size() && html_space(lowered[p])) ++p;
    // Accepts "src" only as a whole attribute name: white space or the start before it, and "="
    // after it with optional white space between. "data-src=" fails on the "-", and "srcdoc="
    // fails on the "d"; the search then resumes past that match.
    if ((at == 0 || html_space(lowered[at - 1])) && p < lowered.size() && lowered[p] == '=') {
      value_start = p + 1;
      break;
    }
    from = at + 3;
  }
  std::size_t p = value_start;
  while (p < tag.size() && html_space(tag[p])) ++p;
  if (p >= tag.size()) return std::unexpected(std::string(kNoSrc));
  std::size_t begin = p, end = 0;
  // A quoted value runs to the next quote of the same kind, so the other kind may appear inside
  // it. An unquoted value ends at white space, ">" or the end of the tag.
  if (tag[p] == '"' || tag[p] == '\'') {
    begin = p + 1;
    end = tag.find(tag[p], begin);
    if (end == std::string_view::npos) return std::unexpected(std::string(kNoSrc));
  } else {
    end = p;
    while (end < tag.size() && !html_space(tag[end]) && tag[end] != '>') ++end;
  }
  // A cut inside a multi-byte character is refused.
  if ((begin < tag.size() && continuation_byte(tag[begin])) || (end < tag.size() && continuation_byte(tag[end])))
    return std::unexpected(std::string(kNoSrc));
  const std::string_view value = trim_ascii(tag.substr(begin, end - begin));
  if (value.empty()) return std::unexpected(std::string(kNoSrc));
  return std::string(value);
}

// Works byte by byte, so a two-byte character gives two escapes, and "/" becomes "%2F", which
// keeps the id within one path segment. The loop variable is unsigned so that c >> 4 stays a valid
// index into kHex.
std::string percent_encode_id(std::string_view id) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : id) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Reads the id from where each link form keeps it: the first segment on the short host, the "v"
// field for /watch, and the second segment after embed, shorts or live. A result of none sends the
// caller on to the later cases.
std::optional<std::string> youtube_id(const WebAddress& url, std::string_view host) {
  const auto& segments = url.path;
  if (host == kYoutubeShortHost) return segments.front();
  if (!on_domain(host, kYoutubeDomain)) return std::nullopt;
  if (url.path_text() == "/watch") {
    auto v = form_query_value(url.query.value_or(""), "v");
    if (v && !v->empty()) return v;
    return std::nullopt;
  }
  const std::string& first = segments.front();
  if ((first == "embed" || first == "shorts" || first == "live") && segments.size() >= 2) return segments[1];
  return std::nullopt;
}

// The host of an address read by the URL rules, when it is one.
bool local_host(std::string_view host) {
  if (host.starts_with("[") && host.ends_with("]")) {
    const std::string_view v6 = host.substr(1, host.size() - 2);
    if (v6 == "::1") return true;
    const std::string_view first = v6.substr(0, v6.find(':'));
    // The group must be written with four digits: "fd12::1" matches, while in "fd::1" the first
    // group means 00fd and does not.
    return first.size() == 4 && (first.starts_with("fc") || first.starts_with("fd"));
  }
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  std::array<int, 4> octets{};
  int n = 0;
  std::size_t p = 0;
  // Reads exactly four decimal numbers of one to three digits, each at most 255, with nothing
  // after the last. A name such as "10.example.com" fails at its second part and counts as not
  // local.
  while (n < 4) {
    std::size_t q = p;
    int value = 0;
    while (q < host.size() && host[q] >= '0' && host[q] <= '9' && q - p < 3) value = value * 10 + (host[q++] - '0');
    if (q == p || value > 255) return false;
    octets[static_cast<std::size_t>(n++)] = value;
    if (n < 4) {
      if (q >= host.size() || host[q] != '.') return false;
      p = q + 1;
    } else if (q != host.size()) {
      return false;
    }
  }
  const int a = octets[0], b = octets[1];
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254);
}

}  // namespace

// Makes a single pass and never rereads its output, so "&amp;lt;" becomes "&lt;" and not "<".
// Names match in any letter case; an unknown one is copied through with its "&" and ";".
std::string decode_html_entities(std::string_view text) {
  std::string out;
  std::size_t p = 0;
  for (;;) {
    const std::size_t amp = text.find('&', p);
    if (amp == std::string_view::npos) {
      out.append(text.substr(p));
      return out;
    }
    out.append(text.substr(p, amp - p));
    const std::size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      out.append(text.substr(amp));
      return out;
    }
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    const std::string lowered = ascii_lower(name);
    if (auto cp = numeric_reference(name)) utils::append_utf8(out, *cp);
    else if (lowered == "amp") out.push_back('&');
    else if (lowered == "quot") out.push_back('"');
    else if (lowered == "apos") out.push_back('\'');
    else if (lowered == "lt") out.push_back('<');
    else if (lowered == "gt") out.push_back('>');
    else out.append(text.substr(amp, semi - amp + 1));
    p = semi + 1;
  }
}

// Builds the address of a screenshot of the page; nothing is fetched here. Returns none for an
// address that does not parse, has no host or is matched by local_host.
std::optional<std::string> site_preview_url(std::string_view canon, const EmbedContext& context) {
  auto parsed = parse_web_address(canon);
  if (!parsed.address) return std::nullopt;
  WebAddress target = std::move(*parsed.address);
  if (target.host.empty() || local_host(target.host)) return std::nullopt;
  std::string_view base = kDefaultScreenshotBase;
  if (context.screenshot_base && !trim_ascii(*context.screenshot_base).empty()) base = *context.screenshot_base;
  std::string b(trim_ascii(base));
  const auto service = parse_web_address(b);
  const bool on_service = service.address && service.address->host == kScreenshotHost;
  // Adds a wait step to a configured base that lacks one: ".../get/width/800/noanimate/" becomes
  // ".../get/width/800/wait/5/noanimate/". A base without "/noanimate/" is left as it is.
  if (on_service && service.address->path_text().starts_with("/get/") && b.find("/wait/") == std::string::npos) {
    const std::size_t at = b.find("/noanimate/");
    if (at != std::string::npos) b.insert(at, "/wait/5");
  }
  // The built-in service, or a base that does not parse as a web address, gets the target appended
  // unencoded. Other bases take it as an encoded "url" query field.
  if (!service.address || on_service) return b + target.serialise();
  if (context.now_ns) {
    const std::string mark = "tarvel-preview=" + std::to_string(*context.now_ns);
    // Joins an existing fragment with "&", so "top" becomes "top&tarvel-preview=" and the clock
    // value. The requested address thus changes with the clock, while the page's path and query
    // stay the same.
    target.fragment = target.fragment ? *target.fragment + "&" + mark : mark;
  }
  return b + "?url=" + form_encode(target.serialise(), "*-._");
}

std::expected<EmbedSpec, std::string> parse_embed_input(std::string_view text, const EmbedContext& context) {
  std::string address(text);
  if (text.starts_with("<")) {
    const std::string lowered = ascii_lower(text);
    const std::size_t start = lowered.find("<iframe");
    if (start == std::string::npos) return std::unexpected(std::string("iframe code has no iframe tag"));
    const std::size_t end = lowered.find('>', start);
    if (end == std::string::npos) return std::unexpected(std::string("iframe tag is not closed"));
    // Both slices use the same start and length, as src_value needs to apply offsets from one to
    // the other.
    auto src = src_value(text.substr(start, end - start), std::string_view(lowered).substr(start, end - start));
    if (!src) return std::unexpected(std::move(src.error()));
    address = decode_html_entities(*src);
  }
  if (address.find("://") == std::string::npos) address = "https://" + address;
  auto parsed = parse_web_address(address);
  if (!parsed.address)
    return std::unexpected(std::string(parsed.error == WebAddressError::NotHttp ? "only http(s) URLs can be embedded"
                                                                                : "invalid URL"));
  WebAddress url = std::move(*parsed.address);
  // Must come before serialise: canon feeds the stored address, the favicon lookup and the
  // preview, and none of them should carry a user name or password.
  url.username.clear();
  url.password.clear();
  const std::string canon = url.serialise();
  const std::string favicon = shell::link_favicon_url(canon, context.api_base).value_or("");
  const std::string& host = url.host;  // already lower case

  if (auto id = youtube_id(url, host)) {
    const std::string enc = percent_encode_id(*id);
    // The stored address is rebuilt from the id alone, so short, shorts and live links all end up
    // in the /watch form.
    return EmbedSpec{std::string(kYoutubeWatchUrl) + "?v=" + form_encode(*id, "*-._"),
                     std::string(kYoutubeEmbedBase) + enc + "?autoplay=1&playsinline=1",
                     std::string(kYoutubeThumbnailBase) + enc + "/hqdefault.jpg",
                     "",
                     favicon,
                     "YouTube",
                     "YouTube",
                     "video"};
  }
  if (on_domain(host, kVimeoDomain)) {
    for (const std::string& segment : url.path) {
      // The first segment made only of digits is the video id: "/channels/abc/12345" gives 12345.
      // Without one, the loop ends and the link is treated as a site.
      if (segment.empty() || segment.find_first_not_of("0123456789") != std::string::npos) continue;
      return EmbedSpec{canon, std::string(kVimeoPlayerBase) + segment + "?autoplay=1", favicon, "", favicon,
                       "Vimeo", "Vimeo", "video"};
    }
  }
  const std::string name = host.starts_with("www.") ? host.substr(4) : host;
  if (name.empty()) return std::unexpected(std::string("URL has no host"));
  return EmbedSpec{canon, canon, site_preview_url(canon, context).value_or(""), "", favicon, name, canon, "site"};
}

// Only the kind affects the size: "video" is 360 high and anything else 340, both 480 wide.
nlohmann::json embed_tool_options(const EmbedSpec& spec) {
  return nlohmann::json{{"url", spec.url},
                        {"embed_url", spec.embed_url},
                        {"preview_url", spec.preview_url},
                        {"preview_object_key", spec.preview_object_key},
                        {"favicon_url", spec.favicon_url},
                        {"title", spec.title},
                        {"provider", spec.provider},
                        {"kind", spec.kind},
                        {"width", 480},
                        {"height", spec.kind == "video" ? 360 : 340},
                        {"spawn", true}};
}

}  // namespace tarvel::desktop
