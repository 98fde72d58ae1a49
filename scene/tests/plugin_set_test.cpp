#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/scene/plugin_parts.hpp"
#include "tarvel/scene/plugin_set_build.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::scene {
namespace {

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

// What each plugin id adds to the default set: a descriptor, a render plugin,
// and its tools as (id, icon, shortcut).
struct ToolRow {
  const char* id;
  const char* icon;
  const char* shortcut;  // nullptr: none
};
struct PluginRow {
  const char* id;
  bool descriptor;
  bool renderer;
  std::vector<ToolRow> tools;
};

const std::vector<PluginRow>& default_rows() {
  static const std::vector<PluginRow> rows{
      {"grid", true, true, {}},
      {"overlay", true, true, {}},
      {"line", true, false, {{"line", "minus", nullptr}}},
      {"shape", true, false, {{"shape", "shapes", nullptr}}},
      {"frame", true, false, {{"frame", "", "KeyF"}}},
      {"layout", true, false, {{"layout", "", "KeyL"}}},
      {"table", true, false, {{"table", "", "KeyB"}}},
      {"pen", false, false, {{"pen", "", "KeyP"}}},
      {"highlighter", true, true, {{"highlighter", "", "KeyH"}}},
      {"freedraw", true, true, {{"freedraw", "", nullptr}}},
      {"eraser", false, false, {{"eraser", "eraser", "KeyE"}}},
      {"shape-element", true, true, {}},
      {"line-element", true, true, {}},
      {"iframe-element", true, true, {{"iframe", "iframe", nullptr}}},
      {"image-element", true, true, {{"image", "image", nullptr}}},
      {"audio-element", true, true, {{"audio", "audio", nullptr}}},
      {"task-card", true, true, {{"task-card", "task-card", nullptr}}},
      {"flip-card", true, true, {{"flip-card", "flip-card", nullptr}}},
      {"mindmap-node", true, true, {{"mindmap", "mindmap", nullptr}}},
      {"video-element", true, true, {{"video", "video", nullptr}}},
      {"pen-element", true, true, {}},
      {"text-element", true, true, {}},
      {"text", true, true, {{"text", "", "KeyT"}}},
      {"svg", true, true, {{"svg", "svg", nullptr}}},
      {"pdf", true, true, {{"pdf", "pdf", nullptr}}},
      {"animation", true, true, {{"animation", "animation", nullptr}}},
      {"sticker", true, true, {{"sticker", "sticker", nullptr}, {"sticker-stack", "sticker", nullptr}}},
      {"button", true, true, {}},
      {"file", true, false, {{"file", "file", nullptr}}},
      {"link", true, true, {}},
  };
  return rows;
}

TEST(DefaultPluginSet, ListsEveryPluginInTheDefaultOrder) {
  auto built = build_plugin_set();
  ASSERT_TRUE(built) << built.error();
  const PluginSet& set = *built;

  std::vector<std::string> want_descriptors, want_renderers;
  std::vector<ToolRow> want_tools;
  std::vector<std::string> config_ids;
  for (const auto& row : default_rows()) {
    config_ids.emplace_back(row.id);
    if (row.descriptor) want_descriptors.emplace_back(row.id);
    if (row.renderer) want_renderers.emplace_back(row.id);
    want_tools.insert(want_tools.end(), row.tools.begin(), row.tools.end());
  }
  auto parsed = parse_plugin_config(kDefaultPluginConfig);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, config_ids);

  EXPECT_EQ(descriptor_ids(set), sorted(want_descriptors));
  EXPECT_EQ(set.plugins.size(), 28u);
  EXPECT_EQ(render_ids(set), want_renderers);
  ASSERT_EQ(set.tools.size(), want_tools.size());
  ASSERT_EQ(set.tools.size(), 23u);
  for (std::size_t i = 0; i < want_tools.size(); ++i) {
    const auto& tool = *set.tools[i];
    const ToolRow& want = want_tools[i];
    EXPECT_EQ(tool.id(), want.id) << i;
    EXPECT_EQ(tool.icon(), want.icon) << want.id;
    if (want.shortcut) {
      EXPECT_EQ(tool.shortcut(), std::optional<std::string_view>(want.shortcut)) << want.id;
    } else {
      EXPECT_FALSE(tool.shortcut()) << want.id;
    }
  }
  EXPECT_EQ(system_names(set), (std::vector<std::string>{"connector_edit_system", "shape_system", "frame_system",
                                                         "layout_system", "table_hover_buttons",
                                                         "mindmap_hover_buttons", "layout_reaction_badges",
                                                         "file_system", "voting_system"}));
  EXPECT_EQ(set.edit_preview_hooks.size(), 1u);
  // Every render plugin has the descriptor of its id.
  for (const auto& r : set.render_plugins) EXPECT_TRUE(set.plugins.contains(r->id())) << r->id();
  // The core factories are in the registry.
  EXPECT_NE(set.components.lookup("transform"), nullptr);
}

