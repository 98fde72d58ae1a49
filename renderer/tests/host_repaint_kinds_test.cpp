// Repaints on a board of the program's own element kinds: shapes of every kind (some stroked,
// some over others, some at the texture's edge) over the dot grid, soon with text boxes, frames,
// tables and the composite kinds beside them, moved, retitled, typed into and resized. After every
// frame of random moves, new fills, new stacking, new and removed elements, the kept-and-repainted
// texture equals the same frame drawn whole, exactly. Late on, animations play on the test's clock.

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "tarvel/utils/json.hpp"

#include "headless_device.hpp"
#include "roboto_atlases.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/plugins/animation/render_plugin.hpp"
#include "tarvel/plugins/flip-card/register.hpp"
#include "tarvel/plugins/flip-card/render_plugin.hpp"
#include "tarvel/plugins/pdf/document/build.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"
#include "tarvel/plugins/svg/atlas.hpp"
#include "tarvel/plugins/svg/plugin.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/table/resize.hpp"
#include "tarvel/plugins/table/tool.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/plugins/image-element/renderer.hpp"
#include "tarvel/plugins/video-element/renderer.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/frame_damage.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/plugin.hpp"
#include "tarvel/plugins/text/register.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

constexpr std::uint32_t kWidth = 480;
constexpr std::uint32_t kHeight = 360;
constexpr const char* kKinds[] = {"circle",  "rect",       "roundedRect", "ellipse",   "document",  "triangle",
                                  "diamond", "pentagon",   "hexagon",     "star",      "octagon",   "arrowRight",
                                  "arrowLeft", "arrowBoth", "speechBubble", "cloud",   "db",        "cross"};

