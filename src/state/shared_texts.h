#pragma once
// A list of texts that copies share: copying costs a pointer however many and long they are, so
// every frame's copy of the shared record leaves a server's megabytes of news where they are.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ombrel {

// Never changed in place: a new list is assigned whole. Compares by value.
class SharedTexts {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  SharedTexts() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a list of texts stands for its texts
  SharedTexts(std::vector<std::string> texts)
      : texts_(texts.empty() ? nullptr
                             : std::make_shared<const std::vector<std::string>>(std::move(texts))) {
  }
  SharedTexts(std::initializer_list<std::string> texts)
      : SharedTexts(std::vector<std::string>(texts)) {}

  [[nodiscard]] const std::vector<std::string>& texts() const {
    static const std::vector<std::string> none;
    return texts_ ? *texts_ : none;
  }
  [[nodiscard]] std::size_t size() const { return texts().size(); }
  [[nodiscard]] bool empty() const { return texts().empty(); }
  [[nodiscard]] const std::string& operator[](std::size_t i) const { return texts()[i]; }
  [[nodiscard]] const_iterator begin() const { return texts().begin(); }
  [[nodiscard]] const_iterator end() const { return texts().end(); }

  // The same list, not just equal texts: nothing can have changed between the two.
  [[nodiscard]] bool shares_with(const SharedTexts& other) const { return texts_ == other.texts_; }

  friend bool operator==(const SharedTexts& a, const SharedTexts& b) {
    return a.shares_with(b) || a.texts() == b.texts();
  }
  friend bool operator==(const SharedTexts& a, const std::vector<std::string>& b) {
    return a.texts() == b;
  }

 private:
  std::shared_ptr<const std::vector<std::string>> texts_;  // null while empty
};

}  // namespace ombrel
