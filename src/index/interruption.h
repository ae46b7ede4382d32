#pragma once
// Long loops ask as they go whether the caller wants them to stop. The
// binding installs the check that answers (it raises KeyboardInterrupt after
// Ctrl-C, and only on a thread that holds the interpreter lock); the core
// knows nothing of Python, and with no check installed nothing stops.

#include <cstdint>

namespace vantrel {

using InterruptionCheck = void (*)();

void install_interruption_check(InterruptionCheck check);

// Runs the installed check, which throws to stop the caller.
void check_interruption();

// For loops with cheap steps: runs the check on every 1024th call.
inline void poll_interruption() {
  thread_local std::uint32_t calls = 0;
  if ((++calls & 1023u) == 0) check_interruption();
}

}  // namespace vantrel