class RepaintKinds : public testing::HeadlessTest, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    host.now_ms = [this] { return now; };
    auto backend = std::make_unique<GpuBackend>();
    RenderTarget target = board_offscreen_target(instance, adapter, device, queue);
    target.config.width = kWidth;
    target.config.height = kHeight;
    backend->set_target(target);
    host_set_up(host, BoardLoad{json::object(), "dots", "#FFFFFF", BoardLoad::View{0, 0, 1}}, std::move(backend));
    resize_viewport(host, kWidth, kHeight, 1.0f, kWidth, kHeight);
    // Flips and the text boxes' carets run on the test's clock too (the flip plugin draws
    // nothing of its own).
    for (auto& p : internals(host).render_plugins) {
      if (p->id() == plugin_flip_card::kPluginId)
        p = std::make_unique<plugin_flip_card::FlipCardRenderer>([this] { return now; });
      if (p->id() == plugin_text::kPluginId) {
        p = std::make_unique<plugin_text::TextPlugin>([this] { return now; });
        p->attach_world(host.world);
      }
    }
    for (auto& p : host.render_plugins()) {
      if (auto* a = dynamic_cast<plugin_animation::AnimationRenderPlugin*>(p.get())) a->set_clock([this] { return now; });
      if (auto* pdf = dynamic_cast<plugin_pdf::PdfRenderer*>(p.get())) pdf->clock = [this] { return now; };
      if (auto* text = dynamic_cast<plugin_text_element::TextElementPlugin*>(p.get()))
        plugin_text_element::testing::load_generated_roboto(*text->font_store()->borrow_mut());
    }
    deliver_atlases();
    for (gpu::Texture* t : {&kept, &whole}) {
      *t = *device.create_texture({.label = "board_texture",
                                   .size = {kWidth, kHeight, 1},
                                   .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                   .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding});
    }
  }

  FrameReport step() {
    now += 16;
    return host_frame_update(host, kept.create_view(), kWidth, kHeight);
  }

  // The frame's own draw list drawn whole into a texture of its own. (A fresh full pass may order
  // items of equal stacking keys otherwise, which is the draw list's matter, not the repaint's.)
  std::vector<std::uint8_t> whole_redraw(const FrameReport& report) {
    auto f = begin_texture_frame(host.backend()->target(), whole.create_view(), kWidth, kHeight,
                                 gpu::Color{1.0, 1.0, 1.0, 1.0});
    EXPECT_TRUE(f.has_value());
    if (f) {
      merged_board_pass(host, *host.backend(), *f, report.render.batches, host.render_camera(), host.tool_state(),
                        1.0f, true);
      EXPECT_TRUE(submit_frame(queue, std::move(*f)).has_value());
    }
    return read(whole);
  }

  void write_png(const std::vector<std::uint8_t>& image, const std::string& name) {
    const std::string path = std::string(TARVEL_RENDERER_TEST_OUTPUT_DIR) + "/" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), int(kWidth), int(kHeight), 4, image.data(), int(kWidth * 4)), 0) << path;
  }

  // Whether a frame repainted in part and drew an item of the plugin in one of its rectangles.
  bool drawn_in_repaint(const FrameReport& report, std::string_view plugin_id) {
    for (const PixelRect& r : report.repainted) {
      const core::Rect world = pixels_world_rect(r, host.render_camera(), kWidth, kHeight);
      for (const scene::DrawBatch& b : report.render.batches.vector()) {
        if (b.plugin_id != plugin_id) continue;
        for (const scene::DrawItem& item : b.items) {
          if (item.bounds.min_x <= world.max_x && world.min_x <= item.bounds.max_x && item.bounds.min_y <= world.max_y &&
              world.min_y <= item.bounds.max_y)
            return true;
        }
      }
    }
    return false;
  }

  // The kept texture when it equals the frame's whole redraw; else both are written and the test fails.
  std::optional<std::vector<std::uint8_t>> kept_if_whole(const FrameReport& report, int step) {
    auto a = read(kept);
    const auto b = whole_redraw(report);
    if (a == b) return a;
    write_png(a, "repaint_kinds_kept");
    write_png(b, "repaint_kinds_whole");
    ADD_FAILURE() << "step " << step << " differs from a whole redraw: " << difference(a, b);
    return std::nullopt;
  }

  // Where two pictures differ: the count of pixels, their box and the largest channel step.
  static std::string difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::uint32_t count = 0, x0 = kWidth, y0 = kHeight, x1 = 0, y1 = 0;
    int most = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const std::size_t at = (std::size_t{y} * kWidth + x) * 4;
        int step = 0;
        for (int c = 0; c < 4; ++c) step = std::max(step, std::abs(int(a[at + c]) - int(b[at + c])));
        if (step == 0) continue;
        ++count;
        most = std::max(most, step);
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
    return std::to_string(count) + " pixels in (" + std::to_string(x0) + ", " + std::to_string(y0) + ")-(" +
           std::to_string(x1) + ", " + std::to_string(y1) + "), by up to " + std::to_string(most);
  }

  void apply(core::WorldCommand command) {
    const auto r = core::apply_world_command_core(host.plugin_set()->components, host.world, command);
    ASSERT_TRUE(r.has_value()) << r.error().debug_string() << " " << command.entity();
  }

  // An element of one component, spawned as a remote client's command would spawn it.
  Entity spawn(const json& component) {
    const Entity e = host.world.spawn_empty_entity();
    const utils::JsonBox components[] = {component};
    EXPECT_TRUE(core::spawn_world_command_core(host.plugin_set()->components, host.world, e, components).has_value());
    return e;
  }

  struct Element {
    Entity e;
    json component;  // the element's own component, as last written
  };

  std::string colour(std::mt19937& random) {
    static constexpr const char* kColours[] = {"#FF0000", "#00A0FF", "#30C030", "#FFD000", "#8040C0", "#00000080"};
    return kColours[std::uniform_int_distribution<int>(0, 5)(random)];
  }

  void add_shape(std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-250.0f, 250.0f);
    json shape{{"type", "shape"},
               {"shape", kKinds[std::uniform_int_distribution<int>(0, 17)(random)]},
               {"size", {std::uniform_int_distribution<int>(10, 70)(random), std::uniform_int_distribution<int>(10, 70)(random)}},
               {"fill", colour(random)},
               {"zIndex", std::uniform_int_distribution<int>(0, 5)(random)}};
    if (random() % 3 == 0) {
      shape["stroke"] = colour(random);
      shape["strokeWidth"] = std::uniform_int_distribution<int>(1, 8)(random);
    }
    const Entity e = host.world.spawn_empty_entity();
    const utils::JsonBox components[] = {json{{"type", "transform"}, {"position", {coord(random), coord(random)}}},
                                         shape};
    ASSERT_TRUE(core::spawn_world_command_core(host.plugin_set()->components, host.world, e, components).has_value());
    elements.push_back({e, shape});
  }

  // A connector: straight or curved, some with arrowheads, thin to thick.
  void add_line(std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-250.0f, 250.0f);
    std::uniform_real_distribution<float> reach(-70.0f, 70.0f);
    static constexpr const char* kArrows[] = {"none", "end", "both"};
    const float x = coord(random), y = coord(random);
    json line{{"type", "line.element.geometry"}, {"startX", x}, {"startY", y},
              {"endX", x + reach(random)},       {"endY", y + reach(random)}, {"color", colour(random)},
              {"thickness", std::uniform_int_distribution<int>(1, 9)(random)},
              {"arrow", kArrows[std::uniform_int_distribution<int>(0, 2)(random)]}};
    if (random() % 3 == 0) {
      line["ctrl1X"] = x + reach(random), line["ctrl1Y"] = y + reach(random);
      line["ctrl2X"] = x + reach(random), line["ctrl2Y"] = y + reach(random);
    }
    const Entity e = spawn(line);
    elements.push_back({e, line});
  }

  // A picture of one of three sources, which the image plugin takes in as finished loads.
  void add_image() {
    std::mt19937& random = picture_random;
    std::uniform_real_distribution<float> coord(-250.0f, 250.0f);
    json image{{"type", "image.source"},
               {"url", "picture-" + std::to_string(random() % 3)},
               {"x", coord(random)},
               {"y", coord(random)},
               {"width", std::uniform_int_distribution<int>(10, 90)(random)},
               {"height", std::uniform_int_distribution<int>(10, 90)(random)},
               {"zIndex", std::uniform_int_distribution<int>(0, 5)(random)}};
    const Entity e = spawn(image);
    pictures.push_back(e);
  }

  // Pictures change by a random stream of their own, so the other elements change as without them.
  void change_pictures() {
    std::uniform_real_distribution<float> coord(-260.0f, 260.0f);
    const int op = std::uniform_int_distribution<int>(0, 3)(picture_random);
    if (op == 0 || pictures.size() < 3) {
      add_image();
      return;
    }
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, pictures.size() - 1)(picture_random);
    const std::uint64_t bits = pictures[at].to_bits();
    if (op == 1) {
      apply(core::WorldCommand::Despawn{bits});
      pictures.erase(pictures.begin() + std::ptrdiff_t(at));
    } else {
      apply(core::WorldCommand::SetComponent{
          bits, json{{"type", "transform"}, {"position", {coord(picture_random), coord(picture_random)}}}});
    }
  }

  void deliver_pictures() {
    for (auto& plugin : host.render_plugins()) {
      auto* images = dynamic_cast<plugin_image_element::ImageRenderPlugin*>(plugin.get());
      if (!images) continue;
      for (std::uint32_t k = 0; k < 3; ++k) {
        picture::Rgba8 p{std::vector<std::uint8_t>(16 * 12 * 4), 16, 12};
        for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
          p.pixels[i] = std::uint8_t(40 * k + i % 200), p.pixels[i + 1] = std::uint8_t(200 - 60 * k);
          p.pixels[i + 2] = std::uint8_t(i % 251), p.pixels[i + 3] = k == 2 ? 160 : 255;
        }
        plugin_image_element::LoadedImage loaded{"picture-" + std::to_string(k), {}, {}};
        loaded.frames.push_back(plugin_image_element::mip_chain(std::move(p), 4096));
        images->loaded_images()->borrow_mut()->push_back(std::move(loaded));
      }
    }
  }

  // An audio card or a web embed: cards whose children (texts, click areas, shapes) their own
  // plugin keeps, drawn by the plugins of those children.
  void add_media(std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-220.0f, 220.0f);
    json component = random() % 2 == 0
                         ? json{{"type", "audio.source"}, {"url", "https://h/a.mp3"}, {"object_key", ""},
                                {"filename", "tune"}, {"duration", 8}, {"width", 150}, {"height", 60}}
                         : json{{"type", "iframe.source"}, {"url", "https://example.com"}, {"title", "Site"},
                                {"kind", random() % 2 == 0 ? "video" : "site"}, {"width", 120}, {"height", 90}};
    component["x"] = coord(random);
    component["y"] = coord(random);
    component["zIndex"] = std::uniform_int_distribution<int>(0, 5)(random);
    const Entity e = spawn(component);
    elements.push_back({e, component});
  }

  // A video card: its poster under the pill and the play disc, and the title and length texts
  // its plugin keeps. Its own random stream leaves the other kinds' sequences as they were.
  void add_video() {
    std::uniform_real_distribution<float> coord(-200.0f, 200.0f);
    const int k = int(video_random() % 2);
    json component{{"type", "video.source"}, {"url", "https://h/clip.mp4"}, {"poster_url", "poster-" + std::to_string(k)},
                   {"filename", "clip"}, {"duration", 75}, {"width", 160}, {"height", 90},
                   {"x", coord(video_random)}, {"y", coord(video_random)},
                   {"zIndex", std::uniform_int_distribution<int>(0, 5)(video_random)}};
    const Entity e = host.world.spawn_empty_entity();
    const utils::JsonBox components[] = {component};
    ASSERT_TRUE(core::spawn_world_command_core(host.plugin_set()->components, host.world, e, components).has_value());
    videos.push_back({e, component});
  }

  // The two posters, as finished loads hand them over.
  void deliver_posters() {
    for (auto& plugin : host.render_plugins()) {
      auto* video = dynamic_cast<plugin_video_element::VideoRenderPlugin*>(plugin.get());
      if (!video) continue;
      for (int k = 0; k < 2; ++k) {
        picture::Rgba8 p{std::vector<std::uint8_t>(32 * 18 * 4), 32, 18};
        for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
          p.pixels[i] = std::uint8_t(120 * k + i % 130), p.pixels[i + 1] = std::uint8_t(i % 190);
          p.pixels[i + 2] = std::uint8_t(220 - 90 * k), p.pixels[i + 3] = 255;
        }
        video->loaded_posters()->borrow_mut()->push_back(plugin_video_element::LoadedPoster{
            "poster-" + std::to_string(k), plugin_image_element::mip_chain(std::move(p), 4096).levels});
      }
    }
  }

  // One video card moved, renamed, lengthened, resized or restacked.
  void change_video() {
    if (videos.empty()) return;
    Element& v = videos[video_random() % videos.size()];
    std::uniform_real_distribution<float> coord(-220.0f, 220.0f);
    switch (video_random() % 5) {
      case 0:
        apply(core::WorldCommand::SetComponent{
            v.e.to_bits(), json{{"type", "transform"}, {"position", {coord(video_random), coord(video_random)}}}});
        return;
      case 1: v.component["filename"] = video_random() % 2 ? "clip" : "a longer clip name that wraps"; break;
      case 2: v.component["duration"] = int(video_random() % 4000); break;
      case 3: v.component["width"] = 100 + int(video_random() % 120); break;
      default: v.component["zIndex"] = std::uniform_int_distribution<int>(0, 5)(video_random); break;
    }
    apply(core::WorldCommand::SetComponent{v.e.to_bits(), v.component});
  }

  // A text box (some filled, some with long text that wraps) or a frame with its title; both
  // place themselves by their own "x" and "y".
  void add_text_or_frame(std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-150.0f, 150.0f);
    json component = random() % 2 == 0
                         ? json{{"type", "text.content"}, {"x", coord(random)}, {"y", coord(random)}, {"width", 120},
                                {"blocks", {{{"type", "paragraph"}, {"text", random() % 2 ? "Привет, доска" : "Ideas worth a second look, in italics"}}}}}
                         : json{{"type", "frame"}, {"x", coord(random)}, {"y", coord(random)}, {"width", 140},
                                {"height", 90}, {"title", "Идеи"}};
    if (component["type"] == "text.content" && random() % 2 == 0) component["fillColor"] = {1.0, 0.9, 0.5, 1.0};
    const Entity e = spawn(component);
    elements.push_back({e, component});
  }

  // A text box or frame edited as a user does: moved, retitled, or typed into.
  void change_text_or_frame(Element& el, int op, std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-200.0f, 200.0f);
    json& c = el.component;
    if (op == 3) {
      if (c["type"] == "frame") {
        c["title"] = c["title"].get<std::string>() + "!";
      } else {
        json& text = c["blocks"][0]["text"];
        text = text.get<std::string>() + (random() % 2 ? " и ещё" : "g");
      }
    } else {
      c["x"] = coord(random), c["y"] = coord(random);
    }
    apply(core::WorldCommand::SetComponent{el.e.to_bits(), c});
  }

  // A table of the tool's making, made small; later it gains a row or a column and is resized.
  void add_table(std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-150.0f, 150.0f);
    // Drawn one by one, so that a seed makes the same board whichever order a compiler evaluates
    // a call's arguments in (these are the order GCC takes).
    const float y = coord(random);
    const float x = coord(random);
    const auto commands = plugin_table::table_tool_input(2, 2, x, y, host.world);
    table = *Entity::from_bits(commands.front().entity());
    apply_world_commands(host, commands, host.plugin_set()->components);
    resize_table(random);
  }
  void change_table(std::mt19937& random) {
    if (!table || !host.world.alive(*table)) return;
    if (random() % 2 == 0) {
      apply_world_commands(host, plugin_table::sync_table_grid(host.world, *table, int(random() % 2), std::nullopt),
                           host.plugin_set()->components);
    } else {
      resize_table(random);
    }
  }
  void resize_table(std::mt19937& random) {
    // Drawn one by one, height first: a seed makes the same board under every compiler.
    const float height = float(std::uniform_int_distribution<int>(60, 160)(random));
    const float width = float(std::uniform_int_distribution<int>(90, 220)(random));
    (void)plugin_table::resize_table(host.world, *table, width, height, std::nullopt);
  }

  // A task card with a status, a date and tags: a body, a panel and chips drawn by the shape and
  // text plugins. It joins the elements, so it is moved, recoloured, restacked and removed too.
  void add_task_card(std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-150.0f, 150.0f);
    json card{{"type", "task-card"}, {"title", "Отчёт"}, {"x", coord(random)}, {"y", coord(random)},
              {"width", 180}, {"height", 110}, {"color", colour(random)}, {"status", "s"},
              {"statusLabel", "В работе"}, {"startDate", "2024-03-07"},
              {"tags", {{{"id", "a"}, {"label", "Срочно"}, {"color", "#E91E63"}}}},
              {"zIndex", std::uniform_int_distribution<int>(0, 5)(random)}};
    const Entity e = spawn(card);
    elements.push_back({e, card});
  }

  void change_at_random(std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-260.0f, 260.0f);
    for (int n = std::uniform_int_distribution<int>(1, 3)(random); n > 0; --n) {
      const int op = std::uniform_int_distribution<int>(0, 4)(random);
      if (op == 0 || elements.size() < 6) {
        if (random() % 4 == 0) {
          add_line(random);
        } else if (media_joined && random() % 4 == 0) {
          add_media(random);
        } else {
          add_shape(random);
        }
        continue;
      }
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, elements.size() - 1)(random);
      Element& el = elements[at];
      const std::uint64_t bits = el.e.to_bits();
      if (op == 1) {
        apply(core::WorldCommand::SetComponent{
            bits, json{{"type", "transform"}, {"position", {coord(random), coord(random)}}}});
      } else if (op == 2) {
        // As the program deletes: the element with the children its plugin made.
        core::despawn_entity_tree(host.world, host.plugin_set()->components, el.e);
        // A frame takes the elements inside it along.
        std::erase_if(elements, [&](const Element& x) { return !host.world.alive(x.e); });
      } else if (el.component["type"] == "text.content" || el.component["type"] == "frame") {
        change_text_or_frame(el, op, random);
      } else {
        if (op == 3 && el.component.contains("filename")) {
          el.component["filename"] = random() % 2 == 0 ? "tune" : "a much longer name of a sound file to wrap";
        } else if (op == 3 && el.component.contains("title")) {
          el.component["title"] = colour(random);
        } else if (op == 3) {
          el.component[el.component.contains("fill") ? "fill" : "color"] = colour(random);
        } else {
          el.component["zIndex"] = std::uniform_int_distribution<int>(0, 5)(random);
        }
        apply(core::WorldCommand::SetComponent{bits, el.component});
      }
    }
  }

  // A flip card with a text on each side: its background, text face and flip button are shapes,
  // texts and buttons the plugin keeps, squashed for the 280 ms of a flip.
  void add_flip_card(std::mt19937& random) {
    std::uniform_real_distribution<float> coord(-150.0f, 150.0f);
    const bool horizontal = random() % 2 == 0;
    json card{{"type", "flip-card"},       {"x", coord(random)},           {"y", coord(random)},
              {"width", horizontal ? 220 : 150}, {"height", horizontal ? 150 : 210},
              {"orientation", horizontal ? "horizontal" : "vertical"},
              {"front", {{"text", "Вопрос"}}}, {"back", {{"text", "Ответ"}}}, {"zIndex", 1 + random() % 5}};
    flips.push_back({spawn(card), card});
  }

  // Flipped (often while a flip is under way), moved, or left alone.
  void change_flip_cards(std::mt19937& random) {
    for (Element& card : flips) {
      const int op = std::uniform_int_distribution<int>(0, 9)(random);
      if (op < 3) {
        card.component["activeSide"] = card.component.value("activeSide", "front") == "front" ? "back" : "front";
        apply(core::WorldCommand::SetComponent{card.e.to_bits(), card.component});
      } else if (op == 3) {
        std::uniform_real_distribution<float> coord(-200.0f, 200.0f);
        apply(core::WorldCommand::SetComponent{
            card.e.to_bits(), json{{"type", "transform"}, {"position", {coord(random), coord(random)}}}});
      }
    }
  }

  // Two small Lottie files, handed to the animation plugin as finished downloads: a square that
  // crosses its box and a stroked ring that grows, both half transparent in places.
  void deliver_animations() {
    static const std::string kLayer =
        R"({"v":"5","fr":30,"ip":0,"op":30,"w":100,"h":100,"layers":[{"ty":4,"ind":1,"ip":0,"op":30,"ks":{},"shapes":[{"ty":"gr","it":[)";
    static const std::string kFiles[] = {
        kLayer + R"({"ty":"fl","c":{"k":[0.9,0.1,0.6]},"o":{"k":100}},)"
                 R"({"ty":"rc","p":{"a":1,"k":[{"t":0,"s":[20,50],"i":{"x":1,"y":1},"o":{"x":0,"y":0}},{"t":29,"s":[80,50]}]},)"
                 R"("s":{"k":[40,60]},"r":{"k":6}}]}]}]})",
        kLayer + R"({"ty":"st","c":{"k":[0.1,0.4,0.9]},"o":{"k":60},"w":{"k":8},"lc":2,"lj":2},)"
                 R"({"ty":"el","p":{"k":[50,50]},"s":{"a":1,"k":[{"t":0,"s":[20,20],"i":{"x":1,"y":1},"o":{"x":0,"y":0}},{"t":29,"s":[90,90]}]}}]}]}]})"};
    for (auto& plugin : host.render_plugins()) {
      auto* animations = dynamic_cast<plugin_animation::AnimationRenderPlugin*>(plugin.get());
      if (!animations) continue;
      for (int k = 0; k < 2; ++k) {
        const std::string path = "anim-" + std::to_string(k) + ".json";
        animations->requested.insert(path);
        animations->loaded->borrow_mut()->push_back({path, kFiles[k]});
      }
    }
  }

  // Animations change by a stream of their own too: added and moved (half of them turned, so
  // they draw outside their box), retimed, paused and deleted. With the turned ones, a plugin
  // that claimed its items' bounds would leave stale corners in about half the seeds.
  void add_animation() {
    std::mt19937& random = animation_random;
    std::uniform_real_distribution<float> coord(-250.0f, 250.0f);
    json a{{"type", "animation"},
           {"filePath", "anim-" + std::to_string(random() % 2) + ".json"},
           {"x", coord(random)},
           {"y", coord(random)},
           {"size", std::uniform_int_distribution<int>(30, 110)(random)},
           {"rotation", random() % 2 ? 0.0 : 0.7},
           {"speed", std::uniform_int_distribution<int>(1, 3)(random)},
           {"zIndex", std::uniform_int_distribution<int>(0, 5)(random)}};
    const Entity e = spawn(a);
    animations.push_back({e, a});
  }
  void change_animations() {
    std::mt19937& random = animation_random;
    std::uniform_real_distribution<float> coord(-260.0f, 260.0f);
    const int op = std::uniform_int_distribution<int>(0, 4)(random);
    if (op == 0 || animations.size() < 2) {
      add_animation();
      return;
    }
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, animations.size() - 1)(random);
    Element& el = animations[at];
    if (op == 1) {
      apply(core::WorldCommand::Despawn{el.e.to_bits()});
      animations.erase(animations.begin() + std::ptrdiff_t(at));
    } else if (op == 2) {
      apply(core::WorldCommand::SetComponent{el.e.to_bits(), json{{"type", "transform"},
                                                                  {"position", {coord(random), coord(random)}},
                                                                  {"rotation", random() % 2 ? 0.0 : 0.7}}});
    } else {
      json& c = el.component;
      if (op == 3) {
        c["speed"] = std::uniform_int_distribution<int>(1, 4)(random);
        c["targetFps"] = random() % 2 ? 60 : 12;
      } else {
        c["playing"] = !c.value("playing", true);
      }
      apply(core::WorldCommand::SetComponent{el.e.to_bits(), c});
    }
  }

  // A frame deleted among the other elements takes the late kinds inside it along.
  void prune(std::vector<Element>& kind) {
    std::erase_if(kind, [&](const Element& x) { return !host.world.alive(x.e); });
  }

  // Freehand ink of the three kinds, each placed as it stores its placement: a pen stroke by the
  // "position" of its own component, a marker stroke and a brush outline by their transform.
  json ink_points(std::mt19937& random, bool outline) {
    json points = json::array();
    const int n = std::uniform_int_distribution<int>(3, 8)(random);
    float x = 0.0f, y = 0.0f;
    for (int k = 0; k < n; ++k) {
      if (outline) {
        const float angle = 6.2832f * float(k) / float(n), r = std::uniform_real_distribution<float>(12.0f, 45.0f)(random);
        x = r * std::cos(angle), y = r * std::sin(angle);
      } else {
        x += std::uniform_real_distribution<float>(-35.0f, 35.0f)(random);
        y += std::uniform_real_distribution<float>(-35.0f, 35.0f)(random);
      }
      points.push_back({x, y});
    }
    return points;
  }
  json ink_colour(std::mt19937& random) {
    const float a = random() % 3 == 0 ? 0.5f : 1.0f;
    return {float(random() % 5) / 4.0f, float(random() % 5) / 4.0f, float(random() % 5) / 4.0f, a};
  }
  // Late kinds spread far past the view, so some frames have none in view and repaint parts;
  // the first of a stretch start in view, for its picture.
  json near_position(std::mt19937& random) {
    return {std::uniform_real_distribution<float>(-150.0f, 150.0f)(random),
            std::uniform_real_distribution<float>(-110.0f, 110.0f)(random)};
  }
  json far_position(std::mt19937& random) {
    return {std::uniform_real_distribution<float>(-600.0f, 600.0f)(random),
            std::uniform_real_distribution<float>(-450.0f, 450.0f)(random)};
  }
  void add_ink(bool near = false) {
    std::mt19937& random = ink_random;
    int kind = int(random() % 3);
    if (near) kind = int(inks.size() % 3);  // the first of a stretch are one of each kind
    const json position = near ? near_position(random) : far_position(random);
    const int z = std::uniform_int_distribution<int>(0, 5)(random);
    Entity e;
    json c;
    if (kind == 0) {
      c = {{"type", "pen.element.geometry"}, {"points", ink_points(random, false)}, {"color", ink_colour(random)},
           {"thickness", std::uniform_int_distribution<int>(1, 12)(random)}, {"position", position}, {"zIndex", z}};
      if (random() % 2 == 0) {
        json handles = json::array();
        for (std::size_t k = 0; k < c["points"].size(); ++k)
          handles.push_back({{"in", {-10.0f, 14.0f}}, {"out", {10.0f, -14.0f}}});
        c["handles"] = handles;
      }
      e = spawn(c);
    } else {
      c = kind == 1 ? json{{"type", "highlighter.element.geometry"}, {"points", ink_points(random, false)},
                           {"color", ink_colour(random)}, {"thickness", std::uniform_int_distribution<int>(6, 24)(random)},
                           {"zIndex", z}}
                    : json{{"type", "freedraw.stroke"}, {"points", ink_points(random, true)},
                           {"color", ink_colour(random)}, {"zIndex", z}};
      e = host.world.spawn_empty_entity();
      const utils::JsonBox components[] = {c, json{{"type", "transform"}, {"position", position}}};
      EXPECT_TRUE(core::spawn_world_command_core(host.plugin_set()->components, host.world, e, components).has_value());
    }
    inks.push_back({e, c});
  }
  // Added, moved, redrawn (new points, colour or width), restacked or deleted.
  void change_ink() {
    prune(inks);
    std::mt19937& random = ink_random;
    const int op = std::uniform_int_distribution<int>(0, 5)(random);
    if (inks.empty() || (op == 0 && inks.size() < 2)) {
      add_ink();
      return;
    }
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, inks.size() - 1)(random);
    Element& el = inks[at];
    json& c = el.component;
    const bool pen = c["type"] == "pen.element.geometry";
    if (op <= 1) {
      apply(core::WorldCommand::Despawn{el.e.to_bits()});
      inks.erase(inks.begin() + std::ptrdiff_t(at));
      return;
    }
    if (op == 2 && !pen) {
      apply(core::WorldCommand::SetComponent{el.e.to_bits(), json{{"type", "transform"}, {"position", far_position(random)}}});
      return;
    }
    if (op == 2) {
      c["position"] = far_position(random);
    } else if (op == 3) {
      c["points"] = ink_points(random, c["type"] == "freedraw.stroke");
      c.erase("handles");
    } else if (op == 4) {
      c["color"] = ink_colour(random);
      if (c.contains("thickness")) c["thickness"] = std::uniform_int_distribution<int>(1, 20)(random);
    } else {
      c["zIndex"] = std::uniform_int_distribution<int>(0, 5)(random);
    }
    apply(core::WorldCommand::SetComponent{el.e.to_bits(), c});
  }

  // The icon and emoji atlases, handed to the icon plugin as finished loads.
  void deliver_atlases() {
    for (auto& plugin : host.render_plugins()) {
      auto* icons = dynamic_cast<plugin_svg::SvgRenderPlugin*>(plugin.get());
      if (!icons) continue;
      for (const char* path : {"/assets/svg/icons.atlas", "/assets/emoji/smiles/emoji.atlas"}) {
        std::ifstream in(std::string(TARVEL_ICON_ASSETS_DIR) + (path + 7), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        auto atlas = plugin_svg::parse_icon_atlas(bytes);
        ASSERT_TRUE(atlas.has_value()) << path;
        icons->loaded_list()->borrow_mut()->emplace_back(path, std::move(*atlas));
      }
    }
  }

  // A sticky note (some with reactions, whose badges the plugin keeps as children) or a stack.
  json reactions(std::mt19937& random) {
    static constexpr const char* kEmoji[] = {"1f600", "1f60d", "1f622", "👍"};
    json list = json::array();
    for (int n = int(random() % 4); n > 0; --n)
      list.push_back({{"emoji", kEmoji[random() % 4]}, {"userId", "u" + std::to_string(random() % 3)}, {"displayName", "Ann"}});
    return list;
  }
  void add_sticker(bool near = false) {
    std::mt19937& random = sticker_random;
    static constexpr const char* kColours[] = {"#FFF7AE", "#AEE1FF", "#FFC1D9", "#C8F5B4"};
    const json position = near ? near_position(random) : far_position(random);
    json c{{"type", random() % 3 == 0 ? "sticker-stack" : "sticker"},
           {"x", position[0]}, {"y", position[1]},
           {"width", std::uniform_int_distribution<int>(90, 200)(random)},
           {"height", std::uniform_int_distribution<int>(90, 200)(random)},
           {"color", kColours[random() % 4]}, {"text", random() % 2 ? "Купить молоко" : "Call Ann back"},
           {"zIndex", std::uniform_int_distribution<int>(0, 5)(random)}};
    // The second of a stretch is a stack, whose top sheet is the sticker plugin's own item.
    if (stickers.size() == 1 && near) c["type"] = "sticker-stack";
    if (c["type"] == "sticker") c["reactions"] = reactions(random);
    // The first note shows two reactions: an emoji of the atlas by its name and one as a character.
    if (stickers.empty() && near) {
      c["type"] = "sticker";
      c["reactions"] = {{{"emoji", "1f600"}, {"userId", "u1"}}, {{"emoji", "👍"}, {"userId", "u2"}}};
    }
    stickers.push_back({spawn(c), c});
  }
  // Added, moved, recoloured, retyped, resized, reacted to, restacked or deleted.
  void change_stickers() {
    prune(stickers);
    std::mt19937& random = sticker_random;
    static constexpr const char* kColours[] = {"#FFF7AE", "#AEE1FF", "#FFC1D9", "#C8F5B4"};
    const int op = std::uniform_int_distribution<int>(0, 7)(random);
    if (stickers.empty() || (op == 0 && stickers.size() < 3)) {
      add_sticker();
      return;
    }
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, stickers.size() - 1)(random);
    Element& el = stickers[at];
    json& c = el.component;
    if (op == 1) {
      core::despawn_entity_tree(host.world, host.plugin_set()->components, el.e);
      stickers.erase(stickers.begin() + std::ptrdiff_t(at));
      return;
    }
    if (op == 2) {
      apply(core::WorldCommand::SetComponent{el.e.to_bits(), json{{"type", "transform"}, {"position", far_position(random)}}});
      return;
    }
    if (op == 3) {
      c["color"] = kColours[random() % 4];
    } else if (op == 4) {
      c["text"] = c["text"].get<std::string>() + (random() % 2 ? " и хлеб" : "!");
    } else if (op == 5) {
      c["width"] = std::uniform_int_distribution<int>(90, 220)(random);
      c["height"] = std::uniform_int_distribution<int>(90, 220)(random);
    } else if (op == 6 && c["type"] == "sticker") {
      c["reactions"] = reactions(random);
    } else {
      c["zIndex"] = std::uniform_int_distribution<int>(0, 5)(random);
    }
    apply(core::WorldCommand::SetComponent{el.e.to_bits(), c});
  }

  // Icons of the generated set and of the emoji atlas, some stroked to the edge of their box,
  // some turned, scaled or tinted; one name the set lacks.
  json icon_look(std::mt19937& random, json c) {
    static constexpr const char* kIcons[] = {"ring", "badge", "layers", "star", "target", "gear", "pair", "mood-smile"};
    const bool emoji = random() % 4 == 0;
    c["atlas"] = emoji ? "/assets/emoji/smiles/emoji.atlas" : "/assets/svg/icons.atlas";
    c["icon"] = emoji ? "1f60" + std::to_string(random() % 10) : kIcons[random() % 8];
    c["width"] = std::uniform_int_distribution<int>(12, 90)(random);
    c["height"] = random() % 2 ? c["width"].get<int>() : std::uniform_int_distribution<int>(12, 90)(random);
    if (random() % 3 == 0) {
      c["color"] = colour(random).substr(0, 7);
    } else {
      c.erase("color");
    }
    c["opacity"] = random() % 3 == 0 ? 0.5 : 1.0;
    return c;
  }
  json icon_transform(std::mt19937& random, bool near) {
    const float scale = random() % 3 == 0 ? 1.6f : 1.0f;
    return {{"type", "transform"}, {"position", near ? near_position(random) : far_position(random)},
            {"rotation", random() % 2 ? 0.0 : 0.6}, {"scale", {scale, random() % 4 == 0 ? -scale : scale}}};
  }
  void add_icon(bool near = false) {
    std::mt19937& random = icon_random;
    json c = icon_look(random, json{{"type", "svg.icon"}, {"zIndex", std::uniform_int_distribution<int>(0, 5)(random)}});
    const Entity e = host.world.spawn_empty_entity();
    const utils::JsonBox components[] = {c, icon_transform(random, near)};
    EXPECT_TRUE(core::spawn_world_command_core(host.plugin_set()->components, host.world, e, components).has_value());
    icons.push_back({e, c});
  }
  // Added, moved (turned, scaled, mirrored), given another glyph, size, tint or opacity,
  // restacked or deleted.
  void change_icons() {
    prune(icons);
    std::mt19937& random = icon_random;
    for (int n = 0; n < 2; ++n) {
      const int op = std::uniform_int_distribution<int>(0, 5)(random);
      if (icons.size() < 2 || (op == 0 && icons.size() < 6)) {
        add_icon();
        continue;
      }
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, icons.size() - 1)(random);
      Element& el = icons[at];
      if (op == 1) {
        apply(core::WorldCommand::Despawn{el.e.to_bits()});
        icons.erase(icons.begin() + std::ptrdiff_t(at));
      } else if (op == 2) {
        apply(core::WorldCommand::SetComponent{el.e.to_bits(), icon_transform(random, random() % 2 == 0)});
      } else {
        if (op == 5) {
          el.component["zIndex"] = std::uniform_int_distribution<int>(0, 5)(random);
        } else {
          el.component = icon_look(random, el.component);
        }
        apply(core::WorldCommand::SetComponent{el.e.to_bits(), el.component});
      }
    }
  }

  // A mind map: a root and a few children on both sides, which the plugin lays out and joins
  // by connectors, labels and frames of its own.
  void add_mind_map(bool near = false) {
    std::mt19937& random = map_random;
    const json position = near ? near_position(random) : far_position(random);
    json root{{"type", "mindmap.node"}, {"title", "План"}, {"x", position[0]}, {"y", position[1]},
              {"zIndex", std::uniform_int_distribution<int>(0, 5)(random)}};
    const Entity r = spawn(root);
    root["root"] = r.to_bits();
    maps.push_back({{r, root}});
    static constexpr const char* kSides[] = {"left", "right"};
    for (int k = 0, n = std::uniform_int_distribution<int>(2, 4)(random); k < n; ++k) {
      const Element& parent = maps.back()[k < 2 ? 0 : 1];
      json child{{"type", "mindmap.node"}, {"title", k % 2 ? "Идея" : "Next step"}, {"root", r.to_bits()},
                 {"parent", parent.e.to_bits()}, {"order", k}, {"side", kSides[k % 2]},
                 {"branchColor", colour(random).substr(0, 7)}};
      maps.back().push_back({spawn(child), child});
    }
  }
  // A map added, moved by its root, a node retitled, collapsed or opened, reshaped, recoloured,
  // the map restacked or deleted.
  void change_mind_maps() {
    // A map whose root went goes whole.
    std::erase_if(maps, [&](const std::vector<Element>& map) {
      if (host.world.alive(map[0].e)) return false;
      for (const Element& node : map)
        if (host.world.alive(node.e)) core::despawn_entity_tree(host.world, host.plugin_set()->components, node.e);
      return true;
    });
    for (auto& map : maps) prune(map);
    std::mt19937& random = map_random;
    const int op = std::uniform_int_distribution<int>(0, 6)(random);
    if (maps.empty() || (op == 0 && maps.size() < 2)) {
      add_mind_map();
      return;
    }
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, maps.size() - 1)(random);
    std::vector<Element>& map = maps[at];
    if (op == 1) {
      for (const Element& node : map)
        if (host.world.alive(node.e)) core::despawn_entity_tree(host.world, host.plugin_set()->components, node.e);
      maps.erase(maps.begin() + std::ptrdiff_t(at));
      return;
    }
    if (op == 2) {
      apply(core::WorldCommand::SetComponent{map[0].e.to_bits(),
                                             json{{"type", "transform"}, {"position", far_position(random)}}});
      return;
    }
    Element& node = op == 6 ? map[0] : map[random() % map.size()];
    json& c = node.component;
    if (op == 3) {
      c["title"] = c["title"].get<std::string>() + (random() % 2 ? " и ещё" : "s");
    } else if (op == 4) {
      c["collapsed"] = !c.value("collapsed", false);
    } else if (op == 5) {
      c["shape"] = random() % 2 ? "rect" : "rounded";
      c["branchColor"] = colour(random).substr(0, 7);
    } else {
      c["zIndex"] = std::uniform_int_distribution<int>(0, 5)(random);
    }
    apply(core::WorldCommand::SetComponent{node.e.to_bits(), c});
  }

  // PDF pages of two small page drawings, handed to the PDF plugin as finished loads whenever a
  // page wants one (a load not wanted is dropped), so no page ever starts a download.
  void deliver_pdf_pages() {
    static const std::string kPages[] = {
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="612" height="792" viewBox="0 0 612 792">)"
        R"(<path d="M0 0H612V792H0Z" fill="#ffffff"/><path d="M60 60H552V220H60Z" fill="#3060c0"/>)"
        R"(<path d="M60 300L306 720L552 300Z" fill="#e04040" stroke="#202020" stroke-width="12"/></svg>)",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="612" height="792" viewBox="0 0 612 792">)"
        R"(<path d="M0 0H612V792H0Z" fill="#fff8e0"/><path d="M100 100C300 0 500 300 300 500S100 700 500 700")"
        R"( fill="none" stroke="#108040" stroke-width="30"/></svg>)"};
    for (auto& plugin : host.render_plugins()) {
      auto* pdf = dynamic_cast<plugin_pdf::PdfRenderer*>(plugin.get());
      if (!pdf) continue;
      for (int k = 0; k < 2; ++k) {
        const std::string url = "page-" + std::to_string(k) + ".svg";
        if (const auto it = pdf->pages.find(url); it != pdf->pages.end() && std::holds_alternative<plugin_pdf::PageLoaded>(it->second))
          continue;
        auto doc = plugin_pdf::build_pdf_document(kPages[k]);
        ASSERT_TRUE(doc.has_value()) << url;
        pdf->results->borrow_mut()->push_back({url, std::move(doc)});
      }
    }
  }
  void add_pdf_page(bool near = false) {
    std::mt19937& random = pdf_random;
    const json position = near ? near_position(random) : far_position(random);
    const int k = int(random() % 2);
    const float w = float(std::uniform_int_distribution<int>(60, 160)(random));
    json c{{"type", "pdf.page"}, {"svgUrl", "page-" + std::to_string(k) + ".svg"}, {"docId", "doc"},
           {"pageIndex", k}, {"pageCount", 2}, {"width", w}, {"height", w * 792.0f / 612.0f},
           {"x", position[0]}, {"y", position[1]}, {"zIndex", std::uniform_int_distribution<int>(0, 5)(random)}};
    pdf_pages.push_back({spawn(c), c});
  }
  // Added, moved, turned to the other page, resized, restacked or deleted.
  void change_pdf_pages() {
    prune(pdf_pages);
    std::mt19937& random = pdf_random;
    const int op = std::uniform_int_distribution<int>(0, 5)(random);
    if (pdf_pages.empty() || (op == 0 && pdf_pages.size() < 3)) {
      add_pdf_page();
    } else {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, pdf_pages.size() - 1)(random);
      Element& el = pdf_pages[at];
      json& c = el.component;
      if (op == 1) {
        core::despawn_entity_tree(host.world, host.plugin_set()->components, el.e);
        pdf_pages.erase(pdf_pages.begin() + std::ptrdiff_t(at));
      } else if (op == 2) {
        apply(core::WorldCommand::SetComponent{el.e.to_bits(), json{{"type", "transform"}, {"position", far_position(random)}}});
      } else {
        if (op == 3) {
          const int k = 1 - c["pageIndex"].get<int>();
          c["pageIndex"] = k, c["svgUrl"] = "page-" + std::to_string(k) + ".svg";
        } else if (op == 4) {
          c["width"] = std::uniform_int_distribution<int>(60, 160)(random);
          c["height"] = c["width"].get<float>() * 792.0f / 612.0f;
        } else {
          c["zIndex"] = std::uniform_int_distribution<int>(0, 5)(random);
        }
        apply(core::WorldCommand::SetComponent{el.e.to_bits(), c});
      }
    }
    deliver_pdf_pages();
  }

  // File cards, stacked up to well above the shapes (the badge and captions over the card at every
  // level), some over the others.
  void add_file_card(bool near = false) {
    std::mt19937& random = file_random;
    static constexpr const char* kNames[] = {"report.pdf", "photo.png", "notes", "a long name of a spreadsheet.xlsx"};
    const json position = near ? near_position(random) : far_position(random);
    json c{{"type", "file"},
           {"x", position[0]},
           {"y", position[1]},
           {"width", std::uniform_int_distribution<int>(70, 140)(random)},
           {"height", std::uniform_int_distribution<int>(80, 160)(random)},
           {"fileName", kNames[random() % 4]},
           {"sizeBytes", std::uniform_int_distribution<int>(0, 5'000'000)(random)},
           {"zIndex", std::uniform_int_distribution<int>(0, 9)(random)}};
    files.push_back({spawn(c), c});
  }
  // Added, moved, renamed, relabelled, recoloured, restacked or deleted.
  void change_file_cards() {
    prune(files);
    std::mt19937& random = file_random;
    const int op = std::uniform_int_distribution<int>(0, 6)(random);
    if (files.empty() || (op == 0 && files.size() < 4)) {
      add_file_card(true);
      return;
    }
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, files.size() - 1)(random);
    Element& el = files[at];
    json& c = el.component;
    if (op == 1) {
      core::despawn_entity_tree(host.world, host.plugin_set()->components, el.e);
      files.erase(files.begin() + std::ptrdiff_t(at));
      return;
    }
    if (op == 2) {
      const json position = random() % 2 ? near_position(random) : far_position(random);
      c["x"] = position[0], c["y"] = position[1];
    } else if (op == 3) {
      c["fileName"] = random() % 2 ? "archive.zip" : "slides.key";
    } else if (op == 4) {
      c["label"] = random() % 2 ? "ZIP" : "";
      c["labelFillColor"] = random() % 2 ? "#D32F2F" : "#000000";
    } else if (op == 5) {
      c["fillColor"] = colour(random).substr(0, 7);
    } else {
      c["zIndex"] = std::uniform_int_distribution<int>(0, 9)(random);
    }
    apply(core::WorldCommand::SetComponent{el.e.to_bits(), c});
  }
  // A click as the window hands it over, and a letter key.
  void click(float x, float y, std::uint8_t count) {
    PointerInput p;
    p.x = x, p.y = y, p.click_count = count, p.phase = kPhaseDown, p.buttons = 1;
    host_handle_input(host, p);
    p.phase = kPhaseUp, p.buttons = 0;
    host_handle_input(host, p);
  }
  void type(char letter) {
    KeyInput k;
    k.code = std::string("Key") + char(std::toupper(letter));
    k.key = std::string(1, letter);
    host_handle_input(host, k);
  }

  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(composition::default_plugin_set());
  CanvasHost& host = *owned_host;
  gpu::Texture kept;
  gpu::Texture whole;
  std::vector<Element> elements;
  std::optional<Entity> table;
  bool media_joined = false;
  std::vector<Entity> pictures;
  std::mt19937 picture_random;
  std::mt19937 video_random;
  std::vector<Element> videos;
  std::vector<Element> animations;
  std::mt19937 animation_random;
  std::vector<Element> flips;
  std::vector<Element> inks;
  std::mt19937 ink_random;
  std::vector<Element> stickers;
  std::mt19937 sticker_random;
  std::vector<Element> icons;
  std::mt19937 icon_random;
  std::vector<std::vector<Element>> maps;  // the root first
  std::mt19937 map_random;
  std::vector<Element> pdf_pages;
  std::mt19937 pdf_random;
  std::vector<Element> files;
  std::mt19937 file_random;
  double now = 1'000'000.0;
};

