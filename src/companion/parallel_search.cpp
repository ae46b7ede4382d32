#include "companion/parallel_search.h"

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "scoring/search.h"

namespace vantrel {

namespace {

// Thread `first` of `stride` ranks queries first, first + stride, ...: the
// costs of neighbouring queries even out, and no counter is shared. Each
// thread has its own workspace and writes only its own queries' slots.
void rank_every_nth(const CorpusIndex& index, const std::vector<QueryPlan>& plans, std::uint32_t n, std::size_t first,
                    std::size_t stride, Base::TopN& out) {
  Workspace ws;
  for (std::size_t q = first; q < plans.size(); q += stride) {
    for (const Scored& s : top_n(index, plans[q], n, ws)) {
      out.first[q].push_back(s.score);
      out.second[q].push_back(s.doc);
    }
  }
}

// Every query's plan, made by a shared hold when no query inserts an idf
// entry, so that searches of one model run side by side; else by the hold
// taken alone, as get_topk would make them, turned shared before returning.
// The caller ends the hold.
std::vector<QueryPlan> plan_holding(Base& model, const TokenBatch& queries, std::uint32_t n) {
  std::vector<QueryPlan> plans;
  plans.reserve(queries.size());
  model.guard().lock_shared();
  if (n <= model.index().doc_n) {
    try {
      for (std::size_t q = 0; q < queries.size(); ++q) {
        auto plan = model.plan_known_query(queries, q);
        if (!plan) break;
        plans.push_back(std::move(*plan));
      }
    } catch (...) {
      model.guard().unlock_shared();
      throw;
    }
    if (plans.size() == queries.size()) return plans;
  }
  model.guard().unlock_shared();

  std::unique_lock hold(model.guard());
  model.require_n_within_documents(queries, n);
  plans.clear();
  for (std::size_t q = 0; q < queries.size(); ++q) plans.push_back(model.plan_query(queries, q));
  model.guard().downgrade();
  hold.release();
  return plans;
}

}  // namespace

Base::TopN search_in_parallel(Base& model, const TokenBatch& queries, std::uint32_t n, unsigned threads) {
  if (threads == 0) throw std::invalid_argument("threads must be at least 1");
  const std::vector<QueryPlan> plans = plan_holding(model, queries, n);
  const std::shared_lock hold(model.guard(), std::adopt_lock);
  const CorpusIndex& index = model.index();
  Base::TopN out;
  out.first.resize(plans.size());
  out.second.resize(plans.size());
  const std::size_t stride = std::min<std::size_t>(threads, plans.size());
  std::vector<std::exception_ptr> failures(stride);
  {
    std::vector<std::jthread> workers;
    workers.reserve(stride);
    auto run = [&](std::size_t first) {
      try {
        rank_every_nth(index, plans, n, first, stride, out);
      } catch (...) {
        failures[first] = std::current_exception();
      }
    };
    for (std::size_t t = 1; t < stride; ++t) workers.emplace_back(run, t);
    if (stride > 0) run(0);
  }  // joins the workers
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return out;
}

}  // namespace vantrel
