/*
 * Fits one saturation value per term and builds the term's column with it. add_log_c folds ln c of
 * the documents into one total per df key; set_tf_from_sums turns each total into a k through
 * optimal_k and hands it to set_tf_columns as the column's parameter. Totals go by position in df,
 * so df must not change between the two halves.
 */
#include "model/BM25T.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "index/interruption.h"

namespace vantrel {

// Minimises (g(k) - target)^2 by Newton steps. With k = 1.5, df = 1 and a sum of 0, g is 1.216 and
// its slope 0.378, so the first step is 0.286 and k becomes 1.214.
double BM25T::optimal_k(double df, double k, double sum_log_c, double eps, std::uint32_t max_iter) {
  double alpha = 1.0;      // damping, halved on every damped step, never reset
  double upper_bound = k;  // a full step must be shorter than the last one
  for (std::uint32_t i = 0; i < max_iter; ++i) {
    poll_interruption();
    double g_value = k;
    double g_prime = 0.0;
    if (k > 1.0) {
      g_value = (k / (k - 1.0)) * std::log(k);
      g_prime = ((k - 1.0) - std::log(k)) / ((k - 1.0) * (k - 1.0));
    }
    // At k <= 1 g_prime is 0, so with a positive eps such a k comes back unchanged.
    if (std::fabs(g_prime) < eps) return k;
    const double target = (sum_log_c + 1.0) / df;
    const double f_value = (g_value - target) * (g_value - target);
    const double f_prime = 2 * (g_value - target) * g_prime;
    // f_prime is negative when g is already below target, so with a positive eps the loop never
    // raises k.
    if (f_prime < eps) return k;
    const double k_new = k - f_value / f_prime;
    const double step = std::fabs(k_new - k);
    if (step < eps) return k_new;
    if (step < upper_bound) {
      upper_bound = step;
      k = k_new;
    } else {
      alpha = alpha * 0.5;
      k = k - alpha * (f_value / f_prime);
    }
  }
  return k;
}

double BM25T::compute_optimal_k(std::string_view word, double k, double sum_log_c, double eps,
                                std::uint32_t max_iter) const {
  const auto term = find_term(word);
  return optimal_k(term ? df_of(*term) : 0.0, k, sum_log_c, eps, max_iter);
}

void BM25T::require_one_per_key_of_df(std::size_t sums) const {
  if (sums != index().df.size())
    throw std::invalid_argument("sums holds " + std::to_string(sums) + " entries, not one per key of df (" +
                                std::to_string(index().df.size()) + ")");
}

void BM25T::set_tf(double k, double b, double eps, std::uint32_t max_iter) {
  if (index().df.empty()) return;
  std::vector<double> sums(index().df.size(), 0.0);
  add_log_c(b, sums);
  set_tf_from_sums(k, b, eps, max_iter, sums);
}

void BM25T::add_log_c(double b, std::span<double> sums) const {
  const CorpusIndex& ix = index();
  require_one_per_key_of_df(sums.size());
  if (ix.df.empty()) return;
  require_document_tables();
  constexpr std::size_t kNotInDf = ~std::size_t{0};
  std::vector<std::size_t> position(ix.vocab.size(), kNotInDf);
  for (std::size_t j = 0; j < ix.df.size(); ++j) position[ix.df.keys()[j]] = j;
  // Document by document is ascending order for every term at once.
  for (std::uint32_t i = 0; i < ix.doc_n; ++i) {
    poll_interruption();
    // c = 1 / ((dl / avgdl) * b + (1 - b)); one that is not positive adds nothing.
    const double c = 1.0 / ((static_cast<double>(ix.dl[i]) / ix.avgdl) * b + (1 - b));
    // With b above 1 a short document can make c negative: b = 2 and dl a quarter of avgdl give 1
    // / (0.5 - 1) = -2, whose logarithm is NaN and would spoil the totals of its terms.
    if (!(c > 0.0)) continue;
    const double log_c = std::log(c);
    for (TermId term : ix.freq.terms(i))
      if (term < position.size() && position[term] != kNotInDf) sums[position[term]] += log_c;
  }
}

void BM25T::set_tf_from_sums(double k, double b, double eps, std::uint32_t max_iter, std::span<const double> sums) {
  const CorpusIndex& ix = index();
  require_one_per_key_of_df(sums.size());
  if (ix.df.empty()) return;
  require_document_tables();
  // The callback below gets a term id, not a position in df, so the totals are rearranged by id.
  std::vector<double> sum_of_term(ix.vocab.size(), 0.0);
  for (std::size_t j = 0; j < ix.df.size(); ++j) sum_of_term[ix.df.keys()[j]] = sums[j];
  TermTable<double> next_optk = optk_set;  // replaces optk_set once every column is made
  set_tf_columns(std::make_shared<const PerTermSaturation>(ix.dl, ix.doc_n, ix.avgdl, b),
                 [&](TermId term, std::span<const std::uint32_t>) {
                   const double optk = optimal_k(df_of(term), k, sum_of_term[term], eps, max_iter);
                   next_optk.insert_or_assign(term, optk);
                   return optk;
                 });
  optk_set = std::move(next_optk);
}

void BM25T::set_model(const TokenBatch& corpus, double k, double b, double eps, std::uint32_t max_iter) {
  rebuild(corpus, k, b, eps, max_iter);
  this->k = k;
  this->b = b;
  this->eps = eps;
  this->max_iter = max_iter;
}

}  // namespace vantrel