TEST(DefaultPluginSet, RenderFlagsAndInitialToolSettings) {
  auto built = build_plugin_set();
  ASSERT_TRUE(built);
  auto renderer = [&](std::string_view id) -> RenderPlugin& {
    for (auto& r : built->render_plugins) {
      if (r->id() == id) return *r;
    }
    throw std::runtime_error("no render plugin");
  };
  auto tool = [&](std::string_view id) -> const OptionTool& {
    for (auto& t : built->tools) {
      if (t->id() == id) return dynamic_cast<const OptionTool&>(*t);
    }
    throw std::runtime_error("no tool");
  };

  // Only grid stays out of the content bounds; only text skips the shared camera.
  for (auto& r : built->render_plugins) {
    EXPECT_EQ(r->contributes_to_bounds(), r->id() != "grid") << r->id();
    EXPECT_EQ(r->uses_shared_camera(), r->id() != "text") << r->id();
    EXPECT_EQ(r->draws_in_drag_cache(), r->id() != "line-element") << r->id();
    EXPECT_EQ(r->draws_in_board_pass(), r->id() != "overlay") << r->id();
    EXPECT_EQ(r->draws_on_top(), r->id() == "overlay") << r->id();
    const bool over = r->id() == "grid" || r->id() == "overlay" || r->id() == "animation" || r->id() == "link";
    EXPECT_EQ(r->draws_over_content(), over) << r->id();
    EXPECT_EQ(r->redraw_on_setting(), r->id() == "sticker") << r->id();
  }
  EXPECT_TRUE(renderer("grid").set_background_color(1, 1, 1, 1));
  EXPECT_FALSE(renderer("link").set_background_color(1, 1, 1, 1));

  auto& sticker = dynamic_cast<EmptyRenderPlugin&>(renderer("sticker"));
  sticker.set_host_setting("showAuthors", true);
  sticker.set_host_setting("gridType", "dots");
  EXPECT_EQ(sticker.host_setting("showAuthors"), true);
  EXPECT_TRUE(sticker.host_setting("gridType").is_null());

  EXPECT_EQ(tool("table").settings(), (nlohmann::json{{"rows", 3}, {"cols", 3}}));
  EXPECT_EQ(tool("image").settings(), (nlohmann::json{{"width", 320}, {"height", 200}}));
  EXPECT_EQ(tool("pdf").settings(), (nlohmann::json{{"width", 595.5}, {"height", 842.25}}));
  EXPECT_EQ(tool("file").settings(), (nlohmann::json{{"width", 120}, {"height", 140}}));
  EXPECT_EQ(tool("svg").settings().at("atlasPath"), "/assets/svg/icons.atlas");
  EXPECT_EQ(tool("sticker").settings().at("color"), "#FFF7AE");
  EXPECT_EQ(tool("sticker-stack").settings().at("elementType"), "sticker-stack");
  EXPECT_EQ(tool("task-card").settings().at("color"), "#4C6FFF");

  // Options change only the keys a tool takes.
  auto& table = const_cast<OptionTool&>(tool("table"));
  table.apply_options({{"rows", 5}, {"shapeType", "rect"}});
  EXPECT_EQ(table.settings(), (nlohmann::json{{"rows", 5}, {"cols", 3}}));
  table.apply_options("not an object");
  EXPECT_EQ(table.settings().at("rows"), 5);
}

