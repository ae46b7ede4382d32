#pragma once
/// BM25T: BM25 with a saturation parameter per term. For each term a damped
/// Newton iteration, starting from the global k, moves k until
/// g(k) = k / (k - 1) * ln k meets (sum of ln c over the term's documents + 1) / df,
/// where c = 1 / (1 - b + b * dl / avgdl); the result (optk_set) replaces k in
/// the term's BM25 weight. eps bounds the steps, max_iter the iterations.

#include <array>
#include <cstdint>
#include <span>

#include "model/StoredModel.h"

namespace vantrel {

class BM25T : public StoredModel<BM25T> {
 public:
  double k = 0.0;
  double b = 0.0;
  double eps = 0.0;
  std::uint32_t max_iter = 0;
  TermTable<double> optk_set;  // survives init: terms of earlier corpora stay

  BM25T() { keep_across_rebuilds(&optk_set); }

  void set_tf(double k, double b, double eps, std::uint32_t max_iter);
  // The two halves of set_tf, for a corpus split into consecutive parts.
  // add_log_c adds ln c of each document to sums[j] of the j-th key of df it
  // holds, in ascending document order: set_tf's fold from 0.0, continued
  // from the totals of the documents before these. set_tf_from_sums then
  // weighs every key of df with the k its total and df give.
  void add_log_c(double b, std::span<double> sums) const;
  void set_tf_from_sums(double k, double b, double eps, std::uint32_t max_iter, std::span<const double> sums);
  double compute_optimal_k(std::string_view word, double k, double sum_log_c, double eps, std::uint32_t max_iter) const;
  void set_model(const TokenBatch& corpus, double k, double b, double eps, std::uint32_t max_iter);
  std::array<ParamSlot, 5> params() {
    return {{{"k", &k}, {"b", &b}, {"eps", &eps}, {"max_iter", &max_iter}, {"optk_set", &optk_set}}};
  }

 private:
  void require_one_per_key_of_df(std::size_t sums) const;
  static double optimal_k(double df, double k, double sum_log_c, double eps, std::uint32_t max_iter);
};

}  // namespace vantrel
