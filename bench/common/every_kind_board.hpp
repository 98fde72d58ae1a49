#pragma once
// A board of every element kind for the frame benchmarks, in the shares a busy real board might
// have: shapes (some with a link), texts, connectors, sticky notes (a third with reactions),
// pen, marker and brush ink, mind maps, one table, task and flip cards, pictures, icons, file,
// audio and video cards, web embeds, one PDF page and a few animations. Elements sit one to a
// cell of a grid, the kinds interleaved, so that any view of a few dozen cells shows a mix.
// `spawn` places one element's components and answers its entity; `table` places the table.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/ecs/entity.hpp"

namespace tarvel::bench {

inline constexpr float kKindCellWidth = 260.0f;
inline constexpr float kKindCellHeight = 200.0f;
inline constexpr int kKindColumns = 100;

// The kinds in their shares per 200 cells (sums to 200).
enum class Kind { shape, linked_shape, text, connector, note, reacted_note, pen, marker, brush, mind_map, task_card,
                  flip_card, picture, icon, file, audio, video, embed, animation };
struct KindShare {
  Kind kind;
  int per_200;
};
inline constexpr KindShare kKindShares[] = {
    {Kind::shape, 58},   {Kind::linked_shape, 2}, {Kind::text, 36},      {Kind::connector, 22}, {Kind::note, 16},
    {Kind::reacted_note, 8}, {Kind::pen, 5},       {Kind::marker, 3},     {Kind::brush, 3},      {Kind::mind_map, 1},
    {Kind::task_card, 6}, {Kind::flip_card, 2},    {Kind::picture, 12},   {Kind::icon, 12},      {Kind::file, 4},
    {Kind::audio, 2},    {Kind::video, 3},         {Kind::embed, 3},      {Kind::animation, 2}};

// The kind of cell i: the shares dealt out evenly over every 200 cells.
inline Kind kind_of_cell(int i) {
  const int slot = (i * 73) % 200;  // 73 is prime to 200: the slots of a run of cells spread out
  int at = 0;
  for (const KindShare& s : kKindShares) {
    at += s.per_200;
    if (slot < at) return s.kind;
  }
  return Kind::shape;
}

struct EveryKindBoard {
  std::vector<ecs::Entity> shapes;  // plain shapes, which a one-change frame recolours
  std::vector<ecs::Entity> texts;
  std::vector<ecs::Entity> pictures;
  std::vector<ecs::Entity> videos;
  int elements = 0;  // top-level elements, the mind maps' nodes and the table counted once each
};

inline EveryKindBoard build_every_kind_board(
    int cells, const std::function<ecs::Entity(std::vector<nlohmann::json>)>& spawn,
    const std::function<void(float, float)>& table) {
  using nlohmann::json;
  EveryKindBoard out;
  static constexpr const char* kShapes[] = {"rect", "roundedRect", "ellipse", "diamond", "triangle", "star", "cloud"};
  static constexpr const char* kColours[] = {"#FF6B6B", "#4D96FF", "#6BCB77", "#FFD93D", "#8E7DBE", "#202020"};
  const auto at = [](float x, float y) { return json{{"type", "transform"}, {"position", {x, y}}}; };
  const auto points = [](int n, float step) {
    json p = json::array();
    for (int k = 0; k < n; ++k) p.push_back({k * step, (k % 2 ? 1 : -1) * step * 0.6f});
    return p;
  };
  for (int i = 0; i < cells; ++i) {
    const float x = float(i % kKindColumns) * kKindCellWidth, y = float(i / kKindColumns) * kKindCellHeight;
    const std::string colour = kColours[i % 6];
    const int z = i % 4;
    ++out.elements;
    switch (kind_of_cell(i)) {
      case Kind::shape:
      case Kind::linked_shape: {
        std::vector<json> c{at(x, y), json{{"type", "shape"}, {"shape", kShapes[i % 7]}, {"size", {160, 110}},
                                           {"fill", colour}, {"zIndex", z}}};
        if (i % 3 == 0) c[1]["stroke"] = "#303030", c[1]["strokeWidth"] = 2;
        const bool linked = kind_of_cell(i) == Kind::linked_shape;
        if (linked) c.push_back({{"type", "link"}, {"url", "https://site.test/" + std::to_string(i)}});
        const ecs::Entity e = spawn(c);
        if (!linked) out.shapes.push_back(e);
        break;
      }
      case Kind::text:
        out.texts.push_back(spawn({json{{"type", "text.content"}, {"x", x}, {"y", y}, {"width", 200}, {"zIndex", z},
                                        {"blocks", {{{"type", "paragraph"},
                                                     {"text", i % 2 ? "Идеи на неделю" : "Ideas worth a second look"}}}}}}));
        break;
      case Kind::connector:
        spawn({json{{"type", "line.element.geometry"}, {"startX", x}, {"startY", y}, {"endX", x + 180},
                    {"endY", y + 120}, {"color", colour}, {"thickness", 2 + i % 4}, {"arrow", i % 2 ? "end" : "none"},
                    {"zIndex", z}}});
        break;
      case Kind::note:
      case Kind::reacted_note: {
        json c{{"type", "sticker"}, {"x", x}, {"y", y}, {"width", 150}, {"height", 150},
               {"color", i % 2 ? "#FFF7AE" : "#AEE1FF"}, {"text", "Купить молоко"}, {"zIndex", z}};
        if (kind_of_cell(i) == Kind::reacted_note)
          c["reactions"] = {{{"emoji", "1f600"}, {"userId", "u1"}}, {{"emoji", "1f60d"}, {"userId", "u2"}}};
        spawn({c});
        break;
      }
      case Kind::pen:
        spawn({json{{"type", "pen.element.geometry"}, {"points", points(6, 30)}, {"color", {0.1, 0.2, 0.8, 1.0}},
                    {"thickness", 4}, {"position", {x, y}}, {"zIndex", z}}});
        break;
      case Kind::marker:
        spawn({json{{"type", "highlighter.element.geometry"}, {"points", points(5, 35)},
                    {"color", {1.0, 0.8, 0.0, 0.5}}, {"thickness", 16}, {"zIndex", z}},
               at(x, y)});
        break;
      case Kind::brush:
        spawn({json{{"type", "freedraw.stroke"}, {"points", {{0, 0}, {60, -20}, {90, 40}, {30, 70}, {-10, 30}}},
                    {"color", {0.8, 0.2, 0.4, 1.0}}, {"zIndex", z}},
               at(x, y)});
        break;
      case Kind::mind_map: {
        const ecs::Entity root = spawn({json{{"type", "mindmap.node"}, {"title", "План"}, {"x", x}, {"y", y}, {"zIndex", z}}});
        for (int k = 0; k < 5; ++k)
          spawn({json{{"type", "mindmap.node"}, {"title", k % 2 ? "Идея" : "Next step"}, {"root", root.to_bits()},
                      {"parent", root.to_bits()}, {"order", k}, {"side", k % 2 ? "left" : "right"},
                      {"branchColor", colour}}});
        out.elements += 5;
        break;
      }
      case Kind::task_card:
        spawn({json{{"type", "task-card"}, {"title", "Отчёт"}, {"x", x}, {"y", y}, {"width", 180}, {"height", 110},
                    {"color", colour}, {"status", "s"}, {"statusLabel", "В работе"}, {"startDate", "2024-03-07"},
                    {"tags", {{{"id", "a"}, {"label", "Срочно"}, {"color", "#E91E63"}}}}, {"zIndex", z}}});
        break;
      case Kind::flip_card:
        spawn({json{{"type", "flip-card"}, {"x", x}, {"y", y}, {"width", 200}, {"height", 140},
                    {"orientation", "horizontal"}, {"front", {{"text", "Вопрос"}}}, {"back", {{"text", "Ответ"}}},
                    {"zIndex", 1 + z}}});
        break;
      case Kind::picture:
        out.pictures.push_back(spawn({json{{"type", "image.source"}, {"url", "picture-" + std::to_string(i % 4)},
                                           {"x", x}, {"y", y}, {"width", 180}, {"height", 120}, {"zIndex", z}}}));
        break;
      case Kind::icon:
        spawn({json{{"type", "svg.icon"}, {"atlas", i % 4 ? "/assets/svg/icons.atlas" : "/assets/emoji/smiles/emoji.atlas"},
                    {"icon", i % 4 ? "star" : "1f600"}, {"width", 64}, {"height", 64}, {"zIndex", z}},
               at(x, y)});
        break;
      case Kind::file:
        spawn({json{{"type", "file"}, {"x", x}, {"y", y}, {"fileName", "report-" + std::to_string(i) + ".pdf"},
                    {"sizeBytes", 1536 + i}, {"zIndex", z}}});
        break;
      case Kind::audio:
        spawn({json{{"type", "audio.source"}, {"url", "https://h/a.mp3"}, {"object_key", ""}, {"filename", "tune"},
                    {"duration", 8}, {"width", 200}, {"height", 70}, {"x", x}, {"y", y}, {"zIndex", z}}});
        break;
      case Kind::video:
        out.videos.push_back(spawn({json{{"type", "video.source"}, {"url", "https://h/clip.mp4"},
                                         {"poster_url", "poster-" + std::to_string(i % 2)}, {"filename", "clip"},
                                         {"duration", 75}, {"width", 200}, {"height", 112}, {"x", x}, {"y", y},
                                         {"zIndex", z}}}));
        break;
      case Kind::embed:
        spawn({json{{"type", "iframe.source"}, {"url", "https://example.com"}, {"title", "Site"}, {"kind", "site"},
                    {"width", 200}, {"height", 140}, {"x", x}, {"y", y}, {"zIndex", z}}});
        break;
      case Kind::animation:
        spawn({json{{"type", "animation"}, {"filePath", "anim-0.json"}, {"x", x}, {"y", y}, {"size", 100}, {"zIndex", z}}});
        break;
    }
  }
  // One table and one PDF page, past the last row.
  const float below = float(cells / kKindColumns + 1) * kKindCellHeight;
  table(0, below);
  spawn({json{{"type", "pdf.page"}, {"svgUrl", "page-0.svg"}, {"docId", "doc"}, {"pageIndex", 0}, {"pageCount", 1},
              {"width", 153}, {"height", 198}, {"x", 600}, {"y", below}}});
  out.elements += 2;
  return out;
}

}  // namespace tarvel::bench
