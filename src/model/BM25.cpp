/*
 * Builds BM25 columns from the index's average length; set_model stores k and b only once the
 * rebuild has returned.
 */
#include "model/BM25.h"

#include "index/bm25_weight.h"

namespace vantrel {

void BM25::set_tf(double k, double b) {
  const double avgdl = index().avgdl;
  set_tf_per_document([=](double x, double d) { return bm25_weight(x, length_norm(d, avgdl, b), k); });
}

void BM25::set_model(const TokenBatch& corpus, double k, double b) {
  rebuild(corpus, k, b);
  this->k = k;
  this->b = b;
}

}  // namespace vantrel