TEST(DefaultPluginSet, DescriptorsWithOwnHooks) {
  auto built = build_plugin_set();
  ASSERT_TRUE(built);
  core::World world;
  core::ToolState state;
  state.set_named("layout.drag", 1);
  state.set_named("select.state", 2);
  plugin_by_id(built->plugins, "layout")->clear_drag_state(state);
  EXPECT_FALSE(state.has_named("layout.drag"));
  EXPECT_TRUE(state.has_named("select.state"));

  const auto* pdf = plugin_by_id(built->plugins, "pdf");
  EXPECT_TRUE(pdf->accepts_patch_in_mode(world, {}, {{"pageIndex", 2}}));
  EXPECT_FALSE(pdf->accepts_patch_in_mode(world, {}, {{"fill", "red"}}));
  EXPECT_FALSE(plugin_by_id(built->plugins, "shape")->accepts_patch_in_mode(world, {}, {{"pageIndex", 2}}));
  EXPECT_EQ(plugin_by_id(built->plugins, "pen"), nullptr);
  EXPECT_EQ(plugin_by_id(built->plugins, "Shape"), nullptr);
}

TEST(BuildPluginSet, ConfigurationOutcomes) {
  struct Case {
    const char* name;
    const char* config;
    const char* error;  // nullptr: builds
    std::vector<std::string> renderers;
    std::size_t descriptors = 0;
  };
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
    auto built = build_plugin_set(c.config);
    if (c.error) {
      ASSERT_FALSE(built) << c.name;
      EXPECT_EQ(built.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(built) << c.name << ": " << built.error();
    EXPECT_EQ(render_ids(*built), c.renderers) << c.name;
    EXPECT_EQ(built->plugins.size(), c.descriptors) << c.name;
    ASSERT_FALSE(built->world_systems.empty()) << c.name;
    EXPECT_EQ(built->world_systems.back()->name(), "voting_system") << c.name;
  }
}

TEST(BuildPluginSet, UnknownIdFallsBackToTheFixedSet) {
  std::vector<std::pair<std::string, std::string>> logged;
  auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view target, std::string_view msg) {
    if (level == utils::LogLevel::Error) logged.emplace_back(target, msg);
  });
  PluginSet set = default_plugin_set(R"(["grid", "nope"])");
  utils::set_log_sink(previous);

  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].first, "tarvel_scene");
  EXPECT_EQ(logged[0].second, R"(unknown plugins in config: ["nope"])");

  EXPECT_EQ(descriptor_ids(set),
            sorted({"grid", "overlay", "shape", "layout", "table", "shape-element", "line", "iframe-element",
                    "image-element", "audio-element", "task-card", "flip-card", "mindmap-node", "video-element",
                    "text-element", "text"}));
  EXPECT_EQ(tool_ids(set), (std::vector<std::string>{"shape", "table", "iframe", "audio", "task-card", "flip-card",
                                                      "mindmap", "video"}));
  EXPECT_EQ(system_names(set), (std::vector<std::string>{"shape_system", "layout_system", "table_hover_buttons",
                                                         "connector_edit_system", "mindmap_hover_buttons",
                                                         "voting_system"}));
  EXPECT_EQ(render_ids(set), (std::vector<std::string>{"grid", "overlay", "shape-element", "iframe-element",
                                                       "image-element", "audio-element", "task-card", "flip-card",
                                                       "mindmap-node", "video-element", "text-element", "text"}));
  EXPECT_EQ(set.edit_preview_hooks.size(), 1u);

  // The default configuration logs nothing and is not the fallback.
  logged.clear();
  previous = utils::set_log_sink([&](utils::LogLevel, std::string_view t, std::string_view m) {
    logged.emplace_back(t, m);
  });
  PluginSet normal = default_plugin_set();
  utils::set_log_sink(previous);
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(normal.tools.size(), 23u);
}

// Descriptors that own entities by a component value, for the lookups.
class TypeOwner : public PluginDescriptor {
 public:
  TypeOwner(std::string_view id, std::string owned, std::vector<std::string> caps = {})
      : id_(id), owned_(std::move(owned)), caps_(std::move(caps)) {}
  std::string_view id() const override { return id_; }
  bool owns_entity(const core::World& w, Entity e) const override {
    const auto* t = w.get<core::EntityType>(e);
    return t && t->name == owned_;
  }
  std::vector<std::string> capabilities(const core::World& w, Entity e) const override {
    return owns_entity(w, e) || owned_ == "*" ? caps_ : std::vector<std::string>{};
  }

 private:
  std::string_view id_;
  std::string owned_;
  std::vector<std::string> caps_;
};

