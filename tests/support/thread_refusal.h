#pragma once
// For a test that runs in a process of its own (a death test): from the call on, the system
// refuses every new thread, as it does when a user's process limit or the address space is
// exhausted.

namespace ombrel::test {

// Root is exempt from the process limit, so root first becomes the unprivileged user 65534. Ends
// the process with status 3 when it cannot.
void refuse_new_threads();

}  // namespace ombrel::test
