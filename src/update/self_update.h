#pragma once
// Replaces the running launcher with a published build and starts it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "formats/manifest.h"
#include "net/http_client.h"
#include "report/events.h"
#include "startup/launcher_start.h"
#include "state/launcher_state.h"

namespace ombrel {

enum class SelfUpdateOutcome { Restarted, AlreadyCurrent, Failed };

// No launcher build is this large; a server that sends more is refused there, not when the disk
// beside the application is full.
inline constexpr std::uint64_t MAX_LAUNCHER_BYTES = 512ull * 1024 * 1024;

// Downloads and verifies the build beside the running executable, swaps it in (the running
// build kept as ".old"), starts it, calling `before_restart` just before, and waits up to
// `start_bound` for its word that it has started (launcher_start.h). Nothing happens when the
// running executable already has the build's digest (AlreadyCurrent). A failure stores the
// skipped-update notice and returns Failed; the run then goes on with the current launcher, which
// is back at its path when the new build did not start. `executable_override` stands in for the
// running program's path (tests); production passes nothing. The steps and the outcome are
// reported to `events`.
[[nodiscard]] SelfUpdateOutcome self_update(
    HttpClient& client, const LauncherBuild& build, const StateHandle& state,
    const std::optional<std::string>& executable_override,
    const std::function<void()>& before_restart = {}, EventSink* events = nullptr,
    std::uint64_t size_limit = MAX_LAUNCHER_BYTES,
    std::chrono::milliseconds start_bound = LAUNCHER_START_BOUND);

}  // namespace ombrel
