#include "model/BM15.h"

namespace vantrel {

void BM15::set_tf(double k) {
  const double k_plus_one = 1 + k;
  set_tf_per_document([=](double x, double) { return (x * k_plus_one) / (x + k); });
}

void BM15::set_model(const TokenBatch& corpus, double k) {
  this->k = k;
  init(corpus);
  set_idf();
  set_tf(k);
}

void BM15::save_model(const std::string& filepath) { save_with(filepath, params()); }
void BM15::load_model(const std::string& filepath) { load_with(filepath, params()); }

}  // namespace vantrel
