/*
 * Turns an element's type string into what a list shows for it: a label, an icon and a display
 * name. One constant table pairs the known types with their label and icon, and kind_row is the
 * lookup behind both. A type missing from the table is no error, since the label and icon
 * functions each have a fallback, and the display name ends in the label function when the element
 * offers nothing better.
 */
#include "element_kinds.hpp"

#include <algorithm>

namespace tarvel::desktop::view {
namespace {

// Adds the shared SVG root by joining adjacent string literals at compile time, so body has to be
// a literal and not a variable.
#define TARVEL_KIND_ICON(body)                                                                               \
  "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#000' stroke-width='2' " \
  "stroke-linecap='round' stroke-linejoin='round'>" body "</svg>"

constexpr std::string_view kIconPicture =
    TARVEL_KIND_ICON("<rect x='3' y='4' width='18' height='16' rx='2'/><circle cx='16' cy='9' r='2'/><path d='M3 18l6-6 5 5 2-2 5 5'/>");
constexpr std::string_view kIconCamera = TARVEL_KIND_ICON("<rect x='3' y='6' width='12' height='12' rx='2'/><path d='M15 10l6-3v10l-6-3z'/>");
constexpr std::string_view kIconSpeaker = TARVEL_KIND_ICON("<path d='M4 9h4l5-4v14l-5-4H4z'/><path d='M16 9a4 4 0 0 1 0 6'/>");
constexpr std::string_view kIconPage = TARVEL_KIND_ICON("<path d='M6 3h8l5 5v13H6z'/><path d='M14 3v5h5'/>");
constexpr std::string_view kIconLetterT = TARVEL_KIND_ICON("<path d='M5 5h14M12 5v14'/>");
constexpr std::string_view kIconShape = TARVEL_KIND_ICON("<circle cx='9' cy='9' r='6'/><rect x='10' y='10' width='11' height='11' rx='3'/>");
constexpr std::string_view kIconCurve = TARVEL_KIND_ICON("<path d='M4 18C8 18 10 6 20 6'/>");
constexpr std::string_view kIconNote = TARVEL_KIND_ICON("<path d='M4 4h16v11l-5 5H4z'/><path d='M15 20v-5h5'/>");
constexpr std::string_view kIconHash = TARVEL_KIND_ICON("<path d='M9 3v18M15 3v18M3 9h18M3 15h18'/>");
constexpr std::string_view kIconTable = TARVEL_KIND_ICON("<rect x='3' y='4' width='18' height='16' rx='2'/><path d='M3 10h18M3 15h18M12 4v16'/>");
constexpr std::string_view kIconCard = TARVEL_KIND_ICON("<rect x='3' y='4' width='18' height='16' rx='2'/><path d='M7 9h10M7 12h10M7 15h6'/>");
constexpr std::string_view kIconMindmap = TARVEL_KIND_ICON(
    "<rect x='2' y='9' width='7' height='6' rx='2'/><rect x='15' y='3' width='7' height='6' rx='2'/>"
    "<rect x='15' y='15' width='7' height='6' rx='2'/><path d='M9 12c3 0 3-6 6-6M9 12c3 0 3 6 6 6'/>");
constexpr std::string_view kIconColumns = TARVEL_KIND_ICON("<rect x='3' y='4' width='18' height='16' rx='2'/><path d='M9 4v16M15 4v16'/>");
constexpr std::string_view kIconRoundedSquare = TARVEL_KIND_ICON("<rect x='4' y='4' width='16' height='16' rx='4'/>");
#undef TARVEL_KIND_ICON

// The views refer to string literals, which live as long as the program.
struct KindRow {
  std::string_view type, label, icon;
};
// The array takes its size from the rows, so a new kind needs just one more row. Rows may share an
// icon, as "pdf" and "file" do.
constexpr KindRow kKinds[] = {
    {"image", "Изображение", kIconPicture}, {"video", "Видео", kIconCamera},     {"audio", "Аудио", kIconSpeaker},
    {"pdf", "PDF", kIconPage},              {"text", "Текст", kIconLetterT},     {"shape", "Фигура", kIconShape},
    {"line", "Линия", kIconCurve},          {"sticker", "Стикер", kIconNote},    {"sticker-stack", "Стопка стикеров", kIconNote},
    {"frame", "Фрейм", kIconHash},
    {"table", "Таблица", kIconTable},       {"task-card", "Карточка", kIconCard}, {"mindmap-node", "Узел карты", kIconMindmap},
    {"layout", "Макет", kIconColumns},      {"file", "Файл", kIconPage},
};

// Compares the whole type text with case, so "Image" does not find "image". The result points into
// the constant table, or is null when no row matches.
const KindRow* kind_row(std::string_view kind) {
  const auto* row = std::ranges::find(kKinds, kind, &KindRow::type);
  return row == std::end(kKinds) ? nullptr : row;
}

// Blank means a space or the codes from tab to carriage return, 9 to 13: " \t\n" gives false, " a"
// gives true, and an empty text gives false.
bool has_visible(std::string_view s) {
  return std::ranges::any_of(s, [](char c) { return !(c == ' ' || (c >= '\t' && c <= '\r')); });
}

}  // namespace

// Returns an owned string, so the fallback that repeats the type text does not depend on the
// caller's view staying alive.
std::string element_kind_label(std::string_view kind) {
  if (const KindRow* row = kind_row(kind)) return std::string(row->label);
  return kind.empty() ? std::string("Объект") : std::string(kind);
}

// The returned view refers to constant data, so a caller may keep it.
std::string_view element_kind_icon(std::string_view kind) {
  const KindRow* row = kind_row(kind);
  return row ? row->icon : kIconRoundedSquare;
}

// Text wins by being present at all, while a label must also hold a visible character. A frame
// without text whose label is two spaces is therefore listed as "Фрейм".
std::string element_display_name(const board::ElementSummary& element) {
  if (element.text) return *element.text;
  if (element.label && has_visible(*element.label)) return *element.label;
  return element_kind_label(element.kind);
}

}  // namespace tarvel::desktop::view
