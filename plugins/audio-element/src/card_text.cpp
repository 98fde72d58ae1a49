/*
 * Chooses, wraps and formats the card's texts and writes them to text entities. A title passes
 * through card_title and then wrap_card_title, whose line count sets the card's height before
 * upsert_card_text stores the result. Lengths are counted in code points, not bytes, so a cut
 * never splits a valid UTF-8 sequence.
 */
#include "tarvel/plugins/audio-element/card_text.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "put_if_changed.hpp"

namespace tarvel::plugin_audio_element {
namespace {

// No-break spaces (0xA0, 0x202F) count as spaces too, so a title may wrap at them.
bool is_space(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and the byte length it takes; a broken sequence is one byte.
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length. For 0xC3 0xA9, n is 2, the mask 0x1F leaves 3, and
  // adding six bits of the next byte gives 0xE9.
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // Covers ASCII, stray bytes and a sequence cut off by the end of the text. At least one byte is
  // consumed, so the callers' loops always advance; i must be below the size.
  if (n == 1 || i + n > s.size()) return {b, 1};
  char32_t c = b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont >> 6) != 0x2) return {b, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, n};
}

// Views into the title being wrapped; the size of starts is the word's length in code points.
struct Word {
  std::string_view bytes;
  std::vector<std::size_t> starts;  // byte offset of each code point
};

}  // namespace

// Keeps the filename unchanged if it has any visible character. Otherwise the URL's last part
// without its query serves: a/b/song.mp3?x=1 gives song.mp3.
std::string card_title(std::string_view filename, std::string_view url) {
  for (std::size_t i = 0; i < filename.size();) {
    const auto [c, n] = next_code_point(filename, i);
    if (!is_space(c)) return std::string(filename);
    i += n;
  }
  const std::size_t slash = url.rfind('/');
  std::string_view tail = slash == std::string_view::npos ? url : url.substr(slash + 1);
  if (const std::size_t q = tail.find('?'); q != std::string_view::npos) tail = tail.substr(0, q);
  return std::string(tail);
}

// Fills lines greedily, joining words with one space whatever stood between them. max_lines must
// be at least 1, because the ellipsis is added to the last kept line.
WrappedTitle wrap_card_title(std::string_view title, std::size_t chars, std::size_t max_lines) {
  // With 0 the splitting below would cut empty pieces and never move on through the word.
  chars = std::max<std::size_t>(chars, 1);
  std::vector<std::string> lines;
  std::string current;
  std::size_t current_len = 0;
  // One line past the kept ones says whether the title was cut; nothing after it matters.
  const auto full = [&] { return lines.size() > max_lines; };
  const auto flush = [&] {
    // Nothing pending means no line, so repeated flushes add no blank ones.
    if (current_len == 0 && current.empty()) return;
    lines.push_back(std::move(current));
    current.clear();
    current_len = 0;
  };
  for (std::size_t i = 0; i < title.size() && !full();) {
    const auto [c, n] = next_code_point(title, i);
    if (is_space(c)) {
      i += n;
      continue;
    }
    Word word;
    const std::size_t begin = i;
    while (i < title.size()) {
      const auto [d, m] = next_code_point(title, i);
      if (is_space(d)) break;
      word.starts.push_back(i - begin);
      i += m;
    }
    word.bytes = title.substr(begin, i - begin);
    std::size_t offset = 0;  // code points of the word already placed
    // Splits a word longer than a line: at 4 characters, abcdefghij gives abcd and efgh, and ij
    // stays for the next line. The strict comparison leaves at least one code point over, so
    // starts[cut] and the later starts[offset] are in range.
    while (word.starts.size() - offset > chars && !full()) {
      flush();
      const std::string_view rest = word.bytes.substr(word.starts[offset]);
      const std::size_t cut = offset + chars;
      lines.emplace_back(rest.substr(0, word.starts[cut] - word.starts[offset]));
      offset = cut;
    }
    if (full()) break;
    const std::size_t len = word.starts.size() - offset;
    const std::string_view piece = word.bytes.substr(word.starts[offset]);
    // The extra 1 is the joining space, needed only on a line already begun: 2 + 1 + 2 fits a
    // limit of 5.
    if ((current_len == 0 ? 0 : current_len + 1) + len > chars) {
      flush();
      current = std::string(piece);
      current_len = len;
    } else {
      if (current_len != 0) current += ' ';
      current += piece;
      current_len += len;
    }
  }
  if (!full()) flush();
  // An empty title still counts as one line.
  if (lines.empty()) lines.emplace_back();
  if (lines.size() > max_lines) {
    lines.resize(max_lines);
    // The ellipsis comes on top of the limit, so this line may be one character longer than the
    // others.
    lines.back() += "\u2026";
  }
  WrappedTitle out;
  out.lines = lines.size();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) out.text += '\n';
    out.text += lines[k];
  }
  return out;
}

// Fractions are cut off and there are no hours: 75.9 gives 01:15 and 3700 gives 61:40.
std::string card_time_text(float seconds) {
  // NaN gives 0; values beyond the u32 range saturate.
  const double s = std::isnan(seconds) ? 0.0 : std::max(static_cast<double>(seconds), 0.0);
  const std::uint64_t whole = s >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(s);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu", static_cast<unsigned long long>(whole / 60),
                static_cast<unsigned long long>(whole % 60));
  return buf;
}

void upsert_card_text(core::World& world, core::Entity child, const CardText& wanted) {
  put_if_changed(world, child, core::Transform{wanted.x, wanted.y, 1.0f, 1.0f, 0.0f, 0.0f});
  put_if_changed(world, child, wanted.z);
  const auto* current = world.get<plugin_text_element::TextContent>(child);
  // A missing limit counts as infinite, so it differs from any finite one.
  const float current_max = current && current->max_width ? *current->max_width : std::numeric_limits<float>::infinity();
  // Both number tests are negated so that NaN counts as a difference.
  const bool rewrite = !current || current->text != wanted.text ||
                       !(std::fabs(current->font_size - wanted.font_size) <= 0.05f) || !(current_max == wanted.max_width);
  if (rewrite) {
    plugin_text_element::TextContent content = plugin_text_element::text_content_new(wanted.text, wanted.font_size);
    content.color = wanted.color;
    content.max_width = wanted.max_width;
    (void)world.insert(child, std::move(content));
    world.tracker().mark_changed<plugin_text_element::TextContent>(child);
  }
  // The text plugin replaces this box by the measured one: written again only with new
  // content, or every update would undo the measure and lay every card's text out anew.
  if (rewrite || !world.has<core::BoundingBox>(child)) {
    const float hw = wanted.max_width / 2, hh = 0.7f * wanted.font_size;
    put_if_changed(world, child, core::BoundingBox{-hw, -hh, hw, hh});
  }
}

}  // namespace tarvel::plugin_audio_element
