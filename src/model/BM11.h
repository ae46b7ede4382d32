#pragma once
/// BM11: BM25 with full length normalisation (b = 1). A document containing
/// the term weighs (1 + k) / (1 + k * dl / avgdl), one lacking it 0.

#include <array>

#include "model/Base.h"

namespace vantrel {

class BM11 : public Base {
 public:
  double k = 0.0;

  void set_tf(double k);
  void set_model(const TokenBatch& corpus, double k);
  void save_model(const std::string& filepath) override;
  void load_model(const std::string& filepath) override;

 private:
  std::array<ParamSlot, 1> params() { return {{{"k", &k}}}; }
};

}  // namespace vantrel
