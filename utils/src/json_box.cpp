/*
 * Holds a JSON value behind a pointer, with deep copies and cheap moves. An empty box reads as
 * JSON null and allocates nothing until someone asks for write access or stores a value.
 */
#include "tarvel/utils/json_box.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_equal.hpp"

namespace tarvel::utils {
namespace {

// Shared by the empty boxes, so a const read can return a reference without allocating.
const nlohmann::json& null_json() {
  static const nlohmann::json kNull;
  return kNull;
}

}  // namespace

JsonBox::JsonBox() = default;
JsonBox::JsonBox(nlohmann::json value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
JsonBox::JsonBox(const JsonBox& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}
JsonBox::JsonBox(JsonBox&& other) noexcept = default;
JsonBox& JsonBox::operator=(const JsonBox& other) {
  // The copy is made before the old value is released, so a failed allocation leaves the box
  // unchanged.
  if (this != &other) value_ = other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr;
  return *this;
}
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept = default;
JsonBox::~JsonBox() = default;

const nlohmann::json& JsonBox::get() const { return value_ ? *value_ : null_json(); }

nlohmann::json& JsonBox::get() {
  if (!value_) value_ = std::make_unique<nlohmann::json>();
  return *value_;
}

nlohmann::json JsonBox::take() {
  if (!value_) return nullptr;
  nlohmann::json out = std::move(*value_);
  // A moved-from value is dropped, so the box is empty again.
  value_.reset();
  return out;
}

// Compares through get(), so an empty box equals one holding null.
bool operator==(const JsonBox& a, const JsonBox& b) { return json_strict_equal(a.get(), b.get()); }

}  // namespace tarvel::utils
