// Shape items and their records read from buffered trees: tags, groups, every record's keys,
// defaults, array forms and messages, and animatable values in both reading stages.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "lottie_test_support.hpp"

namespace {

using namespace tarvel::plugin_animation::lottie;
using lottie_test::cause;
using lottie_test::document_with_property;
using lottie_test::document_with_shape;
using nlohmann::json;

// The one shape of a document whose layer holds `shape`.
LottieShape only_shape(const std::string& shape) {
  auto r = parse_lottie_animation(document_with_shape(shape));
  EXPECT_TRUE(r) << shape << ": " << r.error();
  // After a failure the caller gets a default shape, so the test goes on with further checks and
  // does not index an empty list.
  if (!r || r->layers.size() != 1 || r->layers[0].shapes.size() != 1) return {};
  return r->layers[0].shapes[0];
}

// Picks record T out of the shape. The wrong alternative fails the expectation with the index
// found and gives a default T. The result is a copy, as the shape itself ends with the call.
template <class T>
T only(const std::string& shape) {
  const LottieShape s = only_shape(shape);
  const T* record = std::get_if<T>(&s.value);
  EXPECT_NE(record, nullptr) << shape << " is alternative " << s.value.index();
  return record ? *record : T{};
}

// The expected value for a property written with "k" alone: a is 0 and the remaining fields stay
// at their defaults, as the reader leaves them when the keys are absent.
AnimatedProperty prop(json k, std::int32_t a = 0) {
  AnimatedProperty p;
  p.a = a;
  p.k = std::move(k);
  return p;
}

using lottie_test::MessageCase;

// The wrapper is a plain function pointer, so a lambda passed here can't capture anything. It
// builds the document around each text, which lets one table run through different places of a
// document.
void expect_messages(const std::vector<MessageCase>& cases, std::string (*wrap)(const std::string&)) {
  for (const MessageCase& c : cases) EXPECT_EQ(cause(wrap(c.text)), c.message) << c.text;
}

TEST(LottieProperty, ReadsTheSameInBothStages) {
  // A null "k" counts as present, while an absent one is a fault. 2147483648 is one more than an
  // i32 holds. In the array form "a" has a default but the three after it have none: [] reports
  // length 1, the index of "k", and [0, 5] reports 2, the index of the next element. The nulls in
  // [0, 5, null, null] are therefore needed.
  const std::vector<MessageCase> cases{
      {R"({"k": 5})", ""},
      {R"({"a": 1, "k": [{"t": 0, "s": [0]}, {"t": 10, "s": [100]}], "ix": 3})", ""},
      {R"({"k": null})", ""},
      {R"({})", "missing field `k`"},
      {R"({"k": 1, "k": 2})", "duplicate field `k`"},
      {R"({"k": 1, "a": 1, "a": 0})", "duplicate field `a`"},
      {R"({"a": 1.0, "k": 0})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"a": 2147483648, "k": 0})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"k": 1, "x": null, "ix": null})", ""},
      {R"({"k": 1, "ix": "3"})", "invalid type: string \"3\", expected i32"},
      {R"({"K": 1})", "missing field `k`"},
      {R"([0, 5, null, null])", ""},
      {R"([0, 5])", "invalid length 2, expected struct AnimatedProperty with 4 elements"},
      {R"([])", "invalid length 1, expected struct AnimatedProperty with 4 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct AnimatedProperty"},
  };
  expect_messages(cases, document_with_property);
  // The buffered stage: a path's required "ks".
  expect_messages(cases, [](const std::string& p) { return document_with_shape(R"({"ty":"sh","ks":)" + p + "}"); });
  // A surplus element: the text stage stops at it, the buffered stage counts the elements.
  EXPECT_EQ(cause(document_with_property("[0, 5, null, null, 7]")), "trailing characters");
  EXPECT_EQ(cause(document_with_shape(R"({"ty":"sh","ks":[0, 5, null, null, 7]})")),
            "invalid length 5, expected struct AnimatedProperty with 4 elements");
}

TEST(LottieProperty, KeepsKUnreadWithItsNumberKinds) {
  // The elements of "k" are not interpreted at this stage, so a mix of numbers and an object is no
  // fault.
  auto r = parse_lottie_animation(document_with_property(R"({"a": 1, "k": [1, 2.0, -3, {"b": [true]}], "ix": 3})"));
  ASSERT_TRUE(r) << r.error();
  AnimatedProperty want = prop(json::parse(R"([1, 2.0, -3, {"b": [true]}])"), 1);
  want.ix = 3;
  EXPECT_EQ(r->layers[0].ks.a, want);
  // nlohmann compares numbers of different kinds by value, so 2 would equal 2.0 above; the kind
  // needs a check of its own.
  EXPECT_TRUE(r->layers[0].ks.a->k.get()[1].is_number_float());
  // A repeated key inside "k" is no field: the last one stands, as in any JSON tree.
  auto repeated = parse_lottie_animation(document_with_property(R"({"k": {"t": 1, "t": 2}})"));
  ASSERT_TRUE(repeated) << repeated.error();
  EXPECT_EQ(repeated->layers[0].ks.a->k.get(), (json{{"t", 2}}));
  EXPECT_EQ(read_animated_property(json{{"k", 0}}).value(), prop(0));
  // The same holds in the buffered stage: the second "s" replaces the first, where a repeated "k"
  // itself would be a fault.
  EXPECT_EQ(only<ShapePath>(R"({"ty":"sh","ks":{"k":{"s":[1],"s":[2]}}})").ks.k.get(), (json{{"s", {2}}}));
}

TEST(LottieShapes, GeometryRecords) {
  // The tag of an array record is not counted in its length: ["sh"] reports 1 because "nm" has a
  // default and "ks" at index 1 does not. A rectangle's last element, "r", may be null but not
  // left off, while a path's last, "d", may be left off, as it has a default. The bare number
  // under "r" on an ellipse passes, as it is not read as a property there.
  const std::vector<MessageCase> cases{
      {R"({"ty":"rc","p":{"k":[0,0]},"s":{"k":[10,10]}})", ""},
      {R"({"ty":"rc","p":{"k":[0,0]}})", "missing field `s`"},
      {R"(["rc", "box", {"k":[0,0]}, {"k":[10,10]}])", "invalid length 3, expected struct ShapeRect with 4 elements"},
      {R"(["rc", "box", {"k":[0,0]}, {"k":[10,10]}, null])", ""},
      {R"(["sh", "outline", {"k":{"c":true,"v":[],"i":[],"o":[]}}])", ""},
      {R"(["sh"])", "invalid length 1, expected struct ShapePath with 3 elements"},
      {R"({"ty":"sh"})", "missing field `ks`"},
      {R"({"ty":"sh","ks":{"k":0},"d":3.0})", "invalid type: floating point `3.0`, expected i32"},
      {R"({"ty":"el","p":{"k":[0,0]},"s":{"k":[4,4]},"r":5})", ""},
      {R"({"ty":"el","s":{"k":[4,4]}})", "missing field `p`"},
      {R"({"ty":"sr","sy":2.0,"p":{"k":0},"pt":{"k":5},"or":{"k":9}})", "invalid type: floating point `2.0`, expected i32"},
      {R"({"ty":"sr","p":{"k":0},"or":{"k":9}})", "missing field `pt`"},
      {R"({"ty":"sr"})", "missing field `p`"},
      {R"(["sr", "star", 1, {"k":0}, {"k":5}, {"k":9}])", "invalid length 5, expected struct ShapePolystar with 9 elements"},
      {R"({"ty":"sr","p":{"k":0},"pt":{"k":5},"or":{"k":9},"sy":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"ty":"el","nm":7,"p":{"k":0},"s":{"k":0}})", "invalid type: integer `7`, expected a string"},
  };
  expect_messages(cases, document_with_shape);

  EXPECT_FALSE(only<ShapeRect>(R"({"ty":"rc","p":{"k":0},"s":{"k":0}})").r);
  EXPECT_FALSE(only<ShapeRect>(R"({"ty":"rc","p":{"k":0},"s":{"k":0},"r":null})").r);
  // Absent and null both leave the radius unset, but a property of 0 is a value and stays distinct
  // from them.
  EXPECT_EQ(only<ShapeRect>(R"({"ty":"rc","p":{"k":0},"s":{"k":0},"r":{"k":0}})").r, prop(0));
  EXPECT_EQ(only<ShapePath>(R"({"ty":"sh","ks":{"k":0},"d":3})").d, 3);
  const ShapePath path = only<ShapePath>(R"(["sh","outline",{"k":0}])");
  EXPECT_EQ(path.nm, "outline");
  EXPECT_EQ(path.d, 1);
  const ShapePolystar star = only<ShapePolystar>(R"({"ty":"sr","sy":2,"p":{"k":0},"pt":{"k":5},"or":{"k":9}})");
  EXPECT_EQ(star.sy, 2);
  EXPECT_FALSE(star.ir);
  EXPECT_FALSE(star.is);
  // "or" is a reserved word in C++, so the member for that key is named or_.
  EXPECT_EQ(star.or_, prop(9));
  EXPECT_EQ(only<ShapePolystar>(R"({"ty":"sr","p":{"k":0},"pt":{"k":5},"or":{"k":9}})").sy, 1);
}

TEST(LottieShapes, SolidPaints) {
  // Integer fields such as "r" and "lc" go by how the number is written: 2.0 fails. A fill may
  // stop after "o", since "r" has a default, but a stroke has to write its eighth element even
  // when it is null: seven elements report length 7.
  const std::vector<MessageCase> cases{
      {R"({"ty":"fl","c":{"k":[1,0,0,1]}})", "missing field `o`"},
      {R"({"ty":"fl","o":{"k":100}})", "missing field `c`"},
      {R"({"ty":"fl","c":{"k":0},"o":{"k":0},"r":2.5})", "invalid type: floating point `2.5`, expected i32"},
      {R"(["fl"])", "invalid length 1, expected struct ShapeFill with 4 elements"},
      {R"(["fl", "f", {"k":0}, {"k":0}])", ""},
      {R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1},"w":{"k":2}})", "duplicate field `w`"},
      {R"({"ty":"st","c":{"k":0},"o":{"k":0}})", "missing field `w`"},
      {R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1},"lc":2.0})", "invalid type: floating point `2.0`, expected i32"},
      {R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1},"ml":"4"})", "invalid type: string \"4\", expected f32"},
      {R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1},"d":{"n":"d"}})", "invalid type: map, expected a sequence"},
      {R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1},"d":[5]})", "invalid type: integer `5`, expected struct DashItem"},
      {R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1},"d":[{"v":{"k":3}}]})", "missing field `n`"},
      {R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1},"d":[{"n":"d"}]})", "missing field `v`"},
      {R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1},"d":[["d"]]})", "invalid length 1, expected struct DashItem with 2 elements"},
      {R"(["st", "s", {"k":0}, {"k":0}, {"k":1}, 1, 1, 4])", "invalid length 7, expected struct ShapeStroke with 8 elements"},
  };
  expect_messages(cases, document_with_shape);

  EXPECT_EQ(only<ShapeFill>(R"({"ty":"fl","c":{"k":0},"o":{"k":0}})").r, 1);
  EXPECT_EQ(only<ShapeFill>(R"({"ty":"fl","c":{"k":0},"o":{"k":0},"r":2})").r, 2);
  const ShapeStroke plain = only<ShapeStroke>(R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1}})");
  EXPECT_EQ(plain.lc, 1);
  EXPECT_EQ(plain.lj, 1);
  EXPECT_EQ(plain.ml, 0.0f);
  EXPECT_FALSE(plain.d);
  EXPECT_FALSE(only<ShapeStroke>(R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1},"d":null})").d);
  // An empty list is kept as a present list with no items, distinct from the null and the absent
  // key, which leave d unset.
  EXPECT_EQ(only<ShapeStroke>(R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1},"d":[]})").d,
            std::vector<DashItem>{});
  EXPECT_EQ(only<ShapeStroke>(R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1},"ml":4})").ml, 4.0f);
  EXPECT_EQ(only<ShapeStroke>(R"({"ty":"st","c":{"k":0},"o":{"k":0},"w":{"k":1},"d":[{"n":"x","v":{"k":3}}]})").d,
            (std::vector<DashItem>{{"x", prop(3)}}));
  EXPECT_FALSE(only<ShapeStroke>(R"(["st", "s", {"k":0}, {"k":0}, {"k":1}, 1, 1, 4, null])").d);
}

