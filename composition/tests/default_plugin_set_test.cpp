/*
 * Pins down what the plugin table yields from the default configuration, from short hand-written
 * ones and from one with an unknown id. The tests build through build_plugin_set, which gives a
 * set or an error text, or through default_plugin_set, which logs the error and falls back to a
 * fixed set. Helpers flatten a set into lists of ids so that whole lists can be compared at once.
 * Other tests examine the built objects themselves, by casting tools and renderers to their
 * concrete types or by running hooks and matchers against a small world.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/file/tool.hpp"
#include "tarvel/plugins/image-element/tool.hpp"
#include "tarvel/plugins/pdf/tool.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/shape/behavior.hpp"
#include "tarvel/plugins/svg/tool.hpp"
#include "tarvel/plugins/sticker/reaction.hpp"
#include "tarvel/plugins/sticker/render_plugin.hpp"
#include "tarvel/plugins/sticker/tool.hpp"
#include "tarvel/plugins/table/tool.hpp"
#include "tarvel/plugins/task-card/tool.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/video-element/tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"
#include "tarvel/scene/plugin_set_build.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::scene {
namespace {

const PluginTable& table() { return composition::default_plugin_table(); }
// Gives the plugins' part alone, without the board's select and laser tools, and keeps the error
// text for the tests to print. The tool count at the end of the fallback test relies on that
// difference.
std::expected<PluginSet, std::string> build_default() {
  return build_plugin_set(table(), composition::default_plugin_config());
}

// Keeps the set's order, because the tests compare the sequence of renderers and not just which
// ones are there. The tool and system helpers below do the same.
std::vector<std::string> render_ids(const PluginSet& set) {
  std::vector<std::string> out;
  for (const auto& r : set.render_plugins) out.emplace_back(r->id());
  return out;
}
std::vector<std::string> tool_ids(const PluginSet& set) {
  std::vector<std::string> out;
  for (const auto& t : set.tools) out.emplace_back(t->id());
  return out;
}
std::vector<std::string> system_names(const PluginSet& set) {
  std::vector<std::string> out;
  for (const auto& s : set.world_systems) out.emplace_back(s->name());
  return out;
}
// Sorted so that the result does not depend on how by_id is walked; expected lists go through
// sorted() to match.
std::vector<std::string> descriptor_ids(const PluginSet& set) {
  std::vector<std::string> out;
  for (const auto& [id, d] : set.plugins.by_id) out.emplace_back(id);
  std::ranges::sort(out);
  return out;
}
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

// What each plugin id adds to the default set: a descriptor and a render plugin.
struct PluginRow {
  const char* id;
  bool descriptor;
  bool renderer;
};

// Rows stand in configuration order, which is also the expected order of the renderers. The ids
// are the registered ones, so the mind-map plugin appears as mindmap-node. The list is built on
// the first call and the reference stays valid afterwards.
const std::vector<PluginRow>& default_rows() {
  static const std::vector<PluginRow> rows{
      {"grid", true, true},
      {"overlay", true, true},
      {"line", true, false},
      {"shape", true, false},
      {"frame", true, false},
      {"layout", true, false},
      {"table", true, false},
      {"pen", false, false},
      {"highlighter", true, true},
      {"freedraw", true, true},
      {"eraser", false, false},
      {"shape-element", true, true},
      {"line-element", true, true},
      {"iframe-element", true, true},
      {"image-element", true, true},
      {"audio-element", true, true},
      {"task-card", true, true},
      {"flip-card", true, true},
      {"mindmap-node", true, true},
      {"video-element", true, true},
      {"pen-element", true, true},
      {"text-element", true, true},
      {"text", true, true},
      {"svg", true, true},
      {"pdf", true, true},
      {"animation", true, true},
      {"sticker", true, true},
      {"button", true, true},
      {"file", true, false},
      {"link", true, true},
  };
  return rows;
}

TEST(DefaultPluginSet, ListsEveryPluginInTheDefaultOrder) {
  auto built = build_default();
  ASSERT_TRUE(built) << built.error();
  const PluginSet& set = *built;

  std::vector<std::string> want_descriptors, want_renderers;
  std::vector<std::string> config_ids;
  for (const auto& row : default_rows()) {
    config_ids.emplace_back(row.id);
    if (row.descriptor) want_descriptors.emplace_back(row.id);
    if (row.renderer) want_renderers.emplace_back(row.id);
  }
  const std::string config = composition::default_plugin_config();
  // Adding, removing or renaming a plugin normally changes this size. The header of
  // default_plugin_config states the same number, so the two have to be updated together.
  EXPECT_EQ(config.size(), 531u);
  auto parsed = parse_plugin_config(config);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, config_ids);

  EXPECT_EQ(descriptor_ids(set), sorted(want_descriptors));
  // 30 rows less pen and eraser, which have no descriptor, make 28. The voting plugin has no row
  // and adds no descriptor either.
  EXPECT_EQ(set.plugins.size(), 28u);
  EXPECT_EQ(render_ids(set), want_renderers);
  // The exact order is checked. voting_system stands at the end because its plugin is in the
  // table's separate last list, not among the configured ids.
  EXPECT_EQ(system_names(set), (std::vector<std::string>{"line_world_system", "shape_system", "frame_system",
                                                         "layout_system", "table_hover_buttons",
                                                         "mindmap_hover_buttons", "layout_reaction_badges",
                                                         "file_card_layout_system", "voting_system"}));
  // The sticker's world system is the reaction pass itself, no placeholder.
  EXPECT_TRUE(std::ranges::any_of(set.world_systems, [](const auto& s) {
    return dynamic_cast<const plugin_sticker::StickerReactionSystem*>(s.get()) != nullptr;
  }));
  EXPECT_EQ(set.edit_preview_hooks.size(), 1u);
  // Every render plugin has the descriptor of its id.
  for (const auto& r : set.render_plugins) EXPECT_TRUE(set.plugins.contains(r->id())) << r->id();
  // The core factories are in the registry.
  EXPECT_NE(set.components.lookup("transform"), nullptr);
}

TEST(DefaultPluginSet, RenderFlagsAndInitialToolSettings) {
  auto built = build_default();
  ASSERT_TRUE(built);
  // Throws when the id is missing, since the framework's ASSERT macros work only in functions that
  // return void and this one has to return a reference.
  auto renderer = [&](std::string_view id) -> RenderPlugin& {
    for (auto& r : built->render_plugins) {
      if (r->id() == id) return *r;
    }
    throw std::runtime_error("no render plugin");
  };

  // The answers that differ from the defaults, plugin by plugin.
  for (auto& r : built->render_plugins) {
    // Each line compares a flag with a test on the id, so one loop checks both that the named
    // plugin differs and that the others keep the common answer. A new renderer that answers
    // differently needs its id added to the matching line.
    EXPECT_EQ(r->contributes_to_bounds(), r->id() != "grid") << r->id();
    EXPECT_EQ(r->prepare_on_pan(), r->id() != "text") << r->id();
    // The ink renderers draw their live strokes as previews, not by preparing every stroke again.
    const bool ink = r->id() == "pen-element" || r->id() == "highlighter" || r->id() == "freedraw";
    // False for five renderers: shape-element, text and the three ink ones. For freedraw, ink is
    // true and the expected answer is false; for grid no condition applies and it is true.
    EXPECT_EQ(r->redraw_on_tool_state(), r->id() != "shape-element" && r->id() != "text" && !ink) << r->id();
    EXPECT_EQ(r->items_need_order_keys(), r->id() != "overlay") << r->id();
    EXPECT_EQ(r->clear_when_idle(), r->id() == "overlay") << r->id();
    // The PDF pages redraw their pictures once a zoom settles.
    const bool camera = r->id() == "grid" || r->id() == "overlay" || r->id() == "animation" || r->id() == "link" ||
                        r->id() == "pdf";
    EXPECT_EQ(r->redraw_on_camera_change(), camera) << r->id();
    EXPECT_EQ(r->redraw_on_setting(), r->id() == "sticker") << r->id();
    EXPECT_EQ(r->supported_backends(), (std::vector<std::uint8_t>{0, 1})) << r->id();
  }
  EXPECT_TRUE(renderer("grid").set_background_color(1, 1, 1, 1));
  EXPECT_FALSE(renderer("link").set_background_color(1, 1, 1, 1));

  // A cast to a reference throws on the wrong type, so no null check follows. The pointer casts
  // further down return null instead and need their own assertion.
  auto& sticker = dynamic_cast<plugin_sticker::StickerRenderPlugin&>(renderer("sticker"));
  sticker.set_host_setting({{"showAuthors", true}, {"gridType", "dots"}});
  EXPECT_TRUE(sticker.show_authors());

  // A search that finds nothing returns end(), which must not be dereferenced, so each lookup of
  // this kind is followed by an assertion before the tool is used.
  const auto table = std::ranges::find_if(built->tools, [](const auto& t) { return t->id() == "table"; });
  ASSERT_NE(table, built->tools.end());
  const auto* table_tool = dynamic_cast<const plugin_table::TableTool*>(table->get());
  ASSERT_NE(table_tool, nullptr);
  // The casts to std::uint64_t give both pairs the same element type as the tool's fields.
  EXPECT_EQ(std::pair(table_tool->rows, table_tool->cols), std::pair(std::uint64_t{3}, std::uint64_t{3}));
  const auto image = std::ranges::find_if(built->tools, [](const auto& t) { return t->id() == "image"; });
  ASSERT_NE(image, built->tools.end());
  const auto& image_tool = dynamic_cast<const plugin_image_element::ImageTool&>(**image);
  EXPECT_EQ(std::pair(image_tool.width, image_tool.height), std::pair(320.0f, 200.0f));
  const auto pdf = std::ranges::find_if(built->tools, [](const auto& t) { return t->id() == "pdf"; });
  ASSERT_NE(pdf, built->tools.end());
  const auto* pdf_tool = dynamic_cast<const plugin_pdf::PdfTool*>(pdf->get());
  ASSERT_NE(pdf_tool, nullptr);
  // 595.5 and 842.25 are exact in binary floating point, so plain equality is enough and no
  // tolerance is needed.
  EXPECT_EQ(std::pair(pdf_tool->width, pdf_tool->height), std::pair(595.5f, 842.25f));
  const auto file = std::ranges::find_if(built->tools, [](const auto& t) { return t->id() == "file"; });
  ASSERT_NE(file, built->tools.end());
  const auto& file_tool = dynamic_cast<const plugin_file::FileTool&>(**file);
  EXPECT_EQ(std::pair(file_tool.width, file_tool.height), std::pair(120.0f, 140.0f));
  const auto svg = std::ranges::find_if(built->tools, [](const auto& t) { return t->id() == "svg"; });
  ASSERT_NE(svg, built->tools.end());
  const auto* icon_tool = dynamic_cast<const plugin_svg::IconTool*>(svg->get());
  ASSERT_NE(icon_tool, nullptr);
  EXPECT_EQ(icon_tool->atlas, "/assets/svg/icons.atlas");
  EXPECT_EQ(std::pair(icon_tool->width, icon_tool->height), std::pair(48.0f, 48.0f));
  // Takes an id because two tools, sticker and sticker-stack, share this class and are told apart
  // below by stack_mode().
  const auto sticker_tool = [&](std::string_view id) -> const plugin_sticker::StickerTool& {
    const auto it = std::ranges::find_if(built->tools, [&](const auto& t) { return t->id() == id; });
    if (it == built->tools.end()) throw std::runtime_error("no tool");
    return dynamic_cast<const plugin_sticker::StickerTool&>(**it);
  };
  EXPECT_EQ(sticker_tool("sticker").color_text(), "#FFF7AE");
  EXPECT_FALSE(sticker_tool("sticker").stack_mode());
  EXPECT_TRUE(sticker_tool("sticker-stack").stack_mode());
  const auto card_tool = std::ranges::find_if(built->tools, [](const auto& t) { return t->id() == "task-card"; });
  ASSERT_NE(card_tool, built->tools.end());
  const auto* task_card_tool = dynamic_cast<const plugin_task_card::TaskCardTool*>(card_tool->get());
  ASSERT_NE(task_card_tool, nullptr);
  EXPECT_EQ(task_card_tool->color, "#4C6FFF");
  EXPECT_FALSE(task_card_tool->spawn_pending);

  // Options change only the keys a tool takes (the tools with rules of their own: their tests).
  const auto video_tool = std::ranges::find_if(built->tools, [](const auto& t) { return t->id() == "video"; });
  ASSERT_NE(video_tool, built->tools.end());
  auto* video = dynamic_cast<plugin_video_element::VideoTool*>(video_tool->get());
  ASSERT_NE(video, nullptr);
  video->apply_options({{"url", "https://v.example/a.mp4"}, {"shapeType", "rect"}});
  EXPECT_EQ(video->url, "https://v.example/a.mp4");
  // The text converts to a JSON string, not an object, so the call has to leave the url from the
  // step before untouched.
  video->apply_options("not an object");
  EXPECT_EQ(video->url, "https://v.example/a.mp4");
  // Read after both calls, so it also shows that the options did not alter the tool's size.
  EXPECT_EQ(std::pair(video->width, video->height), std::pair(320.0f, 180.0f));
}

TEST(DefaultPluginSet, DescriptorsWithOwnHooks) {
  auto built = build_default();
  ASSERT_TRUE(built);
  core::World world;
  core::ToolState state;
  // Two entries are set so that the test can tell a targeted clear from a full one: the layout
  // hook must remove its own and leave the select tool's.
  state.set_named("layout.drag", 1);
  state.set_named("select.state", 2);
  core::InputState input;
  // The hook gets the state through this context, while the checks below read the local variable,
  // so the context has to refer to that same object.
  core::ToolContext ctx{world, input, built->element_behaviors, state, &built->components, &built->plugins};
  plugin_by_id(built->plugins, "layout")->clear_drag_state(ctx);
  EXPECT_FALSE(state.has_named("layout.drag"));
  EXPECT_TRUE(state.has_named("select.state"));

  const auto* pdf = plugin_by_id(built->plugins, "pdf");
  // The answer depends on both plugin and key: pdf accepts pageIndex but not fill, and shape
  // refuses the same pageIndex.
  EXPECT_TRUE(pdf->handles_props(world, {}, {{"pageIndex", 2}}));
  EXPECT_FALSE(pdf->handles_props(world, {}, {{"fill", "red"}}));
  EXPECT_FALSE(plugin_by_id(built->plugins, "shape")->handles_props(world, {}, {{"pageIndex", 2}}));
  // The lookup returns null for an id without a descriptor. pen is a configured plugin but has
  // none, and Shape fails because ids are case-sensitive. The direct dereferences above rely on
  // layout and shape having one.
  EXPECT_EQ(plugin_by_id(built->plugins, "pen"), nullptr);
  EXPECT_EQ(plugin_by_id(built->plugins, "Shape"), nullptr);
}

TEST(BuildPluginSet, ConfigurationOutcomes) {
  struct Case {
    const char* name;
    const char* config;
    const char* error;  // nullptr: builds
    std::vector<std::string> renderers;
    // The default lets the failing rows stop after their empty renderer list, as their counts are
    // not read.
    std::size_t descriptors = 0;
  };
  // The rows use both accepted shapes, a bare list and an object with a "plugins" list, and an
  // entry may be an id or an object holding one. In the first row grid is known and so absent from
  // the message, while Grid differs in case and is listed, and nope appears twice because repeats
  // are kept.
  const Case cases[] = {
      {"unknown ids listed in order with repeats", R"(["grid", "Grid", "nope", "nope"])",
       R"(unknown plugins in config: ["Grid", "nope", "nope"])", {}},
      {"quotes in an unknown id are escaped", R"(["a\"b"])", R"(unknown plugins in config: ["a\"b"])", {}},
      {"bad configuration", R"({"plugins": [1]})",
       "invalid plugins config: data did not match any variant of untagged enum PluginConfig", {}},
      // The second grid descriptor replaces the first; its renderer is added again.
      {"repeated id builds twice", R"(["grid", "grid"])", nullptr, {"grid", "grid"}, 1},
      {"empty list", "[]", nullptr, {}, 0},
      {"object form", R"({"plugins": ["text", {"id": "overlay"}]})", nullptr, {"text", "overlay"}, 2},
  };
  for (const auto& c : cases) {
    auto built = build_plugin_set(table(), c.config);
    if (c.error) {
      ASSERT_FALSE(built) << c.name;
      EXPECT_EQ(built.error(), c.error) << c.name;
      // An error result holds no set, so the checks below must be skipped for it.
      continue;
    }
    ASSERT_TRUE(built) << c.name << ": " << built.error();
    EXPECT_EQ(render_ids(*built), c.renderers) << c.name;
    EXPECT_EQ(built->plugins.size(), c.descriptors) << c.name;
    // back() on an empty vector is undefined, hence the check first. It holds for the "[]" row
    // too, where the voting system is still added.
    ASSERT_FALSE(built->world_systems.empty()) << c.name;
    EXPECT_EQ(built->world_systems.back()->name(), "voting_system") << c.name;
  }
}

TEST(BuildPluginSet, UnknownIdFallsBackToTheFixedSet) {
  // The sink receives string views, so the pairs store copies that can be read after the logging
  // call has returned.
  std::vector<std::pair<std::string, std::string>> logged;
  auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view target, std::string_view msg) {
    if (level == utils::LogLevel::Error) logged.emplace_back(target, msg);
  });
  PluginSet set = default_plugin_set(table(), R"(["grid", "nope"])");
  // Put back before the first assertion, because a failed ASSERT returns from the test at once.
  // The sink refers to the local vector, and a later log message would then write to a destroyed
  // object.
  utils::set_log_sink(previous);

  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].first, "tarvel_scene");
  EXPECT_EQ(logged[0].second, R"(unknown plugins in config: ["nope"])");

  // One unknown id discards the whole configuration: although grid was valid and the only other
  // entry, the result is the fixed set with 16 descriptors, not a set with grid alone.
  EXPECT_EQ(descriptor_ids(set),
            sorted({"grid", "overlay", "shape", "layout", "table", "shape-element", "line", "iframe-element",
                    "image-element", "audio-element", "task-card", "flip-card", "mindmap-node", "video-element",
                    "text-element", "text"}));
  // Tool ids differ from plugin ids, as with iframe for iframe-element. The list is also shorter
  // than the descriptors: image-element and text are in the fallback without a tool of their own.
  EXPECT_EQ(tool_ids(set), (std::vector<std::string>{"shape", "table", "iframe", "audio", "task-card", "flip-card",
                                                      "mindmap", "video"}));
  // The fallback has an order of its own: line_world_system comes fourth here but first in the
  // default set.
  EXPECT_EQ(system_names(set), (std::vector<std::string>{"shape_system", "layout_system", "table_hover_buttons",
                                                         "line_world_system", "mindmap_hover_buttons",
                                                         "voting_system"}));
  EXPECT_EQ(render_ids(set), (std::vector<std::string>{"grid", "overlay", "shape-element", "iframe-element",
                                                       "image-element", "audio-element", "task-card", "flip-card",
                                                       "mindmap-node", "video-element", "text-element", "text"}));
  EXPECT_EQ(set.edit_preview_hooks.size(), 1u);

  // The default configuration logs nothing and is not the fallback.
  logged.clear();
  // This sink records messages of any level, unlike the one above that kept errors, so even a
  // warning from the default build would fail the test.
  previous = utils::set_log_sink([&](utils::LogLevel, std::string_view t, std::string_view m) {
    logged.emplace_back(t, m);
  });
  PluginSet normal = composition::default_plugin_set();
  utils::set_log_sink(previous);
  EXPECT_TRUE(logged.empty());
  auto built = build_default();
  ASSERT_TRUE(built);
  // The two sets may differ by select and laser alone. A silent fallback would show up here, since
  // its eight tools are fewer than the default plugins bring.
  EXPECT_EQ(normal.tools.size(), built->tools.size() + composition::board_tools().size());
}

// Shapes keep their own text behaviour; every other entity with a text box
// gets the text one, before the shape element's catch-all takes it.
TEST(DefaultPluginSet, TheTextEntrySitsBetweenTheShapeTextEntryAndTheShapeElementCatchAll) {
  using Matcher = bool (*)(const core::World&, core::Entity);
  const PluginSet set = composition::default_plugin_set();
  const auto& list = set.element_behaviors;
  // Finds an entry by the address of its matcher function and returns list.size() when there is
  // none, so a missing entry compares as later than any real one.
  auto index_of = [&](Matcher m) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // target() gives null unless the stored callable is exactly this kind of function pointer,
      // so entries holding a lambda or another type are passed over.
      const auto* fn = list[i].matcher.target<Matcher>();
      if (fn && *fn == m) return i;
    }
    return list.size();
  };
  core::World world;
  const core::Entity box = world.spawn_empty_entity();
  (void)world.insert(box, plugin_text::TextBoxContent{});
  // The text entry is found by what it accepts, not by name: it is the first one whose matcher
  // takes an entity with nothing but a text box. list.size() stands for "not found yet" and also
  // ends the loop after the first hit.
  std::size_t text = list.size();
  for (std::size_t i = 0; i < list.size() && text == list.size(); ++i) {
    if (list[i].matcher(world, box)) text = i;
  }
  const std::size_t shape_text = index_of(&plugin_shape::shape_inline_text_matcher);
  const std::size_t catch_all = index_of(&plugin_shape_element::is_shape_element_entity);
  // Checking this one index is enough: with the two comparisons below, all three entries must lie
  // inside the list.
  ASSERT_LT(catch_all, list.size());
  EXPECT_LT(shape_text, text);
  EXPECT_LT(text, catch_all);

  // A shape with inline text still gets the shape's behaviour.
  (void)world.insert(box, plugin_shape_element::Geometry{});
  // The same entity now has a text box and a geometry, and the lookup must return the behaviour
  // held by the shape text entry. Comparing pointers checks that it is that very object.
  EXPECT_EQ(core::find_element_behavior(list, world, box), list[shape_text].behavior.get());
}

}  // namespace
}  // namespace tarvel::scene
