#include "model/BM11.h"

namespace vantrel {

void BM11::set_tf(double k) {
  const double avgdl = index().avgdl;
  const double k_plus_one = 1 + k;
  set_tf_per_document([=](double x, double d) { return (x * k_plus_one) / ((d / avgdl) * k + x); });
}

void BM11::set_model(const TokenBatch& corpus, double k) {
  this->k = k;
  init(corpus);
  set_idf();
  set_tf(k);
}

void BM11::save_model(const std::string& filepath) { save_with(filepath, params()); }
void BM11::load_model(const std::string& filepath) { load_with(filepath, params()); }

}  // namespace vantrel
