// Our pictures of small documents against rlottie's render of the same frames. The two
// rasterisers anti-alias edges differently, so a pixel may differ only near an edge of either
// picture; each comparison is written as one PNG: ours | rlottie | difference.
#include <gtest/gtest.h>
#include <rlottie.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "animation_board.hpp"
#include "tarvel/plugins/animation/components.hpp"

namespace tarvel::plugin_animation::reference {
namespace {

constexpr std::uint32_t kRefSize = 128;
// A pixel differs when a channel is further apart than this (of 255).
constexpr int kChannelTolerance = 40;
// An edge: a 3 × 3 neighbourhood whose channels span more than this; a difference within
// kEdgeReach pixels of an edge in either picture is anti-aliasing.
constexpr int kEdgeSpan = 24;
constexpr int kEdgeReach = 2;
// At most this share of all pixels may differ at edges, and none away from them.
constexpr double kMaxEdgeShare = 0.04;

struct RgbImage {
  std::vector<std::uint8_t> rgb;  // rows top first
  int at(int x, int y, int c) const { return rgb[(std::size_t(y) * kRefSize + std::size_t(x)) * 3 + std::size_t(c)]; }
};

// rlottie's frame, premultiplied ARGB; empty when it cannot read the text.
std::vector<std::uint32_t> rlottie_argb(const std::string& text, const std::string& key, std::size_t frame) {
  auto animation = rlottie::Animation::loadFromData(text, key, "", false);
  if (!animation) {
    ADD_FAILURE() << "rlottie could not read " << key;
    return {};
  }
  std::vector<std::uint32_t> argb(std::size_t{kRefSize} * kRefSize, 0);
  animation->renderSync(frame, rlottie::Surface(argb.data(), kRefSize, kRefSize, kRefSize * 4));
  return argb;
}

RgbImage over_white(const std::vector<std::uint32_t>& argb) {
  RgbImage out;
  out.rgb.reserve(argb.size() * 3);
  for (std::uint32_t p : argb) {
    const std::uint32_t a = p >> 24;
    for (int shift : {16, 8, 0}) out.rgb.push_back(static_cast<std::uint8_t>(std::min(255u, ((p >> shift) & 0xFF) + 255 - a)));
  }
  return out;
}

RgbImage rgb_of(const renderer::testing::BoardImage& image) {
  RgbImage out;
  out.rgb.reserve(image.color.size() / 4 * 3);
  for (std::size_t i = 0; i < image.color.size(); i += 4) out.rgb.insert(out.rgb.end(), {image.color[i], image.color[i + 1], image.color[i + 2]});
  return out;
}

std::vector<bool> edges(const RgbImage& image) {
  const int n = int(kRefSize);
  std::vector<bool> out(std::size_t(n) * n, false);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      for (int c = 0; c < 3; ++c) {
        int lo = 255, hi = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int v = image.at(std::clamp(x + dx, 0, n - 1), std::clamp(y + dy, 0, n - 1), c);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
        }
        if (hi - lo > kEdgeSpan) out[std::size_t(y) * n + x] = true;
      }
    }
  }
  return out;
}

struct Comparison {
  std::size_t at_edges = 0;
  std::size_t away = 0;  // differences no edge explains
  std::vector<std::uint8_t> strip;  // ours | rlottie | difference, RGB
};

Comparison compare(const RgbImage& ours, const RgbImage& ref) {
  const int n = int(kRefSize);
  const auto e1 = edges(ours), e2 = edges(ref);
  auto near_edge = [&](int x, int y) {
    for (int dy = -kEdgeReach; dy <= kEdgeReach; ++dy) {
      for (int dx = -kEdgeReach; dx <= kEdgeReach; ++dx) {
        const int px = x + dx, py = y + dy;
        if (px < 0 || py < 0 || px >= n || py >= n) continue;
        if (e1[std::size_t(py) * n + px] || e2[std::size_t(py) * n + px]) return true;
      }
    }
    return false;
  };
  Comparison out;
  out.strip.assign(std::size_t(n) * n * 9, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      int worst = 0;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(ours.at(x, y, c) - ref.at(x, y, c)));
      std::uint8_t* row = &out.strip[std::size_t(y) * n * 9];
      for (int c = 0; c < 3; ++c) {
        row[x * 3 + c] = static_cast<std::uint8_t>(ours.at(x, y, c));
        row[(n + x) * 3 + c] = static_cast<std::uint8_t>(ref.at(x, y, c));
      }
      std::uint8_t* d = &row[(2 * n + x) * 3];
      const auto grey = static_cast<std::uint8_t>(255 - std::min(255, worst * 4));
      d[0] = d[1] = d[2] = grey;
      if (worst <= kChannelTolerance) continue;
      if (near_edge(x, y)) {
        ++out.at_edges;
        d[0] = 255, d[1] = 160, d[2] = 0;  // orange: explained by anti-aliasing
      } else {
        ++out.away;
        d[0] = 255, d[1] = 0, d[2] = 255;  // magenta: a real difference
      }
    }
  }
  return out;
}

