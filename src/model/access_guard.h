#pragma once
// Who may use a model's index right now: one writer, or any number of
// searches that read it. A search that must change the index while planning
// (an idf insertion) plans as the writer and then turns its hold into a
// shared one, so that no writer changes the index between its planning and
// its ranking. A waiting writer holds new readers back, so that a stream of
// overlapping searches cannot starve it. In a child process forked while
// other threads held or awaited a guard, the guard is free again: those
// threads do not exist there.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vantrel {

class AccessGuard {
 public:
  AccessGuard();
  ~AccessGuard();
  AccessGuard(const AccessGuard&) = delete;
  AccessGuard& operator=(const AccessGuard&) = delete;

  bool try_lock() {
    const std::lock_guard held(mutex_);
    if (state_ != State::idle || readers_ > 0) return false;
    take();
    return true;
  }
  void lock() {
    std::unique_lock held(mutex_);
    refuse_own_writer();
    ++writers_waiting_;
    freed_.wait(held, [this] { return state_ == State::idle && readers_ == 0; });
    --writers_waiting_;
    take();
  }
  void lock_shared() {
    std::unique_lock held(mutex_);
    refuse_own_writer();
    freed_.wait(held, [this] { return state_ != State::writing && writers_waiting_ == 0; });
    state_ = State::reading;
    ++readers_;
  }
  // Ends a hold, writing or reading.
  void unlock() {
    {
      const std::lock_guard held(mutex_);
      if (state_ == State::writing || --readers_ == 0) state_ = State::idle;
      writer_ = {};
    }
    freed_.notify_all();
  }
  void unlock_shared() { unlock(); }
  // From writing to shared reading, with no moment in between when the guard is free.
  void downgrade() {
    {
      const std::lock_guard held(mutex_);
      state_ = State::reading;
      readers_ = 1;
      writer_ = {};
    }
    freed_.notify_all();  // readers may join
  }

 private:
  friend struct ForkHandlers;
  // In a forked child, where only the thread that forked lives: what other
  // threads held or awaited is dropped, the forking thread's write hold kept.
  void reset_in_child();

  enum class State : std::uint8_t { idle, writing, reading };

  // A callback inside a call on this model (a Python signal handler, say)
  // using the model again would wait for itself.
  void refuse_own_writer() const {
    if (state_ == State::writing && writer_ == std::this_thread::get_id())
      throw std::runtime_error("this model is in use by an unfinished call on the same thread");
  }
  void take() {
    state_ = State::writing;
    writer_ = std::this_thread::get_id();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  State state_ = State::idle;
  std::uint32_t readers_ = 0;
  std::uint32_t writers_waiting_ = 0;
  std::thread::id writer_;
};

}  // namespace vantrel
