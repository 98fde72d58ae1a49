#pragma once
// A value shared by a frame and the loading tasks of one thread, with a run-time
// borrow check: any number of shared borrows, or one exclusive borrow. A conflicting borrow
// is a programming fault and aborts, so a query can never observe a change half made.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace tarvel::utils {

template <class T>
class SharedCell {
 public:
  template <class... Args>
  explicit SharedCell(Args&&... args) : value_(std::forward<Args>(args)...) {}
  SharedCell(const SharedCell&) = delete;
  SharedCell& operator=(const SharedCell&) = delete;

  class Ref {
   public:
    explicit Ref(const SharedCell& cell) : cell_(&cell) {
      if (cell.state_ < 0) fail("shared borrow while borrowed exclusively");
      ++cell.state_;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { --cell_->state_; }
    const T& operator*() const { return cell_->value_; }
    const T* operator->() const { return &cell_->value_; }

   private:
    const SharedCell* cell_;
  };

  class RefMut {
   public:
    explicit RefMut(SharedCell& cell) : cell_(&cell) {
      if (cell.state_ != 0) fail("exclusive borrow while borrowed");
      cell.state_ = -1;
    }
    RefMut(const RefMut&) = delete;
    RefMut& operator=(const RefMut&) = delete;
    ~RefMut() { cell_->state_ = 0; }
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }

   private:
    SharedCell* cell_;
  };

  Ref borrow() const { return Ref(*this); }
  RefMut borrow_mut() { return RefMut(*this); }
  // Whether a borrow of either kind is held right now.
  bool borrowed() const { return state_ != 0; }

 private:
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "SharedCell: %s\n", what);
    std::abort();
  }

  T value_;
  mutable int state_ = 0;  // >0 shared borrows, -1 exclusive
};

template <class T>
using Shared = std::shared_ptr<SharedCell<T>>;

template <class T, class... Args>
Shared<T> make_shared_cell(Args&&... args) {
  return std::make_shared<SharedCell<T>>(std::forward<Args>(args)...);
}

}  // namespace tarvel::utils