std::string document(const std::string& layers, const std::string& assets = "[]") {
  return R"({"v":"5.7.4","fr":30,"ip":0,"op":30,"w":128,"h":128,"ddd":0,"assets":)" + assets + R"(,"layers":)" + layers + "}";
}
std::string fill(const std::string& rgb, int opacity = 100, int rule = 1) {
  return R"({"ty":"fl","c":{"a":0,"k":[)" + rgb + R"(,1]},"o":{"a":0,"k":)" + std::to_string(opacity) + R"(},"r":)" +
         std::to_string(rule) + "}";
}
std::string stroke(const std::string& rgb, int width, int cap, const std::string& dashes = "") {
  return R"({"ty":"st","c":{"a":0,"k":[)" + rgb + R"(,1]},"o":{"a":0,"k":100},"w":{"a":0,"k":)" + std::to_string(width) +
         R"(},"lc":)" + std::to_string(cap) + R"(,"lj":2)" + (dashes.empty() ? "" : R"(,"d":)" + dashes) + "}";
}
std::string group(const std::string& items) { return R"({"ty":"gr","it":[)" + items + R"(,{"ty":"tr","p":{"a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"o":{"a":0,"k":100}}]})"; }
std::string shape_layer(int ind, const std::string& groups, const std::string& ks = "{}", const std::string& extra = "",
                        int ip = 0, int op = 30) {
  return R"({"ddd":0,"ind":)" + std::to_string(ind) + R"(,"ty":4,"ip":)" + std::to_string(ip) + R"(,"op":)" +
         std::to_string(op) + R"(,"st":0,"ks":)" + ks + extra +
         R"(,"shapes":[)" + groups + "]}";
}
std::string rect(int x, int y, int w, int h, int r = 0) {
  return R"({"ty":"rc","p":{"a":0,"k":[)" + std::to_string(x) + "," + std::to_string(y) + R"(]},"s":{"a":0,"k":[)" +
         std::to_string(w) + "," + std::to_string(h) + R"(]},"r":{"a":0,"k":)" + std::to_string(r) + "}}";
}
std::string ellipse(int x, int y, int w, int h) {
  return R"({"ty":"el","p":{"a":0,"k":[)" + std::to_string(x) + "," + std::to_string(y) + R"(]},"s":{"a":0,"k":[)" +
         std::to_string(w) + "," + std::to_string(h) + "]}}";
}
std::string line(int x0, int y0, int x1, int y1) {
  return R"({"ty":"sh","ks":{"a":0,"k":{"c":false,"v":[[)" + std::to_string(x0) + "," + std::to_string(y0) + "],[" +
         std::to_string(x1) + "," + std::to_string(y1) + R"(]],"i":[[0,0],[0,0]],"o":[[0,0],[0,0]]}}})";
}
const std::string kRed = "0.9,0.1,0.1", kGreen = "0.1,0.7,0.2", kBlue = "0.1,0.2,0.9", kOrange = "1,0.6,0";
const std::string kEase = R"("o":{"x":[0.42],"y":[0]},"i":{"x":[0.58],"y":[1]})";
const std::string kLinear = R"("o":{"x":[0],"y":[0]},"i":{"x":[1],"y":[1]})";
// A property keyframed from `from` at frame 0 to `to` at frame 30.
std::string animated(const std::string& from, const std::string& to, const std::string& easing = kLinear) {
  return R"({"a":1,"k":[{"t":0,"s":[)" + from + "]," + easing + R"(},{"t":30,"s":[)" + to + "]}]}";
}

// The shape groups of a layer masked by the matte source before it; `inverted` for "tt" 2.
struct MattePair {
  std::string source, masked;
  bool inverted = false;
};

std::string matte_layers(const std::vector<MattePair>& pairs) {
  std::string layers;
  int ind = 1;
  for (const auto& pair : pairs) {
    layers += (layers.empty() ? "" : ",") + shape_layer(ind, pair.source, "{}", R"(,"td":1)") + "," +
              shape_layer(ind + 1, pair.masked, "{}", pair.inverted ? R"(,"tt":2)" : R"(,"tt":1)");
    ind += 2;
  }
  return "[" + layers + "]";
}

