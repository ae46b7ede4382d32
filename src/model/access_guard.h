#pragma once
// Who may use a model's index right now: one writer, or the threads of one
// search that planned its queries as the writer and then turned its hold
// into a shared one, so that no other writer can change the index between
// its planning and its ranking.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vantrel {

class AccessGuard {
 public:
  bool try_lock() {
    const std::lock_guard held(mutex_);
    if (state_ != State::idle) return false;
    take();
    return true;
  }
  void lock() {
    std::unique_lock held(mutex_);
    // A callback inside a call on this model (a Python signal handler, say)
    // using the model again would wait for itself.
    if (state_ == State::writing && writer_ == std::this_thread::get_id())
      throw std::runtime_error("this model is in use by an unfinished call on the same thread");
    freed_.wait(held, [this] { return state_ == State::idle; });
    take();
  }
  // Ends a hold, writing or reading.
  void unlock() {
    {
      const std::lock_guard held(mutex_);
      state_ = State::idle;
      writer_ = {};
    }
    freed_.notify_all();
  }
  // From writing to shared reading, with no moment in between when the guard is free.
  void downgrade() {
    const std::lock_guard held(mutex_);
    state_ = State::reading;
    writer_ = {};
  }

 private:
  enum class State : std::uint8_t { idle, writing, reading };

  void take() {
    state_ = State::writing;
    writer_ = std::this_thread::get_id();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  State state_ = State::idle;
  std::thread::id writer_;
};

}  // namespace vantrel
