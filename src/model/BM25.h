#pragma once
/// BM25: a document containing the term weighs
///   (k + 1) / (1 + k * (1 - b + b * dl / avgdl)),
/// one lacking it 0. k (default 1.5) saturates, b (default 0.75) normalises
/// by document length. Only presence counts, not the number of occurrences.

#include <array>

#include "model/StoredModel.h"

namespace vantrel {

class BM25 : public StoredModel<BM25> {
 public:
  double k = 0.0;
  double b = 0.0;

  void set_tf(double k, double b);
  void set_model(const TokenBatch& corpus, double k, double b);
  void set_tf_k_b(double k, double b) override { set_tf(k, b); }
  void set_model_k_b(const TokenBatch& corpus, double k, double b) override { set_model(corpus, k, b); }
  std::array<ParamSlot, 2> params() { return {{{"k", &k}, {"b", &b}}}; }
};

}  // namespace vantrel
