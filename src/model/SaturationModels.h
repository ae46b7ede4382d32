#pragma once
// Two families of models that differ only in their weight formula: one with
// k alone (BM11, BM15) and one with k, b and the floor delta (BM25L,
// BM25Plus). Weight::of gets presence x, document length d, avgdl and the
// parameters, and is the model's formula in its own order of evaluation.

#include <array>

#include "model/StoredModel.h"

namespace vantrel {

template <class Weight>
class SaturationK : public StoredModel<SaturationK<Weight>> {
 public:
  double k = 0.0;

  void set_tf(double k) {
    const double avgdl = this->index().avgdl;
    const double k_plus_one = 1 + k;  // once per call
    this->set_tf_per_document([=](double x, double d) { return Weight::of(x, d, avgdl, k, k_plus_one); });
  }
  void set_model(const TokenBatch& corpus, double k) {
    this->rebuild(corpus, k);
    this->k = k;
  }
  std::array<ParamSlot, 1> params() { return {{{"k", &k}}}; }
};

template <class Weight>
class SaturationWithFloor : public StoredModel<SaturationWithFloor<Weight>> {
 public:
  double k = 0.0;
  double b = 0.0;
  double delta = 0.0;

  void set_tf(double k, double b, double delta) {
    const double avgdl = this->index().avgdl;
    this->set_tf_per_document([=](double x, double d) { return Weight::of(x, d, avgdl, k, b, delta); });
  }
  void set_model(const TokenBatch& corpus, double k, double b, double delta) {
    this->rebuild(corpus, k, b, delta);
    this->k = k;
    this->b = b;
    this->delta = delta;
  }
  std::array<ParamSlot, 3> params() { return {{{"k", &k}, {"b", &b}, {"delta", &delta}}}; }
};

}  // namespace vantrel
