#include "index/interruption.h"

#include <atomic>
#include <utility>

namespace vantrel {

namespace {
std::atomic<InterruptionCheck> installed{nullptr};
thread_local const std::atomic<bool>* followed_stop = nullptr;
}  // namespace

void install_interruption_check(InterruptionCheck check) { installed.store(check, std::memory_order_relaxed); }

void check_interruption() {
  if (followed_stop && followed_stop->load(std::memory_order_relaxed)) throw Interrupted();
  if (const InterruptionCheck check = installed.load(std::memory_order_relaxed)) check();
}

FollowedStop::FollowedStop(const std::atomic<bool>& stop) : outer_(std::exchange(followed_stop, &stop)) {}

FollowedStop::~FollowedStop() { followed_stop = outer_; }

}  // namespace vantrel