TEST(LottieShapes, GradientPaints) {
  // Both fragments lack their braces and one required key, "o" for the fill and "w" for the
  // stroke. The uses below append the rest, or close them as they are to get the fault.
  const std::string fill = R"("ty":"gf","s":{"k":[0,0]},"e":{"k":[100,0]},"g":{"p":2,"k":{"k":[0,1,0,0,1,0,0,1]}})";
  const std::string stroke = R"("ty":"gs","s":{"k":0},"e":{"k":0},"g":{"p":2,"k":{"k":[]}},"o":{"k":100})";
  // A repeated key is noticed before its second value is read: {"p":3} has no "k", yet the message
  // is about the duplicate "g". In the same way a second "nm" is reported ahead of the absent "s".
  // Neither element of the gradient record has a default, so [] reports length 0 and [2] length 1.
  const std::vector<MessageCase> cases{
      {"{" + fill + "}", "missing field `o`"},
      {R"({"ty":"gf","e":{"k":0},"g":{"p":2,"k":{"k":[]}}})", "missing field `s`"},
      {"{" + stroke + "}", "missing field `w`"},
      {"{" + stroke + R"(,"w":{"k":1},"lc":2.0})", "invalid type: floating point `2.0`, expected i32"},
      {"{" + fill + R"(,"o":{"k":1},"g":{"p":3}})", "duplicate field `g`"},
      {R"({"ty":"gf","s":{"k":0},"e":{"k":0},"o":{"k":1},"g":{"p":3}})", "missing field `k`"},
      {R"({"ty":"gf","s":{"k":0},"e":{"k":0},"o":{"k":1},"g":{"k":{"k":[]}}})", "missing field `p`"},
      {R"({"ty":"gf","s":{"k":0},"e":{"k":0},"o":{"k":1},"g":null})", "invalid type: null, expected struct GradientColors"},
      {R"({"ty":"gf","s":null,"e":{"k":0},"o":{"k":1},"g":{"p":1,"k":{"k":0}}})", "invalid type: null, expected struct AnimatedProperty"},
      {R"({"ty":"gf","s":{"k":0},"e":{"k":0},"o":{"k":1},"g":[]})", "invalid length 0, expected struct GradientColors with 2 elements"},
      {R"({"ty":"gf","s":{"k":0},"e":{"k":0},"o":{"k":1},"g":[2]})", "invalid length 1, expected struct GradientColors with 2 elements"},
      {R"(["gf", "g", 1])", "invalid length 2, expected struct ShapeGradientFill with 7 elements"},
      {R"({"ty":"gf","nm":"a","nm":"b"})", "duplicate field `nm`"},
  };
  expect_messages(cases, document_with_shape);

  const ShapeGradientFill gf = only<ShapeGradientFill>("{" + fill + R"(,"o":{"k":100}})");
  EXPECT_EQ(gf.nm, "");
  EXPECT_EQ(gf.t, 1);
  EXPECT_EQ(gf.r, 1);
  EXPECT_EQ(gf.g.p, 2);
  EXPECT_EQ(gf.g.k.k.get(), json::parse("[0,1,0,0,1,0,0,1]"));
  EXPECT_EQ(only<ShapeGradientFill>("{" + fill + R"(,"o":{"k":100},"t":3})").t, 3);
  // The "d" list passes on a gradient stroke, although a plain stroke rejects a number in it.
  const ShapeGradientStroke gs = only<ShapeGradientStroke>("{" + stroke + R"(,"w":{"k":1},"ml":4.5,"d":[1]})");
  EXPECT_EQ(gs.lc, 1);
  EXPECT_EQ(gs.lj, 1);
  EXPECT_EQ(gs.ml, 4.5f);
  EXPECT_EQ(only<ShapeGradientStroke>("{" + stroke + R"(,"w":{"k":1}})").ml, 0.0f);
}

