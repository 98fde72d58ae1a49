#pragma once
// Small documents around one layer, one transform property or one shape item, and the reader's
// message without its position.
#include <string>

#include "tarvel/plugins/animation/lottie/reader.hpp"

namespace lottie_test {

struct MessageCase {
  std::string text;
  std::string message;  // empty: reads
};

inline std::string document_with_layer(const std::string& layer) {
  return R"({"v":"5.7.4","fr":30,"ip":0,"op":60,"w":512,"h":512,"layers":[)" + layer + "]}";
}
inline std::string document_with_shape(const std::string& shape) {
  return document_with_layer(R"({"ty":4,"ks":{},"shapes":[)" + shape + "]}");
}
inline std::string document_with_property(const std::string& property) {
  return document_with_layer(R"({"ty":4,"ks":{"a":)" + property + "}}");
}

// The message of a failed read without " at line … column …"; empty when the read succeeded.
inline std::string cause(const std::string& text) {
  auto r = tarvel::plugin_animation::lottie::parse_lottie_animation(text);
  if (r) return {};
  const auto at = r.error().rfind(" at line ");
  return at == std::string::npos ? r.error() : r.error().substr(0, at);
}

}  // namespace lottie_test
