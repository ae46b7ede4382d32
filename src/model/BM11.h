#pragma once
/// BM11: BM25 with full length normalisation (b = 1). A document containing
/// the term weighs (1 + k) / (1 + k * dl / avgdl), one lacking it 0.

#include "model/SaturationModels.h"

namespace vantrel {

struct BM11Weight {
  static double of(double x, double d, double avgdl, double k, double k_plus_one) {
    return (x * k_plus_one) / ((d / avgdl) * k + x);
  }
};

class BM11 final : public SaturationK<BM11Weight> {};

}  // namespace vantrel
