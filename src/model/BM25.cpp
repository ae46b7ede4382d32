#include "model/BM25.h"

namespace vantrel {

void BM25::set_tf(double k, double b) {
  const double avgdl = index().avgdl;
  set_tf_per_document([=](double x, double d) { return (x * (k + 1)) / (((d * b) / avgdl + (1 - b)) * k + x); });
}

void BM25::set_model(const TokenBatch& corpus, double k, double b) {
  this->k = k;
  this->b = b;
  init(corpus);
  set_idf();
  set_tf(k, b);
}

void BM25::save_model(const std::string& filepath) { save_with(filepath, params()); }
void BM25::load_model(const std::string& filepath) { load_with(filepath, params()); }

}  // namespace vantrel
