#include "model/access_guard.h"

#include <pthread.h>

#include <memory>
#include <unordered_set>

namespace vantrel {

// Every live guard, so that a forked child can free the ones that threads
// which did not survive the fork were holding. Around a fork every guard's
// mutex is held by the forking thread, so none is caught halfway through a
// change of state.
struct ForkHandlers {
  // Never destroyed: a model may outlive the statics at interpreter exit.
  static std::mutex& registry_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
  }
  static std::unordered_set<AccessGuard*>& registry() {
    static auto* guards = new std::unordered_set<AccessGuard*>;
    return *guards;
  }
  static void install_once() {
    static const bool installed = [] {
      pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
      return true;
    }();
    (void)installed;
  }
  static void before_fork() {
    registry_mutex().lock();
    for (AccessGuard* guard : registry()) guard->mutex_.lock();
  }
  static void after_fork_in_parent() {
    for (AccessGuard* guard : registry()) guard->mutex_.unlock();
    registry_mutex().unlock();
  }
  static void after_fork_in_child() {
    for (AccessGuard* guard : registry()) {
      guard->reset_in_child();
      guard->mutex_.unlock();
    }
    registry_mutex().unlock();
  }
};

AccessGuard::AccessGuard() {
  ForkHandlers::install_once();
  const std::lock_guard held(ForkHandlers::registry_mutex());
  ForkHandlers::registry().insert(this);
}

AccessGuard::~AccessGuard() {
  const std::lock_guard held(ForkHandlers::registry_mutex());
  ForkHandlers::registry().erase(this);
}

void AccessGuard::reset_in_child() {
  // Waiters of the parent's other threads may be recorded inside it.
  std::construct_at(&freed_);
  readers_waiting_ = 0;
  if (state_ == State::writing && writer_ == std::this_thread::get_id()) {
    next_ticket_ = serving_ + 1;
    return;
  }
  state_ = State::idle;
  readers_ = 0;
  writer_ = {};
  next_ticket_ = serving_;
}

}  // namespace vantrel
