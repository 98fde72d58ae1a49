/*
 * Turns pasted text into the parts of an http or https address in one pass from left to right:
 * scheme, user info, host and port, path, query, fragment. The text is first stripped of
 * whitespace that browsers ignore, then each part is cut at its delimiter and percent-encoded with
 * its own set. The host takes its own route: brackets lead to the IPv6 reader, other hosts are
 * decoded, mapped to ASCII where needed, and read as IPv4 when the last label looks like a number.
 * Serialising joins the stored parts without encoding again, so they must already be in encoded
 * form. The form helpers at the end work on query text alone and follow the form rules, where a
 * space is "+".
 */
#include "web_address.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace tarvel::desktop {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61). Bytes from 0x80 up
// stay above 'z' and fail.
bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Holds only for bytes that pass `is_hex`: 'B' folds to 'b' and gives 11.
int hex_value(unsigned char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

enum class EncodeSet { Fragment, Query, Path, Userinfo };

// Percent-encode sets of the URL rules: every byte outside ASCII, C0 controls and these.
bool needs_encoding(unsigned char c, EncodeSet set) {
  // UTF-8 text is encoded byte by byte, so "é" becomes "%C3%A9". "%" itself is in none of the
  // sets, which leaves escapes already in the address as they are: "%20" does not turn into
  // "%2520".
  if (c < 0x20 || c >= 0x7F) return true;
  switch (set) {
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
             c == ']' || c == '^' || c == '|';
  }
  return false;
}

std::string encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (needs_encoding(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "100%" and "%4" stay literal. Decoding is a single
    // pass: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One part of a dotted IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] | 0x20) == 'x') {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Only a bare "0x" gets here empty, and it counts as zero. A lone "0" kept its digit and is read
  // as decimal.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (unsigned char c : part) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    // The radix decides which digits count: "010" is 8, while "08" is no number, as 8 is not an
    // octal digit.
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: far out of range anyway
  }
  return value;
}

// Gives at least one part, even for empty text, so callers may use `back()` at once. Empty parts
// are kept: "a..b" gives "a", "" and "b". The parts are views and live no longer than `text`.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Whether the host's last label asks for the IPv4 reading.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  // One trailing dot is allowed, as in "1.2.3.4."; the empty label after it is dropped before the
  // last one is judged.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone are enough, even when they form no valid number: "a.09" is sent to the IPv4
  // reader and refused there instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] | 0x20) == 'x';
}

// Dotted decimal; none when a part is not a number or the value is out of range.
std::optional<std::string> ipv4_host(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier ones leave: four parts leave it one byte
  // (limit 256), two parts leave three (limit 1 << 24), and a single part may use all 32 bits.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((value >> shift) & 255);
  }
  return out;
}