// rlottie reads mattes, but its matte drawing covers nothing here (a "tt" layer comes out empty),
// so the reference of a matte is composed from rlottie's pictures of the source and of the masked
// layer, each drawn alone: masked × source alpha (or 1 − it), the first pair on top.
std::vector<std::uint32_t> matte_reference(const std::vector<MattePair>& pairs, const std::string& key, std::size_t frame) {
  std::vector<float> out(std::size_t{kRefSize} * kRefSize * 4, 0.0f);  // premultiplied
  for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
    const auto source = rlottie_argb(document("[" + shape_layer(1, pair->source) + "]"), key + "_source", frame);
    const auto masked = rlottie_argb(document("[" + shape_layer(1, pair->masked) + "]"), key + "_masked", frame);
    if (source.empty() || masked.empty()) return {};
    for (std::size_t i = 0; i < masked.size(); ++i) {
      float m = float(source[i] >> 24) / 255.0f;
      if (pair->inverted) m = 1.0f - m;
      const float a = float(masked[i] >> 24) / 255.0f * m;
      const int shifts[4] = {16, 8, 0, 24};
      for (int c = 0; c < 4; ++c) {
        const float v = float((masked[i] >> shifts[c]) & 0xFF) / 255.0f * m;
        out[i * 4 + std::size_t(c)] = v + out[i * 4 + std::size_t(c)] * (1.0f - a);
      }
    }
  }
  std::vector<std::uint32_t> argb(out.size() / 4);
  for (std::size_t i = 0; i < argb.size(); ++i) {
    auto byte = [&](int c) { return std::uint32_t(std::lround(std::clamp(out[i * 4 + std::size_t(c)], 0.0f, 1.0f) * 255.0f)); };
    argb[i] = byte(3) << 24 | byte(0) << 16 | byte(1) << 8 | byte(2);
  }
  return argb;
}

struct ReferenceCase {
  std::string name;
  std::string text;
  std::vector<int> frames;
  std::vector<MattePair> mattes = {};  // when set, the reference is composed from them
};

