#include "index/interruption.h"

#include <atomic>

namespace vantrel {

namespace {
std::atomic<InterruptionCheck> installed{nullptr};
}  // namespace

void install_interruption_check(InterruptionCheck check) { installed.store(check, std::memory_order_relaxed); }

void check_interruption() {
  if (const InterruptionCheck check = installed.load(std::memory_order_relaxed)) check();
}

}  // namespace vantrel
