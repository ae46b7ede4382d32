/*
 * Keeps one process-wide check and two per-thread pointers, and asks them in turn whenever a loop
 * checks for interruption. The guard objects save the previous pointer and put it back on
 * destruction, so they nest but must end in reverse order.
 */
#include "index/interruption.h"

#include <atomic>
#include <utility>

namespace vantrel {

namespace {
std::atomic<InterruptionCheck> installed{nullptr};
thread_local const std::atomic<bool>* followed_stop = nullptr;
thread_local WatchedHere* watched_here = nullptr;
}  // namespace

void install_interruption_check(InterruptionCheck check) { installed.store(check, std::memory_order_relaxed); }

void check_interruption() {
  if (followed_stop && followed_stop->load(std::memory_order_relaxed)) throw Interrupted();
  if (watched_here) watched_here->check();
  if (const InterruptionCheck check = installed.load(std::memory_order_relaxed)) check();
}

FollowedStop::FollowedStop(const std::atomic<bool>& stop) : outer_(std::exchange(followed_stop, &stop)) {}

FollowedStop::~FollowedStop() { followed_stop = outer_; }

WatchedHere::WatchedHere(const std::function<bool()>& interrupted, std::atomic<bool>& stop)
    : interrupted_(interrupted),
      stop_(stop),
      next_(std::chrono::steady_clock::now() + kInterval),
      outer_(std::exchange(watched_here, this)) {}

WatchedHere::~WatchedHere() { watched_here = outer_; }

void WatchedHere::check() {
  // The flag is looked at on each call, the possibly costly question only once kInterval has
  // passed.
  if (stop_.load(std::memory_order_relaxed)) throw Interrupted();
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  next_ = now + kInterval;
  if (!interrupted_()) return;
  // Raised before the throw so that threads following the same flag stop too.
  stop_.store(true);
  throw Interrupted();
}

}  // namespace vantrel
