#pragma once
// A JSON value held by pointer so that records in public headers can own JSON values while
// including only nlohmann/json_fwd.hpp. Copying copies the value; a default or moved-from box
// reads as null. A lent box reads a value it does not own until it is changed, taken or copied,
// which first copies the value into a box of its own.

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace tarvel::utils {

class JsonBox {
 public:
  JsonBox();
  JsonBox(nlohmann::json value);  // NOLINT: implicit on purpose, a box stands in for its value
  // Reads `value` where it lies: it must outlive the box and not change while the box lends it.
  static JsonBox lent(const nlohmann::json& value);
  JsonBox(const JsonBox& other);
  JsonBox(JsonBox&& other) noexcept;
  JsonBox& operator=(const JsonBox& other);
  JsonBox& operator=(JsonBox&& other) noexcept;
  ~JsonBox();

  const nlohmann::json& get() const;
  nlohmann::json& get();
  // Moves the value out; the box reads as null afterwards.
  nlohmann::json take();

 private:
  std::unique_ptr<nlohmann::json> value_;
  const nlohmann::json* lent_ = nullptr;  // read while value_ is null
};

// Strict equality (json_strict_equal): 1 and 1.0 differ.
bool operator==(const JsonBox& a, const JsonBox& b);

}  // namespace tarvel::utils