TEST_P(RepaintKinds, KeptAndRepaintedEqualsAWholeRedraw) {
  std::mt19937 random(GetParam());
  for (int i = 0; i < 24; ++i) add_shape(random);
  picture_random.seed(GetParam() + 1000);
  for (int i = 0; i < 6; ++i) add_image();
  step();
  deliver_pictures();
  int repainted = 0, repainted_with_text = 0;
  for (int i = 0; i < 50; ++i) {
    // Text boxes and frames join early, and from then on are moved, retitled and typed into.
    if (i == 10) {
      for (int k = 0; k < 4; ++k) add_text_or_frame(random);
    }
    // Audio cards and web embeds join too: cards whose children their plugins keep.
    if (i == 15) {
      for (int k = 0; k < 3; ++k) add_media(random);
      media_joined = true;
      video_random.seed(GetParam() + 2000);
      for (int k = 0; k < 3; ++k) add_video();
      deliver_posters();
    }
    if (i > 15 && i % 2 == 1) change_video();
    // Tables join early: their cells are shapes whose text boxes and outlines follow the grid.
    if (i == 5) add_table(random);
    if (i > 5 && i % 7 == 0) change_table(random);
    // Task cards too: body, panel and chips of shapes and texts.
    if (i == 12 || i == 20) add_task_card(random);
    change_at_random(random);
    change_pictures();
    const FrameReport report = step();
    if (!report.repainted.empty()) ++repainted, repainted_with_text += i > 10;
    const auto a = kept_if_whole(report, i);
    if (!a) return;
    if (i == 30) write_png(*a, "repaint_kinds_" + std::to_string(GetParam()));
    if (i == 45) write_png(*a, "repaint_kinds_cards_" + std::to_string(GetParam()));
    if (i == 49) write_png(*a, "repaint_kinds_late_" + std::to_string(GetParam()));
  }
  EXPECT_GT(repainted, 15);
  // Texts say where they draw: boards with text repaint parts too.
  EXPECT_GT(repainted_with_text, 10);

  // Animations join, playing on the test's clock, while the rest changes on. On this software
  // device they show pictures, which say where they draw (turned ones too): frames with one in
  // view repaint parts as well.
  animation_random.seed(GetParam() + 2000);
  deliver_animations();
  int with_animation = 0, animation_repainted = 0;
  for (int i = 50; i < 70; ++i) {
    change_at_random(random);
    change_pictures();
    change_animations();
    const FrameReport report = step();
    const bool shown = std::ranges::any_of(report.render.batches.vector(),
                                           [](const scene::DrawBatch& b) { return b.plugin_id == "animation"; });
    with_animation += shown;
    animation_repainted += shown && !report.repainted.empty();
    const auto a = kept_if_whole(report, i);
    if (!a) return;
    if (i == 65) write_png(*a, "repaint_kinds_animations_" + std::to_string(GetParam()));
  }
  EXPECT_GT(with_animation, 5);
  EXPECT_GT(animation_repainted, 2);

  // Flip cards join last, on a stream of their own, and flip on the test's clock: every frame of
  // a flip, the squash and the side that shows after half of it, is what a whole redraw draws.
  // (Their flip button's plugin does not promise its bounds yet, so these frames are whole.)
  // The animations go first: a frame with one in view is drawn whole and would show nothing.
  for (const Element& a : animations)
    if (host.world.alive(a.e)) core::despawn_entity_tree(host.world, host.plugin_set()->components, a.e);
  animations.clear();
  std::mt19937 flip_random(GetParam() + 3000);
  for (int k = 0; k < 3; ++k) add_flip_card(flip_random);
  for (int i = 70; i < 110; ++i) {
    change_flip_cards(flip_random);
    if (i % 4 == 0) change_at_random(random);
    const FrameReport report = step();
    const auto a = kept_if_whole(report, i);
    if (!a) return;
    if (i == 75) write_png(*a, "repaint_kinds_flips_" + std::to_string(GetParam()));
  }

  // The kinds whose plugins do not promise their bounds join late, each kind for a stretch of
  // its own on a stream of its own: a frame with one in view is drawn whole, and the frames
  // with none in view (spread past it, moved off, deleted) repaint parts again. The flip cards
  // go first, as they draw whole frames too.
  for (const Element& f : flips)
    if (host.world.alive(f.e)) core::despawn_entity_tree(host.world, host.plugin_set()->components, f.e);
  flips.clear();
  int late_repainted = 0, icons_repainted = 0;
  // Frames whose repaint drew an item of the plugin: ink says where it draws.
  std::map<std::string_view, int> drawn_in_part;
  // Every frame the late kind changes (whole when one of a kind without bounds was or is in
  // view), every fourth the rest too: a crowded board's every change would mark more parts
  // than a frame repaints one by one.
  const auto late_step = [&](int at, const char* png) {
    if (at % 4 == 1) change_at_random(random);
    const FrameReport report = step();
    late_repainted += !report.repainted.empty();
    icons_repainted += !report.repainted.empty() && std::ranges::any_of(report.render.batches.vector(), [](const scene::DrawBatch& b) {
                         return b.plugin_id == "svg";
                       });
    for (const std::string_view id : {"pen-element", "highlighter", "freedraw"})
      drawn_in_part[id] += drawn_in_repaint(report, id);
    const auto a = kept_if_whole(report, at);
    if (a && png) write_png(*a, std::string(png) + std::to_string(GetParam()));
    return a.has_value();
  };
  // A stretch of one kind: changed every frame, then deleted, and two frames without it.
  int i = 110;
  const auto late_stretch = [&](int steps, const auto& change, const auto& drop, const char* png) {
    for (int k = 0; k < steps; ++k, ++i) {
      change();
      if (!late_step(i, k == 2 ? png : nullptr)) return false;
    }
    drop();
    for (int k = 0; k < 2; ++k, ++i)
      if (!late_step(i, nullptr)) return false;
    return true;
  };
  const auto clear_nodes = [&](const std::vector<Element>& kind) {
    for (const Element& el : kind)
      if (host.world.alive(el.e)) core::despawn_entity_tree(host.world, host.plugin_set()->components, el.e);
  };
  const auto clear = [&](std::vector<Element>& kind) {
    clear_nodes(kind);
    kind.clear();
  };
  ink_random.seed(GetParam() + 4000);
  for (int k = 0; k < 3; ++k) add_ink(true);
  if (!late_stretch(12, [&] { change_ink(); }, [&] { clear(inks); }, "repaint_kinds_ink_")) return;
  EXPECT_GT(drawn_in_part["pen-element"] + drawn_in_part["highlighter"] + drawn_in_part["freedraw"], 0);
  // Sticky notes are shapes and texts with children of their own (reaction badges with their
  // emoji, the reaction button); a stack's top sheet is the sticker plugin's own.
  sticker_random.seed(GetParam() + 5000);
  for (int k = 0; k < 3; ++k) add_sticker(true);
  if (!late_stretch(12, [&] { change_stickers(); }, [&] { clear(stickers); }, "repaint_kinds_stickers_")) return;
  // Icons say where they draw: frames with them in view repaint parts (not all: the crowded
  // board's other changes mark more parts than a frame repaints one by one).
  icon_random.seed(GetParam() + 6000);
  for (int k = 0; k < 4; ++k) add_icon(true);
  if (!late_stretch(16, [&] { change_icons(); }, [&] { clear(icons); }, "repaint_kinds_icons_")) return;
  EXPECT_GT(icons_repainted, 2);
  map_random.seed(GetParam() + 7000);
  add_mind_map(true);
  if (!late_stretch(12, [&] { change_mind_maps(); }, [&] {
        for (const auto& map : maps) clear_nodes(map);
        maps.clear();
      }, "repaint_kinds_mind_maps_")) return;
  // PDF pages last: their plugin does not promise its bounds either.
  pdf_random.seed(GetParam() + 8000);
  for (int k = 0; k < 2; ++k) add_pdf_page(true);
  deliver_pdf_pages();
  if (!late_stretch(12, [&] { change_pdf_pages(); }, [&] { clear(pdf_pages); }, "repaint_kinds_pdf_")) return;
  // File cards above and below the shapes, their labels and captions with them.
  file_random.seed(GetParam() + 9000);
  for (int k = 0; k < 3; ++k) add_file_card(true);
  if (!late_stretch(14, [&] { change_file_cards(); }, [&] { clear(files); }, "repaint_kinds_files_")) return;
  EXPECT_GT(late_repainted, 5);

  // Last, a text box selected and in editing, typed into while the rest changes on: the
  // selection's frame, its handles and the caret stay as a whole redraw draws them.
  const Entity edited = spawn(json{{"type", "text.content"}, {"x", -200}, {"y", -165}, {"width", 120}, {"zIndex", 5},
                                   {"blocks", {{{"type", "paragraph"}, {"text", "Notes"}}}}});
  step();
  click(60, 25, 1);
  step();
  click(60, 25, 2);
  step();
  ASSERT_EQ(host.tool_state().editing, std::vector<Entity>{edited});
  int typed_repainted = 0;
  for (int k = 0; k < 16; ++k, ++i) {
    type(char('a' + k % 26));
    if (k % 3 == 0) change_at_random(random);
    if (k % 4 == 0) now += 530;  // the caret blinks
    const FrameReport report = step();
    typed_repainted += !report.repainted.empty();
    const auto a = kept_if_whole(report, i);
    if (!a) return;
    if (k == 8) write_png(*a, "repaint_kinds_editing_" + std::to_string(GetParam()));
  }
  EXPECT_GT(typed_repainted, 4);
}
INSTANTIATE_TEST_SUITE_P(Seeds, RepaintKinds, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 21u));