std::vector<ReferenceCase> reference_cases() {
  std::vector<ReferenceCase> cases;
  // Rectangles (rounded), ellipses, a star and a polygon, each in its own group.
  cases.push_back({"shapes",
                   document("[" + shape_layer(1, group(rect(36, 36, 48, 40, 8) + "," + fill(kRed)) + "," +
                                                     group(ellipse(92, 36, 44, 32) + "," + fill(kGreen)) + "," +
                                                     group(R"({"ty":"sr","sy":1,"pt":{"a":0,"k":5},"p":{"a":0,"k":[36,92]},"r":{"a":0,"k":0},"or":{"a":0,"k":24},"os":{"a":0,"k":0},"ir":{"a":0,"k":10},"is":{"a":0,"k":0}},)" + fill(kBlue)) + "," +
                                                     group(R"({"ty":"sr","sy":2,"pt":{"a":0,"k":6},"p":{"a":0,"k":[92,92]},"r":{"a":0,"k":15},"or":{"a":0,"k":22},"os":{"a":0,"k":0}},)" + fill(kOrange))) +
                            "]"),
                   {0}});
  // Keyframed position (eased), rotation and scale of a layer, a child parented to it, a group
  // transform with anchor, rotation and non-uniform scale, and a layer shown only in frames 10 to 19.
  const std::string moving_ks =
      R"({"a":{"a":0,"k":[0,0,0]},"p":)" + animated("32,48,0", "96,48,0", kEase) + R"(,"r":)" + animated("0", "90") +
      R"(,"s":)" + animated("100,100,100", "60,140,100") + R"(,"o":{"a":0,"k":100}})";
  const std::string group_tr =
      R"({"ty":"gr","it":[)" + rect(0, 0, 24, 24) + "," + fill(kOrange) +
      R"(,{"ty":"tr","p":{"a":0,"k":[64,104]},"a":{"a":0,"k":[6,6]},"s":{"a":0,"k":[150,60]},"r":)" + animated("0", "180") + R"(,"o":{"a":0,"k":100}}]})";
  cases.push_back({"transforms",
                   document("[" + shape_layer(1, group(rect(0, 0, 30, 20) + "," + fill(kRed)), moving_ks) + "," +
                            shape_layer(2, group(ellipse(0, 0, 12, 12) + "," + fill(kBlue)),
                                        R"({"p":{"a":0,"k":[0,-24,0]},"a":{"a":0,"k":[0,0,0]}})", R"(,"parent":1)") +
                            "," + shape_layer(3, group_tr) + "," +
                            shape_layer(4, group(rect(110, 16, 12, 12) + "," + fill(kGreen)), "{}", "", 10, 20) + "]"),
                   {0, 10, 15, 29}});
  // Round caps and joins (ours rounds every join), a dashed line, a closed outline, and a fill with a
  // stroke over it in one group (a style paints the outlines listed before it, the earlier one on top).
  cases.push_back({"strokes",
                   document("[" + shape_layer(1, group(line(16, 20, 112, 20) + "," + stroke(kBlue, 8, 2)) + "," +
                                                     group(line(16, 44, 112, 44) + "," +
                                                           stroke(kRed, 6, 2, R"([{"n":"d","nm":"dash","v":{"a":0,"k":12}},{"n":"g","nm":"gap","v":{"a":0,"k":10}},{"n":"o","nm":"offset","v":)" + animated("0", "44") + "}]")) +
                                                     "," + group(rect(40, 92, 48, 40, 6) + "," + stroke(kGreen, 4, 2)) + "," +
                                                     group(ellipse(96, 92, 36, 36) + "," + stroke("0,0,0", 3, 2) + "," + fill(kOrange))) +
                            "]"),
                   {0, 12}});
  // Layer opacity, fill opacity and the order of layers and of groups within a layer.
  cases.push_back({"order_and_opacity",
                   document("[" + shape_layer(1, group(ellipse(64, 64, 56, 56) + "," + fill(kBlue)),
                                              R"({"o":{"a":0,"k":50}})") + "," +
                            shape_layer(2, group(rect(48, 48, 48, 48) + "," + fill(kRed, 75)) + "," +
                                               group(rect(80, 80, 48, 48) + "," + fill(kGreen))) + "]"),
                   {0}});
  // An alpha matte on the left (the stripe inside the disc) and an inverted one on the right
  // (the stripe outside it); the sources move.
  auto disc = [](int x) {
    return group(R"({"ty":"el","p":)" + animated(std::to_string(x) + ",56", std::to_string(x) + ",72") +
                 R"(,"s":{"a":0,"k":[44,44]}},)" + fill("0,0,0"));
  };
  const std::vector<MattePair> mattes{{disc(36), group(rect(36, 64, 60, 28) + "," + fill(kRed)), false},
                                      {disc(92), group(rect(92, 64, 60, 28) + "," + fill(kBlue)), true}};
  cases.push_back({"mattes", document(matte_layers(mattes)), {0, 20}, mattes});
  // A precomposition used twice: scaled into the middle, and smaller with its time shifted by 10 frames.
  const std::string inner =
      R"([{"ddd":0,"ind":1,"ty":4,"ip":0,"op":60,"st":0,"ks":{"a":{"a":0,"k":[64,64,0]},"p":{"a":0,"k":[64,64,0]},"r":)" + animated("0", "120") + R"(},"shapes":[)" +
      group(R"({"ty":"sr","sy":1,"pt":{"a":0,"k":5},"p":{"a":0,"k":[64,64]},"r":{"a":0,"k":0},"or":{"a":0,"k":56},"os":{"a":0,"k":0},"ir":{"a":0,"k":24},"is":{"a":0,"k":0}},)" +
            fill(kRed)) +
      "]}," + shape_layer(2, group(rect(64, 64, 120, 120, 16) + "," + fill("0.9,0.9,0.5"))) + "]";
  auto precomp_layer = [](int ind, const std::string& ks, int st) {
    return R"({"ddd":0,"ind":)" + std::to_string(ind) + R"(,"ty":0,"refId":"comp_0","w":128,"h":128,"ip":0,"op":30,"st":)" +
           std::to_string(st) + R"(,"ks":)" + ks + "}";
  };
  cases.push_back({"precomposition",
                   document("[" + precomp_layer(1, R"({"a":{"a":0,"k":[64,64,0]},"p":{"a":0,"k":[72,72,0]},"s":{"a":0,"k":[60,60,100]}})", 0) + "," +
                                precomp_layer(2, R"({"a":{"a":0,"k":[64,64,0]},"p":{"a":0,"k":[28,28,0]},"s":{"a":0,"k":[35,35,100]}})", -10) + "]",
                            R"([{"id":"comp_0","layers":)" + inner + "}]"),
                   {0, 15}});
  // A curved outline whose vertices are keyframed.
  const std::string blob =
      R"({"ty":"sh","ks":{"a":1,"k":[{"t":0,"s":[{"c":true,"v":[[40,16],[64,40],[40,64],[16,40]],"i":[[-13,0],[0,-13],[13,0],[0,13]],"o":[[13,0],[0,13],[-13,0],[0,-13]]}],)" + kLinear + "},"
      R"({"t":30,"s":[{"c":true,"v":[[40,10],[70,40],[40,58],[22,40]],"i":[[-20,0],[0,-20],[6,0],[0,6]],"o":[[20,0],[0,20],[-6,0],[0,-6]]}]}]}})";
  // A square outline around (cx, cy); `reversed` runs it the other way round.
  auto square = [](int cx, int cy, int half, bool reversed = false) {
    const std::string a = std::to_string(cx - half), b = std::to_string(cx + half), y0 = std::to_string(cy - half),
                      y1 = std::to_string(cy + half);
    const std::string v = reversed ? "[[" + a + "," + y0 + "],[" + a + "," + y1 + "],[" + b + "," + y1 + "],[" + b + "," + y0 + "]]"
                                   : "[[" + a + "," + y0 + "],[" + b + "," + y0 + "],[" + b + "," + y1 + "],[" + a + "," + y1 + "]]";
    return R"({"ty":"sh","ks":{"a":0,"k":{"c":true,"v":)" + v + R"(,"i":[[0,0],[0,0],[0,0],[0,0]],"o":[[0,0],[0,0],[0,0],[0,0]]}}})";
  };
  // Each outline is its own path: the fill rule must see them together (even-odd and a reversed
  // inner outline leave a hole, non-zero with both the same way round fills it without a seam).
  cases.push_back({"paths_and_fill_rules",
                   document("[" + shape_layer(1, group(blob + "," + fill(kGreen)) + "," +
                                                     group(square(36, 96, 24) + "," + square(36, 96, 12) + "," + fill(kBlue, 100, 2)) + "," +
                                                     group(square(92, 96, 24) + "," + square(92, 96, 12) + "," + fill(kRed, 100, 1)) + "," +
                                                     group(square(92, 36, 24) + "," + square(92, 36, 12, true) + "," + fill(kOrange, 100, 1))) +
                            "]"),
                   {0, 15}});
  return cases;
}

