/*
 * Turns text blocks into HTML with inline styles. blocks_to_html writes one p, ul or ol for each
 * block in order, and both paragraphs and list items get their content from span_to_html. Nothing
 * is written between blocks, and an empty block still gives its element.
 */
#include "tarvel/plugins/text/html_export.hpp"

#include <charconv>
#include <string_view>

#include "tarvel/utils/color.hpp"

namespace tarvel::plugin_text {
namespace {

constexpr std::string_view kParagraphStyle = "margin:0;padding:0;line-height:inherit;min-height:0";
constexpr std::string_view kListStyle = "margin:0;padding:0;line-height:inherit";

// Enough for text between tags. Quotes pass through unchanged, so the result does not suit an
// attribute value.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The shortest decimal that reads back as the same f32, never with an exponent.
std::string size_text(float size) {
  // Room for any finite float in fixed form: the largest has 39 digits, and the tiniest need about
  // 50 characters.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, size, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buffer, end);
}

std::string hex_digits(const Colour& colour) {
  // Drops the first character of the hex string, as the callers write the # themselves.
  return utils::color_to_hex_rgb(colour, utils::ChannelByte::round).substr(1);
}

std::string open_tag(std::string_view tag, std::string_view style) {
  std::string out = "<";
  out += tag;
  out += " style=\"";
  out += style;
  out += "\">";
  return out;
}

void append_list(std::string& out, std::string_view tag, std::span<const ListItem> items) {
  out += open_tag(tag, kListStyle);
  for (const auto& item : items) {
    out += open_tag("li", kListStyle);
    for (const auto& span : item.spans) out += span_to_html(span);
    out += "</li>";
  }
  out += "</";
  out += tag;
  out += ">";
}

}  // namespace

std::string span_to_html(const TextSpan& span) {
  const TextStyle& s = span.style;
  std::string html = escape(span.text);
  // Each step wraps the result of the one before, so bold italic text "a" becomes <b><i>a</i></b>.
  if (s.strikethrough) html = "<s>" + html + "</s>";
  if (s.underline) html = "<u>" + html + "</u>";
  if (s.italic) html = "<i>" + html + "</i>";
  if (s.bold) html = "<b>" + html + "</b>";
  std::string style;
  auto declare = [&](std::string_view declaration) {
    // Separators go only between declarations, as in color:#ff0000;font-size:16px. An empty style
    // means that no span element is written.
    if (!style.empty()) style += ';';
    style += declaration;
  };
  if (s.color) declare("color:#" + hex_digits(*s.color));
  if (s.bg_color) declare("background-color:#" + hex_digits(*s.bg_color));
  if (s.font_size) declare("font-size:" + size_text(*s.font_size) + "px");
  if (!style.empty()) html = open_tag("span", style) + html + "</span>";
  return html;
}

std::string blocks_to_html(std::span<const TextBlock> blocks) {
  std::string out;
  for (const auto& block : blocks) {
    if (const auto* p = std::get_if<Paragraph>(&block)) {
      out += open_tag("p", kParagraphStyle);
      for (const auto& span : p->spans) out += span_to_html(span);
      out += "</p>";
    } else if (const auto* b = std::get_if<BulletList>(&block)) {
      append_list(out, "ul", b->items);
    } else {
      // A block that is neither of the two above has to be a NumberedList, or std::get throws.
      append_list(out, "ol", std::get<NumberedList>(block).items);
    }
  }
  return out;
}

}  // namespace tarvel::plugin_text