// A text left behind by a part despawned without its children: its parent gone, its world place is
// its own offset, which nothing told the text plugin. When another text's change lays the runs out
// again, the orphan still draws where its item says, so the kept texture stays a whole redraw.
class RepaintOrphanedText : public RepaintKinds {};
TEST_F(RepaintOrphanedText, ARelayoutKeepsATextWhoseParentDiedWhereItsItemIs) {
  const Entity part = spawn(json{{"type", "transform"}, {"position", {-150.0, -120.0}}});
  const Entity orphan = spawn(json{{"type", "text.content"}, {"x", 140}, {"y", 120}, {"width", 60},
                                   {"blocks", {{{"type", "paragraph"}, {"text", "1"}}}}});
  ASSERT_TRUE(host.world.insert(orphan, core::Parent{part}).has_value());
  json other{{"type", "text.content"}, {"x", 60}, {"y", 60}, {"width", 120},
             {"blocks", {{{"type", "paragraph"}, {"text", "Notes"}}}}};
  const Entity typed = spawn(other);
  for (int i = 0; i < 4; ++i) step();
  ASSERT_TRUE(kept_if_whole(step(), 0).has_value());
  ASSERT_TRUE(host.world.world_despawn(part).has_value());
  ASSERT_TRUE(kept_if_whole(step(), 1).has_value());
  other["blocks"][0]["text"] = "Notes and more";
  apply(core::WorldCommand::SetComponent{typed.to_bits(), other});
  const FrameReport report = step();
  EXPECT_FALSE(report.repainted.empty()) << "drawn whole";
  EXPECT_TRUE(kept_if_whole(report, 2).has_value());
}

