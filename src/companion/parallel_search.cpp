#include "companion/parallel_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "index/interruption.h"
#include "scoring/search.h"

namespace vantrel {

namespace {

// The calling thread's watch while its workers run: every kInterval it
// asks whether the caller wants them stopped, and once the answer is yes,
// raises the stop flag that their interruption checks follow.
class CallerWatch {
 public:
  explicit CallerWatch(const std::function<bool()>& interrupted) : interrupted_(interrupted) {}

  const std::atomic<bool>& stop() const { return stop_; }
  void throw_if_stopped() const {
    if (stop_.load()) throw Interrupted();
  }
  // Runs work(0) on the calling thread, which watches as it works.
  template <class Work>
  void run_here(Work& work) {
    const WatchedHere watched(interrupted_, stop_);
    work(0);
  }
  // Returns once `ended()`, which `mutex` guards and `changed` signals, holds.
  template <class Ended>
  void wait(std::mutex& mutex, std::condition_variable& changed, Ended ended) {
    std::unique_lock lock(mutex);
    while (!changed.wait_for(lock, kInterval, ended)) {
      if (stop_.load()) continue;
      lock.unlock();
      if (interrupted_()) stop_.store(true);
      lock.lock();
    }
  }

 private:
  static constexpr auto kInterval = WatchedHere::kInterval;
  const std::function<bool()>& interrupted_;
  std::atomic<bool> stop_{false};
};

// Runs work(first) for first = 0 .. stride - 1: work(0) on the calling
// thread, which watches as it works, and each other on a thread of its own;
// then the calling thread watches until all have ended, and rethrows the
// first failure. The calling thread's caches hold what its earlier calls
// read, where a new thread may start on a core that holds none of it; and
// starting a thread cost a call with a short query several times its search.
template <class Work>
void on_threads(std::size_t stride, Work work, CallerWatch& watch) {
  std::vector<std::exception_ptr> failures(stride);
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = stride - 1;
  {
    std::vector<std::jthread> workers;
    workers.reserve(stride - 1);
    auto run = [&](std::size_t first) {
      try {
        const FollowedStop follow(watch.stop());
        work(first);
      } catch (...) {
        failures[first] = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      --running;
      ended.notify_one();
    };
    for (std::size_t t = 1; t < stride; ++t) workers.emplace_back(run, t);
    try {
      watch.run_here(work);
    } catch (...) {
      failures[0] = std::current_exception();
    }
    watch.wait(mutex, ended, [&] { return running == 0; });
  }  // joins the workers
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// Queries taken a few at a time from a shared count, so that a thread that
// drew costly queries leaves the rest to the others; a thread writes only
// the slots of its queries, each once.
constexpr std::size_t kQueriesPerTake = 4;

// Ranks the queries not yet taken from `next`, with a workspace of its own.
void rank_taken(const CorpusIndex& index, const std::vector<QueryPlan>& plans, std::uint32_t n,
                std::atomic<std::size_t>& next, Base::TopN& out) {
  Workspace ws;
  for (std::size_t first; (first = next.fetch_add(kQueriesPerTake)) < plans.size();) {
    check_interruption();
    for (std::size_t q = first; q < std::min(first + kQueriesPerTake, plans.size()); ++q) {
      auto [scores, docs] = scores_and_docs(top_n(index, plans[q], n, ws));
      out.first[q] = std::move(scores);
      out.second[q] = std::move(docs);
    }
  }
}

// Every query's plan, made on `stride` threads by a shared hold when no
// query inserts an idf entry, so that searches of one model run side by
// side; else by the hold taken alone, as get_topk would make them, turned
// shared before returning. The caller ends the hold.
std::vector<QueryPlan> plan_holding(Base& model, const TokenBatch& queries, std::uint32_t n, std::size_t stride,
                                    CallerWatch& watch) {
  std::vector<QueryPlan> plans(queries.size());
  model.guard().lock_shared();
  if (n <= model.index().doc_n) {
    std::vector<char> all_known(stride, 1);
    try {
      // A query that fails is planned again below, in order, to fail after
      // the same idf insertions as in get_topk.
      auto plan_known = [&](std::size_t first) {
        try {
          for (std::size_t q = first; q < queries.size() && all_known[first]; q += stride) {
            auto plan = model.plan_known_query(queries, q);
            if (plan)
              plans[q] = std::move(*plan);
            else
              all_known[first] = 0;
          }
        } catch (...) {
          all_known[first] = 0;
        }
      };
      on_threads(stride, plan_known, watch);
    } catch (...) {
      model.guard().unlock_shared();
      throw;
    }
    if (std::all_of(all_known.begin(), all_known.end(), [](char known) { return known != 0; })) return plans;
  }
  model.guard().unlock_shared();

  std::unique_lock hold(model.guard());
  model.require_n_within_documents(queries, n);
  for (std::size_t q = 0; q < queries.size(); ++q) plans[q] = model.plan_query(queries, q);
  model.guard().downgrade();
  hold.release();
  return plans;
}

}  // namespace

Base::TopN search_in_parallel(Base& model, const TokenBatch& queries, std::uint32_t n, std::int64_t threads,
                              const std::function<bool()>& interrupted) {
  if (threads < 1) throw std::invalid_argument("threads must be at least 1");
  // One thread at least: the calling thread, which works too.
  const std::size_t stride =
      std::max<std::size_t>(1, std::min<std::uint64_t>(static_cast<std::uint64_t>(threads), queries.size()));
  CallerWatch watch(interrupted);
  const std::vector<QueryPlan> plans = plan_holding(model, queries, n, stride, watch);
  const std::shared_lock hold(model.guard(), std::adopt_lock);
  watch.throw_if_stopped();
  Base::TopN out;
  out.first.resize(plans.size());
  out.second.resize(plans.size());
  std::atomic<std::size_t> next{0};
  on_threads(stride, [&](std::size_t) { rank_taken(model.index(), plans, n, next, out); }, watch);
  return out;
}

}  // namespace vantrel
