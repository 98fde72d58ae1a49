#pragma once
// Appearance records of the widgets. A style is a pure function of the theme
// and the widget's status that returns one of these; the widget draws it.

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "tarvel/ui/geometry.hpp"

namespace tarvel::ui {

// The toolkit's theme. Our styles carry their own colours, so it only names
// the look the default styles fall back to.
struct Theme {
  Color text{Color::hex(0x000000)};
  Color background{Color::hex(0xFFFFFF)};
  Color accent{Color::hex(0x1F4FD6)};
};

struct GradientStop {
  float offset{0};
  Color color{};
  bool operator==(const GradientStop&) const = default;
};

// Runs along `angle` radians: 0 points right, π/2 down (the y axis grows
// downwards); the gradient spans the rectangle's extent along that direction.
struct LinearGradient {
  float angle{0};
  std::vector<GradientStop> stops{}; // at most kMaxGradientStops are drawn
  bool operator==(const LinearGradient&) const = default;
};
inline constexpr std::size_t kMaxGradientStops = 8;

using Background = std::variant<Color, LinearGradient>;

struct Border {
  Color color{Color::transparent()};
  float width{0};
  Radius radius{};
  bool operator==(const Border&) const = default;
};

struct Shadow {
  Color color{Color::transparent()};
  Vector offset{};
  float blur_radius{0};
  bool operator==(const Shadow&) const = default;
};

struct ContainerAppearance {
  std::optional<Color> text_color{};
  std::optional<Background> background{};
  Border border{};
  Shadow shadow{};
  bool snap{true}; // round the bounds to whole pixels
  bool operator==(const ContainerAppearance&) const = default;
};

enum class ButtonStatus : std::uint8_t { Active, Hovered, Pressed, Disabled };

struct ButtonAppearance {
  std::optional<Background> background{};
  Color text_color{Color::black()};
  Border border{};
  Shadow shadow{};
  bool snap{true};
  bool operator==(const ButtonAppearance&) const = default;
};

// Text and SVG colour: without a colour the widget keeps the inherited one.
struct ColorAppearance {
  std::optional<Color> color{};
  bool operator==(const ColorAppearance&) const = default;
};

enum class InputStatus : std::uint8_t { Active, Hovered, Focused, Disabled };

struct TextInputAppearance {
  Background background{Color::white()};
  Border border{Color::hex(0xCCCCCC), 1, Radius(4)};
  Color icon{Color::hex(0x888888)};
  Color placeholder{Color::hex(0x888888)};
  Color value{Color::black()};
  Color selection{Color::hex(0xC7D2FE)};
  bool operator==(const TextInputAppearance&) const = default;
};

struct TextEditorAppearance {
  Background background{Color::white()};
  Border border{Color::hex(0xCCCCCC), 1, Radius(4)};
  Color placeholder{Color::hex(0x888888)};
  Color value{Color::black()};
  Color selection{Color::hex(0xC7D2FE)};
  bool operator==(const TextEditorAppearance&) const = default;
};

struct PickListAppearance {
  Background background{Color::white()};
  Color text_color{Color::black()};
  Color placeholder_color{Color::hex(0x888888)};
  Color handle_color{Color::black()};
  Border border{Color::hex(0xCCCCCC), 1, Radius(4)};
  bool operator==(const PickListAppearance&) const = default;
};

struct MenuAppearance {
  Background background{Color::white()};
  Border border{Color::hex(0xCCCCCC), 1, Radius(4)};
  Color text_color{Color::black()};
  Color selected_text_color{Color::white()};
  Background selected_background{Color::hex(0x1F4FD6)};
  Shadow shadow{};
  bool operator==(const MenuAppearance&) const = default;
};

struct SliderAppearance {
  Color rail{Color::hex(0xDDDDDD)};
  Color rail_filled{Color::hex(0x1F4FD6)};
  Color handle{Color::white()};
  Color handle_border{Color::hex(0x1F4FD6)};
  bool operator==(const SliderAppearance&) const = default;
};

using ContainerStyle = std::function<ContainerAppearance(const Theme&)>;
using ButtonStyle = std::function<ButtonAppearance(const Theme&, ButtonStatus)>;
using ColorStyle = std::function<ColorAppearance(const Theme&)>;
using TextInputStyle = std::function<TextInputAppearance(const Theme&, InputStatus)>;
using TextEditorStyle = std::function<TextEditorAppearance(const Theme&, InputStatus)>;
using PickListStyle = std::function<PickListAppearance(const Theme&, InputStatus)>;
using MenuStyle = std::function<MenuAppearance(const Theme&)>;
using SliderStyle = std::function<SliderAppearance(const Theme&, ButtonStatus)>;

} // namespace tarvel::ui