// A playing animation alone on the board: once its picture shows, each new frame of its square
// repaints only the texels that picture changed, a part of its box, and the frames between its
// pictures repaint nothing; every one of them is what a whole redraw draws.
class RepaintAnimatedTile : public RepaintKinds {};
TEST_F(RepaintAnimatedTile, ANewFrameRepaintsOnlyWhatItsPictureChanged) {
  deliver_animations();
  spawn(json{{"type", "animation"}, {"filePath", "anim-0.json"}, {"x", -60}, {"y", 10}, {"size", 100}});
  for (int i = 0; i < 3; ++i) step();
  // The box's pixels, with the repaint's margin around them.
  const std::uint64_t box = std::uint64_t{100 + 2 * kRepaintMarginPixels} * (100 + 2 * kRepaintMarginPixels);
  int parts = 0, still = 0;
  for (int i = 0; i < 24; ++i) {
    const FrameReport report = step();
    std::uint64_t area = 0;
    for (const PixelRect& r : report.repainted) area += r.area();
    parts += !report.repainted.empty();
    still += report.repainted.empty() && report.draw_count == 0;
    EXPECT_TRUE(!report.repainted.empty() || report.draw_count == 0) << "frame " << i << " drawn whole";
    EXPECT_LT(area, box / 2) << "frame " << i;
    const auto a = kept_if_whole(report, i);
    if (!a) return;
    if (i == 10) write_png(*a, "repaint_animated_tile");
  }
  EXPECT_GT(parts, 8);
  EXPECT_GT(still, 4);
}