TEST(PluginLookups, FindCapabilitiesAndTypeNames) {
  PluginSet set = plugin_set_new();
  // "sticker" is registered but owns "note" entities only.
  register_plugin(set, std::make_unique<TypeOwner>("sticker", "note", std::vector<std::string>{"text", "color"}));
  register_plugin(set, std::make_unique<TypeOwner>("shape", "box", std::vector<std::string>{"fill"}));
  register_plugin(set, std::make_unique<TypeOwner>("every", "*", std::vector<std::string>{"color", "align"}));
  core::World world;
  auto spawn = [&](std::optional<std::string> type) {
    Entity e = world.spawn_empty_entity();
    if (type) (void)world.insert(e, core::EntityType{*type});
    return e;
  };
  Entity note = spawn("note");
  Entity box = spawn("box");
  Entity claimed_sticker = spawn("sticker");  // type names a plugin that does not own it
  Entity stray = spawn(std::nullopt);

  EXPECT_EQ(find_plugin_for_entity(set.plugins, world, note)->id(), "sticker");
  EXPECT_EQ(find_plugin_for_entity(set.plugins, world, box)->id(), "shape");
  EXPECT_EQ(find_plugin_for_entity(set.plugins, world, claimed_sticker), nullptr);
  EXPECT_EQ(find_plugin_for_entity(set.plugins, world, stray), nullptr);

  EXPECT_EQ(entity_type_name(world, set.plugins, claimed_sticker), "sticker");
  EXPECT_EQ(entity_type_name(world, set.plugins, stray), std::nullopt);

  EXPECT_EQ(entity_capabilities(set.plugins, world, note), (std::vector<std::string>{"align", "color", "text"}));
  EXPECT_EQ(entity_capabilities(set.plugins, world, box), (std::vector<std::string>{"align", "color", "fill"}));

  // A newer descriptor replaces the older under its id.
  register_plugin(set, std::make_unique<TypeOwner>("shape", "circle"));
  EXPECT_EQ(set.plugins.size(), 3u);
  EXPECT_EQ(find_plugin_for_entity(set.plugins, world, box), nullptr);
}

TEST(PluginLookups, EntityWithoutTypeTakesTheOwnersId) {
  PluginSet set = plugin_set_new();
  class OwnsAll : public PluginDescriptor {
   public:
    std::string_view id() const override { return "shape"; }
    bool owns_entity(const core::World&, Entity) const override { return true; }
  };
  register_plugin(set, std::make_unique<OwnsAll>());
  core::World world;
  EXPECT_EQ(entity_type_name(world, set.plugins, world.spawn_empty_entity()), "shape");
}

TEST(PluginLookups, ReplacedDescriptorLeavesNoKeyBehind) {
  // An id held by the descriptor itself dies with it.
  class OwnId : public PluginDescriptor {
   public:
    explicit OwnId(int n) : id_("shape"), n_(n) {}
    std::string_view id() const override { return id_; }
    int n() const { return n_; }

   private:
    std::string id_;
    int n_;
  };
  PluginSet set = plugin_set_new();
  register_plugin(set, std::make_unique<OwnId>(1));
  register_plugin(set, std::make_unique<OwnId>(2));
  ASSERT_EQ(set.plugins.size(), 1u);
  const auto* found = plugin_by_id(set.plugins, std::string("shape"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(dynamic_cast<const OwnId*>(found)->n(), 2);
  EXPECT_EQ(set.plugins.by_id.begin()->first.data(), found->id().data());
}

TEST(DrawItems, SelectionByMembership) {
  const Entity a(1, 1), b(2, 1), c(3, 1);
  const std::vector<DrawItem> items{{a, 1}, {b, 2}, {c, 0}, {a, 2}, {c, 1}};
  const std::unordered_set<Entity> set{a};
  auto collect = [](auto step) {
    std::vector<std::pair<std::uint32_t, int>> out;
    while (auto item = step.next()) out.emplace_back(item->entity.index(), item->layer);
    return out;
  };
  using V = std::vector<std::pair<std::uint32_t, int>>;
  EXPECT_EQ(collect(NextDrawItemByMembership(items, set, true)), (V{{1, 1}, {2, 2}, {1, 2}}));
  EXPECT_EQ(collect(NextDrawItemByMembership(items, set, false)), (V{{3, 0}, {3, 1}}));
  EXPECT_EQ(collect(NextDrawItemInSet(items, set)), (V{{1, 1}}));
}

}  // namespace
}  // namespace tarvel::scene