// "[...]" content: eight 16-bit pieces (an embedded IPv4 tail allowed), written back in the
// shortest form with the longest run of zero pieces (two or more) as "::".
std::optional<std::string> ipv6_host(std::string_view in) {
  std::array<std::uint16_t, 8> pieces{};
  int index = 0;
  // The piece index just after "::", or -1 while none was seen. The "::" takes up one slot itself,
  // so it stands for at least one zero piece.
  int compress = -1;
  std::size_t p = 0;
  // Reads as -1 past the end, so the checks below can look ahead without testing the length.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++index;
  }
  while (at(p) != -1) {
    // Guards the array: a ninth piece is refused before anything is written at index 8.
    if (index == 8) return std::nullopt;
    if (at(p) == ':') {
      // At the start of a piece a ":" is the second colon of "::". Only one such gap may appear,
      // since two would leave their lengths undecided.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++index;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    // A dot means the digits just read began an IPv4 tail, so the position goes back to read them
    // again as decimal. The tail fills two pieces and must begin at index 6 or lower.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (index > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != -1) {
        int part = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
          const int digit = at(p) - '0';
          if (part == -1) part = digit;
          else if (part == 0) return std::nullopt;
          else part = part * 10 + digit;
          if (part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts make one piece: "192.168" gives 192 * 256 + 168, which is c0a8. The
        // index moves on after the second and fourth part.
        pieces[static_cast<std::size_t>(index)] = static_cast<std::uint16_t>(pieces[static_cast<std::size_t>(index)] * 256 + part);
        ++seen;
        if (seen == 2 || seen == 4) ++index;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" at the end, as in "1:", promises a piece that does not follow.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    pieces[static_cast<std::size_t>(index++)] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Pieces read after "::" move to the end of the array, last one first, and the zeros they swap
    // with fill the gap. For "::1" the 1 was stored at index 1 with `compress` at 1; one swap
    // takes it to index 7.
    int swaps = index - compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[static_cast<std::size_t>(index)], pieces[static_cast<std::size_t>(compress + swaps - 1)]);
      --index;
      --swaps;
    }
  } else if (index != 8) {
    return std::nullopt;
  }
  // Starting from length 1 leaves a lone zero piece written out, and the strict comparison keeps
  // the first of two equally long runs.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool skipping = false;
  for (int i = 0; i < 8; ++i) {
    if (skipping && pieces[static_cast<std::size_t>(i)] == 0) continue;
    skipping = false;
    if (i == best) {
      // After a written piece its own ":" is already there, so one more makes "::"; at the very
      // start both must be written.
      out += i == 0 ? "::" : ":";
      skipping = true;
      continue;
    }
    char buf[8];
    const int n = std::snprintf(buf, sizeof buf, "%x", pieces[static_cast<std::size_t>(i)]);
    out.append(buf, static_cast<std::size_t>(n));
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Domain to ASCII by UTS 46 (non-transitional, bidi and joiner checks; hyphen placement
// and DNS lengths are not checked, as browsers do).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened once for each thread and kept for later calls. If opening fails the null stays, and
  // every later domain that needs mapping on that thread is refused.
  thread_local UIDNA* idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  // ICU functions return at once when the status passed in already holds a failure, so each call
  // starts from a clear one.
  status = U_ZERO_ERROR;
  const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                           static_cast<int32_t>(out.size()), &info, &status);
  // A result too large for the buffer is reported as a failure here. Faults in the domain itself
  // come separately, in `info.errors`.
  if (U_FAILURE(status)) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool forbidden_domain_byte(unsigned char c) {
  return c <= 0x20 || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
         c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || c == 0x7F;
}

// The order matters: percent-decoding comes first, so "%65xample.com" is seen as "example.com";
// mapping to ASCII follows; the forbidden bytes and the IPv4 test apply to the mapped text, where
// full-width digits have become plain ones.
std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    return ipv6_host(input.substr(1, input.size() - 2));
  }
  const std::string decoded = percent_decode(input);
  bool plain = true;
  for (unsigned char c : decoded) plain = plain && c < 0x80;
  std::string ascii;
  if (plain) {
    ascii.reserve(decoded.size());
    for (char c : decoded) ascii.push_back(lower(c));
  }
  // A punycode label in any case ("Xn--") is checked as the browser checks it.
  if (!plain || ascii.find("xn--") != std::string::npos) {
    auto mapped = domain_to_ascii(decoded);
    if (!mapped) return std::nullopt;
    ascii = std::move(*mapped);
  }
  // Empty labels are let through by the mapping, and a name made only of ignored characters can
  // map to nothing.
  if (ascii.empty()) return std::nullopt;
  for (unsigned char c : ascii)
    if (forbidden_domain_byte(c)) return std::nullopt;
  if (ends_in_number(ascii)) return ipv4_host(ascii);
  return ascii;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// The length tells the spellings apart: ".." has 2 characters, ".%2e" and "%2e." have 4, "%2e%2e"
// has 6, with "e" in either case.
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  auto dot = [](std::string_view p) { return p == "." || p == "%2e" || p == "%2E"; };
  if (s.size() == 4) return (s[0] == '.' && dot(s.substr(1))) || (dot(s.substr(0, 3)) && s[3] == '.');
  if (s.size() == 6) return dot(s.substr(0, 3)) && dot(s.substr(3));
  return false;
}

}  // namespace

std::string WebAddress::path_text() const {
  std::string out;
  for (const std::string& segment : path) out += "/" + segment;
  return out;
}

std::string WebAddress::serialise() const {
  std::string out = scheme + "://";
  // Either part alone brings the "@": a password without a name is written ":password@".
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out.push_back('@');
  }
  out += host;
  if (port) out += ":" + *port;
  out += path_text();
  // A query that is present but empty still writes its "?", so "/a?" and "/a" remain different
  // addresses.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