TEST(LottieShapes, Modifiers) {
  // A transform's properties may be null, but the "tr" of a repeater may not; an empty object is
  // enough for it. Surplus elements are counted without the tag, so ["mm", "m", 2, 3] has length 3
  // against 2.
  const std::vector<MessageCase> cases{
      {R"({"ty":"tr","r":45})", "invalid type: integer `45`, expected struct AnimatedProperty"},
      {R"({"ty":"tr","sk":{"k":0},"sk":{"k":1}})", "duplicate field `sk`"},
      {R"(["tr", "t", null])", "invalid length 2, expected struct ShapeTransform with 8 elements"},
      {R"({"ty":"tm","s":{"k":0},"e":{"k":100}})", "missing field `o`"},
      {R"(["tm", "t", {"k":0}])", "invalid length 2, expected struct ShapeTrim with 5 elements"},
      {R"({"ty":"rp","c":{"k":3},"o":{"k":0}})", "missing field `tr`"},
      {R"({"ty":"rp","tr":{},"o":{"k":0}})", "missing field `c`"},
      {R"({"ty":"rp","c":{"k":3},"o":{"k":0},"tr":null})", "invalid type: null, expected struct ShapeTransform"},
      {R"({"ty":"rp","c":{"k":3},"o":{"k":0},"tr":{"r":1}})", "invalid type: integer `1`, expected struct AnimatedProperty"},
      {R"({"ty":"mm","mm":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"(["mm", "m", 2, 3])", "invalid length 3, expected struct ShapeMerge with 2 elements"},
      {R"({"ty":"rd"})", "missing field `r`"},
      {R"(["rd", "r"])", "invalid length 1, expected struct ShapeRoundCorners with 2 elements"},
  };
  expect_messages(cases, document_with_shape);

  EXPECT_EQ(only<ShapeTransform>(R"({"ty":"tr"})"), ShapeTransform{});
  const ShapeTransform tr = only<ShapeTransform>(R"({"ty":"tr","o":null,"s":{"k":[50,50]}})");
  EXPECT_FALSE(tr.o);
  EXPECT_EQ(tr.s, prop(json{50, 50}));
  EXPECT_EQ(only<ShapeTrim>(R"({"ty":"tm","s":{"k":0},"e":{"k":100},"o":{"k":0}})").m, 1);
  // The nested transform is read without a tag of its own.
  EXPECT_EQ(only<ShapeRepeater>(R"({"ty":"rp","c":{"k":3},"o":{"k":0},"tr":{}})").tr, ShapeTransform{});
  EXPECT_EQ(only<ShapeMerge>(R"({"ty":"mm"})").mm, 1);
  EXPECT_EQ(only<ShapeMerge>(R"({"ty":"mm","mm":4})").mm, 4);
  EXPECT_EQ(only<ShapeMerge>(R"(["mm"])"), ShapeMerge{});
  EXPECT_EQ(only<ShapeRoundCorners>(R"({"ty":"rd","r":{"k":10}})").r, prop(10));
}

TEST(LottieShapes, TagsAndGroups) {
  // One bad item fails the whole read: the second of three without "ty", or an ellipse three
  // groups down without "p". An unknown tag in the array form allows no further elements, so
  // ["zz", 1] fails while ["zz"] passes below. A number as tag fails directly in a layer; within
  // "it" it may be neither negative nor written as a float.
  const std::vector<MessageCase> cases{
      {R"({"ty":"sh"})", "missing field `ks`"},
      {R"({"nm":"a"})", "missing field `ty`"},
      {R"({"ty":"gr","ty":"gr"})", "duplicate field `ty`"},
      {R"({"ty":"gr","nm":"a","nm":"b"})", "duplicate field `nm`"},
      {R"({"ty":4})", "invalid type: integer `4`, expected variant identifier"},
      {R"({"ty":"gr","it":[{"ty":-1}]})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"ty":"gr","it":[{"ty":1.0}]})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"ty":"gr","it":[{"ty":null}]})", "invalid type: null, expected variant identifier"},
      {R"({"ty":"gr","it":null})", "invalid type: null, expected a sequence"},
      {R"({"ty":"gr","it":[{"ty":"fl","c":{"k":0},"o":{"k":0}},{"nm":"x"},{"ty":"mm"}]})", "missing field `ty`"},
      {R"({"ty":"gr","it":[5]})", "invalid type: integer `5`, expected internally tagged enum LottieShape"},
      {R"({"ty":"gr","it":[{"ty":"gr","it":[{"ty":"gr","it":[{"ty":"el"}]}]}]})", "missing field `p`"},
      {R"([])", "missing field `ty`"},
      {R"(["zz", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(null)", "invalid type: null, expected internally tagged enum LottieShape"},
      {R"("gr")", "invalid type: string \"gr\", expected internally tagged enum LottieShape"},
      {R"({"ty":"gr","bm":"x"})", "invalid type: string \"x\", expected i32"},
      {R"({"ty":"gr","zz":1,"zz":2})", ""},  // a repeated key no record knows
  };
  expect_messages(cases, document_with_shape);

  // With the tag at the end, the keys before it have to be kept until the record kind is known;
  // both orders must give equal records.
  const ShapeEllipse last = only<ShapeEllipse>(R"({"nm":"e","p":{"k":[1,2]},"s":{"k":[3,4]},"ty":"el"})");
  const ShapeEllipse first = only<ShapeEllipse>(R"({"ty":"el","nm":"e","p":{"k":[1,2]},"s":{"k":[3,4]}})");
  EXPECT_EQ(last, first);
  EXPECT_EQ(last.nm, "e");
  EXPECT_EQ(only<ShapeFill>(R"({"nm":"f","c":{"k":0},"o":{"k":0},"ty":"fl"})").nm, "f");
  EXPECT_EQ(only<ShapeGroup>(R"({"ty":"gr"})"), ShapeGroup{});
  EXPECT_EQ(only<ShapeGroup>(R"(["gr"])"), ShapeGroup{});
  EXPECT_EQ(only<ShapeGroup>(R"({"ty":"gr","it":[]})"), ShapeGroup{});
  // Tags match exactly, with no change of case and no trimming: "GR" and "el " are unknown, which
  // is a valid outcome and no fault.
  for (const char* unknown : {R"({"ty":"zz","a":[{"b":{}}],"c":"x"})", R"({"ty":"GR"})", R"({"ty":"el "})", R"(["zz"])"})
    EXPECT_TRUE(std::holds_alternative<UnknownShape>(only_shape(unknown).value)) << unknown;
  // An ellipse record has no place for "hd", so a shape with it compares equal to one without.
  EXPECT_EQ(only<ShapeEllipse>(R"({"ty":"el","hd":true,"p":{"k":0},"s":{"k":0}})"), only<ShapeEllipse>(R"({"ty":"el","p":{"k":0},"s":{"k":0}})"));

  // Numbers pick by number inside a group's "it" only.
  const ShapeGroup numbered = only<ShapeGroup>(R"({"ty":"gr","it":[{"ty":3,"p":{"k":0},"s":{"k":0}},{"ty":14},{"ty":99}]})");
  ASSERT_EQ(numbered.it.size(), 3u);
  // 3 picks the ellipse, 14 is the position of the unknown kind, and 99, beyond the last position,
  // lands on unknown too.
  EXPECT_TRUE(std::holds_alternative<ShapeEllipse>(numbered.it[0].value));
  EXPECT_TRUE(std::holds_alternative<UnknownShape>(numbered.it[1].value));
  EXPECT_TRUE(std::holds_alternative<UnknownShape>(numbered.it[2].value));

  const ShapeGroup nested = only<ShapeGroup>(R"({"ty":"gr","nm":"1","it":[{"ty":"gr","it":[{"ty":"gr","bm":2,"it":[{"ty":"mm"}]}]}]})");
  const auto& two = std::get<ShapeGroup>(nested.it.at(0).value);
  const auto& three = std::get<ShapeGroup>(two.it.at(0).value);
  EXPECT_EQ(three.bm, 2);
  EXPECT_EQ(three.it, (std::vector<LottieShape>{{ShapeMerge{}}}));

  // Names map to positions in the variant. The match is exact, so "Rd" gives 14, the position of
  // an unknown shape.
  EXPECT_EQ(shape_tag_from_str("rd"), 13u);
  EXPECT_EQ(shape_tag_from_str("Rd"), 14u);
  // A number works as a tag here as in a group's "it"; a layer's own list rejects it.
  EXPECT_EQ(read_shape_items(json::parse(R"([{"ty":3,"p":{"k":0},"s":{"k":0}}])")).value().size(), 1u);
  EXPECT_EQ(read_shape_item(json::parse(R"({"ty":"zz"})")).value(), LottieShape{UnknownShape{}});
  // The fill reader is called without a tag and does not ask for one; the first thing it misses is
  // "o".
  EXPECT_EQ(read_shape_fill(json::parse(R"({"c":{"k":0}})")).error(), "missing field `o`");
}

}  // namespace