struct AnimationReference : animation_testing::AnimationBoard, ::testing::WithParamInterface<std::uint8_t> {
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    open_board(kRefSize, GetParam());
  }
  // Our picture of `frame`: a paused element covering the board, its clock set to the frame.
  renderer::testing::BoardImage ours(const std::string& path, float frame) {
    const core::Entity e = spawn({{"filePath", path}, {"x", kRefSize / 2}, {"y", kRefSize / 2}, {"size", kRefSize}, {"playing", false}});
    (void)step(16);
    animation()->playback.at(e).frame = frame;
    host->world.tracker().mark_changed<Animation>(e);
    auto image = step(16);
    (void)host->world.world_despawn(e);
    return image;
  }
};

TEST_P(AnimationReference, FramesMatchRlottie) {
  for (const auto& c : reference_cases()) {
    const std::string path = c.name + ".json";
    deliver(path, c.text);
    (void)step(16);
    ASSERT_TRUE(animation()->playable(path)) << c.name << " did not bake";
    for (int f : c.frames) {
      const std::string label = c.name + "_" + std::to_string(f);
      SCOPED_TRACE(label);
      const auto image = ours(path, float(f));
      ASSERT_EQ(image.width, kRefSize);
      const RgbImage ref = over_white(c.mattes.empty() ? rlottie_argb(c.text, label, std::size_t(f))
                                                       : matte_reference(c.mattes, label, std::size_t(f)));
      ASSERT_FALSE(ref.rgb.empty());
      const Comparison diff = compare(rgb_of(image), ref);
      renderer::testing::write_test_png("reference_" + label + animation_testing::drawing_name(GetParam()), kRefSize * 3,
                                        kRefSize, 3, diff.strip.data());
      EXPECT_EQ(diff.away, 0u) << "pixels that differ away from any edge";
      EXPECT_LE(double(diff.at_edges), kMaxEdgeShare * kRefSize * kRefSize) << "pixels that differ at edges";
      std::cout << label << ": " << diff.at_edges << " at edges, " << diff.away << " away\n";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, AnimationReference,
                         ::testing::Values(std::uint8_t{0}, std::uint8_t{1}, animation_testing::kPictures));

}  // namespace
}  // namespace tarvel::plugin_animation::reference
