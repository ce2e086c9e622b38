#pragma once
// Runs part of a test in a forked child: to drop privileges, to use a private mount namespace,
// or to have a process to kill. Only the child's calling thread exists there, which is all the
// update engine needs.

#include <sys/types.h>

#include <functional>
#include <string>

namespace ombrel::test {

// ThreadSanitizer cannot follow a child of a process with threads that starts threads of its own
// (it ends the child): a test whose child runs the engine's threads cannot run under it.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool UNDER_THREAD_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool UNDER_THREAD_SANITIZER = true;
#else
inline constexpr bool UNDER_THREAD_SANITIZER = false;
#endif
#else
inline constexpr bool UNDER_THREAD_SANITIZER = false;
#endif

// Runs `body` in a child and returns the text it produced (empty if the child died).
[[nodiscard]] std::string run_in_child(const std::function<std::string()>& body);

// Starts `body` in a child and returns its process id; the caller kills or waits for it.
[[nodiscard]] pid_t start_child(const std::function<void()>& body);

}  // namespace ombrel::test
