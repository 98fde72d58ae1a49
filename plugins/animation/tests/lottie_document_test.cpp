// The document, asset, layer and transform records read straight from the text: required keys,
// value types, array forms, the nesting budget, trailing text and the position of a fault.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "lottie_test_support.hpp"

namespace {

using namespace tarvel::plugin_animation::lottie;
using lottie_test::cause;
using lottie_test::document_with_layer;
using nlohmann::json;

// Feeds texts to parse_lottie_animation and compares the outcome, mostly through tables that pair
// a text with the message it should give, an empty message meaning a successful read. Many of the
// texts grow from one good document: with() inserts members before its closing brace, and
// document_with_layer wraps a single layer. The tables compare what cause() returns, while the
// line and column at the end of a message are checked separately, through error() itself.
const std::string kSixKeys = R"({"v":"5.7.4","fr":30,"ip":0,"op":60,"w":512,"h":512})";

// The six-key document with `extra` members added inside its braces.
std::string with(const std::string& extra) { return kSixKeys.substr(0, kSixKeys.size() - 1) + "," + extra + "}"; }

using lottie_test::MessageCase;

TEST(LottieDocument, TheSixRequiredKeysMakeADocument) {
  auto r = parse_lottie_animation(kSixKeys);
  ASSERT_TRUE(r) << r.error();
  // Fields not set here keep their defaults, so the comparison also checks what the reader leaves
  // for absent keys.
  LottieAnimation want;
  want.v = "5.7.4";
  want.fr = 30;
  want.op = 60;
  want.w = want.h = 512;
  EXPECT_EQ(*r, want);
  // In the array form the values follow the record's field order; the four after "h" have defaults
  // and may be left off.
  EXPECT_EQ(parse_lottie_animation(R"(["5.7.4", 29.97, 0, 60, 512.0, 512])").value().fr, 29.97f);
}

TEST(LottieDocument, DocumentFaults) {
  // With the 5 containers around it, 122 brackets make a nesting of 127, the deepest that passes;
  // one more reaches 128 and fails.
  const std::string deep_ok = std::string(122, '[') + std::string(122, ']');
  const std::string deep_bad = std::string(123, '[') + std::string(123, ']');
  // Some rows have more than one fault to find: the second lacks both "fr" and "h" and names the
  // first in field order. Unknown keys such as "markers" are skipped, but their values must still
  // be valid JSON, so "zz":1e999 fails. Integers are not converted from 0.0 or 1e2, though both
  // are whole.
  const std::vector<MessageCase> cases{
      {R"({"v":"5.7.4","fr":30,"ip":0,"op":60,"h":512})", "missing field `w`"},
      {R"({"v":"5.7.4","ip":0,"op":60,"w":512})", "missing field `fr`"},
      {R"({"V":"5.7.4","fr":30,"ip":0,"op":60,"w":512,"h":512})", "missing field `v`"},
      {R"({"v":"5.7.4","fr":"30","ip":0,"op":60,"w":512,"h":512})", "invalid type: string \"30\", expected f32"},
      {with(R"("ddd":0.0)"), "invalid type: floating point `0.0`, expected i32"},
      {with(R"("ddd":false)"), "invalid type: boolean `false`, expected i32"},
      {with(R"("ddd":1e2)"), "invalid type: floating point `100.0`, expected i32"},
      {with(R"("w":1)"), "duplicate field `w`"},
      {with(R"("markers":[{"tm":1}],"fonts":{"list":[]},"chars":null)"), ""},
      {with(R"("layers":null)"), "invalid type: null, expected a sequence"},
      {with(R"("assets":[{"p":"img.png","w":10}])"), "missing field `id`"},
      {with(R"("assets":[{"id":"image_0","p":"img.png"}])"), ""},
      {with(R"("assets":[["comp_0"]])"), ""},
      {with(R"("assets":[5])"), "invalid type: integer `5`, expected struct LottieAsset"},
      {kSixKeys + "  \n\t\r", ""},
      {kSixKeys + " {}", "trailing characters"},
      {"\xEF\xBB\xBF" + kSixKeys, "expected value"},
      {"", "EOF while parsing a value"},
      {"5", "invalid type: integer `5`, expected struct LottieAnimation"},
      {R"(["5.7.4", 30, 0, 60, 512])", "invalid length 5, expected struct LottieAnimation with 10 elements"},
      {R"(["5.7.4", 30, 0, 60, 512, 512, "", 0, [], [], 1])", "trailing characters"},
      {R"({"v":"5.7.4",})", "trailing comma"},
      {R"({"v":"5.7.4" "fr":30})", "expected `,` or `}`"},
      {R"({"v":"5.7.4","fr":30)", "EOF while parsing an object"},
      {with(R"("zz":[1,{"a":[}]])"), "expected value"},
      {with(R"("zz":"\x")"), "invalid string"},
      {with(R"("zz":1e999)"), "invalid number"},
      // The document, the layer list, the layer, "ks", "a" and "k" hold 5 containers.
      {document_with_layer(R"({"ty":4,"ks":{"a":{"k":)" + deep_ok + "}}}"), ""},
      {document_with_layer(R"({"ty":4,"ks":{"a":{"k":)" + deep_bad + "}}}"), "recursion limit exceeded"},
  };
  for (const MessageCase& c : cases) EXPECT_EQ(cause(c.text), c.message) << c.text;
}

TEST(LottieDocument, LayerFaults) {
  std::string shapes = R"([{"ty":"fl","c":{"k":0},"o":{"k":0}}])";
  // The index fields are unsigned, so -1 fails there, while "tt" is signed and takes it. In the
  // array form, the number after "invalid length" is the index of the first absent element without
  // a default: [0, 1, 4] fills 0 to 2, "nm" at 3 has a default, and "hd" at 4 does not. A null
  // counts as given, so seven nulls make a whole transform.
  const std::vector<MessageCase> cases{
      {R"({"ks":{}})", "missing field `ty`"},
      {R"({"ty":4})", "missing field `ks`"},
      {R"({})", "missing field `ty`"},
      {R"({"ty":4,"ks":{},"ind":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"ty":4,"ks":{},"parent":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"ty":4,"ks":{},"tt":-1})", ""},
      {R"({"ty":4,"ks":{},"hd":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"ty":4,"ks":{},"hd":nul})", "expected ident"},
      {R"({"ty":5,"ks":{},"ef":[{"ty":5}]})", ""},
      {R"({"ty":4,"ks":{},"shapes":[null]})", "invalid type: null, expected internally tagged enum LottieShape"},
      {R"({"ty":4,"ks":{},"shapes":["gr"]})", "invalid type: string \"gr\", expected internally tagged enum LottieShape"},
      {R"({"ty":4,"ks":{},"shapes":[{"ty":3}]})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"ty":4,"ks":{},"shapes":[["gr"], {"ty":"gr"}]})", ""},
      {R"({"ty":4,"ks":5})", "invalid type: integer `5`, expected struct LottieTransform"},
      {R"({"ty":4,"ks":{"p":{"k":0},"zz":[1]}})", ""},
      {R"({"ty":4,"ks":{"p":5}})", "invalid type: integer `5`, expected struct AnimatedProperty"},
      {R"({"ty":4,"ks":[null,null,null]})", "invalid length 3, expected struct LottieTransform with 7 elements"},
      {R"({"ty":4,"ks":[null,null,null,null,null,null,null]})", ""},
      {R"({"ty":4.0,"ks":{}})", "invalid type: floating point `4.0`, expected i32"},
      {R"({"ty":"4","ks":{}})", "invalid type: string \"4\", expected i32"},
      {R"([0, 1, 4])", "invalid length 4, expected struct LottieLayer with 21 elements"},
      {R"({"ty":4,"ks":{},"refId":null,"sc":"#ff0000","sw":10,"sh":null})", ""},
      {R"({"ty":4,"ks":{},"sw":"10"})", "invalid type: string \"10\", expected f32"},
      {R"(7)", "invalid type: integer `7`, expected struct LottieLayer"},
  };
  for (const MessageCase& c : cases) EXPECT_EQ(cause(document_with_layer(c.text)), c.message) << c.text;
}

TEST(LottieDocument, LayersReadByKeyOrByPositionAlike) {
  // All 21 fields are written in both texts with matching values, so a position read into the
  // wrong field can show up as a difference.
  const std::string by_key =
      R"({"ddd":0,"ind":3,"ty":4,"nm":"L","hd":false,"parent":1,"sr":1,"ks":{"o":{"k":100}},"ao":0,"ip":0,"op":60,)"
      R"("st":0,"bm":0,"tt":1,"td":null,"tp":2,"shapes":[["mm"]],"refId":"comp_0","sc":"#fff","sw":10,"sh":20})";
  const std::string by_position =
      R"([0, 3, 4, "L", false, 1, 1, {"o":{"k":100}}, 0, 0, 60, 0, 0, 1, null, 2, [["mm"]], "comp_0", "#fff", 10, 20])";
  auto a = parse_lottie_animation(document_with_layer(by_key));
  auto b = parse_lottie_animation(document_with_layer(by_position));
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->layers, b->layers);
  const LottieLayer& layer = a->layers.at(0);
  EXPECT_EQ(layer.ind, 3u);
  EXPECT_EQ(layer.hd, false);
  EXPECT_EQ(layer.tp, 2u);
  // The null given for "td" reads as no value, not as 0.
  EXPECT_FALSE(layer.td);
  EXPECT_EQ(layer.refId, "comp_0");
  EXPECT_EQ(layer.sh, 20.0f);
  EXPECT_EQ(layer.shapes, (std::vector<LottieShape>{{ShapeMerge{}}}));

  auto plain = parse_lottie_animation(document_with_layer(R"({"ty":4,"ks":{},"hd":null})"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->layers[0].hd);
  EXPECT_EQ(plain->layers[0].sr, 1.0f);
  EXPECT_EQ(plain->layers[0].ks, LottieTransform{});
}

TEST(LottieDocument, AFaultNamesItsLineAndColumn) {
  // Lines and columns count from 1: after the newline and two spaces, the x is in column 3.
  EXPECT_EQ(parse_lottie_animation(kSixKeys + "\n  x").error(), "trailing characters at line 2 column 3");
  // The 1 is the sixth character of the text, so the column points at the value and not at the
  // key.
  EXPECT_EQ(parse_lottie_animation("{\"v\":1}").error(), "invalid type: integer `1`, expected a string at line 1 column 6");
}

TEST(LottieDocument, AnUnknownKeyIsSkippedAtAnyDepthWithoutTheBudget) {
  // A million nested arrays would overflow a recursive skip.
  const std::size_t depth = 1'000'000;
  // The nesting limit that stops "k" at 127 does not apply here, as the value is skipped and not
  // kept.
  const std::string deep = with("\"zz\":" + std::string(depth, '[') + std::string(depth, ']'));
  EXPECT_EQ(cause(deep), "");
  const std::string open = kSixKeys.substr(0, kSixKeys.size() - 1) + ",\"zz\":" + std::string(depth, '[');
  EXPECT_EQ(cause(open), "EOF while parsing a value");
  // After the first brace a key has to follow, so the second brace is already the fault, whatever
  // the depth.
  EXPECT_EQ(cause(with("\"zz\":" + std::string(depth, '{'))), "key must be a string");
}

}  // namespace
