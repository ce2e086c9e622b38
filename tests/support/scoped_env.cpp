/*
 * Changes environment variables and remembers what each one held, so that the destructor can undo
 * it. Both constructors go through one step that reads the old value, sets the new one and records
 * the pair. The environment belongs to the whole process, so other threads see the change too.
 */
#include "support/scoped_env.h"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>

namespace ombrel::test {

namespace {

void set(const std::string& name, const std::optional<std::string>& value) {
  const int status =
      value.has_value() ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  if (status != 0) throw std::runtime_error("cannot set the environment variable " + name);
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) {
  apply(std::move(name), value);
}

ScopedEnv::ScopedEnv(const Values& values) {
  try {
    for (const auto& [name, value] : values) apply(name, value);
  } catch (...) {
    restore();  // the destructor does not run for a half-made object
    throw;
  }
}

ScopedEnv::~ScopedEnv() {
  restore();
}

void ScopedEnv::restore() noexcept {
  // Backwards because a name may occur twice: unset, then "1", then "2" goes back to "1" and ends
  // unset.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    const std::optional<std::string>& old = it->second;
    if (old.has_value()) {
      ::setenv(it->first.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  saved_.clear();
}

void ScopedEnv::apply(std::string name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name.c_str());
  std::optional<std::string> previous;
  // Copied before the change, which may invalidate the pointer from getenv.
  if (old != nullptr) previous = old;
  set(name, value);
  // Recorded only after the change succeeded.
  saved_.emplace_back(std::move(name), std::move(previous));
}

}  // namespace ombrel::test
