#pragma once
// An optional value kept on the heap: one pointer wide when absent. For a member that is rarely
// present in a record held by the hundred thousand (std::optional would widen every record by
// the whole value). Copies are deep, so it behaves as a value.

#include <memory>
#include <optional>
#include <utility>

namespace ombrel {

template <class T>
class HeapOptional {
 public:
  HeapOptional() = default;
  HeapOptional(std::nullopt_t) {}                                           // NOLINT: as optional
  HeapOptional(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: as optional
  HeapOptional(const HeapOptional& other) : value_(copy(other)) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(const HeapOptional& other) {
    if (this != &other) value_ = copy(other);
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  ~HeapOptional() = default;

  [[nodiscard]] bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  void reset() { value_.reset(); }

  // Like std::optional's: only on a value that is there.
  [[nodiscard]] T& operator*() { return *value_; }
  [[nodiscard]] const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

  friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }

 private:
  static std::unique_ptr<T> copy(const HeapOptional& other) {
    return other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
  }

  std::unique_ptr<T> value_;
};

}  // namespace ombrel
