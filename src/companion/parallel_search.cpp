#include "companion/parallel_search.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "scoring/search.h"

namespace vantrel {

namespace {

// Runs work(first) for first = 0 .. stride - 1, each on a thread of its
// own, the calling one included, and rethrows the first failure once all
// have ended. Thread `first` takes queries first, first + stride, ...: the
// costs of neighbouring queries even out, and no counter is shared.
template <class Work>
void on_threads(std::size_t stride, Work work) {
  std::vector<std::exception_ptr> failures(stride);
  {
    std::vector<std::jthread> workers;
    workers.reserve(stride);
    auto run = [&](std::size_t first) {
      try {
        work(first);
      } catch (...) {
        failures[first] = std::current_exception();
      }
    };
    for (std::size_t t = 1; t < stride; ++t) workers.emplace_back(run, t);
    if (stride > 0) run(0);
  }  // joins the workers
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// Thread `first` of `stride` ranks its queries with its own workspace and
// writes only their slots, each once: neighbouring slots belong to the other
// threads and share cache lines with it.
void rank_every_nth(const CorpusIndex& index, const std::vector<QueryPlan>& plans, std::uint32_t n, std::size_t first,
                    std::size_t stride, Base::TopN& out) {
  Workspace ws;
  for (std::size_t q = first; q < plans.size(); q += stride) {
    auto [scores, docs] = scores_and_docs(top_n(index, plans[q], n, ws));
    out.first[q] = std::move(scores);
    out.second[q] = std::move(docs);
  }
}

// Every query's plan, made on `stride` threads by a shared hold when no
// query inserts an idf entry, so that searches of one model run side by
// side; else by the hold taken alone, as get_topk would make them, turned
// shared before returning. The caller ends the hold.
std::vector<QueryPlan> plan_holding(Base& model, const TokenBatch& queries, std::uint32_t n, std::size_t stride) {
  std::vector<QueryPlan> plans(queries.size());
  model.guard().lock_shared();
  if (n <= model.index().doc_n) {
    std::vector<char> all_known(stride, 1);
    try {
      on_threads(stride, [&](std::size_t first) {
        // A query that fails is planned again below, in order, to fail
        // after the same idf insertions as in get_topk.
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
      });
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

Base::TopN search_in_parallel(Base& model, const TokenBatch& queries, std::uint32_t n, std::int64_t threads) {
  if (threads < 1) throw std::invalid_argument("threads must be at least 1");
  const std::size_t stride = std::min<std::uint64_t>(static_cast<std::uint64_t>(threads), queries.size());
  const std::vector<QueryPlan> plans = plan_holding(model, queries, n, stride);
  const std::shared_lock hold(model.guard(), std::adopt_lock);
  Base::TopN out;
  out.first.resize(plans.size());
  out.second.resize(plans.size());
  on_threads(stride, [&](std::size_t first) { rank_every_nth(model.index(), plans, n, first, stride, out); });
  return out;
}

}  // namespace vantrel