// A crowded board of many kinds at rest: once it has settled, a frame that changes nothing
// prepares nothing and draws nothing, and one moved shape repaints its own places alone.
class CrowdedBoard : public RepaintKinds {
 protected:
  void fill() {
    std::mt19937 random(GetParam());
    for (int i = 0; i < 24; ++i) add_shape(random);
    picture_random.seed(GetParam() + 1000);
    for (int i = 0; i < 6; ++i) add_image();
    step();
    deliver_pictures();
    for (int k = 0; k < 4; ++k) add_text_or_frame(random);
    for (int k = 0; k < 3; ++k) add_media(random);
    video_random.seed(GetParam() + 2000);
    for (int k = 0; k < 3; ++k) add_video();
    deliver_posters();
    add_table(random);
    add_task_card(random);
    // Ink of the three kinds, out of view until the test brings it in.
    ink_random.seed(GetParam() + 4000);
    for (int k = 0; k < 3; ++k) {
      add_ink(true);
      apply(core::WorldCommand::SetComponent{inks.back().e.to_bits(),
                                             json{{"type", "transform"}, {"position", {1500.0 + 100 * k, 0.0}}}});
    }
    // Notes with reaction badges (the emoji icons of the atlas).
    for (int k = 0; k < 3; ++k) {
      json c{{"type", "sticker"}, {"x", -180 + 120 * k}, {"y", 120}, {"width", 110}, {"height", 100},
             {"color", "#FFF7AE"}, {"text", "Купить молоко"}, {"zIndex", k},
             {"reactions", {{{"emoji", "1f600"}, {"userId", "u1"}}, {{"emoji", "1f60d"}, {"userId", "u2"}}}}};
      stickers.push_back({spawn(c), c});
    }
    // A stack, whose top sheet is the sticker plugin's own.
    const json stack{{"type", "sticker-stack"}, {"x", 170}, {"y", -110}, {"width", 100}, {"height", 90},
                     {"color", "#AEE1FF"}, {"text", "Stack"}, {"zIndex", 3}};
    stickers.push_back({spawn(stack), stack});
    icon_random.seed(GetParam() + 6000);
    for (int k = 0; k < 4; ++k) add_icon(true);
    map_random.seed(GetParam() + 7000);
    add_mind_map(true);
  }

