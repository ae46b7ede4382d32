#include "model/BM25L.h"

namespace vantrel {

void BM25L::set_tf(double k, double b, double delta) {
  const double avgdl = index().avgdl;
  set_tf_per_document([=](double x, double d) {
    const double c = x / ((d * b) / avgdl + (1 - b));
    return ((c + delta) * (k + 1)) / ((c + delta) + k);
  });
}

void BM25L::set_model(const TokenBatch& corpus, double k, double b, double delta) {
  this->k = k;
  this->b = b;
  this->delta = delta;
  init(corpus);
  set_idf();
  set_tf(k, b, delta);
}

void BM25L::save_model(const std::string& filepath) { save_with(filepath, params()); }
void BM25L::load_model(const std::string& filepath) { load_with(filepath, params()); }

}  // namespace vantrel
