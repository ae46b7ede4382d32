#pragma once
/// BM15: BM25 without length normalisation (b = 0). A document containing
/// the term weighs (1 + k) / (1 + k), that is 1, one lacking it 0.

#include "model/SaturationModels.h"

namespace vantrel {

struct BM15Weight {
  static double of(double x, double, double, double k, double k_plus_one) { return (x * k_plus_one) / (x + k); }
};

class BM15 final : public SaturationK<BM15Weight> {};

}  // namespace vantrel
