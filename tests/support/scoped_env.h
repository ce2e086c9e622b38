#pragma once
// Environment variables set (or unset) for one scope, the earlier values put back at its end,
// so one test's settings never leak into the next.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrel::test {

class ScopedEnv {
 public:
  // Name and value; no value unsets the variable.
  using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;

  ScopedEnv(std::string name, const std::optional<std::string>& value);
  explicit ScopedEnv(const Values& values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(std::string name, const std::optional<std::string>& value);
  void restore() noexcept;

  Values saved_;  // in the order set; restored in reverse
};

}  // namespace ombrel::test
