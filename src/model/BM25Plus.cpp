#include "model/BM25Plus.h"

namespace vantrel {

void BM25Plus::set_tf(double k, double b, double delta) {
  const double avgdl = index().avgdl;
  set_tf_per_document([=](double x, double d) {
    return (x * (k + 1)) / (((d * b) / avgdl + (1 - b)) * k + x) + delta;
  });
}

void BM25Plus::set_model(const TokenBatch& corpus, double k, double b, double delta) {
  this->k = k;
  this->b = b;
  this->delta = delta;
  init(corpus);
  set_idf();
  set_tf(k, b, delta);
}

void BM25Plus::save_model(const std::string& filepath) { save_with(filepath, params()); }
void BM25Plus::load_model(const std::string& filepath) { load_with(filepath, params()); }

}  // namespace vantrel
