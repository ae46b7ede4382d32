#pragma once
// Who may use a model's index right now: one writer, or any number of
// searches that read it. A search that must change the index while planning
// (an idf insertion) plans as the writer and then turns its hold into a
// shared one, so that no writer changes the index between its planning and
// its ranking.
//
// Readers and writers take turns (a phase-fair guard), so that a steady
// stream of either cannot starve the other: a reader that finds a writer
// holding or awaiting the guard waits for one writer, whose release lets in
// every reader then waiting before the next writer; a writer waits for the
// readers already in and for the writers that came before it, in the order
// they came. In a child process forked while other threads held or awaited
// a guard, the guard is free again: those threads do not exist there.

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

  // Takes the guard only when nobody holds or awaits it.
  bool try_lock() {
    const std::lock_guard held(mutex_);
    if (state_ != State::idle || writer_queued()) return false;
    ++next_ticket_;
    take();
    return true;
  }
  void lock() {
    std::unique_lock held(mutex_);
    refuse_own_writer();
    const std::uint64_t ticket = next_ticket_++;
    freed_.wait(held, [&] { return serving_ == ticket && state_ == State::idle; });
    take();
  }
  void lock_shared() {
    std::unique_lock held(mutex_);
    refuse_own_writer();
    if (state_ != State::writing && !writer_queued()) {
      state_ = State::reading;
      ++readers_;
      return;
    }
    // Let in by the next writer's release.
    const std::uint64_t turn = reader_turns_;
    ++readers_waiting_;
    freed_.wait(held, [&] { return reader_turns_ != turn; });
  }
  // Ends a hold, writing or reading.
  void unlock() {
    {
      const std::lock_guard held(mutex_);
      if (state_ == State::writing)
        end_writing(0);
      else if (--readers_ == 0)
        state_ = State::idle;
    }
    freed_.notify_all();
  }
  void unlock_shared() { unlock(); }
  // From writing to shared reading, with no moment in between when the guard
  // is free; the readers waiting come in too.
  void downgrade() {
    {
      const std::lock_guard held(mutex_);
      end_writing(1);
    }
    freed_.notify_all();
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
  // A writer holds the guard or waits for it.
  bool writer_queued() const { return next_ticket_ != serving_; }
  void take() {
    state_ = State::writing;
    writer_ = std::this_thread::get_id();
  }
  // The writer's turn ends: the readers waiting, and `own_reads` for the
  // writer itself, hold the guard now, or nobody does.
  void end_writing(std::uint32_t own_reads) {
    ++serving_;
    writer_ = {};
    readers_ = own_reads + readers_waiting_;
    state_ = readers_ > 0 ? State::reading : State::idle;
    if (readers_waiting_ > 0) {
      readers_waiting_ = 0;
      ++reader_turns_;
    }
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  State state_ = State::idle;
  std::uint32_t readers_ = 0;
  std::thread::id writer_;
  // Writers are served by ticket, in the order they came; the one served
  // holds the guard or waits for the readers in to leave.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  // Readers that wait for a writer's release, and how many such releases
  // have let readers in.
  std::uint32_t readers_waiting_ = 0;
  std::uint64_t reader_turns_ = 0;
};

}  // namespace vantrel
