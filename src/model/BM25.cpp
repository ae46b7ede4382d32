#include "model/BM25.h"

namespace vantrel {

void BM25::set_tf(double k, double b) {
  const double avgdl = index().avgdl;
  set_tf_per_document([=](double x, double d) { return (x * (k + 1)) / (((d * b) / avgdl + (1 - b)) * k + x); });
}

void BM25::set_model(const TokenBatch& corpus, double k, double b) {
  this->k = k;
  this->b = b;
  rebuild(corpus, k, b);
}

}  // namespace vantrel
