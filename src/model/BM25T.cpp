#include "model/BM25T.h"

#include <cmath>
#include <limits>

#include "index/interruption.h"

namespace vantrel {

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
    if (std::fabs(g_prime) < eps) return k;
    const double target = (sum_log_c + 1.0) / df;
    const double f_value = (g_value - target) * (g_value - target);
    const double f_prime = 2 * (g_value - target) * g_prime;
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

void BM25T::set_tf(double k, double b, double eps, std::uint32_t max_iter) {
  const CorpusIndex& ix = index();
  if (ix.df.empty()) return;
  require_document_tables();
  // ln c of each document, c = 1 / ((dl / avgdl) * b + (1 - b)); NaN marks a
  // c that is not positive, which adds nothing to a term's sum.
  std::vector<double> log_c(ix.doc_n);
  for (std::uint32_t i = 0; i < ix.doc_n; ++i) {
    const double c = 1.0 / ((static_cast<double>(ix.dl[i]) / ix.avgdl) * b + (1 - b));
    log_c[i] = c > 0.0 ? std::log(c) : std::numeric_limits<double>::quiet_NaN();
  }
  TermTable<double> next_optk = optk_set;  // replaces optk_set once every column is made
  set_tf_columns(std::make_shared<const PerTermSaturation>(ix.dl, ix.doc_n, ix.avgdl, b),
                 [&](TermId term, std::span<const std::uint32_t> docs) {
                   double sum_log_c = 0.0;  // ascending document order
                   for (std::uint32_t doc : docs)
                     if (!std::isnan(log_c[doc])) sum_log_c += log_c[doc];
                   const double optk = optimal_k(df_of(term), k, sum_log_c, eps, max_iter);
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
