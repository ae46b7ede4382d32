#pragma once
/// BM15: BM25 without length normalisation (b = 0). A document containing
/// the term weighs (1 + k) / (1 + k), that is 1, one lacking it 0.

#include <array>

#include "model/Base.h"

namespace vantrel {

class BM15 : public Base {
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
