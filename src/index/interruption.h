#pragma once
// Long loops ask as they go whether the caller wants them to stop. The
// binding installs the check that answers (it raises KeyboardInterrupt after
// Ctrl-C, and only on a thread that holds the interpreter lock); the core
// knows nothing of Python, and with no check installed nothing stops.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace vantrel {

using InterruptionCheck = void (*)();

void install_interruption_check(InterruptionCheck check);

// Runs the installed check, which throws to stop the caller; on a thread
// that follows a stop flag (FollowedStop), throws Interrupted once it is raised.
void check_interruption();

// Threads that work without the interpreter lock cannot run the installed
// check: a thread that can watches for them and raises a flag they follow.
struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

// While it lives, the current thread's interruption checks follow `stop`.
class FollowedStop {
 public:
  explicit FollowedStop(const std::atomic<bool>& stop);
  FollowedStop(const FollowedStop&) = delete;
  FollowedStop& operator=(const FollowedStop&) = delete;
  ~FollowedStop();

 private:
  const std::atomic<bool>* outer_;
};

// While it lives, the current thread, which works where it would otherwise
// watch workers, asks `interrupted` itself from its interruption checks, at
// most every kInterval; once the answer is yes, it raises `stop` and the
// checks throw Interrupted. A search on one thread then starts none.
class WatchedHere {
 public:
  static constexpr std::chrono::milliseconds kInterval{20};
  WatchedHere(const std::function<bool()>& interrupted, std::atomic<bool>& stop);
  WatchedHere(const WatchedHere&) = delete;
  WatchedHere& operator=(const WatchedHere&) = delete;
  ~WatchedHere();

  void check();

 private:
  const std::function<bool()>& interrupted_;
  std::atomic<bool>& stop_;
  std::chrono::steady_clock::time_point next_;
  WatchedHere* outer_;
};

// For loops with cheap steps: runs the check on every 1024th call.
inline void poll_interruption() {
  thread_local std::uint32_t calls = 0;
  if ((++calls & 1023u) == 0) check_interruption();
}

}  // namespace vantrel