  // The crowded board with a narrow text box "Notes" on it, double-clicked into editing.
  Entity edit_notes_box() {
    fill();
    const json box{{"type", "text.content"}, {"x", -200}, {"y", -165}, {"width", 120}, {"zIndex", 5},
                   {"blocks", {{{"type", "paragraph"}, {"text", "Notes"}}}}};
    const Entity edited = spawn(box);
    for (int i = 0; i < 12; ++i) step();
    click(60, 25, 1);
    step();
    click(60, 25, 2);
    for (int i = 0; i < 3; ++i) step();
    return edited;
  }
  float box_height(Entity e) {
    const auto* b = host.world.get<core::BoundingBox>(e);
    return b ? b->max_y - b->min_y : 0.0f;
  }

  // Who prepared what in the frame, for a failure's message.
  static std::string prepared(const FrameReport& report) {
    std::string out;
    for (const auto& s : report.render.stats)
      out += std::string(s.plugin_id) + " dirty=" + std::to_string(s.dirty) + " items=" + std::to_string(s.items) + "; ";
    return out;
  }
};

TEST_P(CrowdedBoard, AFrameOfNoChangePreparesNothingAndOneMovePreparesItsElement) {
  fill();
  for (int i = 0; i < 12; ++i) step();
  for (int i = 0; i < 6; ++i) {
    const FrameReport report = step();
    std::uint32_t dirty = 0;
    for (const auto& s : report.render.stats) dirty += s.dirty + s.items;
    EXPECT_EQ(dirty, 0u) << "still frame " << i << ": " << prepared(report);
    EXPECT_EQ(report.draw_count, 0u) << "still frame " << i;
  }
  // One element of a kind changes a frame: its items are prepared and its place repainted.
  const auto check = [&](const char* what, std::uint32_t most) {
    const FrameReport report = step();
    std::uint32_t items = 0;
    for (const auto& s : report.render.stats) items += s.items;
    EXPECT_LE(items, most) << what << ": " << prepared(report);
    EXPECT_FALSE(report.render.damage.whole()) << what;
    EXPECT_TRUE(report.draw_count == 0 || !report.repainted.empty()) << what << ": drawn whole";
    EXPECT_TRUE(kept_if_whole(report, 0).has_value()) << what;
  };
  // A move onto others lifts every later element it now covers a level: they keep their items.
  apply(core::WorldCommand::SetComponent{elements.front().e.to_bits(),
                                         json{{"type", "transform"}, {"position", {10.0, 20.0}}}});
  check("moved shape", 4);
  for (int round = 0; round < 2; ++round) {
    icons.front().component["color"] = round ? "#FF0000" : "#00A0FF";
    apply(core::WorldCommand::SetComponent{icons.front().e.to_bits(), icons.front().component});
    check("icon", 1);
    stickers.front().component["reactions"].push_back({{"emoji", "1f622"}, {"userId", "u3"}});
    apply(core::WorldCommand::SetComponent{stickers.front().e.to_bits(), stickers.front().component});
    check("reaction", 12);
    check("the new badge's parts, made by the note's update after the frame", 8);
    videos.front().component["filename"] = round ? "clip" : "another clip";
    apply(core::WorldCommand::SetComponent{videos.front().e.to_bits(), videos.front().component});
    check("video", 4);
  }
  // Ink of each kind and the stack's sheet say where they draw: brought into view (which may lift
  // what it lands on, and then repaint much), then recoloured, each repaints its places alone,
  // the kind's own items drawn in the parts.
  const auto drawn_in_part = [&](const char* what, std::string_view id) {
    const FrameReport report = step();
    EXPECT_FALSE(report.render.damage.whole()) << what;
    EXPECT_FALSE(report.repainted.empty()) << what << ": " << prepared(report);
    EXPECT_TRUE(drawn_in_repaint(report, id)) << what;
    EXPECT_TRUE(kept_if_whole(report, 0).has_value()) << what;
  };
  constexpr const char* kInk[] = {"pen-element", "highlighter", "freedraw"};
  for (std::size_t k = 0; k < 3; ++k) {
    Element& ink = inks[k];
    ASSERT_EQ(ink.component["type"], k == 0 ? "pen.element.geometry" : k == 1 ? "highlighter.element.geometry" : "freedraw.stroke");
    const json here{-120.0 + 110.0 * double(k), -40.0};
    if (k == 0) {
      ink.component["position"] = here;
      apply(core::WorldCommand::SetComponent{ink.e.to_bits(), ink.component});
    } else {
      apply(core::WorldCommand::SetComponent{ink.e.to_bits(), json{{"type", "transform"}, {"position", here}}});
    }
    EXPECT_TRUE(kept_if_whole(step(), 0).has_value()) << kInk[k];
    ink.component["color"] = {0.9, 0.3, 0.1, k == 1 ? 0.5 : 1.0};
    apply(core::WorldCommand::SetComponent{ink.e.to_bits(), ink.component});
    drawn_in_part(kInk[k], kInk[k]);
  }
  Element& stack = stickers.back();
  for (const char* colour : {"#FFC1D9", "#C8F5B4"}) {
    stack.component["color"] = colour;
    apply(core::WorldCommand::SetComponent{stack.e.to_bits(), stack.component});
    drawn_in_part("stack", "sticker");
  }
}
// A text box selected and edited on the crowded board: each typed key repaints the box (its runs,
// its caret, the selection's chrome around it), not the board.
TEST_P(CrowdedBoard, TypingIntoASelectedTextBoxRepaintsTheBox) {
  fill();
  const json box{{"type", "text.content"}, {"x", -200}, {"y", -165}, {"width", 120}, {"zIndex", 5},
                 {"blocks", {{{"type", "paragraph"}, {"text", "Notes"}}}}};
  spawn(box);
  for (int i = 0; i < 12; ++i) step();
  click(60, 25, 1);
  step();
  click(60, 25, 2);
  for (int i = 0; i < 3; ++i) step();
  ASSERT_FALSE(host.tool_state().editing.empty());
  int partial = 0;
  for (const char key : {'a', 'b', 'c', 'd'}) {
    type(key);
    const FrameReport report = step();
    partial += !report.repainted.empty();
    EXPECT_TRUE(kept_if_whole(report, 0).has_value()) << key;
    // Before the caret blinks, a frame in which nothing changed draws nothing (it drew the
    // caret again only while each typed key spawned a new one).
    now += 100;
    const FrameReport blink = step();
    EXPECT_TRUE(blink.repainted.empty()) << key << " blink";
    EXPECT_EQ(blink.draw_count, 0u) << key << " blink";
    const auto a = kept_if_whole(blink, 0);
    EXPECT_TRUE(a.has_value()) << key << " blink";
    if (a && key == 'd') write_png(*a, "crowded_typing_" + std::to_string(GetParam()));
  }
  EXPECT_EQ(partial, 4);
}
// The typed key that wraps the box's text onto a new line grows the box and its selection frame:
// the frame's old and new places are repainted with the box, not the board, and the kept picture
// stays a whole redraw. So does a drag of the selected box, its frame moving with it.
TEST_P(CrowdedBoard, AWrappingKeyAndADragRepaintTheBoxAndItsFrame) {
  const Entity edited = edit_notes_box();
  ASSERT_EQ(host.tool_state().editing, std::vector<Entity>{edited});
  const auto height = [&] { return box_height(edited); };
  const std::uint64_t view = std::uint64_t{kWidth} * kHeight;
  int wraps = 0;
  for (int k = 0; k < 40 && wraps < 2; ++k) {
    const float before = height();
    if (k % 4 == 3) {
      host_handle_input(host, KeyInput{.code = "Space", .key = " "});
    } else {
      type(char('a' + k % 26));
    }
    const FrameReport report = step();
    const auto a = kept_if_whole(report, k);
    ASSERT_TRUE(a.has_value()) << k;
    if (height() == before) continue;
    ++wraps;
    EXPECT_FALSE(report.render.damage.whole()) << k;
    ASSERT_FALSE(report.repainted.empty()) << k << " drawn whole: " << prepared(report);
    std::uint64_t area = 0;
    for (const PixelRect& r : report.repainted) area += r.area();
    EXPECT_LT(area, view / 4) << k;
    EXPECT_TRUE(drawn_in_repaint(report, "overlay")) << k;
    if (wraps == 1) write_png(*a, "crowded_wrapping_" + std::to_string(GetParam()));
  }
  EXPECT_EQ(wraps, 2);
  // Out of editing, the box stays selected; dragged by its frame's inside, then let go.
  host_handle_input(host, KeyInput{.code = "Escape", .key = "Escape"});
  ASSERT_TRUE(kept_if_whole(step(), 100).has_value());
  ASSERT_EQ(host.tool_state().selection, std::vector<Entity>{edited});
  PointerInput p;
  p.x = 60, p.y = 25, p.phase = kPhaseDown, p.buttons = 1;
  host_handle_input(host, p);
  for (int k = 1; k <= 6; ++k) {
    p.phase = kPhaseMove, p.x = 60.0f + 12.0f * float(k), p.y = 25.0f + 7.0f * float(k);
    host_handle_input(host, p);
    const auto a = kept_if_whole(step(), 100 + k);
    ASSERT_TRUE(a.has_value()) << "drag " << k;
    if (k == 6) write_png(*a, "crowded_dragged_" + std::to_string(GetParam()));
  }
  p.phase = kPhaseUp, p.buttons = 0;
  host_handle_input(host, p);
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(kept_if_whole(step(), 110 + k).has_value()) << "dropped " << k;
  const auto placed = [&] {
    const auto* b = host.world.get<core::BoundingBox>(edited);
    const auto* t = host.world.get<core::Transform>(edited);
    return b ? entity_world_bounds(*b, t ? std::optional(*t) : std::nullopt) : core::Rect{};
  };
  const core::Rect dropped = placed();
  EXPECT_GT(dropped.min_x, -190.0f) << "not moved";
  // Widened by its right edge's handle: the text flows again in the frame that follows the pointer.
  p.x = dropped.max_x + kWidth / 2.0f, p.y = (dropped.min_y + dropped.max_y) / 2.0f + kHeight / 2.0f;
  p.phase = kPhaseDown, p.buttons = 1;
  host_handle_input(host, p);
  for (int k = 1; k <= 5; ++k) {
    p.phase = kPhaseMove, p.x += 10.0f;
    host_handle_input(host, p);
    ASSERT_TRUE(kept_if_whole(step(), 120 + k).has_value()) << "resize " << k;
  }
  p.phase = kPhaseUp, p.buttons = 0;
  host_handle_input(host, p);
  for (int k = 0; k < 3; ++k) {
    const auto a = kept_if_whole(step(), 130 + k);
    ASSERT_TRUE(a.has_value()) << "resized " << k;
    if (k == 2) write_png(*a, "crowded_resized_" + std::to_string(GetParam()));
  }
  EXPECT_GT(placed().max_x - placed().min_x, dropped.max_x - dropped.min_x + 20.0f) << "not widened";
}
// A key that wraps the edited box's text onto a new line, then a Backspace that takes it back,
// by turns: each frame's kept picture is the whole redraw's, and so is the one after the edit
// ends, which leaves no emptied run among the box's children.
TEST_P(CrowdedBoard, AWrapAndAnUnwrapByTurnsAndTheEditsEndDrawAsAWholeRedraw) {
  const Entity edited = edit_notes_box();
  ASSERT_EQ(host.tool_state().editing, std::vector<Entity>{edited});
  const auto height = [&] { return box_height(edited); };
  const float one_line = height();
  for (int k = 0; k < 40 && height() == one_line; ++k) {
    type('a');
    ASSERT_TRUE(kept_if_whole(step(), k).has_value()) << k;
  }
  ASSERT_GT(height(), one_line);
  for (int k = 0; k < 4; ++k) {
    host_handle_input(host, KeyInput{.code = "Backspace", .key = "Backspace"});
    ASSERT_TRUE(kept_if_whole(step(), 50 + 2 * k).has_value()) << "unwrapped " << k;
    EXPECT_EQ(height(), one_line) << k;
    type('a');
    ASSERT_TRUE(kept_if_whole(step(), 51 + 2 * k).has_value()) << "wrapped " << k;
    EXPECT_GT(height(), one_line) << k;
  }
  host_handle_input(host, KeyInput{.code = "Backspace", .key = "Backspace"});
  ASSERT_TRUE(kept_if_whole(step(), 60).has_value());
  host_handle_input(host, KeyInput{.code = "Escape", .key = "Escape"});
  for (int k = 0; k < 2; ++k) ASSERT_TRUE(kept_if_whole(step(), 61 + k).has_value()) << "ended " << k;
  ASSERT_TRUE(host.tool_state().editing.empty());
  const auto* links = host.world.get<plugin_text::TextBoxLinks>(edited);
  ASSERT_NE(links, nullptr);
  EXPECT_TRUE(links->spare_runs.empty());
  for (const Entity child : host.world.children_of(edited)) {
    const auto* text = host.world.get<plugin_text_element::TextContent>(child);
    EXPECT_TRUE(text == nullptr || !text->text.empty());
  }
}
// Two animations play on the crowded board, as pictures on this software device: every frame
// past one of their documents' frames shows them changed, and repaints their places alone over
// the kept picture, which equals the frame drawn whole.
TEST_P(CrowdedBoard, PlayingAnimationsChangeEveryFrameAndRepaintOnlyTheirPlaces) {
  fill();
  deliver_animations();
  for (int k = 0; k < 2; ++k) {
    const json a{{"type", "animation"}, {"filePath", "anim-" + std::to_string(k) + ".json"},
                 {"x", -120 + 240 * k}, {"y", -90}, {"size", 90}, {"zIndex", 6}, {"targetFps", 30}};
    animations.push_back({spawn(a), a});
  }
  for (int i = 0; i < 12; ++i) step();
  std::vector<std::uint8_t> before = read(kept);
  int changed = 0;
  for (int i = 0; i < 8; ++i) {
    now += 24;  // with the step's own 16 ms, past a frame at the documents' and the elements' 30 a second
    const FrameReport report = step();
    EXPECT_FALSE(report.repainted.empty()) << "frame " << i << " drawn whole";
    std::uint64_t area = 0;
    for (const PixelRect& r : report.repainted) area += r.area();
    EXPECT_LT(area, std::uint64_t{kWidth} * kHeight / 4) << "frame " << i;
    const auto a = kept_if_whole(report, i);
    ASSERT_TRUE(a.has_value());
    changed += *a != before;
    if (i == 7) write_png(*a, "crowded_animations_" + std::to_string(GetParam()));
    before = *a;
  }
  EXPECT_EQ(changed, 8);
}
INSTANTIATE_TEST_SUITE_P(Seeds, CrowdedBoard, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace tarvel::renderer
