/*
 * Keeps one JSON value that is owned, lent from elsewhere or absent; absent reads as null, and
 * mutable access turns every box into an owner.
 */
#include "tarvel/utils/json_box.hpp"

#include <utility>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_equal.hpp"

namespace tarvel::utils {
namespace {

const nlohmann::json& null_json() {
  static const nlohmann::json kNull;
  return kNull;
}

}  // namespace

JsonBox::JsonBox() = default;
JsonBox::JsonBox(nlohmann::json value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
// Stores only the address, so `value` must outlive the loan, including one passed on by a move.
JsonBox JsonBox::lent(const nlohmann::json& value) {
  JsonBox box;
  box.lent_ = &value;
  return box;
}
// Copying a lent box clones the value, so the copy doesn't depend on the lender; an empty box
// stays empty.
JsonBox::JsonBox(const JsonBox& other)
    : value_(other.value_ || other.lent_ ? std::make_unique<nlohmann::json>(other.get()) : nullptr) {}
// A plain copy of the raw pointer would leave the source still lent.
JsonBox::JsonBox(JsonBox&& other) noexcept
    : value_(std::move(other.value_)), lent_(std::exchange(other.lent_, nullptr)) {}
JsonBox& JsonBox::operator=(const JsonBox& other) {
  if (this != &other) {
    value_ = other.value_ || other.lent_ ? std::make_unique<nlohmann::json>(other.get()) : nullptr;
    lent_ = nullptr;
  }
  return *this;
}
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept {
  if (this != &other) {
    value_ = std::move(other.value_);
    lent_ = std::exchange(other.lent_, nullptr);
  }
  return *this;
}
JsonBox::~JsonBox() = default;

const nlohmann::json& JsonBox::get() const { return value_ ? *value_ : lent_ ? *lent_ : null_json(); }

nlohmann::json& JsonBox::get() {
  // Clones before handing out a mutable reference, so writes never reach the lender.
  if (!value_) value_ = lent_ ? std::make_unique<nlohmann::json>(*lent_) : std::make_unique<nlohmann::json>();
  lent_ = nullptr;
  return *value_;
}

// Leaves the box empty: a second call gives null.
nlohmann::json JsonBox::take() {
  if (!value_) return lent_ ? nlohmann::json(*std::exchange(lent_, nullptr)) : nlohmann::json(nullptr);
  nlohmann::json out = std::move(*value_);
  value_.reset();
  return out;
}

bool operator==(const JsonBox& a, const JsonBox& b) { return json_strict_equal(a.get(), b.get()); }

}  // namespace tarvel::utils