WebAddressResult parse_web_address(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string in;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') in.push_back(c);

  // The result starts as Invalid with no address, so each plain `return result` below reports an
  // unreadable address.
  WebAddressResult result;
  std::size_t p = 0;
  if (in.empty() || !is_alpha(static_cast<unsigned char>(in[0]))) return result;
  while (p < in.size() && (is_alpha(static_cast<unsigned char>(in[p])) || is_digit(static_cast<unsigned char>(in[p])) ||
                           in[p] == '+' || in[p] == '-' || in[p] == '.'))
    ++p;
  if (p >= in.size() || in[p] != ':') return result;
  WebAddress url;
  for (std::size_t i = 0; i < p; ++i) url.scheme.push_back(lower(in[i]));
  // Nothing after the scheme is looked at for this answer. "localhost:3000" also lands here, since
  // "localhost" reads as a scheme.
  if (url.scheme != "http" && url.scheme != "https") {
    result.error = WebAddressError::NotHttp;
    return result;
  }
  ++p;
  while (p < in.size() && (in[p] == '/' || in[p] == '\\')) ++p;

  const std::size_t authority_end = in.find_first_of("/\\?#", p);
  std::string_view authority =
      std::string_view(in).substr(p, authority_end == std::string::npos ? std::string::npos : authority_end - p);
  p = authority_end == std::string::npos ? in.size() : authority_end;

  // The last "@" ends the user info; earlier ones belong to it and are encoded: "a@b@host" has the
  // user name "a%40b".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return result;
  }
  // The port follows the last ":" outside brackets.
  std::string_view host_part = authority;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_part = authority.substr(0, i);
      const std::string_view port = authority.substr(i + 1);
      // The loop stops at the first colon outside brackets, so a further one ends up in the port
      // text and fails here.
      if (port.find_first_not_of("0123456789") != std::string_view::npos) return result;
      if (!port.empty()) {
        std::uint64_t value = 0;
        for (char c : port) {
          value = value * 10 + static_cast<std::uint64_t>(c - '0');
          // Tested after every digit, so a long run of digits cannot overflow `value`.
          if (value > 65535) return result;
        }
        const bool default_port = (url.scheme == "http" && value == 80) || (url.scheme == "https" && value == 443);
        if (!default_port) url.port = std::to_string(value);
      }
      break;
    }
  }
  auto host = parse_host(host_part);
  if (!host) return result;
  url.host = std::move(*host);

  // Path: "/" and "\" separate segments; dot segments are resolved.
  const std::size_t path_end = in.find_first_of("?#", p);
  const std::string_view path =
      std::string_view(in).substr(p, path_end == std::string::npos ? std::string::npos : path_end - p);
  if (!path.empty()) {
    // A path that is not empty begins with the separator that ended the authority; it is dropped
    // here, as `path_text` puts a "/" before each segment.
    std::string_view rest = path.substr(1);
    for (;;) {
      const std::size_t cut = rest.find_first_of("/\\");
      const std::string_view segment = rest.substr(0, cut);
      const bool last = cut == std::string_view::npos;
      if (double_dot(segment)) {
        // At the root there is nothing to remove, and the ".." is ignored.
        if (!url.path.empty()) url.path.pop_back();
        // An empty last segment keeps the trailing slash: "/a/b/.." becomes "/a/" and not "/a".
        if (last) url.path.emplace_back();
      } else if (single_dot(segment)) {
        if (last) url.path.emplace_back();
      } else {
        url.path.push_back(encode(segment, EncodeSet::Path));
      }
      if (last) break;
      rest.remove_prefix(cut + 1);
    }
  }
  if (url.path.empty()) url.path.emplace_back();
  p = path_end == std::string::npos ? in.size() : path_end;
  if (p < in.size() && in[p] == '?') {
    const std::size_t hash = in.find('#', p);
    url.query = encode(std::string_view(in).substr(p + 1, hash == std::string::npos ? std::string::npos : hash - p - 1),
                       EncodeSet::Query);
    p = hash == std::string::npos ? in.size() : hash;
  }
  // Further "#" characters stay in the fragment as they are, since its encode set does not hold
  // them.
  if (p < in.size() && in[p] == '#') url.fragment = encode(std::string_view(in).substr(p + 1), EncodeSet::Fragment);
  result.address = std::move(url);
  return result;
}

// The first pair whose decoded name matches wins. A name without "=" gives an empty string; none
// means that no pair has the name.
std::optional<std::string> form_query_value(std::string_view query, std::string_view name) {
  for (std::string_view pair : split(query, '&')) {
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    auto decode = [](std::string_view s) {
      std::string plus(s);
      // "+" turns into a space before the escapes are decoded; the other way round, a "+" written
      // as "%2B" would be lost as a space.
      for (char& c : plus)
        if (c == '+') c = ' ';
      return percent_decode(plus);
    };
    if (decode(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::string form_encode(std::string_view text, std::string_view keep) {
  std::string out;
  for (unsigned char c : text) {
    // `keep` is looked at first, so a space or "%" listed there stays as is. With an empty `keep`,
    // "a b&c" becomes "a+b%26c" and "%" becomes "%25".
    if (is_alpha(c) || is_digit(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace tarvel::desktop
